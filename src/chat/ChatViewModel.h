#pragma once

#include "chat/ChatServices.h"
#include "chat/ChatTask.h"
#include "chat/ChatUploadQueue.h"
#include "records/APIMessage.h"
#include "records/ChatEvent.h"
#include "records/ChatMessage.h"
#include "records/Conversation.h"
#include "records/PendingApproval.h"
#include "records/Role.h"
#include "records/Run.h"
#include "records/StackmereError.h"
#include "records/StackmereFile.h"
#include "records/StackmereFileRef.h"
#include "records/StackmereScope.h"
#include "records/SteerReceipt.h"
#include "storage/StackmereUploader.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class APIClient;
class StackmereStore;

// The model of one chat with one Tovrin: the transcript, the composer's text and
// attachment tray, the one answer that may be streaming, the approvals that wait for
// the user, and the identifiers that tie the chat to the server's session,
// conversation and run. Only the chat store makes it, always in a shared pointer:
// the tasks it starts hold it weakly.
//
// Observed fields announce a change through their NOTIFY signal only when the value
// changes; a change made in place inside a collection is always announced. Besides
// `messagesChanged`, the transcript says what changed (messages inserted or removed
// at a position, one message updated), so that a view can redraw one row.
class ChatViewModel : public QObject, public std::enable_shared_from_this<ChatViewModel> {
    Q_OBJECT
    Q_PROPERTY(QStringList availableFiles READ availableFiles WRITE setAvailableFiles NOTIFY availableFilesChanged)
    Q_PROPERTY(QList<ChatMessage> messages READ messages WRITE setMessages NOTIFY messagesChanged)
    Q_PROPERTY(QString input READ input WRITE setInput NOTIFY inputChanged)
    Q_PROPERTY(std::optional<QString> status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(bool isStreaming READ isStreaming WRITE setIsStreaming NOTIFY isStreamingChanged)
    Q_PROPERTY(bool isLoadingHistory READ isLoadingHistory WRITE setIsLoadingHistory NOTIFY isLoadingHistoryChanged)
    Q_PROPERTY(std::optional<QString> errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QList<Attachment> attachments READ attachments WRITE setAttachments NOTIFY attachmentsChanged)
    Q_PROPERTY(std::optional<StackmereError> fileError READ fileError WRITE setFileError NOTIFY fileErrorChanged)
    Q_PROPERTY(
        std::optional<QString> fileErrorTitle READ fileErrorTitle WRITE setFileErrorTitle NOTIFY fileErrorTitleChanged)
    Q_PROPERTY(std::optional<QUrl> previewURL READ previewURL WRITE setPreviewURL NOTIFY previewURLChanged)
    Q_PROPERTY(std::optional<QString> openingFileName READ openingFileName WRITE setOpeningFileName NOTIFY
                   openingFileNameChanged)
    Q_PROPERTY(QList<PendingApproval> pendingApprovals READ pendingApprovals WRITE setPendingApprovals NOTIFY
                   pendingApprovalsChanged)
    Q_PROPERTY(QSet<QUuid> approvingIDs READ approvingIDs WRITE setApprovingIDs NOTIFY approvingIDsChanged)
    Q_PROPERTY(std::optional<ChatMessage> replyingTo READ replyingTo WRITE setReplyingTo NOTIFY replyingToChanged)
    Q_PROPERTY(QString sessionId READ sessionId WRITE setSessionId NOTIFY sessionIdChanged)
    Q_PROPERTY(QString workspaceId READ workspaceId NOTIFY workspaceIdChanged)
    Q_PROPERTY(
        std::optional<QString> conversationId READ conversationId WRITE setConversationId NOTIFY conversationIdChanged)
    Q_PROPERTY(std::optional<QString> runId READ runId WRITE setRunId NOTIFY runIdChanged)
    Q_PROPERTY(bool stopRequested READ stopRequested WRITE setStopRequested NOTIFY stopRequestedChanged)
    Q_PROPERTY(
        std::optional<QString> queuedFollowUp READ queuedFollowUp WRITE setQueuedFollowUp NOTIFY queuedFollowUpChanged)
public:
    // One entry of the composer's attachment tray.
    struct Attachment {
        struct State {
            enum class Kind { uploading, failed, verifying, done };
            Kind kind = Kind::uploading;
            double progress = 0;                  // uploading only
            std::optional<StackmereError> error;  // failed only

            static State uploading(double progress) { return {Kind::uploading, progress, std::nullopt}; }
            static State failed(StackmereError error) { return {Kind::failed, 0, std::move(error)}; }
            static State verifying() { return {Kind::verifying, 0, std::nullopt}; }
            static State done() { return {Kind::done, 0, std::nullopt}; }

            bool operator==(const State &) const = default;
        };

        QUuid id;
        QString name;
        State state;
        bool isImage = false;
        std::optional<QByteArray> previewData;
        std::optional<StackmereFileRef> ref;
        std::optional<QString> jobId;

        // Mirrors the upload job's state (and, once published, its reference).
        void apply(const StackmereUploader::Job &job);

        bool operator==(const Attachment &) const = default;
    };

    // An upload asked for from the tray and not yet matched to its upload job: the
    // file name and the jobs that already existed when it was asked for.
    struct PendingClaim {
        QString filename;
        QSet<QString> known;
    };

    using RetryAction = std::function<void()>;
    using TurnCompleteHandler = std::function<void(const Role &)>;

    // A new chat with a Tovrin.
    explicit ChatViewModel(Role role, ChatServices services = {});
    // A chat over one of the Tovrin's stored conversations.
    ChatViewModel(Role role, const Conversation &conversation, ChatServices services = {});
    ~ChatViewModel() override;

    // ----- fields, in the order the chat engine declares them -----
    const Role &role() const { return m_role; }

    const QStringList &availableFiles() const { return m_availableFiles; }
    void setAvailableFiles(QStringList files);

    // Read it by reference: a copy kept across a change makes that change copy the
    // whole transcript.
    const QList<ChatMessage> &messages() const { return m_messages; }
    // Replaces the whole transcript (announced as a reset).
    void setMessages(QList<ChatMessage> messages);

    const QString &input() const { return m_input; }
    void setInput(QString input);

    const std::optional<QString> &status() const { return m_status; }
    void setStatus(std::optional<QString> status);

    bool isStreaming() const { return m_isStreaming; }
    void setIsStreaming(bool streaming);

    bool isLoadingHistory() const { return m_isLoadingHistory; }
    void setIsLoadingHistory(bool loading);

    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    void setErrorMessage(std::optional<QString> message);

    const QList<Attachment> &attachments() const { return m_attachments; }
    void setAttachments(QList<Attachment> attachments);

    const std::optional<StackmereError> &fileError() const { return m_fileError; }
    void setFileError(std::optional<StackmereError> error);
    const std::optional<QString> &fileErrorTitle() const { return m_fileErrorTitle; }
    void setFileErrorTitle(std::optional<QString> title);
    const RetryAction &fileErrorRetry() const { return m_fileErrorRetry; }
    void setFileErrorRetry(RetryAction retry) { m_fileErrorRetry = std::move(retry); }

    const std::optional<QUrl> &previewURL() const { return m_previewURL; }
    void setPreviewURL(std::optional<QUrl> url);

    const std::optional<QString> &openingFileName() const { return m_openingFileName; }
    void setOpeningFileName(std::optional<QString> name);

    const ChatTask &openTask() const { return m_openTask; }

    StackmereStore *stackmere() const { return m_stackmere; }

    bool observingJobs() const { return m_observingJobs; }
    const QHash<QUuid, PendingClaim> &pendingClaims() const { return m_pendingClaims; }
    const QSet<QString> &seenJobIds() const { return m_seenJobIds; }

    const QList<PendingApproval> &pendingApprovals() const { return m_pendingApprovals; }
    void setPendingApprovals(QList<PendingApproval> approvals);

    const QSet<QUuid> &approvingIDs() const { return m_approvingIDs; }
    void setApprovingIDs(QSet<QUuid> ids);

    const std::optional<ChatMessage> &replyingTo() const { return m_replyingTo; }
    void setReplyingTo(std::optional<ChatMessage> message);

    APIClient *api() const { return m_api; }

    const QString &sessionId() const { return m_sessionId; }
    void setSessionId(QString sessionId);
    const QString &workspaceId() const { return m_workspaceId; }

    const std::optional<QString> &conversationId() const { return m_conversationId; }
    void setConversationId(std::optional<QString> id);

    const std::optional<QString> &turnId() const { return m_turnId; }

    const std::optional<QString> &runId() const { return m_runId; }
    void setRunId(std::optional<QString> id);

    bool stopRequested() const { return m_stopRequested; }
    void setStopRequested(bool requested);

    const std::optional<QString> &queuedFollowUp() const { return m_queuedFollowUp; }
    void setQueuedFollowUp(std::optional<QString> text);

    bool serverSaved() const { return m_serverSaved; }
    const QString &pendingChunk() const { return m_pendingChunk; }
    const ChatTask &flushTask() const { return m_flushTask; }
    const ChatTask &loadTask() const { return m_loadTask; }
    const ChatTask &sendTask() const { return m_sendTask; }
    // Whether a turn is still running, its end steps (the save) included.
    bool hasRunningTurn() const { return m_runningTurns > 0; }

    const TurnCompleteHandler &onTurnComplete() const { return m_onTurnComplete; }
    void setOnTurnComplete(TurnCompleteHandler handler) { m_onTurnComplete = std::move(handler); }

    const QSet<QUuid> &stagedPreviewFetches() const { return m_stagedPreviewFetches; }

    const ChatServices &services() const { return m_services; }

    // ----- transcript helpers -----
    // Index of the first message with this identifier; -1 when there is none.
    qsizetype indexOfMessage(const QString &id) const;

    // Sign-out dropped this chat: its answer stops, its queued follow-up goes, and
    // every request it has under way is cancelled. Nothing it started is sent
    // afterwards (no save, no follow-up, no refresh), whoever signs in next.
    void retire();
    bool isRetired() const { return m_retired; }

    // ----- operations, in the order of a chat's life -----
    // The chat turn. Whether the composer may send: no answer streams, and there is
    // text or a finished attachment.
    bool canSend() const;
    // The composer's send action: takes the trimmed input, empties the composer and
    // starts the turn in `sendTask`.
    void send();
    // The turn itself: sends `text` (already trimmed) with the finished attachments
    // and the reply context, streams the answer into a new bubble, and ends the turn.
    // Returns when the turn has ended. `token` is the turn's task: cancelling it
    // stops reading the answer.
    QCoro::Task<> send(QString text, CancelToken token = {});
    // Writes the gathered streamed text into the message with this identifier (the
    // text is dropped when that message is gone).
    void flushPendingChunk(const QString &messageId);
    // Ends the streaming state of the chat and of the message with this identifier.
    void finishStreaming(const QString &messageId);
    // `outgoing` with the reply-context block for `repliedTo` in front.
    static QString replyContext(const QString &outgoing, const ChatMessage &repliedTo, const QString &tovrinName);
    // The status shown while the tool `toolName` runs.
    static QString activityLabel(const QString &toolName);

    // Steering, stopping and queued follow-ups. Whether the running answer can be
    // steered: it streams, its run is known and no stop was asked for.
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

    // Run snapshot and resync. After a long absence: stops reading a running answer,
    // moves the chat to idle at once, and catches up with the server's record of the
    // run in a task of its own.
    void resync();
    // That task: applies the run's snapshot to the chat and to the message that was
    // streaming (none: no message was).
    QCoro::Task<> reloadRunSnapshot(QString conversationId, QString runId, std::optional<QString> messageId);

    // Turn persistence. Stores a turn's two messages in `conversationId`, the
    // conversation the turn belonged to; without one, in the chat's conversation,
    // created on the server first when the chat has none. Every failure is dropped.
    QCoro::Task<> saveTurn(ChatMessage user, ChatMessage assistant,
                           std::optional<QString> conversationId = std::nullopt);
    // "conv-mac-" + the first 12 characters of a new upper-case UUID.
    static QString newConversationId();

    // Conversation history. Starts the one load of the stored conversation's
    // messages, unless a load has run or runs, an answer streams, or the chat has no
    // conversation. The outcome shows in `messages`, `isLoadingHistory` and
    // `errorMessage`.
    void loadHistory();
    // One stored message as the transcript shows it.
    ChatMessage historyMessage(const APIMessage &stored) const;
    // The stored messages in their stable order, converted, without duplicates.
    QList<ChatMessage> historyMessages(const QList<APIMessage> &stored) const;

    // Approvals and clearing. Asks the server to run the approved tool call and shows
    // its answer as a new message; one request per card at a time.
    QCoro::Task<> approve(PendingApproval approval);
    // Removes the card; nothing is sent.
    void reject(const PendingApproval &approval);
    // Empties the chat and starts a new session with the same Tovrin, then deletes the
    // stored conversation on the server (a failure is ignored). An answer still
    // streaming is stopped first: nothing of it reaches the fresh chat.
    QCoro::Task<> clearConversation();

    // Attachment tray and intake. Adds a local file: staged into the chat's upload
    // folder, then uploaded to the Tovrin's storage. Returns when its upload has
    // ended or failed; failures show in the entry's state.
    QCoro::Task<> addFiles(QString path, QString name, QString mimeType);
    // Adds raw data (a picked photo, pasted content) and uploads it.
    QCoro::Task<> addAttachment(QByteArray data, QString name, QString mimeType);
    // Adds pasted image data under a name made from its content, once.
    QCoro::Task<> addPastedImage(QByteArray data);
    // Attaches a file that is already stored, by its exact reference; nothing is uploaded.
    void attachStoredFile(const StackmereFile &file);
    // Takes the entry out of the tray; a running upload behind it is cancelled, a
    // finished one dismissed.
    void removeAttachment(const QUuid &id);
    // Starts a failed entry's upload job again.
    void retryAttachment(const QUuid &id);
    // Marks the entry failed and raises the upload alert (none for a cancellation).
    void failAttachment(const QUuid &id, const StackmereError &error);
    // The stored-file reference a dragged text carries; none for anything else.
    static std::optional<StackmereFileRef> decodeFileRef(const QString &text);

    // Attachment upload pipeline. Ties the entry to the upload job that `upload`
    // makes, waits for that upload, and applies its outcome.
    using UploadStep = std::function<QCoro::Task<StackmereUploader::Job>()>;
    QCoro::Task<> beginUpload(Attachment entry, QString filename, UploadStep upload);
    // Watches the upload queue's jobs from the first upload on.
    void startObservingJobs();
    // Brings every tray entry up to date with the upload queue's jobs.
    void syncJobs(const QList<StackmereUploader::Job> &jobs);
    // Downloads a stored image once and sets the entry's preview.
    void fetchStoredPreview(const Attachment &entry, const StackmereFile &file);
    // A JPEG of the image whose longer side is at most `longestSide`; none when the
    // data is not an image.
    static std::optional<QByteArray> makePreviewData(const QByteArray &data, double longestSide);
    // Lower-case hexadecimal fingerprint of the data (it reads fewer than 8192 bytes).
    static QString fingerprintHex(const QByteArray &data);
    // Upload errors a retry can help with.
    static bool isRetryable(const StackmereError &error);

    // Opening stored files. Opens a message attachment in the preview.
    void openAttachment(const StackmereFileRef &ref);
    // Opens a link tapped in an answer when it is a stored-file link of the service;
    // any other link is left alone.
    void openLink(const QUrl &url);
    // The download of one stored file into a local copy (its path), for a scope.
    using DownloadStep = std::function<QCoro::Task<QString>(StackmereScope, CancelToken)>;
    // Downloads with `download`, naming the file `name` in the opening pill, and
    // shows the copy in the preview; a failure raises the file alert, with `retry`
    // when a retry can help. A newer open replaces this one.
    void openStoredFile(const QString &name, RetryAction retry, DownloadStep download);

    // "macos-" + Tovrin id + "-" + 8 upper-case hexadecimal digits of a new UUID.
    static QString newSessionId(const QString &roleId);

    // Lower-cased extensions of stored files that count as images.
    static bool isImageName(const QString &name);

signals:
    void availableFilesChanged();
    void messagesChanged();
    void inputChanged();
    void statusChanged();
    void isStreamingChanged();
    void isLoadingHistoryChanged();
    void errorMessageChanged();
    void attachmentsChanged();
    void fileErrorChanged();
    void fileErrorTitleChanged();
    void previewURLChanged();
    void openingFileNameChanged();
    void pendingApprovalsChanged();
    void approvingIDsChanged();
    void replyingToChanged();
    void sessionIdChanged();
    void workspaceIdChanged();
    void conversationIdChanged();
    void runIdChanged();
    void stopRequestedChanged();
    void queuedFollowUpChanged();

    // What changed in the transcript, each followed by `messagesChanged`.
    // The whole list was replaced.
    void messagesReset();
    // `count` messages now stand at `first` onwards.
    void messagesInserted(qsizetype first, qsizetype count);
    // `count` messages that stood at `first` onwards are gone.
    void messagesRemoved(qsizetype first, qsizetype count);
    // The message at `index` changed in place; `id` is its identifier now.
    void messageUpdated(qsizetype index, const QString &id);
    // The message at `index` took the server's identifier (then `messageUpdated`).
    void messageIdChanged(qsizetype index, const QString &oldId, const QString &newId);

private:
    // In-place changes of the transcript, each announced as what it is.
    void appendMessage(ChatMessage message);
    void removeMessageAt(qsizetype index);
    template<typename Edit>
    void updateMessageAt(qsizetype index, Edit edit)
    {
        ChatMessage &message = m_messages[index];
        const QString oldId = message.id;
        edit(message);
        if (message.id != oldId) {
            forgetId(oldId);
            ++m_idUse[message.id];
            emit messageIdChanged(index, oldId, message.id);
        }
        emit messageUpdated(index, message.id);
        emit messagesChanged();
    }

    void initialize();
    void forgetId(const QString &id);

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
    // Where the message with this identifier stands; -1 when it is gone. Cheap for
    // the message asked for last (the streaming one).
    qsizetype locateMessage(const QString &id) const;
    // Gives the message at `index` the server's identifier unless another message
    // has it already; returns the identifier it has afterwards.
    QString renameMessage(qsizetype index, const QString &id);
    void changeSteerState(const QString &messageId, SteerReceipt::State state, bool byRank);
    // The newest step of an answer that waited for the approval of `toolName`
    // becomes done.
    void settleApprovedStep(const QString &toolName);
    QString outgoingText(const QString &typed, const QList<Attachment> &ready,
                         const std::optional<ChatMessage> &repliedTo) const;
    QCoro::Task<> runHistoryLoad(QString conversationId, CancelToken token);
    qsizetype indexOfAttachment(const QUuid &id) const;
    // The chat's storage scope, asked of the file store each time.
    std::optional<StackmereScope> storageScope() const;
    static Attachment newUploadEntry(const QString &name, const QString &mimeType);
    // The scope an upload of the entry goes to; fails the entry when there is none.
    std::optional<StackmereScope> uploadScopeFor(const QUuid &entryId);
    void scheduleJobSync();

    // The user text of a failure; none for a cancellation.
    static std::optional<QString> failureText(std::exception_ptr failure);

    Role m_role;
    QStringList m_availableFiles;
    QList<ChatMessage> m_messages;
    QString m_input;
    std::optional<QString> m_status;
    bool m_isStreaming = false;
    bool m_isLoadingHistory = false;
    std::optional<QString> m_errorMessage;
    QList<Attachment> m_attachments;
    std::optional<StackmereError> m_fileError;
    std::optional<QString> m_fileErrorTitle;
    RetryAction m_fileErrorRetry;
    std::optional<QUrl> m_previewURL;
    std::optional<QString> m_openingFileName;
    ChatTask m_openTask;
    StackmereStore *m_stackmere;
    bool m_observingJobs = false;
    QHash<QUuid, PendingClaim> m_pendingClaims;
    QSet<QString> m_seenJobIds;
    QList<PendingApproval> m_pendingApprovals;
    QSet<QUuid> m_approvingIDs;
    std::optional<ChatMessage> m_replyingTo;
    APIClient *m_api;
    QString m_sessionId;
    QString m_workspaceId;
    std::optional<QString> m_conversationId;
    std::optional<QString> m_turnId;
    std::optional<QString> m_runId;
    bool m_stopRequested = false;
    std::optional<QString> m_queuedFollowUp;
    bool m_serverSaved = false;
    QString m_pendingChunk;
    ChatTask m_flushTask;
    ChatTask m_loadTask;
    ChatTask m_sendTask;
    TurnCompleteHandler m_onTurnComplete;
    QSet<QUuid> m_stagedPreviewFetches;

    ChatServices m_services;
    int m_runningTurns = 0;
    std::shared_ptr<Turn> m_currentTurn;
    quint64 m_clearings = 0;
    // Cancelled when the chat is retired: every request the model makes waits on it.
    CancelToken m_alive;
    bool m_retired = false;
    bool m_jobSyncScheduled = false;
    // How many messages carry each identifier, and where one was found last.
    QHash<QString, int> m_idUse;
    mutable qsizetype m_locateHint = -1;
};
