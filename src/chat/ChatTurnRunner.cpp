// The chat turn: sending, streaming the answer into its bubble, and ending the turn.
#include "chat/ChatTurnRunner.h"

#include "chat/ChatViewModel.h"

#include "api/APIClient.h"
#include "base/Observable.h"
#include "api/ChatClient.h"
#include "base/TextUnits.h"
#include "base/UuidText.h"
#include "chat/ChatLog.h"
#include "records/Cancellation.h"
#include "records/FailureText.h"
#include "storage/StackmereStore.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QScopeGuard>

namespace {

const QString kResponding = QStringLiteral("Responding\u2026");
const QString kWarning = QStringLiteral("\u26A0\uFE0F ");

// Trimmed of white space and line breaks at both ends.
QString trimmedText(const QString &text)
{
    return text.trimmed();
}

// Rethrows the stored exception to learn its type, so `failure` must not be null; send() tests
// that first.
bool isUnauthorized(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const APIError &e) {
        return e.kind() == APIError::Kind::badStatus && e.status() == 401;
    } catch (...) {
        // Any other failure is not an expired session; the caller reports it.
    }
    return false;
}

}  // namespace

// Attachments in any state other than done neither allow a send by themselves nor prevent one that
// has text.
bool ChatTurnRunner::canSend() const
{
    if (m_isStreaming)
        return false;
    if (!trimmedText(m_chat.input()).isEmpty())
        return true;
    for (const Attachment &entry : m_chat.m_tray.attachments()) {
        if (entry.state.kind == Attachment::State::Kind::done)
            return true;
    }
    return false;
}

// Starts a turn from the input field. A queued follow-up skips this method and enters the
// coroutine below with its own text.
void ChatTurnRunner::send()
{
    if (!canSend())
        return;
    const QString text = trimmedText(m_chat.input());
    m_chat.setInput(QString());
    std::weak_ptr<ChatViewModel> weak = m_chat.weak_from_this();
    // The previous handle is replaced, not cancelled.
    m_sendTask = ChatTask::start([weak, text](CancelToken token) -> QCoro::Task<> {
        // The strong pointer is held across the await, so the model outlives the turn it is
        // running.
        if (const std::shared_ptr<ChatViewModel> self = weak.lock()) {
            auto turn = self->send(text, token);
            co_await std::move(turn);
        }
    });
}

