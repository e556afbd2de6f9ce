// Stored conversations, runs and tool approval.
#include "api/APIClient.h"

#include "base/Iso8601.h"
#include "base/UuidText.h"
#include "records/MessageMetadata.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

const QString kConversations = QStringLiteral("/api/console/chat/conversations/");

// Each conversation request here that names an id builds on this path. An id that cannot stand as
// a single path segment throws before anything is sent.
QString conversationPath(const QString &conversationId)
{
    return kConversations + APIClient::pathSegment(conversationId);
}

}  // namespace

QCoro::Task<MessagesResponse> APIClient::fetchMessages(QString conversationId, CancelToken token)
{
    co_return co_await send<MessagesResponse>(makeRequest(conversationPath(conversationId) + QStringLiteral("/messages"),
                                                          "GET"),
                                              token);
}

// The conversation and run are named in the path, while the caller's steerId travels in the body
// as the id of the message itself.
QCoro::Task<RunResponse> APIClient::steerRun(QString conversationId, QString runId, QString steerId, QString text,
                                             CancelToken token)
{
    QJsonObject body;
    body.insert(QStringLiteral("id"), steerId);
    body.insert(QStringLiteral("text"), text);
    const QString path = conversationPath(conversationId) + QStringLiteral("/runs/") + pathSegment(runId)
                         + QStringLiteral("/steer");
    co_return co_await send<RunResponse>(makeRequest(path, "POST", body), token);
}

QCoro::Task<RunResponse> APIClient::stopRun(QString conversationId, QString runId, CancelToken token)
{
    const QString path = conversationPath(conversationId) + QStringLiteral("/runs/") + pathSegment(runId)
                         + QStringLiteral("/stop");
    // The empty object makes this a POST with the JSON body "{}" and a content type, not one
    // without a body.
    co_return co_await send<RunResponse>(makeRequest(path, "POST", QJsonObject()), token);
}

QCoro::Task<RunSnapshotResponse> APIClient::fetchRunSnapshot(QString conversationId, std::optional<QString> runId,
                                                             bool messagesWanted, CancelToken token)
{
    QString path = conversationPath(conversationId);
    // An absent and an empty run id mean the same and select the conversation's "/run" path. With
    // run "r1" and no messages wanted, the path ends in "/runs/r1?messages=0".
    if (runId && !runId->isEmpty())
        path += QStringLiteral("/runs/") + pathSegment(*runId);
    else
        path += QStringLiteral("/run");
    if (!messagesWanted)
        path += QStringLiteral("?messages=0");
    co_return co_await send<RunSnapshotResponse>(makeRequest(path, "GET"), token);
}

// Builds the JSON for one message and moves previous on to the time it was given. Callers must
// pass messages in conversation order with the same previous, as each time depends on the one
// before.
QJsonObject APIClient::messagePayload(const ChatMessage &message, QDateTime &previous)
{
    QDateTime sent = message.ts.toUTC();
    if (previous.isValid()) {
        // List order wins over the clock. Messages stamped 10:00:05.000, 10:00:03.000 and one
        // without a valid time are sent as 05.000, 05.001 and 05.002. A time already later than
        // the previous one is kept.
        const QDateTime candidate = previous.addMSecs(1);
        if (!sent.isValid() || candidate >= sent)
            sent = candidate;
    } else if (!sent.isValid()) {
        // Reached just for a first message without a valid time; later ones take the previous time
        // plus one millisecond.
        sent = QDateTime::currentDateTimeUtc();
    }
    previous = sent;

    QJsonObject payload;
    // The id is made anew on each call, so saving the same message twice sends two different ids.
    payload.insert(QStringLiteral("id"), QStringLiteral("msg-") + newUuidText().left(12));
    // Any author other than the assistant is sent as the user.
    payload.insert(QStringLiteral("role"), message.author == ChatMessage::Author::assistant
                                               ? QStringLiteral("assistant")
                                               : QStringLiteral("user"));
    payload.insert(QStringLiteral("content"), message.text);
    payload.insert(QStringLiteral("ts"), formatIso8601(sent, true));
    MessageMetadata metadata;
    for (const MessageAttachment &attachment : message.attachments)
        metadata.attachments.append(MessageMetadata::Attachment{attachment.name, attachment.isImage, attachment.ref});
    // The metadata travels as a string of JSON inside the payload, not as a nested object, and the
    // field is left out when there is no text.
    if (const auto text = metadata.jsonString())
        payload.insert(QStringLiteral("metadata"), *text);
    return payload;
}

