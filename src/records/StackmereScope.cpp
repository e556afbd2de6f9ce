/*
 * Carries the three ids that name a file store to JSON and back, and hashes all three, as equality
 * compares them. Renaming a key would stop scopes saved earlier from being read back in full.
 */
#include "records/StackmereScope.h"

#include "records/Json.h"
#include "records/RecordHash.h"

StackmereScope StackmereScope::fromJson(const QJsonObject &o)
{
    StackmereScope s;
    s.accountId = json::text(o, QStringLiteral("accountId"));
    s.customerId = json::text(o, QStringLiteral("customerId"));
    s.roleId = json::text(o, QStringLiteral("roleId"));
    return s;
}

QJsonObject StackmereScope::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("accountId"), accountId);
    json::put(o, QStringLiteral("customerId"), customerId);
    json::put(o, QStringLiteral("roleId"), roleId);
    return o;
}

size_t qHash(const StackmereScope &s, size_t seed)
{
    return recordhash::all(seed, s.accountId, s.customerId, s.roleId);
}