// Runs one whole turn: collects text and finished attachments, appends the user's bubble and an
// empty answer bubble, applies the stream's events to the answer until one of them stops the
// reading, and passes every outcome to endTurn().
QCoro::Task<> ChatTurnRunner::send(QString text, CancelToken token)
{
    // 1–2. What goes out, and whether anything does.
    QList<Attachment> ready;
    for (const Attachment &entry : m_chat.m_tray.attachments()) {
        if (entry.state.kind == Attachment::State::Kind::done)
            ready.append(entry);
    }
    if (text.isEmpty() && ready.isEmpty())
        co_return;
    // Needed besides canSend(), because follow-ups arrive here without that check and the chat may
    // have been retired since the task was started.
    if (m_isStreaming || m_chat.isRetired())
        co_return;
    // The model stays alive until the turn has ended.
    const std::shared_ptr<ChatViewModel> keep = m_chat.weak_from_this().lock();
    ++m_runningTurns;
    // Declared after `keep`, so it is destroyed first and the count is lowered while the model is
    // still held. The turn counts as running through its saving too.
    const auto running = qScopeGuard([this] { --m_runningTurns; });

    // 3–5.
    m_chat.setErrorMessage(std::nullopt);
    m_chat.m_approvals.setPendingApprovals({});
    // Copied before the reply is cleared on the next line; both the outgoing text and the user's
    // bubble need it later.
    const std::optional<ChatMessage> repliedTo = m_chat.replyingTo();
    m_chat.setReplyingTo(std::nullopt);
    // When no recent files are known, the list the chat already has is kept.
    const QStringList recent = m_chat.stackmere()->recentFilenames(m_chat.role().roleId);
    if (!recent.isEmpty())
        m_chat.setAvailableFiles(recent);

    // 6–7.
    const QString outgoing = outgoingText(text, ready, repliedTo);
    QList<MessageAttachment> sent;
    QSet<QUuid> readyIds;
    for (const Attachment &entry : std::as_const(ready)) {
        sent.append(MessageAttachment{QUuid::createUuid(), entry.name, entry.isImage, entry.previewData, entry.ref});
        readyIds.insert(entry.id);
    }
    // Only the attachments that go out leave the tray; the others stay for a later message.
    m_chat.m_tray.remove(readyIds);

    // Text of the previous turn not written yet belongs to that turn's answer.
    if (m_currentTurn)
        flushPendingChunk(m_currentTurn->bubbleId);
    // The handle has to be empty here, since applyEvent() starts a flush task only when none is
    // set.
    m_flushTask.cancel();
    m_flushTask = {};

    // 8. The two bubbles.
    const QDateTime now = m_chat.services().clock->now();
    // The bubble shows the text as typed; the notes about files and the quoted reply exist only in
    // `outgoing`.
    ChatMessage user;
    user.id = newUuidText();
    user.author = ChatMessage::Author::user;
    user.text = text;
    user.ts = now;
    user.attachments = sent;
    if (repliedTo)
        user.replyTo = ReplyReference{repliedTo->author, repliedTo->text};
    ChatMessage assistant;
    assistant.id = newUuidText();
    assistant.author = ChatMessage::Author::assistant;
    assistant.ts = now;
    assistant.isStreaming = true;
    transcript().append(user);
    transcript().append(assistant);
    // Holds what belongs to this turn alone. A newer turn can become the current one while this
    // one is still ending, and the chat's own fields then describe the newer turn.
    const auto turn = std::make_shared<Turn>();
    turn->userId = user.id;
    turn->bubbleId = assistant.id;
    turn->userBubble = user;
    // endTurn() compares this with the chat's count; a difference means the conversation was
    // cleared during the turn, and the turn is then neither saved nor reported.
    turn->clearings = m_chat.m_clearings;
    turn->task = token;
    m_currentTurn = turn;

    // 9–11.
    setIsStreaming(true);
    setStatus(QStringLiteral("Thinking\u2026"));
    m_turnId = newLowerUuidText();
    // The previous turn's run and stop request must not carry over, or steering and stopping would
    // address the wrong run.
    setRunId(std::nullopt);
    setStopRequested(false);
    m_serverSaved = false;
    // A first message gets a local identifier, which a history or run event can replace by the
    // server's.
    if (!m_chat.conversationId())
        m_chat.setConversationId(newConversationId());
    turn->conversationId = m_chat.conversationId();

    // 12. The answer, one event at a time.
    AsyncStream<ChatEvent> events = m_chat.api()->chat().streamChat(outgoing, text, m_chat.role().roleId,
                                                                    m_chat.role().enabledPacks(),
                                                                    m_chat.availableFiles(), m_chat.sessionId(),
                                                                    *m_chat.conversationId(), *m_turnId,
                                                                    m_chat.workspaceId());
    // A cancelled turn stops reading at once, but resumes only from the event loop,
    // so that whoever cancels it (stop, resync) finishes first, as with any task.
    CancelToken reading;
    const int link = token.onCancel([reading] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [reading]() mutable { reading.cancel(); }, Qt::QueuedConnection);
    });
    std::exception_ptr failure;
    try {
        for (;;) {
            // Whatever the await returned is discarded if the turn was cancelled or replaced
            // meanwhile. An empty result means that the stream has ended, which is not a failure.
            std::optional<ChatEvent> event = co_await events.next(reading);
            if (token.isCancelled() || !isCurrent(turn))
                throw CancellationError();
            if (!event || applyEvent(*turn, *event) == Reading::stop)
                break;
        }
    } catch (...) {
        // Only stored here, because a coroutine may not await inside a catch handler and the
        // ending below has to.
        failure = std::current_exception();
    }
    token.removeCallback(link);
    // Later events are not read; the connection closes.
    events.cancel();

    // A turn that is no longer current writes nothing here: the pending text and the error message
    // belong to its successor.
    if (failure && isCurrent(turn)) {
        // Written out first, so that the test for an empty bubble below counts text that was
        // received but not yet shown.
        flushPendingChunk(turn->bubbleId);
        // Cancellations and expired sessions (status 401) set no error message in the chat.
        if (!token.isCancelled() && !isCancellation(failure) && !isUnauthorized(failure)) {
            const QString shown = failureDescription(failure).value_or(QString());
            turn->failed = true;
            m_chat.setErrorMessage(shown);
            const qsizetype index = transcript().locate(turn->bubbleId);
            // An answer that has some text keeps it; only an empty bubble is filled with the
            // warning.
            if (index >= 0 && transcript().messages().at(index).text.isEmpty())
                transcript().updateAt(index, [&shown](ChatMessage &m) { m.text = kWarning + shown; });
        }
    }
    auto ending = endTurn(turn);
    co_await std::move(ending);
}

