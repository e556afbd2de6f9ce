/*
 * Converts a user's preferences for one role, and the server's answer to storing one, between JSON
 * and records. The answer nests the preferences, so its conversions build on those of RolePref.
 */
#include "records/RolePref.h"

#include "records/Json.h"
#include "records/RecordHash.h"

RolePref RolePref::fromJson(const QJsonObject &o)
{
    RolePref p;
    p.nickname = json::optText(o, QStringLiteral("nickname"));
    // Three states are kept: unset, false and true. Equality and the hash treat unset and false as
    // different.
    p.starred = json::optFlag(o, QStringLiteral("starred"));
    p.icon = json::optText(o, QStringLiteral("icon"));
    return p;
}

QJsonObject RolePref::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("nickname"), nickname);
    json::put(o, QStringLiteral("starred"), starred);
    json::put(o, QStringLiteral("icon"), icon);
    return o;
}

size_t qHash(const RolePref &p, size_t seed)
{
    return recordhash::all(seed, p.nickname, p.starred, p.icon);
}

RolePrefResponse RolePrefResponse::fromJson(const QJsonObject &o)
{
    RolePrefResponse r;
    r.ok = json::optFlag(o, QStringLiteral("ok"));
    r.roleId = json::optText(o, QStringLiteral("role_id"));
    r.pref = json::optRecord<RolePref>(o, QStringLiteral("pref"));
    return r;
}

QJsonObject RolePrefResponse::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("ok"), ok);
    json::put(o, QStringLiteral("role_id"), roleId);
    // The nested preferences can be converted only when present; otherwise the key is left out.
    if (pref)
        json::put(o, QStringLiteral("pref"), pref->toJson());
    return o;
}
