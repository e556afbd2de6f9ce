// Conversation history: the stored messages of a conversation, loaded once, in a
// stable order and without duplicates.
#include "chat/ChatViewModel.h"

#include "api/APIClient.h"
#include "api/ConversationsClient.h"
#include "base/Iso8601.h"
#include "base/UuidText.h"
#include "records/FailureText.h"
#include "records/MessageMetadata.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <limits>

namespace {

// Sort key of a stored message: time, number, author, position.
struct HistoryKey {
    qint64 time;    // milliseconds since the epoch; the far future without a readable time
    qint64 number;  // of a "conv-…-N" identifier; the largest value otherwise
    int authorRank;
    qsizetype position;

    auto operator<=>(const HistoryKey &) const = default;
};

std::optional<QDateTime> storedTime(const std::optional<QString> &ts)
{
    if (!ts)
        return std::nullopt;
    // With a fraction first, then without; the reader takes either form.
    return parseIso8601(*ts, Iso8601Fraction::Optional);
}

qint64 storedNumber(const std::optional<QString> &id)
{
    constexpr qint64 none = std::numeric_limits<qint64>::max();
    if (!id || !id->startsWith(QLatin1String("conv-")))
        return none;
    const QString tail = id->mid(id->lastIndexOf(QLatin1Char('-')) + 1);
    // Only decimal digits with an optional sign count; no spaces, no other bases.
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!decimal.match(tail).hasMatch())
        return none;
    bool ok = false;
    const qint64 value = tail.toLongLong(&ok, 10);
    return ok ? value : none;
}

}  // namespace

void ChatViewModel::loadHistory()
{
    if (m_loadTask)
        return;
    if (isStreaming())
        return;
    if (!m_conversationId)
        return;
    std::weak_ptr<ChatViewModel> weak = weak_from_this();
    m_loadTask = ChatTask::start([weak, conversationId = *m_conversationId](CancelToken token) -> QCoro::Task<> {
        // Weak until it starts, strong while it runs: a model dropped meanwhile
        // finishes the load on itself, unseen.
        const std::shared_ptr<ChatViewModel> self = weak.lock();
        if (!self || token.isCancelled())
            co_return;
        auto loading = self->runHistoryLoad(conversationId, token);
        co_await std::move(loading);
    });
}

QCoro::Task<> ChatViewModel::runHistoryLoad(QString conversationId, CancelToken token)
{
    setIsLoadingHistory(true);
    try {
        auto fetching = m_api->conversations().fetchMessages(conversationId, token);
        const MessagesResponse page = co_await std::move(fetching);
        setMessages(historyMessages(page.messages));
    } catch (const APIError &error) {
        // Shown to the user; a cancelled load shows nothing.
        if (error.kind() == APIError::Kind::badStatus && error.status() == 404)
            setErrorMessage(QStringLiteral("This conversation isn\u2019t available anymore."));
        else if (std::optional<QString> text = error.errorDescription())
            setErrorMessage(std::move(text));
    } catch (...) {
        // Shown to the user; a cancelled load shows nothing.
        if (std::optional<QString> text = failureDescription(std::current_exception()))
            setErrorMessage(std::move(text));
    }
    setIsLoadingHistory(false);
}

QList<ChatMessage> ChatViewModel::historyMessages(const QList<APIMessage> &stored) const
{
    constexpr qint64 farFuture = std::numeric_limits<qint64>::max();
    QList<qsizetype> order(stored.size());
    QList<HistoryKey> keys(stored.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
        const APIMessage &m = stored.at(i);
        const std::optional<QDateTime> time = storedTime(m.ts);
        keys[i] = HistoryKey{time ? time->toMSecsSinceEpoch() : farFuture, storedNumber(m.id),
                             m.role == QLatin1String("user") ? 0 : 1, i};
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&keys](qsizetype a, qsizetype b) { return keys.at(a) < keys.at(b); });

    QList<ChatMessage> result;
    result.reserve(stored.size());
    QSet<QString> identities;
    QSet<QString> ids;
    for (const qsizetype i : std::as_const(order)) {
        const APIMessage &m = stored.at(i);
        ChatMessage message = historyMessage(m);
        // The same author, time and text twice is one message. A message without a
        // readable time is stamped now and never counts as a repeat.
        if (keys.at(i).time != farFuture) {
            const QString identity = ChatMessage::rawValue(message.author) + QChar(1) + QString::number(keys.at(i).time)
                                     + QChar(1) + message.text;
            if (identities.contains(identity))
                continue;
            identities.insert(identity);
        }
        // Rows are told apart by identifier: a repeated one gives way to a new one.
        if (ids.contains(message.id))
            message.id = newUuidText();
        ids.insert(message.id);
        result.append(std::move(message));
    }
    return result;
}

ChatMessage ChatViewModel::historyMessage(const APIMessage &stored) const
{
    ChatMessage message;
    message.id = stored.id ? *stored.id : newUuidText();
    message.author = stored.role == QLatin1String("user") ? ChatMessage::Author::user : ChatMessage::Author::assistant;
    message.text = stored.content;
    const std::optional<QDateTime> time = storedTime(stored.ts);
    message.ts = time ? *time : m_services.clock->now();
    message.isStreaming = false;
    if (const std::optional<MessageMetadata> metadata = MessageMetadata::fromJsonString(stored.metadata)) {
        for (const MessageMetadata::Attachment &entry : metadata->attachments)
            message.attachments.append(
                MessageAttachment{QUuid::createUuid(), entry.name, entry.isImage, std::nullopt, entry.ref});
    }
    return message;
}
