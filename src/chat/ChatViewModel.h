#pragma once

#include "chat/ChatApprovalQueue.h"
#include "chat/ChatAttachmentTray.h"
#include "chat/ChatServices.h"
#include "chat/ChatTask.h"
#include "chat/ChatTranscript.h"
#include "chat/ChatTurnRunner.h"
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
// It is made of components with state of their own: the transcript
// (ChatTranscript), the attachment tray (ChatAttachmentTray), the turn runner
// (ChatTurnRunner) and the approval queue (ChatApprovalQueue). It keeps the chat's
// identity, the composer's text, the history load and the opening of stored files,
// and gives the views one surface: the fields, signals and operations below.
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
    Q_PROPERTY(std::optional<QString> status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY isStreamingChanged)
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
    Q_PROPERTY(std::optional<QString> runId READ runId NOTIFY runIdChanged)
    Q_PROPERTY(bool stopRequested READ stopRequested NOTIFY stopRequestedChanged)
    Q_PROPERTY(std::optional<QString> queuedFollowUp READ queuedFollowUp NOTIFY queuedFollowUpChanged)
public:
    // One entry of the composer's attachment tray.
    using Attachment = ChatAttachmentTray::Attachment;
    using PendingClaim = ChatAttachmentTray::PendingClaim;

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
    const QList<ChatMessage> &messages() const { return m_transcript.messages(); }
    // Replaces the whole transcript (announced as a reset).
    void setMessages(QList<ChatMessage> messages) { m_transcript.setMessages(std::move(messages)); }

    const QString &input() const { return m_input; }
    void setInput(QString input);

    const std::optional<QString> &status() const { return m_turn.status(); }

    bool isStreaming() const { return m_turn.isStreaming(); }

    bool isLoadingHistory() const { return m_isLoadingHistory; }
    void setIsLoadingHistory(bool loading);

    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    void setErrorMessage(std::optional<QString> message);

    const QList<Attachment> &attachments() const { return m_tray.attachments(); }
    void setAttachments(QList<Attachment> attachments) { m_tray.setAttachments(std::move(attachments)); }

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

    bool observingJobs() const { return m_tray.observingJobs(); }
    const QHash<QUuid, PendingClaim> &pendingClaims() const { return m_tray.pendingClaims(); }
    const QSet<QString> &seenJobIds() const { return m_tray.seenJobIds(); }

    const QList<PendingApproval> &pendingApprovals() const { return m_approvals.pendingApprovals(); }
    void setPendingApprovals(QList<PendingApproval> approvals)
    {
        m_approvals.setPendingApprovals(std::move(approvals));
    }

    const QSet<QUuid> &approvingIDs() const { return m_approvals.approvingIDs(); }
    void setApprovingIDs(QSet<QUuid> ids) { m_approvals.setApprovingIDs(std::move(ids)); }

    const std::optional<ChatMessage> &replyingTo() const { return m_replyingTo; }
    void setReplyingTo(std::optional<ChatMessage> message);

    APIClient *api() const { return m_api; }

    const QString &sessionId() const { return m_sessionId; }
    void setSessionId(QString sessionId);
    const QString &workspaceId() const { return m_workspaceId; }

    const std::optional<QString> &conversationId() const { return m_conversationId; }
    void setConversationId(std::optional<QString> id);

    const std::optional<QString> &turnId() const { return m_turn.turnId(); }

    const std::optional<QString> &runId() const { return m_turn.runId(); }

    bool stopRequested() const { return m_turn.stopRequested(); }

    const std::optional<QString> &queuedFollowUp() const { return m_turn.queuedFollowUp(); }

    bool serverSaved() const { return m_turn.serverSaved(); }
    const QString &pendingChunk() const { return m_turn.pendingChunk(); }
    const ChatTask &flushTask() const { return m_turn.flushTask(); }
    const ChatTask &loadTask() const { return m_loadTask; }
    const ChatTask &sendTask() const { return m_turn.sendTask(); }
    // Whether a turn is still running, its end steps (the save) included.
    bool hasRunningTurn() const { return m_turn.hasRunningTurn(); }

    const TurnCompleteHandler &onTurnComplete() const { return m_onTurnComplete; }
    void setOnTurnComplete(TurnCompleteHandler handler) { m_onTurnComplete = std::move(handler); }

    const QSet<QUuid> &stagedPreviewFetches() const { return m_tray.stagedPreviewFetches(); }

    const ChatServices &services() const { return m_services; }

    // ----- transcript helpers -----
    // Index of the first message with this identifier; -1 when there is none.
    qsizetype indexOfMessage(const QString &id) const { return m_transcript.indexOf(id); }

    // Sign-out dropped this chat: its answer stops, its queued follow-up goes, and
    // every request it has under way is cancelled. Nothing it started is sent
    // afterwards (no save, no follow-up, no refresh), whoever signs in next.
    void retire();
    bool isRetired() const { return m_retired; }

    // ----- operations, in the order of a chat's life -----
    // The chat turn (ChatTurnRunner says more).
    bool canSend() const { return m_turn.canSend(); }
    void send() { m_turn.send(); }
    QCoro::Task<> send(QString text, CancelToken token = {}) { return m_turn.send(std::move(text), std::move(token)); }
    void flushPendingChunk(const QString &messageId) { m_turn.flushPendingChunk(messageId); }
    void finishStreaming(const QString &messageId) { m_turn.finishStreaming(messageId); }
    static QString replyContext(const QString &outgoing, const ChatMessage &repliedTo, const QString &tovrinName)
    {
        return ChatTurnRunner::replyContext(outgoing, repliedTo, tovrinName);
    }
    static QString activityLabel(const QString &toolName) { return ChatTurnRunner::activityLabel(toolName); }

    // Steering, stopping and queued follow-ups.
    bool canSteer() const { return m_turn.canSteer(); }
    void steer(const QString &text) { m_turn.steer(text); }
    void stop() { m_turn.stop(); }
    void queueFollowUp(const QString &text) { m_turn.queueFollowUp(text); }
    void cancelQueuedFollowUp() { m_turn.cancelQueuedFollowUp(); }
    void applyRun(const Run &run) { m_turn.applyRun(run); }
    void advanceSteerState(const QString &messageId, SteerReceipt::State state)
    {
        m_turn.advanceSteerState(messageId, state);
    }
    void setSteerState(const QString &messageId, SteerReceipt::State state) { m_turn.setSteerState(messageId, state); }

    // Run snapshot and resync.
    void resync() { m_turn.resync(); }
    QCoro::Task<> reloadRunSnapshot(QString conversationId, QString runId, std::optional<QString> messageId)
    {
        return m_turn.reloadRunSnapshot(std::move(conversationId), std::move(runId), std::move(messageId));
    }

    // Turn persistence.
    QCoro::Task<> saveTurn(ChatMessage user, ChatMessage assistant, std::optional<QString> conversationId = std::nullopt)
    {
        return m_turn.saveTurn(std::move(user), std::move(assistant), std::move(conversationId));
    }
    static QString newConversationId() { return ChatTurnRunner::newConversationId(); }

    // Conversation history. Starts the one load of the stored conversation's
    // messages, unless a load has run or runs, an answer streams, or the chat has no
    // conversation. The outcome shows in `messages`, `isLoadingHistory` and
    // `errorMessage`.
    void loadHistory();
    // One stored message as the transcript shows it.
    ChatMessage historyMessage(const APIMessage &stored) const;
    // The stored messages in their stable order, converted, without duplicates.
    QList<ChatMessage> historyMessages(const QList<APIMessage> &stored) const;

    // Approvals (ChatApprovalQueue says more) and clearing.
    QCoro::Task<> approve(PendingApproval approval) { return m_approvals.approve(std::move(approval)); }
    void reject(const PendingApproval &approval) { m_approvals.reject(approval); }
    // Empties the chat and starts a new session with the same Tovrin, then deletes the
    // stored conversation on the server (a failure is ignored). An answer still
    // streaming is stopped first: nothing of it reaches the fresh chat.
    QCoro::Task<> clearConversation();

    // Attachment tray and intake (ChatAttachmentTray says more).
    QCoro::Task<> addFiles(QString path, QString name, QString mimeType)
    {
        return m_tray.addFiles(std::move(path), std::move(name), std::move(mimeType));
    }
    QCoro::Task<> addAttachment(QByteArray data, QString name, QString mimeType)
    {
        return m_tray.addAttachment(std::move(data), std::move(name), std::move(mimeType));
    }
    QCoro::Task<> addPastedImage(QByteArray data) { return m_tray.addPastedImage(std::move(data)); }
    void attachStoredFile(const StackmereFile &file) { m_tray.attachStoredFile(file); }
    void removeAttachment(const QUuid &id) { m_tray.removeAttachment(id); }
    void retryAttachment(const QUuid &id) { m_tray.retryAttachment(id); }
    void failAttachment(const QUuid &id, const StackmereError &error) { m_tray.failAttachment(id, error); }
    static std::optional<StackmereFileRef> decodeFileRef(const QString &text)
    {
        return ChatAttachmentTray::decodeFileRef(text);
    }

    // Attachment upload pipeline.
    using UploadStep = ChatAttachmentTray::UploadStep;
    QCoro::Task<> beginUpload(Attachment entry, QString filename, UploadStep upload)
    {
        return m_tray.beginUpload(std::move(entry), std::move(filename), std::move(upload));
    }
    void startObservingJobs() { m_tray.startObservingJobs(); }
    void syncJobs(const QList<StackmereUploader::Job> &jobs) { m_tray.syncJobs(jobs); }
    void fetchStoredPreview(const Attachment &entry, const StackmereFile &file)
    {
        m_tray.fetchStoredPreview(entry, file);
    }
    static std::optional<QByteArray> makePreviewData(const QByteArray &data, double longestSide)
    {
        return ChatAttachmentTray::makePreviewData(data, longestSide);
    }
    static QString fingerprintHex(const QByteArray &data) { return ChatAttachmentTray::fingerprintHex(data); }
    static bool isRetryable(const StackmereError &error) { return ChatAttachmentTray::isRetryable(error); }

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
    static bool isImageName(const QString &name) { return ChatAttachmentTray::isImageName(name); }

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
    friend class ChatApprovalQueue;
    friend class ChatAttachmentTray;
    friend class ChatTurnRunner;
    // Puts a chat into an answer's state without running a turn.
    friend class ChatTurnStage;

    // The answer's state is the turn's to set.
    void setStatus(std::optional<QString> status) { m_turn.setStatus(std::move(status)); }
    void setIsStreaming(bool streaming) { m_turn.setIsStreaming(streaming); }
    void setRunId(std::optional<QString> id) { m_turn.setRunId(std::move(id)); }
    void setStopRequested(bool requested) { m_turn.setStopRequested(requested); }
    void setQueuedFollowUp(std::optional<QString> text) { m_turn.setQueuedFollowUp(std::move(text)); }

    void initialize();
    void forwardSignals();
    QCoro::Task<> runHistoryLoad(QString conversationId, CancelToken token);
    // The chat's storage scope, asked of the file store each time.
    std::optional<StackmereScope> storageScope() const;
    // Raises the file alert; `retry` is offered when a retry can help.
    void raiseFileAlert(const QString &title, const StackmereError &error, RetryAction retry = nullptr);
    void clearFileAlert();

    Role m_role;
    QStringList m_availableFiles;
    QString m_input;
    bool m_isLoadingHistory = false;
    std::optional<QString> m_errorMessage;
    std::optional<StackmereError> m_fileError;
    std::optional<QString> m_fileErrorTitle;
    RetryAction m_fileErrorRetry;
    std::optional<QUrl> m_previewURL;
    std::optional<QString> m_openingFileName;
    ChatTask m_openTask;
    StackmereStore *m_stackmere;
    std::optional<ChatMessage> m_replyingTo;
    APIClient *m_api;
    QString m_sessionId;
    QString m_workspaceId;
    std::optional<QString> m_conversationId;
    ChatTask m_loadTask;
    TurnCompleteHandler m_onTurnComplete;

    ChatServices m_services;
    quint64 m_clearings = 0;
    // Cancelled when the chat is retired: every request the model makes waits on it.
    CancelToken m_alive;
    bool m_retired = false;

    ChatTranscript m_transcript;
    ChatAttachmentTray m_tray{*this};
    ChatApprovalQueue m_approvals{*this};
    ChatTurnRunner m_turn{*this};
};
