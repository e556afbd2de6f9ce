#pragma once

#include "records/MessageAttachment.h"
#include "records/SteerReceipt.h"
#include "records/ToolStep.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// Who wrote a chat message. Declared outside ChatMessage so that ReplyReference,
// which ChatMessage holds, can name it; use it as ChatMessage::Author.
enum class ChatAuthor { user, assistant };

// The quoted message that a message replies to.
struct ReplyReference {
    ChatAuthor author = ChatAuthor::user;
    QString text;

    bool operator==(const ReplyReference &) const = default;
};

size_t qHash(const ReplyReference &reply, size_t seed = 0);

// One message of a chat with one Tovrin, as the chat keeps it in memory.
struct ChatMessage {
    using Author = ChatAuthor;

    QString id;
    Author author = Author::user;
    QString text;  // for an answer: the text received so far
    QDateTime ts;
    bool isStreaming = false;
    QList<MessageAttachment> attachments;
    std::optional<ReplyReference> replyTo;
    std::optional<SteerReceipt::State> steerState;  // only on messages sent into a running answer
    QList<ToolStep> toolSteps;

    // "user" and "assistant": also the role words of a stored message.
    static std::optional<Author> authorFromRaw(const QString &raw);
    static QString rawValue(Author author);

    bool operator==(const ChatMessage &) const = default;
};

size_t qHash(const ChatMessage &message, size_t seed = 0);
