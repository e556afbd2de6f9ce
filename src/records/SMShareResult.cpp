/*
 * Converts the answer to a sharing change, and the grant summary nested in it, between JSON and
 * structs. `SMShareResult` hands the inner object to `SMGrantSummary` for writing.
 */
#include "records/SMShareResult.h"

#include "records/Json.h"

SMGrantSummary SMGrantSummary::fromJson(const QJsonObject &o)
{
    SMGrantSummary g;
    g.userId = json::text(o, QStringLiteral("user_id"));
    g.permission = json::text(o, QStringLiteral("permission"));
    g.revision = json::int64(o, QStringLiteral("revision"));
    return g;
}

QJsonObject SMGrantSummary::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("user_id"), userId);
    json::put(o, QStringLiteral("permission"), permission);
    json::put(o, QStringLiteral("revision"), revision);
    return o;
}

SMShareResult SMShareResult::fromJson(const QJsonObject &o)
{
    SMShareResult r;
    r.success = json::flag(o, QStringLiteral("success"));
    r.grant = json::optRecord<SMGrantSummary>(o, QStringLiteral("grant"));
    return r;
}

// Leaves the `grant` key out when no grant is held, so that reading the result back gives an empty
// optional again.
QJsonObject SMShareResult::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("success"), success);
    if (grant)
        json::put(o, QStringLiteral("grant"), grant->toJson());
    return o;
}
