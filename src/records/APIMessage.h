#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One stored message of a conversation.
struct APIMessage {
    std::optional<QString> id;
    QString role;  // "user" for the user's messages; another word for the Tovrin's
    QString content;
    std::optional<QString> ts;        // as the server wrote it
    std::optional<QString> metadata;  // JSON text of a MessageMetadata

    static APIMessage fromJson(const QJsonObject &o);
    QJsonObject toJson() const;
};

// The answer with a conversation's messages.
struct MessagesResponse {
    QList<APIMessage> messages;

    static MessagesResponse fromJson(const QJsonObject &o);
    QJsonObject toJson() const;
};
