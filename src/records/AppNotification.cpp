/*
 * Turns one notification, and the answer that lists them, from JSON into records and back. Reading
 * goes through the strict json helpers, so `id`, `title` and `body` must be strings while the
 * other members may be missing or null. A notification that fails to decode throws
 * JsonDecodeError, and that fails the whole list.
 */
#include "records/AppNotification.h"

#include "records/Json.h"
#include "records/RecordHash.h"

AppNotification AppNotification::fromJson(const QJsonObject &o)
{
    AppNotification n;
    n.id = json::text(o, QStringLiteral("id"));
    n.title = json::text(o, QStringLiteral("title"));
    n.body = json::text(o, QStringLiteral("body"));
    n.type = json::optText(o, QStringLiteral("type"));
    n.priority = json::optText(o, QStringLiteral("priority"));
    n.deepLink = json::optText(o, QStringLiteral("deep_link"));
    n.createdAt = json::optText(o, QStringLiteral("created_at"));
    return n;
}

QJsonObject AppNotification::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("id"), id);
    json::put(o, QStringLiteral("title"), title);
    json::put(o, QStringLiteral("body"), body);
    json::put(o, QStringLiteral("type"), type);
    json::put(o, QStringLiteral("priority"), priority);
    json::put(o, QStringLiteral("deep_link"), deepLink);
    json::put(o, QStringLiteral("created_at"), createdAt);
    return o;
}

size_t qHash(const AppNotification &n, size_t seed)
{
    // Covers the same members that the defaulted == compares, so equal notifications hash alike. A
    // new member belongs here as well.
    return recordhash::all(seed, n.id, n.title, n.body, n.type, n.priority, n.deepLink, n.createdAt);
}

NotificationsResponse NotificationsResponse::fromJson(const QJsonObject &o)
{
    return {json::list<AppNotification>(o, QStringLiteral("notifications"))};
}

QJsonObject NotificationsResponse::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("notifications"), json::arrayOf(notifications));
    return o;
}