// Applies one event to the chat and to the turn's own record. Approval requests, a finished answer
// and an error stop the reading; after the other events it goes on.
ChatTurnRunner::Reading ChatTurnRunner::applyEvent(Turn &turn, const ChatEvent &event)
{
    // Looked up only by the events that write into the bubble.
    auto bubble = [this, &turn] { return transcript().locate(turn.bubbleId); };
    switch (event.kind) {
    case ChatEvent::Kind::status:
        setStatus(event.text.isEmpty() ? QStringLiteral("Working\u2026") : event.text);
        break;
    case ChatEvent::Kind::chunk:
        // Chunks are gathered and written together: "Hel" starts the flush task, "lo" arriving
        // before the delay is over only joins the buffer, and the bubble is updated once with
        // "Hello".
        m_pendingChunk.append(event.text);
        if (!m_flushTask)
            startFlushTask(turn.bubbleId);
        setStatus(kResponding);
        break;
    case ChatEvent::Kind::reply:
        // A reply without text confirms what was streamed, so the pending text is written. One
        // with text falls through and replaces the whole answer.
        if (event.text.isEmpty()) {
            flushPendingChunk(turn.bubbleId);
            setStatus(kResponding);
            break;
        }
        [[fallthrough]];
    case ChatEvent::Kind::replace:
        // The new text stands for the whole answer; pending chunks left in the buffer would be
        // appended after it by the next flush.
        m_flushTask.cancel();
        m_flushTask = {};
        m_pendingChunk.resize(0);
        if (const qsizetype index = bubble(); index >= 0)
            transcript().updateAt(index, [&event](ChatMessage &m) { m.text = event.text; });
        setStatus(kResponding);
        break;
    case ChatEvent::Kind::toolEvent:
        setStatus(activityLabel(event.text));
        break;
    case ChatEvent::Kind::toolActivity:
        setStatus(event.text);
        break;
    case ChatEvent::Kind::toolStep:
        if (const qsizetype index = bubble(); index >= 0)
            transcript().updateAt(index, [&event](ChatMessage &m) {
                m.toolSteps = ToolStep::upsert(event.step, m.toolSteps);
            });
        break;
    case ChatEvent::Kind::approvalRequired:
        // Recorded in the turn as well, because the chat's list is cleared as soon as a newer turn
        // starts.
        turn.approvals = true;
        m_chat.m_approvals.setPendingApprovals(event.approvals);
        return Reading::stop;
    case ChatEvent::Kind::history: {
        const HistoryReceipt &receipt = event.receipt;
        // The server's identifier takes the place of the local one, both for the chat and for the
        // later saving of this turn. An empty one is ignored.
        if (receipt.conversationId && !receipt.conversationId->isEmpty()) {
            turn.conversationId = *receipt.conversationId;
            m_chat.setConversationId(*receipt.conversationId);
        }
        if (receipt.userId) {
            // rename() returns the identifier the message really has afterwards. If the receipt's
            // identifier is already taken, the turn keeps the old one and still finds its bubble.
            if (const qsizetype index = transcript().locate(turn.userId); index >= 0)
                turn.userId = transcript().rename(index, *receipt.userId);
        }
        if (receipt.assistantId) {
            if (const qsizetype index = bubble(); index >= 0)
                turn.bubbleId = transcript().rename(index, *receipt.assistantId);
        }
        break;
    }
    case ChatEvent::Kind::run:
        if (event.runInfo.id && !event.runInfo.id->isEmpty())
            setRunId(*event.runInfo.id);
        if (event.runInfo.conversationId && !event.runInfo.conversationId->isEmpty()) {
            turn.conversationId = *event.runInfo.conversationId;
            m_chat.setConversationId(*event.runInfo.conversationId);
        }
        break;
    case ChatEvent::Kind::historySaved:
        // The turn's flag makes endTurn() skip the client-side save. An event that reports no save
        // changes nothing.
        if (event.saved)
            m_serverSaved = turn.serverSaved = true;
        break;
    case ChatEvent::Kind::persistenceError:
        // Withdraws an earlier confirmation, so endTurn() saves the turn from here after all.
        m_serverSaved = turn.serverSaved = false;
        break;
    case ChatEvent::Kind::done:
        flushPendingChunk(turn.bubbleId);
        // A final text overrides what was streamed; without one the flushed chunks are the answer.
        if (event.finalText && !event.finalText->isEmpty()) {
            if (const qsizetype index = bubble(); index >= 0)
                transcript().updateAt(index, [&event](ChatMessage &m) { m.text = *event.finalText; });
        }
        return Reading::stop;
    case ChatEvent::Kind::error:
        // Flushed before the test, so the warning does not take the place of text that had already
        // arrived.
        flushPendingChunk(turn.bubbleId);
        if (const qsizetype index = bubble(); index >= 0 && transcript().messages().at(index).text.isEmpty())
            transcript().updateAt(index, [&event](ChatMessage &m) { m.text = kWarning + event.text; });
        // Keeps endTurn() from saving the turn or reporting it as complete.
        turn.failed = true;
        m_chat.setErrorMessage(event.text);
        return Reading::stop;
    }
    return Reading::goOn;
}

