// Approvals of tool calls, and clearing a conversation.
#include "chat/ChatViewModel.h"

#include "api/APIClient.h"
#include "api/ConversationsClient.h"
#include "base/UuidText.h"
#include "storage/StackmereStore.h"

namespace {

QList<ChatMessage> justOne(const ChatMessage &message)
{
    QList<ChatMessage> list;
    list.append(message);
    return list;
}

}  // namespace

QCoro::Task<> ChatViewModel::approve(PendingApproval approval)
{
    if (m_approvingIDs.contains(approval.id) || m_retired)
        co_return;
    const std::shared_ptr<ChatViewModel> keep = weak_from_this().lock();
    m_approvingIDs.insert(approval.id);
    emit approvingIDsChanged();

    // The request carries no decision: approving is the request itself.
    std::optional<ChatMessage> shown;
    try {
        auto asking = m_api->conversations().approveTool(approval.toolName, approval.toolInputJSON, m_sessionId,
                                                         m_role.roleId, m_conversationId, m_runId,
                                                         approval.signalContextJSON, approval.signalContextSig,
                                                         m_alive);
        const QString answer = co_await std::move(asking);
        ChatMessage message;
        message.id = newUuidText();
        message.author = ChatMessage::Author::assistant;
        message.text = answer;
        message.ts = m_services.clock->now();
        settleApprovedStep(approval.toolName);
        appendMessage(message);
        m_pendingApprovals.removeIf([&approval](const PendingApproval &a) { return a.id == approval.id; });
        emit pendingApprovalsChanged();
        shown = message;
    } catch (...) {
        // Cancellation and an expired session count like any other failure here.
        setErrorMessage(
            failureText(std::current_exception()).value_or(QStringLiteral("The operation couldn\u2019t be completed.")));
    }
    if (shown && m_conversationId && !m_retired) {
        try {
            auto saving = m_api->conversations().saveMessages(*m_conversationId, justOne(*shown), m_alive);
            co_await std::move(saving);
        } catch (...) {
            // The message stays in the transcript.
        }
    }
    if (!m_retired)
        m_stackmere->filesChanged(m_role.roleId);
    m_approvingIDs.remove(approval.id);
    emit approvingIDsChanged();
}

void ChatViewModel::settleApprovedStep(const QString &toolName)
{
    // No event of the stream follows an approval (the answer stopped there), so the
    // step that waited for it would go on saying it needs attention: the newest
    // waiting step of that tool is done now.
    for (qsizetype i = m_messages.size() - 1; i >= 0; --i) {
        const ChatMessage &message = m_messages.at(i);
        if (message.author != ChatMessage::Author::assistant)
            continue;
        for (qsizetype j = message.toolSteps.size() - 1; j >= 0; --j) {
            const ToolStep &step = message.toolSteps.at(j);
            if (step.state != ToolStep::State::waiting || step.tool != toolName)
                continue;
            updateMessageAt(i, [j](ChatMessage &m) {
                m.toolSteps[j].state = ToolStep::State::done;
                m.toolSteps[j].summary.reset();
            });
            return;
        }
    }
}

void ChatViewModel::reject(const PendingApproval &approval)
{
    // Removed in place: announced even when nothing matched.
    m_pendingApprovals.removeIf([&approval](const PendingApproval &a) { return a.id == approval.id; });
    emit pendingApprovalsChanged();
}

QCoro::Task<> ChatViewModel::clearConversation()
{
    const std::shared_ptr<ChatViewModel> keep = weak_from_this().lock();
    const std::optional<QString> cleared = m_conversationId;
    ++m_clearings;
    // A streaming answer stops reading now and winds down from the event loop; the
    // chat is idle at once and its unwritten text goes with the transcript.
    if (m_currentTurn && m_isStreaming) {
        m_currentTurn->task.cancel();
        m_sendTask = {};
        m_flushTask.cancel();
        m_flushTask = {};
        m_pendingChunk.resize(0);
        setIsStreaming(false);
        setStatus(std::nullopt);
    }
    setMessages({});
    setPendingApprovals({});
    setErrorMessage(std::nullopt);
    m_openTask.cancel();
    m_openTask = {};
    setOpeningFileName(std::nullopt);
    setPreviewURL(std::nullopt);
    setConversationId(std::nullopt);
    setSessionId(newSessionId(m_role.roleId));
    // A later conversation loads its own history.
    m_loadTask.cancel();
    m_loadTask = {};

    // The chat stays cleared whatever the server answers.
    if (cleared) {
        try {
            auto deleting = m_api->conversations().deleteConversation(*cleared, m_alive);
            co_await std::move(deleting);
        } catch (...) {
        }
    }
}
