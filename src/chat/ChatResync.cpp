// Run snapshot and resync: catching up with the server after a long absence.
#include "chat/ChatTurnRunner.h"

#include "chat/ChatViewModel.h"

#include "api/APIClient.h"
#include "chat/ChatLog.h"
#include "records/FailureText.h"
#include "api/ConversationsClient.h"

// Gives up the local stream and lets the server's snapshot of the run decide what the answer says.
// Without a streaming answer there is nothing to catch up with.
void ChatTurnRunner::resync()
{
    if (!m_isStreaming)
        return;
    // The cancelled turn ends later through its cancellation path, which shows no error.
    m_sendTask.cancel();
    m_sendTask = {};
    setIsStreaming(false);
    setStatus(std::nullopt);

    // Remembered before the flag is cleared below, because afterwards nothing marks which message
    // was being streamed.
    std::optional<QString> streamingId;
    for (auto it = transcript().messages().crbegin(); it != transcript().messages().crend(); ++it) {
        if (it->isStreaming) {
            streamingId = it->id;
            break;
        }
    }
    for (qsizetype i = 0; i < transcript().messages().size(); ++i) {
        if (transcript().messages().at(i).isStreaming) {
            transcript().updateAt(i, [](ChatMessage &m) { m.isStreaming = false; });
            break;
        }
    }

    // The snapshot is fetched by conversation and run together; when either is unknown, only the
    // local clean-up at the end of this method remains.
    if (m_chat.conversationId() && m_runId && !m_chat.isRetired()) {
        std::weak_ptr<ChatViewModel> weak = m_chat.weak_from_this();
        // The identifiers are copied because a turn started during the fetch resets m_runId. The
        // handle is dropped on purpose of the design of ChatTask: the task runs on without it.
        ChatTask::start([weak, conversationId = *m_chat.conversationId(), runId = *m_runId,
                         streamingId](CancelToken) -> QCoro::Task<> {
            if (const std::shared_ptr<ChatViewModel> self = weak.lock()) {
                auto reloading = self->reloadRunSnapshot(conversationId, runId, streamingId);
                co_await std::move(reloading);
            }
        });
        return;
    }
    if (!streamingId)
        return;
    const qsizetype index = transcript().locate(*streamingId);
    if (index >= 0 && transcript().messages().at(index).text.isEmpty())
        transcript().removeAt(index);
}

// Fetches the run, checks that it is the one asked for, applies its receipts and stop flag, and
// then writes the newest stored answer into the bubble. A failed fetch is treated like a missing
// snapshot.
QCoro::Task<> ChatTurnRunner::reloadRunSnapshot(QString conversationId, QString runId, std::optional<QString> messageId)
{
    // An answer still empty goes; one with text keeps what it has.
    auto dropIfEmpty = [this, &messageId] {
        if (!messageId)
            return;
        const qsizetype index = transcript().locate(*messageId);
        if (index >= 0 && transcript().messages().at(index).text.isEmpty())
            transcript().removeAt(index);
    };

    std::optional<RunSnapshotResponse> snapshot;
    try {
        auto fetching = m_chat.api()->conversations().fetchRunSnapshot(conversationId, runId, true, m_chat.m_alive);
        snapshot = co_await std::move(fetching);
    } catch (...) {
        // Not shown: the answer keeps what it has.
        qCDebug(lcChat) << "fetching the run's snapshot failed:" << failureLogText(std::current_exception());
    }
    if (m_chat.isRetired())
        co_return;
    // A snapshot of another run or conversation says nothing about this one.
    if (snapshot && snapshot->run
        && (snapshot->run->id != runId
            || (snapshot->run->conversationId && snapshot->run->conversationId != conversationId)))
        snapshot.reset();
    // Covers both a failed fetch and a snapshot rejected just above.
    if (!snapshot) {
        dropIfEmpty();
        co_return;
    }

    if (snapshot->run)
        applyRun(*snapshot->run);
    // Tested only after applyRun(), since steering receipts matter even when no answer bubble was
    // streaming.
    if (!messageId)
        co_return;
    // Looked up after the await, because messages may have been added, removed or replaced while
    // the fetch ran.
    const qsizetype index = transcript().locate(*messageId);
    if (index < 0)
        co_return;
    if (snapshot->messages) {
        const QList<APIMessage> &stored = *snapshot->messages;
        // Read from the end, so that with user, "A", user, "B" stored, the bubble gets "B".
        for (auto it = stored.crbegin(); it != stored.crend(); ++it) {
            if (it->role != QLatin1String("assistant"))
                continue;
            // An empty newest answer ends the search instead of moving on to an older one, whose
            // text would belong to an earlier question.
            if (it->content.isEmpty())
                break;
            const APIMessage &final = *it;
            transcript().updateAt(index, [&final](ChatMessage &m) { m.text = final.content; });
            // The stored identifier is taken unless another message already has it.
            if (final.id && !final.id->isEmpty())
                transcript().rename(index, *final.id);
            co_return;
        }
    }
    // Reached when the snapshot holds no answer text; a bubble that already has streamed text
    // stays as it is.
    dropIfEmpty();
}
