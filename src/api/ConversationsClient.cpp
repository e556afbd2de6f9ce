// Stored conversations, runs and tool approval.
#include "api/ConversationsClient.h"

#include "base/Iso8601.h"
#include "base/UuidText.h"
#include "records/MessageMetadata.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Ends in a slash because an id always follows; the list request in `fetchConversations` spells
// out its own path without one.
const QString kConversations = QStringLiteral("/api/console/chat/conversations/");

QString conversationPath(const QString &conversationId)
{
    return kConversations + APITransport::pathSegment(conversationId);
}

}  // namespace

// Parameters are taken by value here and in the other coroutines: the coroutine frame then owns
// them, and they outlive a caller whose arguments are gone before the transfer ends.
QCoro::Task<MessagesResponse> ConversationsClient::fetchMessages(QString conversationId, CancelToken token)
{
    co_return co_await m_transport.send<MessagesResponse>(m_transport.makeRequest(conversationPath(conversationId)
                                                                                      + QStringLiteral("/messages"),
                                                                                  "GET"),
                                                          token);
}

// The run is named by the path, while `steerId` travels in the body as "id" next to the text.
QCoro::Task<RunResponse> ConversationsClient::steerRun(QString conversationId, QString runId, QString steerId,
                                                       QString text, CancelToken token)
{
    QJsonObject body;
    body.insert(QStringLiteral("id"), steerId);
    body.insert(QStringLiteral("text"), text);
    const QString path = conversationPath(conversationId) + QStringLiteral("/runs/") + APITransport::pathSegment(runId)
                         + QStringLiteral("/steer");
    co_return co_await m_transport.send<RunResponse>(m_transport.makeRequest(path, "POST", body), token);
}

QCoro::Task<RunResponse> ConversationsClient::stopRun(QString conversationId, QString runId, CancelToken token)
{
    const QString path = conversationPath(conversationId) + QStringLiteral("/runs/") + APITransport::pathSegment(runId)
                         + QStringLiteral("/stop");
    co_return co_await m_transport.send<RunResponse>(m_transport.makeRequest(path, "POST", QJsonObject()), token);
}

// A known run is read from "/runs/<id>", the latest one from "/run". An empty id counts as none,
// since it would otherwise leave a path ending in "/runs/".
QCoro::Task<RunSnapshotResponse> ConversationsClient::fetchRunSnapshot(QString conversationId,
                                                                       std::optional<QString> runId,
                                                                       bool messagesWanted, CancelToken token)
{
    QString path = conversationPath(conversationId);
    if (runId && !runId->isEmpty())
        path += QStringLiteral("/runs/") + APITransport::pathSegment(*runId);
    else
        path += QStringLiteral("/run");
    // The messages are left out only on request; without the query the path asks for them. This is
    // the sole query item, hence the "?".
    if (!messagesWanted)
        path += QStringLiteral("?messages=0");
    co_return co_await m_transport.send<RunSnapshotResponse>(m_transport.makeRequest(path, "GET"), token);
}

// Builds the object in three steps: settle the time, copy the fields, add attachments if there are
// any to describe. `previous` is both input and output, so a caller passes the same variable for
// each message, in list order.
QJsonObject ConversationsClient::messagePayload(const ChatMessage &message, QDateTime &previous)
{
    QDateTime sent = message.ts.toUTC();
    if (previous.isValid()) {
        // Example: with `previous` at 10:00:00.000 and a message of the same time, the candidate
        // 10:00:00.001 is not earlier than `sent` and replaces it. A message from 10:00:05 keeps
        // its own time. An invalid time also takes the candidate, so it sorts right after its
        // predecessor.
        const QDateTime candidate = previous.addMSecs(1);
        if (!sent.isValid() || candidate >= sent)
            sent = candidate;
    } else if (!sent.isValid()) {
        // With neither a valid time nor a predecessor, the current time is the only one left to
        // use.
        sent = QDateTime::currentDateTimeUtc();
    }
    previous = sent;

    QJsonObject payload;
    // The id is made here and not taken from `message`, so it can't be used to find the message in
    // the caller's list.
    payload.insert(QStringLiteral("id"), QStringLiteral("msg-") + newUuidText().left(12));
    // Any author other than the assistant is stored as "user".
    payload.insert(QStringLiteral("role"), message.author == ChatMessage::Author::assistant
                                               ? QStringLiteral("assistant")
                                               : QStringLiteral("user"));
    payload.insert(QStringLiteral("content"), message.text);
    payload.insert(QStringLiteral("ts"), formatIso8601(sent, true));
    MessageMetadata metadata;
    for (const MessageAttachment &attachment : message.attachments)
        metadata.attachments.append(MessageMetadata::Attachment{attachment.name, attachment.isImage, attachment.ref});
    // The metadata goes in as a string holding JSON, not as a nested object, and the member is
    // absent when `jsonString()` gives none.
    if (const auto text = metadata.jsonString())
        payload.insert(QStringLiteral("metadata"), *text);
    return payload;
}