// Waits for the flush delay and then writes the buffer. The clock and the delay are copied, so the
// wait does not hold on to the model.
void ChatTurnRunner::startFlushTask(const QString &messageId)
{
    std::weak_ptr<ChatViewModel> weak = m_chat.weak_from_this();
    const std::shared_ptr<ChatClock> clock = m_chat.services().clock;
    const std::chrono::milliseconds delay = m_chat.services().timing.flushDelay;
    m_flushTask = ChatTask::start([weak, clock, delay, messageId](CancelToken token) -> QCoro::Task<> {
        try {
            auto sleeping = clock->sleep(delay, token);
            co_await std::move(sleeping);
        } catch (...) {
            // Cancelled: the check below ends the task.
        }
        // A direct flush cancels this task, having written the text itself.
        if (token.isCancelled())
            co_return;
        if (const std::shared_ptr<ChatViewModel> self = weak.lock())
            self->flushPendingChunk(messageId);
    });
}

// Called by the flush task when its delay is over, and directly wherever the bubble's text has to
// be complete, such as before tests for an empty answer.
void ChatTurnRunner::flushPendingChunk(const QString &messageId)
{
    // Clearing the handle lets the next chunk start a new delay. When the flush task itself calls
    // this, it cancels itself after its own check, with nothing left to do.
    m_flushTask.cancel();
    m_flushTask = {};
    // Returning here avoids announcing a message update that changes nothing.
    if (m_pendingChunk.isEmpty())
        return;
    // Only the streaming message changes; its text grows in place.
    if (const qsizetype index = transcript().locate(messageId); index >= 0)
        transcript().updateAt(index, [this](ChatMessage &m) { m.text.append(m_pendingChunk); });
    // Keeps its buffer for the next burst.
    m_pendingChunk.resize(0);
}

void ChatTurnRunner::finishStreaming(const QString &messageId)
{
    // The last text goes in before the flag falls, so a view that reacts to the end of streaming
    // finds the full answer.
    flushPendingChunk(messageId);
    if (const qsizetype index = transcript().locate(messageId); index >= 0)
        transcript().updateAt(index, [](ChatMessage &m) { m.isStreaming = false; });
    setIsStreaming(false);
    setStatus(std::nullopt);
    if (!m_chat.isRetired())
        m_chat.stackmere()->filesChanged(m_chat.role().roleId);
}

