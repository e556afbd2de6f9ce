#pragma once

#include "chat/ChatAttachmentTray.h"
#include "chat/ChatTask.h"
#include "records/ChatEvent.h"
#include "records/ChatMessage.h"
#include "records/Run.h"
#include "records/SteerReceipt.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class ChatTranscript;
class ChatViewModel;

// The turns of one chat: sending the composer's text with the finished attachments,
// streaming the answer into its bubble, ending the turn (its save on the server
// included), steering and stopping a running answer, the follow-up queued
// meanwhile, and catching up with the server after a long absence. It keeps the
// state of the answer under way: whether it streams, its status line, its run, and
// the text gathered but not yet written.
class ChatTurnRunner : public QObject {
    Q_OBJECT
public:
    using Attachment = ChatAttachmentTray::Attachment;

    explicit ChatTurnRunner(ChatViewModel &chat);

    const std::optional<QString> &status() const { return m_status; }
    void setStatus(std::optional<QString> status);
    bool isStreaming() const { return m_isStreaming; }
    void setIsStreaming(bool streaming);
    const std::optional<QString> &runId() const { return m_runId; }
    void setRunId(std::optional<QString> id);
    bool stopRequested() const { return m_stopRequested; }
    void setStopRequested(bool requested);
    const std::optional<QString> &queuedFollowUp() const { return m_queuedFollowUp; }
    void setQueuedFollowUp(std::optional<QString> text);

    const std::optional<QString> &turnId() const { return m_turnId; }
    bool serverSaved() const { return m_serverSaved; }
    const QString &pendingChunk() const { return m_pendingChunk; }
    const ChatTask &flushTask() const { return m_flushTask; }
    const ChatTask &sendTask() const { return m_sendTask; }
    // Whether a turn is still running, its end steps (the save) included.
    bool hasRunningTurn() const { return m_runningTurns > 0; }

    // Whether the composer may send: no answer streams, and there is text or a
    // finished attachment.
    bool canSend() const;
    // The composer's send action: takes the trimmed input, empties the composer and
    // starts the turn in `sendTask`.
    void send();
    // The turn itself: sends `text` (already trimmed) with the finished attachments
    // and the reply context, streams the answer into a new bubble, and ends the turn.
    // Returns when the turn has ended. Cancelling `token` stops reading the answer.
    QCoro::Task<> send(QString text, CancelToken token);
    // Writes the gathered streamed text into the message with this identifier (the
    // text is dropped when that message is gone).
    void flushPendingChunk(const QString &messageId);
    // Ends the streaming state of the chat and of the message with this identifier.
    void finishStreaming(const QString &messageId);
    // `outgoing` with the reply-context block for `repliedTo` in front.
    static QString replyContext(const QString &outgoing, const ChatMessage &repliedTo, const QString &tovrinName);
    // The status shown while the tool `toolName` runs.
    static QString activityLabel(const QString &toolName);

    // Whether the running answer can be steered: it streams, its run is known and no
    // stop was asked for.
    bool canSteer() const;
    // Sends a direction into the running answer, shown as a steering bubble with its
    // delivery receipt; the request runs in a task of its own.
    void steer(const QString &text);
    // Asks the server to stop the run, or, before the run is known or when a stop was
    // already asked for, cancels the local turn.
    void stop();
    // Keeps the trimmed text to send as the next turn when this one ends.
    void queueFollowUp(const QString &text);
    void cancelQueuedFollowUp();
    // Applies the server's record of the run: a stop it recorded, steering receipts.
    void applyRun(const Run &run);
    // Raises a steering bubble's receipt; a lower rank never replaces a higher one.
    void advanceSteerState(const QString &messageId, SteerReceipt::State state);
    // Sets a steering bubble's receipt outright.
    void setSteerState(const QString &messageId, SteerReceipt::State state);

    // After a long absence: stops reading a running answer, moves the chat to idle at
    // once, and catches up with the server's record of the run in a task of its own.
    void resync();
    // That task: applies the run's snapshot to the chat and to the message that was
    // streaming (none: no message was).
    QCoro::Task<> reloadRunSnapshot(QString conversationId, QString runId, std::optional<QString> messageId);

    // Stores a turn's two messages in `conversationId`, the conversation the turn
    // belonged to; without one, in the chat's conversation, created on the server
    // first when the chat has none. Every failure is dropped.
    QCoro::Task<> saveTurn(ChatMessage user, ChatMessage assistant, std::optional<QString> conversationId);
    // "conv-mac-" + the first 12 characters of a new upper-case UUID.
    static QString newConversationId();

    // The chat is being cleared: an answer still streaming stops reading now and
    // winds down from the event loop; the chat is idle at once and the unwritten
    // text is dropped.
    void abandonStreaming();
    // The chat is retired: the queued follow-up goes, and the running turn, the send
    // task and the pending write are cancelled.
    void cancelAll();

signals:
    void statusChanged();
    void isStreamingChanged();
    void runIdChanged();
    void stopRequestedChanged();
    void queuedFollowUpChanged();

private:
    // What one running turn keeps for itself. Its bubbles are found by identifier,
    // so that a transcript cleared or shortened meanwhile never sends its writes
    // into another message. Only the current turn (the latest one started) touches
    // the chat's own state: once a newer turn has started, an older one ending
    // late settles its own bubbles and nothing else.
    struct Turn {
        QString userId;          // of its user bubble, as it stands now
        QString bubbleId;        // of its assistant bubble, as it stands now
        ChatMessage userBubble;  // as it was appended
        bool serverSaved = false;
        bool approvals = false;                 // it ended asking for approvals
        bool failed = false;                    // it ended with an error shown to the user
        std::optional<QString> conversationId;  // the conversation it belongs to
        quint64 clearings = 0;                  // the chat's clearings when it started
        CancelToken task;                       // stops its reading
    };
    enum class Reading { goOn, stop };
    bool isCurrent(const std::shared_ptr<Turn> &turn) const { return m_currentTurn == turn; }
    Reading applyEvent(Turn &turn, const ChatEvent &event);
    QCoro::Task<> endTurn(std::shared_ptr<Turn> turn);
    void startFlushTask(const QString &messageId);
    void changeSteerState(const QString &messageId, SteerReceipt::State state, bool byRank);
    QString outgoingText(const QString &typed, const QList<Attachment> &ready,
                         const std::optional<ChatMessage> &repliedTo) const;
    ChatTranscript &transcript() const;

    ChatViewModel &m_chat;
    std::optional<QString> m_status;
    bool m_isStreaming = false;
    std::optional<QString> m_turnId;
    std::optional<QString> m_runId;
    bool m_stopRequested = false;
    std::optional<QString> m_queuedFollowUp;
    bool m_serverSaved = false;
    QString m_pendingChunk;
    ChatTask m_flushTask;
    ChatTask m_sendTask;
    int m_runningTurns = 0;
    std::shared_ptr<Turn> m_currentTurn;
};
