// Steering a running answer, stopping it, and the follow-up queued meanwhile.
#include "chat/ChatTurnRunner.h"

#include "chat/ChatViewModel.h"

#include "api/APIClient.h"
#include "chat/ChatLog.h"
#include "records/FailureText.h"
#include "api/ConversationsClient.h"
#include "base/UuidText.h"

namespace {

// Orders the states by progress for changeSteerState(). States of equal rank may replace each
// other: sending and unconfirmed both count 0, applied and notApplied both count 2.
int rank(SteerReceipt::State state)
{
    switch (state) {
    case SteerReceipt::State::sending:
    case SteerReceipt::State::unconfirmed:
        return 0;
    case SteerReceipt::State::received:
        return 1;
    case SteerReceipt::State::applied:
    case SteerReceipt::State::notApplied:
        return 2;
    }
    return 0;
}

// Any other status gives no state, and applyRun() then leaves the bubble as it was.
std::optional<SteerReceipt::State> receiptOf(const QString &status)
{
    if (status == QLatin1String("applied"))
        return SteerReceipt::State::applied;
    if (status == QLatin1String("not_applied"))
        return SteerReceipt::State::notApplied;
    if (status == QLatin1String("received"))
        return SteerReceipt::State::received;
    return std::nullopt;
}

}  // namespace

// The run identifier is cleared when a turn starts and arrives with a run event, so an answer
// cannot be steered in the first moments of its turn.
bool ChatTurnRunner::canSteer() const
{
    return m_isStreaming && m_runId && !m_stopRequested;
}

// Shows the text at once as a bubble in the sending state, then posts it to the run. The server's
// reply moves the state on through applyRun(); a request that throws marks it unconfirmed.
void ChatTurnRunner::steer(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    if (!m_chat.conversationId() || !m_runId || m_stopRequested || m_chat.isRetired())
        return;
    // Cleared only after the checks, so text that is refused stays in the input field.
    m_chat.setInput(QString());

    ChatMessage bubble;
    // The same identifier goes out as the steer identifier, and applyRun() uses the identifiers of
    // the server's updates to find the bubble again.
    bubble.id = newLowerUuidText();
    bubble.author = ChatMessage::Author::user;
    bubble.text = trimmed;
    bubble.ts = m_chat.services().clock->now();
    bubble.steerState = SteerReceipt::State::sending;
    transcript().append(bubble);

    std::weak_ptr<ChatViewModel> weak = m_chat.weak_from_this();
    ChatTask::start([weak, conversationId = *m_chat.conversationId(), runId = *m_runId, steerId = bubble.id,
                     trimmed](CancelToken) -> QCoro::Task<> {
        // Held across the await, so the model lives until the request has ended. The request
        // itself listens to the chat's m_alive token, not to this task's.
        const std::shared_ptr<ChatViewModel> self = weak.lock();
        if (!self)
            co_return;
        try {
            auto steering = self->api()->conversations().steerRun(conversationId, runId, steerId, trimmed,
                                                                  self->m_alive);
            const RunResponse answer = co_await std::move(steering);
            self->applyRun(answer.run);
        } catch (...) {
            // Delivery is unknown; the bubble says so and nothing else is shown.
            qCDebug(lcChat) << "steering the run failed:" << failureLogText(std::current_exception());
            self->setSteerState(steerId, SteerReceipt::State::unconfirmed);
        }
    });
}

// With a known run the server is asked to stop it; otherwise the turn is cancelled locally. A
// second call while a stop is already requested also takes the local path, so stopping twice ends
// the reading without waiting for the server.
void ChatTurnRunner::stop()
{
    if (m_chat.conversationId() && m_runId && !m_stopRequested && !m_chat.isRetired()) {
        // Set before the request goes out, so that steering is refused from this moment on.
        setStopRequested(true);
        setStatus(QStringLiteral("Stop requested\u2026"));
        // The answer keeps streaming until the server ends it.
        std::weak_ptr<ChatViewModel> weak = m_chat.weak_from_this();
        ChatTask::start(
            [weak, conversationId = *m_chat.conversationId(), runId = *m_runId](CancelToken) -> QCoro::Task<> {
                const std::shared_ptr<ChatViewModel> self = weak.lock();
                if (!self)
                    co_return;
                try {
                    auto stopping = self->api()->conversations().stopRun(conversationId, runId, self->m_alive);
                    const RunResponse answer = co_await std::move(stopping);
                    self->applyRun(answer.run);
                } catch (...) {
                    // A failed stop changes nothing.
                    qCDebug(lcChat) << "asking the server to stop the run failed:"
                                    << failureLogText(std::current_exception());
                }
            });
        return;
    }
    // The turn ends through its cancellation path.
    m_sendTask.cancel();
    m_sendTask = {};
}

// Holds a single follow-up: a second call replaces the first text. endTurn() sends it once the
// answer has ended.
void ChatTurnRunner::queueFollowUp(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    m_chat.setInput(QString());
    setQueuedFollowUp(trimmed);
}

void ChatTurnRunner::cancelQueuedFollowUp()
{
    setQueuedFollowUp(std::nullopt);
}

// Takes over what the server reports about a run. The stop flag is only ever raised here: a report
// without it does not withdraw a stop requested locally.
void ChatTurnRunner::applyRun(const Run &run)
{
    if (run.stopRequested.value_or(false))
        setStopRequested(true);
    if (!run.updates)
        return;
    for (const RunUpdate &update : *run.updates) {
        if (!update.status)
            continue;
        if (const std::optional<SteerReceipt::State> state = receiptOf(*update.status))
            advanceSteerState(update.id, *state);
    }
}

void ChatTurnRunner::advanceSteerState(const QString &messageId, SteerReceipt::State state)
{
    changeSteerState(messageId, state, true);
}

// Leaves out the rank test, so the given state is set whatever the bubble showed before.
void ChatTurnRunner::setSteerState(const QString &messageId, SteerReceipt::State state)
{
    changeSteerState(messageId, state, false);
}

// Does nothing when the message is gone, for instance after the conversation was cleared while a
// request was under way.
void ChatTurnRunner::changeSteerState(const QString &messageId, SteerReceipt::State state, bool byRank)
{
    const qsizetype index = transcript().locate(messageId);
    if (index < 0)
        return;
    // A message without a steer state is an ordinary one and never gains a state here.
    const std::optional<SteerReceipt::State> current = transcript().messages().at(index).steerState;
    if (!current)
        return;
    // Reports can arrive late: a "received" (1) after "applied" (2) is dropped, while an equal
    // rank passes.
    if (byRank && rank(state) < rank(*current))
        return;
    transcript().updateAt(index, [state](ChatMessage &m) { m.steerState = state; });
}