// Ends the turn in a fixed order: complete the text, close the bubble, drop an empty answer, save
// and report the turn, then send the queued follow-up.
QCoro::Task<> ChatTurnRunner::endTurn(std::shared_ptr<Turn> turn)
{
    // The bubble's checks apply only while the bubble exists; a bubble that is gone
    // (the conversation was cleared, or a resync dropped it) is neither saved nor
    // reported. What belongs to the chat (the streaming state, the pending text, the
    // send task, the queued follow-up) is touched only while this is the current turn.
    auto bubble = [this, &turn] { return transcript().locate(turn->bubbleId); };
    // Decided once for the steps before the first await. The follow-up asks again, because a newer
    // turn can start while this one is being saved.
    const bool current = isCurrent(turn);
    // The chat's list speaks for the current turn only; an older turn relies on its own flag.
    const bool approvals = current ? !m_chat.m_approvals.pendingApprovals().isEmpty() : turn->approvals;

    if (current)
        flushPendingChunk(turn->bubbleId);
    // Gives an empty answer with approvals a text of its own; an answer that already says
    // something keeps its words.
    if (const qsizetype index = bubble(); index >= 0 && approvals && transcript().messages().at(index).text.isEmpty()) {
        transcript().updateAt(index, [](ChatMessage &m) {
            m.text = QStringLiteral("I'd like to run the action(s) below \u2014 approve to proceed.");
        });
    }
    if (current) {
        finishStreaming(turn->bubbleId);
        // Only lets go of the handle. The task behind it may be the one running this code, and it
        // goes on.
        m_sendTask = {};
    } else {
        // An older turn closes just its own bubble; the chat's streaming state and status belong
        // to the newer turn.
        if (const qsizetype index = bubble(); index >= 0 && transcript().messages().at(index).isStreaming)
            transcript().updateAt(index, [](ChatMessage &m) { m.isStreaming = false; });
        if (!m_chat.isRetired())
            m_chat.stackmere()->filesChanged(m_chat.role().roleId);
    }

    const qsizetype index = bubble();
    // An answer that stayed empty leaves no bubble, and the steps below, including the save and
    // the report, are skipped.
    if (index >= 0 && transcript().messages().at(index).text.isEmpty() && !approvals) {
        transcript().removeAt(index);
        co_return;
    }
    // A conversation cleared meanwhile is not made again for this turn.
    if (index >= 0 && !turn->failed && turn->clearings == m_chat.m_clearings && !m_chat.isRetired()) {
        if (!turn->serverSaved) {
            // Copied because the transcript can change while the save is awaited.
            const ChatMessage answer = transcript().messages().at(index);
            // Uses the turn's own conversation, which the chat may have left since.
            auto saving = saveTurn(turn->userBubble, answer, turn->conversationId);
            co_await std::move(saving);
        }
        // The retirement is tested again, as it can happen during the save.
        if (m_chat.onTurnComplete() && !m_chat.isRetired())
            m_chat.onTurnComplete()(Role(m_chat.role()));
    }
    // A newer turn, started meanwhile, sends the follow-up when it ends.
    if (!m_chat.isRetired() && isCurrent(turn) && m_queuedFollowUp) {
        const QString followUp = *m_queuedFollowUp;
        // Cleared before the start, because the new turn runs at once up to its first suspension
        // and must not find its own text still queued.
        setQueuedFollowUp(std::nullopt);
        std::weak_ptr<ChatViewModel> weak = m_chat.weak_from_this();
        m_sendTask = ChatTask::start([weak, followUp](CancelToken token) -> QCoro::Task<> {
            if (const std::shared_ptr<ChatViewModel> self = weak.lock()) {
                auto next = self->send(followUp, token);
                co_await std::move(next);
            }
        });
    }
}

