#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One stored conversation as the history lists it.
struct Conversation {
    QString id;
    std::optional<QString> workspaceId;
    QString sessionId;  // may be empty
    std::optional<QString> roleId;
    std::optional<QString> name;
    std::optional<QString> preview;
    std::optional<qint64> messageCount;
    std::optional<QString> createdAt;  // ISO 8601, as the server wrote it
    std::optional<QString> updatedAt;

    static Conversation fromJson(const QJsonObject &o);
    QJsonObject toJson() const;

    bool operator==(const Conversation &) const = default;
};

size_t qHash(const Conversation &conversation, size_t seed = 0);

// The answer listing conversations.
struct ConversationsResponse {
    QList<Conversation> conversations;

    static ConversationsResponse fromJson(const QJsonObject &o);
    QJsonObject toJson() const;
};
