#pragma once

#include "api/APITransport.h"
#include "records/APIMessage.h"
#include "records/ChatMessage.h"
#include "records/Conversation.h"
#include "records/Run.h"

// Stored conversations, runs and tool approval.
class ConversationsClient {
public:
    explicit ConversationsClient(APITransport &transport)
        : m_transport(transport)
    {}

    QCoro::Task<MessagesResponse> fetchMessages(QString conversationId, CancelToken token = {});
    QCoro::Task<RunResponse> steerRun(QString conversationId, QString runId, QString steerId, QString text,
                                      CancelToken token = {});
    QCoro::Task<RunResponse> stopRun(QString conversationId, QString runId, CancelToken token = {});
    // The run `runId`, or the latest run when it is none or empty.
    QCoro::Task<RunSnapshotResponse> fetchRunSnapshot(QString conversationId, std::optional<QString> runId,
                                                      bool messagesWanted, CancelToken token = {});
    QCoro::Task<void> saveMessages(QString conversationId, QList<ChatMessage> messages, CancelToken token = {});
    // One stored-message object; its time is pushed to at least 1 ms after `previous`
    // (an invalid `previous` is the distant past), which then becomes that time.
    static QJsonObject messagePayload(const ChatMessage &message, QDateTime &previous);
    // Approves a tool call; returns the server's message, or "Action completed." for a
    // 2xx answer without one (also one that is not a JSON object). A refusal fails, and
    // so does a 2xx answer with "success": false or, without "success": true, an
    // "error" text. A failed transfer comes as URLError (CancellationError when
    // cancelled); a 401 posts nothing.
    QCoro::Task<QString> approveTool(QString toolName, QByteArray toolInputJSON, QString sessionId, QString roleId,
                                     std::optional<QString> conversationId, std::optional<QString> steeringRunId,
                                     std::optional<QByteArray> signalContextJSON,
                                     std::optional<QString> signalContextSig, CancelToken token = {});
    QCoro::Task<void> deleteConversation(QString conversationId, CancelToken token = {});
    QCoro::Task<ConversationsResponse> fetchConversations(int limit, CancelToken token = {});

private:
    APITransport &m_transport;
};