QCoro::Task<void> ConversationsClient::saveMessages(QString conversationId, QList<ChatMessage> messages,
                                                    CancelToken token)
{
    // Times are made strictly increasing within this one call.
    QDateTime previous;
    QJsonArray payloads;
    // The order of the list matters: each payload's time depends on the one before it. An empty
    // list still posts, with an empty array.
    for (const ChatMessage &message : messages)
        payloads.append(messagePayload(message, previous));
    QJsonObject body;
    body.insert(QStringLiteral("messages"), payloads);
    co_await m_transport.sendNoContent(m_transport.makeRequest(conversationPath(conversationId)
                                                                   + QStringLiteral("/messages"),
                                                               "POST", body),
                                       token);
}

// Uses `transfer` instead of `send` because it needs its own timeout and must judge the answer
// itself: first the HTTP status, then the "success" and "error" members, and last the message to
// show.
QCoro::Task<QString> ConversationsClient::approveTool(QString toolName, QByteArray toolInputJSON, QString sessionId,
                                                      QString roleId, std::optional<QString> conversationId,
                                                      std::optional<QString> steeringRunId,
                                                      std::optional<QByteArray> signalContextJSON,
                                                      std::optional<QString> signalContextSig, CancelToken token)
{
    const QJsonDocument input = QJsonDocument::fromJson(toolInputJSON);
    QJsonObject body;
    body.insert(QStringLiteral("tool_name"), toolName);
    // Input that doesn't parse, or whose top level is an array, is sent as an empty object, so
    // "tool_input" is an object in every request.
    body.insert(QStringLiteral("tool_input"), input.isObject() ? input.object() : QJsonObject());
    body.insert(QStringLiteral("session_id"), sessionId);
    body.insert(QStringLiteral("role_id"), roleId);
    if (conversationId && !conversationId->isEmpty())
        body.insert(QStringLiteral("conversation_id"), *conversationId);
    if (steeringRunId && !steeringRunId->isEmpty())
        body.insert(QStringLiteral("steering_run_id"), *steeringRunId);
    // The context is parsed so that it goes in as JSON and not as a quoted string. Bytes that hold
    // neither an object nor an array leave the member out.
    if (signalContextJSON) {
        const QJsonDocument context = QJsonDocument::fromJson(*signalContextJSON);
        if (context.isObject())
            body.insert(QStringLiteral("signal_context"), context.object());
        else if (context.isArray())
            body.insert(QStringLiteral("signal_context"), context.array());
    }
    if (signalContextSig && !signalContextSig->isEmpty())
        body.insert(QStringLiteral("signal_context_sig"), *signalContextSig);

    APITransport::Request request = m_transport.makeRequest(QStringLiteral("/api/chat/approve"), "POST", body);
    // Must be set before the request is moved into `transfer` below.
    request.timeout = m_transport.timeouts().approval;
    const APITransport::Answer answer = co_await m_transport.transfer(m_transport.session(), std::move(request), token);

    if (answer.status < 200 || answer.status > 299)
        throw APIError::badStatus(answer.status, APITransport::bodyPrefix(answer.body, 300));
    // The server accepted the decision; an answer that is not a JSON object says no
    // more than that (reporting it as failed would invite approving twice).
    const QJsonDocument document = QJsonDocument::fromJson(answer.body);
    // An empty object stands in for any other answer: its lookups give undefined values, which are
    // neither true, false nor a string, so the code falls through to the default message.
    const QJsonObject o = document.isObject() ? document.object() : QJsonObject();
    const QJsonValue success = o.value(QStringLiteral("success"));
    const QJsonValue error = o.value(QStringLiteral("error"));
    // {"success": true, "error": "x"} passes, since the error is read only without a true
    // "success"; {"error": "x"} fails with "x"; {} passes.
    if (success != QJsonValue(true)) {
        if (error.isString())
            throw APIError::transport(error.toString());
        // An explicit refusal without a text of its own still fails.
        if (success == QJsonValue(false))
            throw APIError::transport(QStringLiteral("The action was not completed."));
    }
    const QJsonValue message = o.value(QStringLiteral("message"));
    // An empty "message" string is returned as it is; the default text replaces only a missing one
    // or one of another type.
    co_return message.isString() ? message.toString() : QStringLiteral("Action completed.");
}

QCoro::Task<void> ConversationsClient::deleteConversation(QString conversationId, CancelToken token)
{
    co_await m_transport.sendNoContent(m_transport.makeRequest(conversationPath(conversationId), "DELETE"), token);
}

// `limit` goes into the query unchecked, so zero or a negative number reaches the server as given.
QCoro::Task<ConversationsResponse> ConversationsClient::fetchConversations(int limit, CancelToken token)
{
    co_return co_await m_transport
        .send<ConversationsResponse>(m_transport.makeRequest(QStringLiteral("/api/console/chat/conversations?limit=")
                                                                 + QString::number(limit),
                                                             "GET"),
                                     token);
}
