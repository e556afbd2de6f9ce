/*
 * Reads and writes stored conversations and the answer that lists them. Only `id` and `session_id`
 * are required; the rest stay absent when missing or null and are then left out on writing. The
 * hash takes in the members that equality compares.
 */
#include "records/Conversation.h"

#include "records/Json.h"
#include "records/RecordHash.h"

Conversation Conversation::fromJson(const QJsonObject &o)
{
    Conversation c;
    c.id = json::text(o, QStringLiteral("id"));
    c.workspaceId = json::optText(o, QStringLiteral("workspace_id"));
    // Required but allowed to be empty: "" decodes, while a missing or null `session_id` throws.
    c.sessionId = json::text(o, QStringLiteral("session_id"));
    c.roleId = json::optText(o, QStringLiteral("role_id"));
    c.name = json::optText(o, QStringLiteral("name"));
    c.preview = json::optText(o, QStringLiteral("preview"));
    // Accepts 12 and 12.0; 12.5 or the string "12" throws instead of counting as absent.
    c.messageCount = json::optInt64(o, QStringLiteral("message_count"));
    c.createdAt = json::optText(o, QStringLiteral("created_at"));
    c.updatedAt = json::optText(o, QStringLiteral("updated_at"));
    return c;
}

QJsonObject Conversation::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("id"), id);
    json::put(o, QStringLiteral("workspace_id"), workspaceId);
    json::put(o, QStringLiteral("session_id"), sessionId);
    json::put(o, QStringLiteral("role_id"), roleId);
    json::put(o, QStringLiteral("name"), name);
    json::put(o, QStringLiteral("preview"), preview);
    json::put(o, QStringLiteral("message_count"), messageCount);
    json::put(o, QStringLiteral("created_at"), createdAt);
    json::put(o, QStringLiteral("updated_at"), updatedAt);
    return o;
}

size_t qHash(const Conversation &c, size_t seed)
{
    return recordhash::all(seed, c.id, c.workspaceId, c.sessionId, c.roleId, c.name, c.preview, c.messageCount,
                           c.createdAt, c.updatedAt);
}

ConversationsResponse ConversationsResponse::fromJson(const QJsonObject &o)
{
    // One bad element fails the answer, with its place in the message: a third conversation
    // without an id gives "conversations[2].id: required value is missing".
    return {json::list<Conversation>(o, QStringLiteral("conversations"))};
}

QJsonObject ConversationsResponse::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("conversations"), json::arrayOf(conversations));
    return o;
}
