/*
 * Converts a scope's storage figures between JSON and `SMQuota`. The used and limit counts are
 * read as required, the other figures as optional, so callers must test those before use.
 */
#include "records/SMQuota.h"

#include "records/Json.h"

SMQuota SMQuota::fromJson(const QJsonObject &o)
{
    SMQuota q;
    q.usedBytes = json::int64(o, QStringLiteral("used_bytes"));
    q.retainedBytes = json::optInt64(o, QStringLiteral("retained_bytes"));
    q.reservedBytes = json::optInt64(o, QStringLiteral("reserved_bytes"));
    q.limitBytes = json::int64(o, QStringLiteral("limit_bytes"));
    // Taken as sent, fraction included, and not worked out here from `usedBytes` and `limitBytes`;
    // the three need not agree.
    q.percent = json::optNumber(o, QStringLiteral("percent"));
    q.usedHuman = json::optText(o, QStringLiteral("used_human"));
    q.limitHuman = json::optText(o, QStringLiteral("limit_human"));
    return q;
}

QJsonObject SMQuota::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("used_bytes"), usedBytes);
    json::put(o, QStringLiteral("retained_bytes"), retainedBytes);
    json::put(o, QStringLiteral("reserved_bytes"), reservedBytes);
    json::put(o, QStringLiteral("limit_bytes"), limitBytes);
    json::put(o, QStringLiteral("percent"), percent);
    json::put(o, QStringLiteral("used_human"), usedHuman);
    json::put(o, QStringLiteral("limit_human"), limitHuman);
    return o;
}