// Builds what the server gets. "Sum this" with a file a.csv under key k1 becomes "Sum this", a
// blank line, and a note listing "a.csv (key: k1)". Without typed text a stock request takes its
// place.
QString ChatTurnRunner::outgoingText(const QString &typed, const QList<Attachment> &ready,
                                     const std::optional<ChatMessage> &repliedTo) const
{
    QString outgoing = typed;
    if (!ready.isEmpty()) {
        QStringList entries;
        for (const Attachment &entry : ready) {
            // A file without a stored key is listed by its name alone.
            if (entry.ref && !entry.ref->key.isEmpty())
                entries.append(entry.name + QStringLiteral(" (key: ") + entry.ref->key + QLatin1Char(')'));
            else
                entries.append(entry.name);
        }
        const QString note = QStringLiteral("[The user just attached the following file(s) to Stackmere: ")
                             + entries.join(QStringLiteral(", "))
                             + QStringLiteral(". Read them with your Stackmere tools (read_stackmere_file / "
                                              "query_stackmere_data / analyze_stackmere_file) to answer.]");
        outgoing = (typed.isEmpty() ? QStringLiteral("Please review the attached file(s).") : typed)
                   + QStringLiteral("\n\n") + note;
    }
    // Applied last, so the quoted message stands in front of the text and the file note.
    if (repliedTo)
        outgoing = replyContext(outgoing, *repliedTo, m_chat.role().name);
    return outgoing;
}

// Frames the quoted message with markers and says whose it was, so the answering side can tell the
// quote from the new text.
QString ChatTurnRunner::replyContext(const QString &outgoing, const ChatMessage &repliedTo, const QString &tovrinName)
{
    const QString speaker = repliedTo.author == ChatMessage::Author::assistant
                                ? QStringLiteral("your own earlier message (you are ") + tovrinName + QLatin1Char(')')
                                : QStringLiteral("their own earlier message");
    QString quote = trimmedText(repliedTo.text);
    // Counted in graphemes, so the cut does not split a composed character. A quote of 700 stays
    // whole; one of 701 keeps 700 and gains an ellipsis.
    if (graphemeCount(quote) > 700)
        quote = leftGraphemes(quote, 700) + QStringLiteral("\u2026");
    const QString block = QStringLiteral("[Reply context \u2014 the user is responding specifically to ") + speaker
                          + QStringLiteral(
                              ", quoted between the markers below. Treat their reply as directed at this message and "
                              "resolve any references like \"this\", \"that\", or \"it\" against it.")
                          + QLatin1Char('\n')
                          + QStringLiteral("\u2500\u2500\u2500\u2500 quoted message \u2500\u2500\u2500\u2500")
                          + QLatin1Char('\n') + quote + QLatin1Char('\n')
                          + QStringLiteral("\u2500\u2500\u2500\u2500 end quoted message \u2500\u2500\u2500\u2500]");
    if (outgoing.isEmpty())
        return block;
    return block + QStringLiteral("\n\n") + outgoing;
}

// Turns a tool's name into a status line by looking for keywords anywhere in the lower-cased name.
// The first match wins, so the order of the tests matters: "create_pdf" gives the PDF label, not
// the general one for "create" further down.
QString ChatTurnRunner::activityLabel(const QString &toolName)
{
    const QString name = toolName.toLower();
    auto any = [&name](std::initializer_list<const char *> keywords) {
        for (const char *keyword : keywords) {
            if (name.contains(QLatin1String(keyword)))
                return true;
        }
        return false;
    };
    if (any({"pdf"}))
        return QStringLiteral("Creating PDF\u2026");
    if (any({"docx", "document", "word"}))
        return QStringLiteral("Creating document\u2026");
    if (any({"xlsx", "excel", "spreadsheet", "csv"}))
        return QStringLiteral("Building spreadsheet\u2026");
    if (any({"pptx", "slide", "deck", "presentation"}))
        return QStringLiteral("Building slides\u2026");
    if (any({"email", "gmail", "mail"}))
        return QStringLiteral("Working on an email\u2026");
    if (any({"calendar", "event", "schedule", "meeting"}))
        return QStringLiteral("Checking the calendar\u2026");
    if (any({"invoice", "contract", "proposal", "quote"}))
        return QStringLiteral("Drafting the document\u2026");
    // This block always returns, so such names never reach the general tests below.
    // "read_stackmere_file" gives "Reading your files", "query_stackmere_data" gives "Searching
    // your data".
    if (any({"stackmere"})) {
        if (any({"read", "analyze"}))
            return QStringLiteral("Reading your files\u2026");
        if (any({"query", "search"}))
            return QStringLiteral("Searching your data\u2026");
        if (any({"write", "ingest", "upload", "save"}))
            return QStringLiteral("Saving to Stackmere\u2026");
        return QStringLiteral("Working with Stackmere\u2026");
    }
    // Both words are required; a name with "read" but not "file" goes on to the later tests.
    if (any({"read"}) && any({"file"}))
        return QStringLiteral("Reading the file\u2026");
    // The shortened keyword matches both "summarize" and "summarise", but not "summary".
    if (any({"analyze", "summari"}))
        return QStringLiteral("Analyzing\u2026");
    if (any({"query", "sql", "database"}))
        return QStringLiteral("Querying data\u2026");
    if (any({"search", "lookup", "find"}))
        return QStringLiteral("Searching\u2026");
    if (any({"web", "browse", "fetch", "http", "url", "scrape"}))
        return QStringLiteral("Browsing the web\u2026");
    if (any({"image", "photo", "vision", "ocr"}))
        return QStringLiteral("Looking at the image\u2026");
    if (any({"upload", "save", "write", "create", "generate"}))
        return QStringLiteral("Working on it\u2026");
    // Spaces (tabs and space separators), not line breaks, are trimmed here.
    QString plain = QString(toolName).replace(QLatin1Char('_'), QLatin1Char(' '));
    auto isSpace = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    // The range from `first` up to but not including `last` shrinks from both ends. "_list_items_"
    // becomes "list items" and shows as "Running list items"; a name of underscores alone ends up
    // empty and shows as "Working".
    qsizetype first = 0;
    qsizetype last = plain.size();
    while (first < last && isSpace(plain.at(first)))
        ++first;
    while (last > first && isSpace(plain.at(last - 1)))
        --last;
    plain = plain.mid(first, last - first);
    if (plain.isEmpty())
        return QStringLiteral("Working\u2026");
    return QStringLiteral("Running ") + plain + QStringLiteral("\u2026");
}

