/*
 * Converts the sharing state of a file between JSON and structs: the people it could go to and the
 * grants it has. `SMSharing` is the outer record and builds its two lists from the element types'
 * own conversions. Those element types can also be hashed.
 */
#include "records/SMSharing.h"

#include "records/Json.h"
#include "records/RecordHash.h"

SMTeammate SMTeammate::fromJson(const QJsonObject &o)
{
    SMTeammate t;
    t.userId = json::text(o, QStringLiteral("user_id"));
    t.name = json::optText(o, QStringLiteral("name"));
    t.email = json::optText(o, QStringLiteral("email"));
    return t;
}

QJsonObject SMTeammate::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("user_id"), userId);
    json::put(o, QStringLiteral("name"), name);
    json::put(o, QStringLiteral("email"), email);
    return o;
}

// Hashes the same fields that `operator==` compares, so equal teammates hash alike, as QSet and
// QHash require. A field left out of equality must stay out of here too.
size_t qHash(const SMTeammate &t, size_t seed)
{
    return recordhash::all(seed, t.userId, t.name, t.email);
}

SMGrant SMGrant::fromJson(const QJsonObject &o)
{
    SMGrant g;
    g.userId = json::text(o, QStringLiteral("user_id"));
    g.name = json::optText(o, QStringLiteral("name"));
    g.email = json::optText(o, QStringLiteral("email"));
    g.permission = json::text(o, QStringLiteral("permission"));
    g.revision = json::int64(o, QStringLiteral("revision"));
    g.available = json::optFlag(o, QStringLiteral("available"));
    return g;
}

QJsonObject SMGrant::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("user_id"), userId);
    json::put(o, QStringLiteral("name"), name);
    json::put(o, QStringLiteral("email"), email);
    json::put(o, QStringLiteral("permission"), permission);
    json::put(o, QStringLiteral("revision"), revision);
    json::put(o, QStringLiteral("available"), available);
    return o;
}

// Covers the whole record, not just `userId`: the same user's grant at revision 3 and at revision
// 4 are unequal, and a set would hold both.
size_t qHash(const SMGrant &g, size_t seed)
{
    return recordhash::all(seed, g.userId, g.name, g.email, g.permission, g.revision, g.available);
}

SMSharing SMSharing::fromJson(const QJsonObject &o)
{
    SMSharing s;
    s.fileId = json::text(o, QStringLiteral("file_id"));
    s.teammates = json::list<SMTeammate>(o, QStringLiteral("teammates"));
    s.grants = json::list<SMGrant>(o, QStringLiteral("grants"));
    return s;
}

QJsonObject SMSharing::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("file_id"), fileId);
    json::put(o, QStringLiteral("teammates"), json::arrayOf(teammates));
    json::put(o, QStringLiteral("grants"), json::arrayOf(grants));
    return o;
}
