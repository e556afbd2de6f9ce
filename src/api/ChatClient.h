#pragma once

#include "api/APITransport.h"
#include "api/AsyncStream.h"
#include "records/ChatEvent.h"

// The chat stream: one turn posted, its answer read as events.
class ChatClient {
public:
    explicit ChatClient(APITransport &transport)
        : m_transport(transport)
    {}

    // Posts one chat turn and returns at once the stream of its events; the request
    // starts now. The stream ends normally with one extra `done` (after the server's
    // own, after "[DONE]", when the body ends, or when the consumer stops listening);
    // it fails with APIError::badStatus(status, "chat <status>") for a refused answer
    // (a 401 posts "kvtUnauthorized" first) and with URLError when the transfer fails
    // (timedOut after the chat time-out without data; badServerResponse for a line
    // longer than streamLimits()). Dropping or cancelling the stream closes the
    // connection.
    AsyncStream<ChatEvent> streamChat(QString message, QString displayMessage, QString roleId, QStringList packs,
                                      QStringList availableFiles, QString sessionId, QString conversationId,
                                      QString turnId, std::optional<QString> historyWorkspaceId = std::nullopt);
    // Loads `request` on a session of its own and feeds the body's lines into
    // `continuation` until the body ends, the transfer fails or the reader goes away.
    QCoro::Task<> openLineStream(AsyncStream<QString>::Writer continuation, APITransport::Request request);

    // The events of one line of the chat stream, in the order the members are tested.
    static QList<ChatEvent> parseChatLine(const QString &line);
    static std::optional<QList<PendingApproval>> parseApprovals(const std::optional<QJsonValue> &value);
    static std::optional<PendingApproval> parseApproval(const QJsonObject &approval);
    // Up to four lines "Label: value" of the preferred keys, else up to three members.
    static QString approvalDetail(const QJsonObject &toolInput);
    static QString approvalValueText(const QJsonValue &value);
    static const QStringList &approvalDetailKeys();

private:
    APITransport &m_transport;
};
