// The chat stream: one turn posted to "/api/chat", its answer read as events.
#include "api/ChatClient.h"
#include "api/SSELineDelegate.h"

#include "base/NetworkWait.h"

#include <QJsonArray>
#include <QNetworkReply>
#include <QPointer>

#include <memory>

namespace {

struct LaterDeleter {
    void operator()(QObject *object) const { object->deleteLater(); }
};

// Reads the line stream into the event stream. Ends with one extra `done` unless
// the line stream failed.
QCoro::Task<> readChat(AsyncStream<QString> lines, AsyncStream<ChatEvent>::Writer events)
{
    const CancelToken token = events.token();
    try {
        bool sawDone = false;
        while (!sawDone && !token.isCancelled()) {
            const std::optional<QString> line = co_await lines.next(token);
            if (!line)
                break;
            for (const ChatEvent &event : ChatClient::parseChatLine(*line)) {
                sawDone = sawDone || event.kind == ChatEvent::Kind::done;
                events.yield(event);
            }
        }
    } catch (const CancellationError &) {
        // The consumer stopped listening: end normally.
    } catch (...) {
        // Passed on to the consumer, which reports it.
        events.fail(std::current_exception());
        co_return;
    }
    // Leaving drops `lines`, which ends the transfer even if the server keeps the body open.
    events.yield(ChatEvent::done());
    events.finish();
}

}  // namespace

AsyncStream<ChatEvent> ChatClient::streamChat(QString message, QString displayMessage, QString roleId,
                                              QStringList packs, QStringList availableFiles, QString sessionId,
                                              QString conversationId, QString turnId,
                                              std::optional<QString> historyWorkspaceId)
{
    QJsonObject edgeContext;
    edgeContext.insert(QStringLiteral("packs"), QJsonArray::fromStringList(packs));
    if (!availableFiles.isEmpty())
        edgeContext.insert(QStringLiteral("available_files"), QJsonArray::fromStringList(availableFiles));
    QJsonObject body;
    body.insert(QStringLiteral("message"), message);
    body.insert(QStringLiteral("display_message"), displayMessage);
    body.insert(QStringLiteral("session_id"), sessionId);
    body.insert(QStringLiteral("role_id"), roleId);
    body.insert(QStringLiteral("conversation_id"), conversationId);
    body.insert(QStringLiteral("turn_id"), turnId);
    body.insert(QStringLiteral("history_protocol"), 2);
    body.insert(QStringLiteral("steering_protocol"), 1);
    body.insert(QStringLiteral("hidden_message"), false);
    body.insert(QStringLiteral("history_attachments"), QJsonArray());
    body.insert(QStringLiteral("edge_context"), edgeContext);
    body.insert(QStringLiteral("voice_mode"), false);
    if (historyWorkspaceId && !historyWorkspaceId->isEmpty())
        body.insert(QStringLiteral("history_workspace_id"), *historyWorkspaceId);

    auto [events, writer] = AsyncStream<ChatEvent>::make();
    APITransport::Request request;
    try {
        request = m_transport.makeRequest(QStringLiteral("/api/chat"), "POST", body);
    } catch (...) {
        // Passed on to the consumer, which reports it.
        writer.fail(std::current_exception());
        return std::move(events);
    }
    request.setHeader("Accept", "text/event-stream");
    request.timeout = m_transport.timeouts().chat;
    request.exactFraming = true;

    auto [lines, lineWriter] = AsyncStream<QString>::make();
    openLineStream(lineWriter, std::move(request));
    readChat(std::move(lines), writer);
    return std::move(events);
}

QCoro::Task<> ChatClient::openLineStream(AsyncStream<QString>::Writer continuation, APITransport::Request request)
{
    const CancelToken token = continuation.token();
    const auto idle = request.timeout;
    const StreamLimits limits = m_transport.streamLimits();
    // A session of its own for one chat answer, so that a long answer never holds one
    // of the shared session's connections.
    std::unique_ptr<QNetworkAccessManager, LaterDeleter> session(APITransport::makeSession(nullptr));

    QNetworkReply *reply = nullptr;
    try {
        reply = co_await m_transport.open(session.get(), std::move(request), token);
    } catch (const CancellationError &) {
        // The reader went away before the answer came: nothing failed.
        continuation.finish();
        co_return;
    } catch (...) {
        // Passed on to the reader, which reports it.
        continuation.fail(std::current_exception());
        co_return;
    }
    ReplyRelease release{reply};

    const int status = httpStatusOf(reply);
    if (status < 200 || status > 299) {
        // The body of a refused answer is not read.
        if (status == 401)
            Notices::shared().postUnauthorized();
        continuation.fail(
            std::make_exception_ptr(APIError::badStatus(status, QStringLiteral("chat ") + QString::number(status))));
        co_return;
    }

    try {
        // Made first and then awaited: a lambda inside a co_await expression is
        // destroyed twice by this compiler.
        auto reading = readBodyLines(reply, token, idle, limits,
                                     [continuation](const QString &line) { continuation.yield(line); });
        co_await std::move(reading);
    } catch (const CancellationError &) {
        // The reader went away; the abort already ended the transfer.
        continuation.finish();
        co_return;
    } catch (...) {
        // Passed on to the reader, which reports it.
        continuation.fail(std::current_exception());
        co_return;
    }
    continuation.finish();
}
