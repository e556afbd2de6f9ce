// The events stream and the notifications list.
#include "api/EventsClient.h"
#include "api/EventStreamReaders.h"
#include "api/SSELineDelegate.h"

#include "base/NetworkWait.h"

#include <QNetworkReply>
#include <QPointer>

namespace {

// Opens "/api/events" and feeds each line of the body to `reader`, passing on what
// it yields. No reconnection: the stream ends once.
template<typename T, typename Reader>
QCoro::Task<> readEvents(APITransport *client, typename AsyncStream<T>::Writer writer, Reader reader)
{
    const CancelToken token = writer.token();
    QNetworkReply *reply = nullptr;
    std::chrono::milliseconds idle{0};
    const StreamLimits limits = client->streamLimits();
    try {
        APITransport::Request request = client->makeRequest(QStringLiteral("/api/events"), "GET");
        request.setHeader("Accept", "text/event-stream");
        request.timeout = client->timeouts().events;
        request.exactFraming = true;
        idle = request.timeout;
        reply = co_await client->open(client->session(), std::move(request), token);
    } catch (const CancellationError &) {
        // The consumer stopped listening: nothing failed.
        writer.finish();
        co_return;
    } catch (...) {
        // Passed on to the consumer, which reports it.
        writer.fail(std::current_exception());
        co_return;
    }
    ReplyRelease release{reply};

    const int status = httpStatusOf(reply);
    if (status < 200 || status > 299) {
        writer.fail(
            std::make_exception_ptr(APIError::badStatus(status, QStringLiteral("events ") + QString::number(status))));
        co_return;
    }

    try {
        // Made first and then awaited: a lambda inside a co_await expression is
        // destroyed twice by this compiler.
        auto reading = readBodyLines(reply, token, idle, limits, [&reader, writer](const QString &line) {
            if (auto value = reader.handleLine(line))
                writer.yield(std::move(*value));
        });
        co_await std::move(reading);
    } catch (const CancellationError &) {
        // The consumer stopped listening: nothing failed.
        writer.finish();
        co_return;
    } catch (...) {
        // Passed on to the consumer, which reports it.
        writer.fail(std::current_exception());
        co_return;
    }
    writer.finish();
}

}  // namespace

AsyncStream<AgentActivityPayload> EventsClient::activityStream()
{
    auto [stream, writer] = AsyncStream<AgentActivityPayload>::make();
    readEvents<AgentActivityPayload>(&m_transport, writer, ActivityEventReader());
    return std::move(stream);
}

AsyncStream<QString> EventsClient::eventNames()
{
    auto [stream, writer] = AsyncStream<QString>::make();
    readEvents<QString>(&m_transport, writer, EventNameReader());
    return std::move(stream);
}

QCoro::Task<NotificationsResponse> EventsClient::fetchNotifications(std::optional<QString> since, CancelToken token)
{
    QString path = QStringLiteral("/api/notifications");
    if (since && !since->isEmpty())
        path += QStringLiteral("?since=") + APITransport::encodeComponent(*since);
    co_return co_await m_transport.send<NotificationsResponse>(m_transport.makeRequest(path, "GET"), token);
}
