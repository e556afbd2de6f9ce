/*
 * Maps stored messages between JSON objects and records, with MessagesResponse handing each array
 * element to APIMessage. Both directions use the same member names, so a renamed one must change
 * in both.
 */
#include "records/APIMessage.h"

#include "records/Json.h"

APIMessage APIMessage::fromJson(const QJsonObject &o)
{
    APIMessage m;
    m.id = json::optText(o, QStringLiteral("id"));
    m.role = json::text(o, QStringLiteral("role"));
    m.content = json::text(o, QStringLiteral("content"));
    m.ts = json::optText(o, QStringLiteral("ts"));
    // Kept as the text it arrived as; its inner JSON is not parsed here, and toJson passes it on
    // unchanged.
    m.metadata = json::optText(o, QStringLiteral("metadata"));
    return m;
}

QJsonObject APIMessage::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("id"), id);
    json::put(o, QStringLiteral("role"), role);
    json::put(o, QStringLiteral("content"), content);
    json::put(o, QStringLiteral("ts"), ts);
    json::put(o, QStringLiteral("metadata"), metadata);
    return o;
}

MessagesResponse MessagesResponse::fromJson(const QJsonObject &o)
{
    return {json::list<APIMessage>(o, QStringLiteral("messages"))};
}

QJsonObject MessagesResponse::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("messages"), json::arrayOf(messages));
    return o;
}