QCoro::Task<void> APIClient::saveMessages(QString conversationId, QList<ChatMessage> messages, CancelToken token)
{
    // Times are made strictly increasing within this one call.
    QDateTime previous;
    // An empty list of messages still sends a request, with an empty array.
    QJsonArray payloads;
    for (const ChatMessage &message : messages)
        payloads.append(messagePayload(message, previous));
    QJsonObject body;
    body.insert(QStringLiteral("messages"), payloads);
    co_await sendNoContent(makeRequest(conversationPath(conversationId) + QStringLiteral("/messages"), "POST", body),
                           token);
}

// Sends the approval and returns the text to show for it. Failures of the connection and
// cancellation pass through from transfer unchanged, whereas a refusal by the server becomes an
// APIError.
QCoro::Task<QString> APIClient::approveTool(QString toolName, QByteArray toolInputJSON, QString sessionId,
                                            QString roleId, std::optional<QString> conversationId,
                                            std::optional<QString> steeringRunId,
                                            std::optional<QByteArray> signalContextJSON,
                                            std::optional<QString> signalContextSig, CancelToken token)
{
    const QJsonDocument input = QJsonDocument::fromJson(toolInputJSON);
    QJsonObject body;
    body.insert(QStringLiteral("tool_name"), toolName);
    // Input that does not parse, or is not an object, goes out as an empty object, so the field is
    // present in each request.
    body.insert(QStringLiteral("tool_input"), input.isObject() ? input.object() : QJsonObject());
    body.insert(QStringLiteral("session_id"), sessionId);
    body.insert(QStringLiteral("role_id"), roleId);
    if (conversationId && !conversationId->isEmpty())
        body.insert(QStringLiteral("conversation_id"), *conversationId);
    if (steeringRunId && !steeringRunId->isEmpty())
        body.insert(QStringLiteral("steering_run_id"), *steeringRunId);
    // Parsed first so that it is embedded as JSON and not as a quoted string. Anything but an
    // object or array leaves the field out.
    if (signalContextJSON) {
        const QJsonDocument context = QJsonDocument::fromJson(*signalContextJSON);
        if (context.isObject())
            body.insert(QStringLiteral("signal_context"), context.object());
        else if (context.isArray())
            body.insert(QStringLiteral("signal_context"), context.array());
    }
    if (signalContextSig && !signalContextSig->isEmpty())
        body.insert(QStringLiteral("signal_context_sig"), *signalContextSig);

    Request request = makeRequest(QStringLiteral("/api/chat/approve"), "POST", body);
    // Replaces the ordinary time-out set by makeRequest, and has to happen before the request is
    // moved into transfer.
    request.timeout = m_timeouts.approval;
    const Answer answer = co_await transfer(m_session, std::move(request), token);

    if (answer.status < 200 || answer.status > 299)
        throw APIError::badStatus(answer.status, bodyPrefix(answer.body, 300));
    // The server accepted the decision; an answer that is not a JSON object says no
    // more than that (reporting it as failed would invite approving twice).
    const QJsonDocument document = QJsonDocument::fromJson(answer.body);
    const QJsonObject o = document.isObject() ? document.object() : QJsonObject();
    const QJsonValue success = o.value(QStringLiteral("success"));
    const QJsonValue error = o.value(QStringLiteral("error"));
    // Just a literal true skips the error checks. {"error":"x"} throws "x", {"success":false}
    // throws the general text, and {} passes as completed. With {"success":true,"error":"x"} the
    // error is ignored.
    if (success != QJsonValue(true)) {
        if (error.isString())
            throw APIError::transport(error.toString());
        // An explicit refusal without a text of its own still fails.
        if (success == QJsonValue(false))
            throw APIError::transport(QStringLiteral("The action was not completed."));
    }
    const QJsonValue message = o.value(QStringLiteral("message"));
    // A missing message, or one that is not a string, gives the fixed text, so the caller still
    // has something to show.
    co_return message.isString() ? message.toString() : QStringLiteral("Action completed.");
}

QCoro::Task<void> APIClient::deleteConversation(QString conversationId, CancelToken token)
{
    co_await sendNoContent(makeRequest(conversationPath(conversationId), "DELETE"), token);
}

// The limit is written into the query as given, without a range check, so zero and negative
// numbers reach the server too.
QCoro::Task<ConversationsResponse> APIClient::fetchConversations(int limit, CancelToken token)
{
    co_return co_await send<ConversationsResponse>(makeRequest(QStringLiteral("/api/console/chat/conversations?limit=")
                                                                   + QString::number(limit),
                                                               "GET"),
                                                   token);
}