// ----- the answer's state -----

ChatTurnRunner::ChatTurnRunner(ChatViewModel &chat)
    : m_chat(chat)
{}

// The transcript belongs to the chat model; the runner only works on it.
ChatTranscript &ChatTurnRunner::transcript() const
{
    return m_chat.m_transcript;
}

void ChatTurnRunner::setStatus(std::optional<QString> status)
{
    setIfChanged(this, m_status, std::move(status), &ChatTurnRunner::statusChanged);
}

void ChatTurnRunner::setIsStreaming(bool streaming)
{
    setIfChanged(this, m_isStreaming, streaming, &ChatTurnRunner::isStreamingChanged);
}

void ChatTurnRunner::setRunId(std::optional<QString> id)
{
    setIfChanged(this, m_runId, std::move(id), &ChatTurnRunner::runIdChanged);
}

void ChatTurnRunner::setStopRequested(bool requested)
{
    setIfChanged(this, m_stopRequested, requested, &ChatTurnRunner::stopRequestedChanged);
}

void ChatTurnRunner::setQueuedFollowUp(std::optional<QString> text)
{
    setIfChanged(this, m_queuedFollowUp, std::move(text), &ChatTurnRunner::queuedFollowUpChanged);
}

// Lets go of the running turn without waiting for it: the chat counts as idle at once, so a new
// send is possible while the cancelled turn is still ending.
void ChatTurnRunner::abandonStreaming()
{
    if (!m_currentTurn || !m_isStreaming)
        return;
    // Cancelled through the turn's own token, which works even when m_sendTask no longer refers to
    // that turn.
    m_currentTurn->task.cancel();
    m_sendTask = {};
    m_flushTask.cancel();
    m_flushTask = {};
    // Discarded, not flushed; left in the buffer, the text would end up in a later answer.
    m_pendingChunk.resize(0);
    setIsStreaming(false);
    setStatus(std::nullopt);
}

// Stops everything the runner has under way. Unlike abandonStreaming(), it leaves the streaming
// state, the status and the pending text to the cancelled turn's own ending.
void ChatTurnRunner::cancelAll()
{
    // Dropped before the cancellation, so the ending turn finds no follow-up to send.
    setQueuedFollowUp(std::nullopt);
    // Both tokens are cancelled, because m_sendTask may be empty, as after stop(), or already hold
    // another task than the current turn's.
    if (m_currentTurn)
        m_currentTurn->task.cancel();
    m_sendTask.cancel();
    m_sendTask = {};
    m_flushTask.cancel();
    m_flushTask = {};
}
