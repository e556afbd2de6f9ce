/*
 * Holds the tool calls that wait for the user's decision and acts on the answer. approve() sends
 * the request, adds the reply to the chat's transcript, drops the entry and then saves the new
 * message, while reject() only drops the entry and sends nothing. The transcript, the API client
 * and the conversation's identity come from the chat view model. The set of approving ids marks
 * requests under way, and both lists announce their changes by signal.
 */
#include "chat/ChatApprovalQueue.h"

#include "api/APIClient.h"
#include "api/ConversationsClient.h"
#include "base/Observable.h"
#include "base/UuidText.h"
#include "chat/ChatLog.h"
#include "chat/ChatViewModel.h"
#include "records/FailureText.h"
#include "storage/StackmereStore.h"

namespace {

QList<ChatMessage> justOne(const ChatMessage &message)
{
    QList<ChatMessage> list;
    list.append(message);
    return list;
}

}  // namespace

ChatApprovalQueue::ChatApprovalQueue(ChatViewModel &chat)
    : m_chat(chat)
{}

void ChatApprovalQueue::setPendingApprovals(QList<PendingApproval> approvals)
{
    setIfChanged(this, m_pendingApprovals, std::move(approvals), &ChatApprovalQueue::pendingApprovalsChanged);
}

void ChatApprovalQueue::setApprovingIDs(QSet<QUuid> ids)
{
    setIfChanged(this, m_approvingIDs, std::move(ids), &ChatApprovalQueue::approvingIDsChanged);
}

// Takes the approval by value, so the coroutine has its own copy after the list entry is gone.
QCoro::Task<> ChatApprovalQueue::approve(PendingApproval approval)
{
    // A second approval of the same entry while the first is under way does nothing.
    if (m_approvingIDs.contains(approval.id) || m_chat.isRetired())
        co_return;
    // Holds the view model across the awaits, because m_chat is a plain reference that the code
    // after them still uses.
    const std::shared_ptr<ChatViewModel> keep = m_chat.weak_from_this().lock();
    m_approvingIDs.insert(approval.id);
    emit approvingIDsChanged();

    // The request carries no decision: approving is the request itself.
    std::optional<ChatMessage> shown;
    try {
        auto asking = m_chat.api()->conversations().approveTool(approval.toolName, approval.toolInputJSON,
                                                                m_chat.sessionId(), m_chat.role().roleId,
                                                                m_chat.conversationId(), m_chat.runId(),
                                                                approval.signalContextJSON, approval.signalContextSig,
                                                                m_chat.m_alive);
        // If this throws, the approval stays in the pending list and can be tried again once its
        // id is released at the end.
        const QString answer = co_await std::move(asking);
        ChatMessage message;
        message.id = newUuidText();
        message.author = ChatMessage::Author::assistant;
        message.text = answer;
        message.ts = m_chat.services().clock->now();
        settleApprovedStep(approval.toolName);
        m_chat.m_transcript.append(message);
        // Matched by id, not by position, since the list may have been replaced during the await.
        m_pendingApprovals.removeIf([&approval](const PendingApproval &a) { return a.id == approval.id; });
        emit pendingApprovalsChanged();
        shown = message;
    } catch (...) {
        // Shown to the user. Cancellation and an expired session count like any other
        // failure here.
        m_chat.setErrorMessage(failureDescription(std::current_exception())
                                   .value_or(QStringLiteral("The operation couldn\u2019t be completed.")));
    }
    // Checked after the await, as the chat may have been retired in the meantime. Without a
    // conversation id there is nowhere to save to.
    if (shown && m_chat.conversationId() && !m_chat.isRetired()) {
        try {
            // A separate try block: by now the tool call has been answered, so a failed save is
            // only logged and sets no error message.
            auto saving = m_chat.api()->conversations().saveMessages(*m_chat.conversationId(), justOne(*shown),
                                                                     m_chat.m_alive);
            co_await std::move(saving);
        } catch (...) {
            // The message stays in the transcript.
            qCDebug(lcChat) << "saving an approved tool call's answer failed:"
                            << failureLogText(std::current_exception());
        }
    }
    // Runs after a failed request too, since a failure here does not prove that the tool left the
    // files alone.
    if (!m_chat.isRetired())
        m_chat.stackmere()->filesChanged(m_chat.role().roleId);
    // Reached on success and on failure alike. An id left behind would make approve() return at
    // once for this entry from then on.
    m_approvingIDs.remove(approval.id);
    emit approvingIDsChanged();
}

void ChatApprovalQueue::settleApprovedStep(const QString &toolName)
{
    // No event of the stream follows an approval (the answer stopped there), so the
    // step that waited for it would go on saying it needs attention: the newest
    // waiting step of that tool is done now.
    ChatTranscript &transcript = m_chat.m_transcript;
    const QList<ChatMessage> &messages = transcript.messages();
    // Searches backwards through messages and through each one's steps, so of two waiting steps of
    // the same tool the later one is settled. When none matches, the transcript stays as it is.
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        const ChatMessage &message = messages.at(i);
        if (message.author != ChatMessage::Author::assistant)
            continue;
        for (qsizetype j = message.toolSteps.size() - 1; j >= 0; --j) {
            const ToolStep &step = message.toolSteps.at(j);
            if (step.state != ToolStep::State::waiting || step.tool != toolName)
                continue;
            transcript.updateAt(i, [j](ChatMessage &m) {
                m.toolSteps[j].state = ToolStep::State::done;
                m.toolSteps[j].summary.reset();
            });
            // Returns right after the update, so the references into the message list are not used
            // once it has changed.
            return;
        }
    }
}

void ChatApprovalQueue::reject(const PendingApproval &approval)
{
    // Removed in place: announced even when nothing matched.
    m_pendingApprovals.removeIf([&approval](const PendingApproval &a) { return a.id == approval.id; });
    emit pendingApprovalsChanged();
}
