// The chat model's own state: its fields, initialisers and change notices, the
// components' signals passed on, retirement and clearing.
#include "chat/ChatViewModel.h"

#include "api/APIClient.h"
#include "api/ConversationsClient.h"
#include "base/Observable.h"
#include "base/URLError.h"
#include "base/UuidText.h"
#include "chat/ChatLog.h"
#include "records/FailureText.h"
#include "records/APIError.h"
#include "records/LocalFiles.h"
#include "storage/StackmereStore.h"

ChatViewModel::ChatViewModel(Role role, ChatServices services)
    : m_role(std::move(role))
    , m_services(std::move(services))
{
    // The components are members and already exist here, but the store and API pointers are set
    // only by this call. A component's constructor must not read them.
    initialize();
    // Assigned directly rather than through the setter: nothing can be connected to the model's
    // signals during construction.
    m_sessionId = newSessionId(m_role.roleId);
}

ChatViewModel::ChatViewModel(Role role, const Conversation &conversation, ChatServices services)
    : m_role(std::move(role))
    , m_services(std::move(services))
{
    initialize();
    // A stored conversation without a session gets a fresh identifier, so the session id is not
    // left empty.
    m_sessionId = conversation.sessionId.isEmpty() ? newSessionId(m_role.roleId) : conversation.sessionId;
    m_workspaceId = conversation.workspaceId.value_or(QString());
    m_conversationId = conversation.id;
}

// Running work is not cancelled here: a turn keeps its model alive until it ends,
// and every other task holds the model weakly and finds it gone.
ChatViewModel::~ChatViewModel() = default;

// Fills in the services the caller left out, then copies the two pointers that the model uses
// directly. Both constructors call it once; a second call would connect the signals twice and
// announce each change twice.
void ChatViewModel::initialize()
{
    if (!m_services.stackmere)
        m_services.stackmere = &StackmereStore::shared();
    if (!m_services.api)
        m_services.api = &APIClient::shared();
    if (!m_services.clock)
        m_services.clock = ChatClock::system();
    // The default queue is built from the store's uploader, so the store must be settled first.
    if (!m_services.uploads)
        m_services.uploads = ChatUploadQueue::of(m_services.stackmere->uploader());
    m_stackmere = m_services.stackmere;
    m_api = m_services.api;
    forwardSignals();
}

// Each component signal is connected straight to the model's signal of the same name, so views
// need only the model. Within one thread they are passed on at once, which keeps the component's
// order, such as an insertion before the general change notice.
void ChatViewModel::forwardSignals()
{
    connect(&m_transcript, &ChatTranscript::messagesChanged, this, &ChatViewModel::messagesChanged);
    connect(&m_transcript, &ChatTranscript::messagesReset, this, &ChatViewModel::messagesReset);
    connect(&m_transcript, &ChatTranscript::messagesInserted, this, &ChatViewModel::messagesInserted);
    connect(&m_transcript, &ChatTranscript::messagesRemoved, this, &ChatViewModel::messagesRemoved);
    connect(&m_transcript, &ChatTranscript::messageUpdated, this, &ChatViewModel::messageUpdated);
    connect(&m_transcript, &ChatTranscript::messageIdChanged, this, &ChatViewModel::messageIdChanged);
    connect(&m_tray, &ChatAttachmentTray::attachmentsChanged, this, &ChatViewModel::attachmentsChanged);
    connect(&m_approvals, &ChatApprovalQueue::pendingApprovalsChanged, this, &ChatViewModel::pendingApprovalsChanged);
    connect(&m_approvals, &ChatApprovalQueue::approvingIDsChanged, this, &ChatViewModel::approvingIDsChanged);
    connect(&m_turn, &ChatTurnRunner::statusChanged, this, &ChatViewModel::statusChanged);
    connect(&m_turn, &ChatTurnRunner::isStreamingChanged, this, &ChatViewModel::isStreamingChanged);
    connect(&m_turn, &ChatTurnRunner::runIdChanged, this, &ChatViewModel::runIdChanged);
    connect(&m_turn, &ChatTurnRunner::stopRequestedChanged, this, &ChatViewModel::stopRequestedChanged);
    connect(&m_turn, &ChatTurnRunner::queuedFollowUpChanged, this, &ChatViewModel::queuedFollowUpChanged);
}

QString ChatViewModel::newSessionId(const QString &roleId)
{
    // For the role "r1" this gives a text such as "macos-r1-1A2B3C4D".
    return QStringLiteral("macos-") + roleId + QLatin1Char('-') + newUuidText().left(8);
}

std::optional<StackmereScope> ChatViewModel::storageScope() const
{
    // The answer is not cached. Work that waits can compare a scope it kept with a new one to
    // notice that the chat's storage changed.
    return m_stackmere->scope(m_role.roleId);
}

void ChatViewModel::raiseFileAlert(const QString &title, const StackmereError &error, RetryAction retry)
{
    // The retry action has no change signal, so it is stored first. Whoever reacts to the title or
    // error signal then already finds the matching action, or none if this alert offers no retry.
    m_fileErrorRetry = std::move(retry);
    setFileErrorTitle(title);
    setFileError(error);
}

void ChatViewModel::clearFileAlert()
{
    // The error goes first, so a view that reacts to it sees no alert before the title and the
    // action disappear.
    setFileError(std::nullopt);
    setFileErrorTitle(std::nullopt);
    m_fileErrorRetry = nullptr;
}

// ----- observed fields -----

void ChatViewModel::setAvailableFiles(QStringList files)
{
    // The setters in this group leave the comparison and the signal to setIfChanged. Assigning a
    // field directly would skip the notice to the views.
    setIfChanged(this, m_availableFiles, std::move(files), &ChatViewModel::availableFilesChanged);
}

void ChatViewModel::setInput(QString input)
{
    setIfChanged(this, m_input, std::move(input), &ChatViewModel::inputChanged);
}

void ChatViewModel::setIsLoadingHistory(bool loading)
{
    setIfChanged(this, m_isLoadingHistory, loading, &ChatViewModel::isLoadingHistoryChanged);
}

void ChatViewModel::setErrorMessage(std::optional<QString> message)
{
    setIfChanged(this, m_errorMessage, std::move(message), &ChatViewModel::errorMessageChanged);
}

void ChatViewModel::setFileError(std::optional<StackmereError> error)
{
    // An equal error set while the old one is still held is not announced. After clearFileAlert
    // the same error is a change again.
    setIfChanged(this, m_fileError, std::move(error), &ChatViewModel::fileErrorChanged);
}

void ChatViewModel::setFileErrorTitle(std::optional<QString> title)
{
    setIfChanged(this, m_fileErrorTitle, std::move(title), &ChatViewModel::fileErrorTitleChanged);
}

void ChatViewModel::setPreviewURL(std::optional<QUrl> url)
{
    setIfChanged(this, m_previewURL, std::move(url), &ChatViewModel::previewURLChanged);
}

void ChatViewModel::setOpeningFileName(std::optional<QString> name)
{
    setIfChanged(this, m_openingFileName, std::move(name), &ChatViewModel::openingFileNameChanged);
}

void ChatViewModel::setReplyingTo(std::optional<ChatMessage> message)
{
    setIfChanged(this, m_replyingTo, std::move(message), &ChatViewModel::replyingToChanged);
}

void ChatViewModel::setSessionId(QString sessionId)
{
    setIfChanged(this, m_sessionId, std::move(sessionId), &ChatViewModel::sessionIdChanged);
}

void ChatViewModel::setConversationId(std::optional<QString> id)
{
    setIfChanged(this, m_conversationId, std::move(id), &ChatViewModel::conversationIdChanged);
}

// ----- retiring and clearing -----

void ChatViewModel::retire()
{
    // A second call does nothing, including one made by code that reacts to the changes below.
    if (m_retired)
        return;
    // Set before anything is stopped, so code that runs during the steps below already sees a
    // retired chat.
    m_retired = true;
    m_turn.cancelAll();
    m_loadTask.cancel();
    m_openTask.cancel();
    // The turn is cancelled first, then its visible state is reset, so views stop showing an
    // answer in progress.
    m_turn.setIsStreaming(false);
    m_turn.setStatus(std::nullopt);
    // Last: the requests it aborts may resume their coroutines right here.
    m_alive.cancel();
}

QCoro::Task<> ChatViewModel::clearConversation()
{
    // Keeps the model alive until the server has answered, even if the chat store drops it
    // meanwhile.
    const std::shared_ptr<ChatViewModel> keep = weak_from_this().lock();
    // Copied now because the field is emptied below, before the request that needs it.
    const std::optional<QString> cleared = m_conversationId;
    ++m_clearings;
    // The answer is abandoned before the transcript is emptied, so that no late text lands in the
    // fresh chat.
    m_turn.abandonStreaming();
    setMessages({});
    m_approvals.setPendingApprovals({});
    setErrorMessage(std::nullopt);
    // The opening of a file is cancelled before its name and preview are cleared, so the old
    // chat's file should not appear in the new one.
    m_openTask.cancel();
    m_openTask = {};
    setOpeningFileName(std::nullopt);
    setPreviewURL(std::nullopt);
    setConversationId(std::nullopt);
    // A new session goes with the missing conversation id, so the next message doesn't continue
    // the old session.
    setSessionId(newSessionId(m_role.roleId));
    // A later conversation loads its own history.
    m_loadTask.cancel();
    // An empty task replaces the cancelled one, because loadHistory does not start again once a
    // load has run.
    m_loadTask = {};

    // The chat stays cleared whatever the server answers.
    if (cleared) {
        try {
            // The request carries the model's token, so retiring the chat aborts it. A chat that
            // had no conversation id sends nothing.
            auto deleting = m_api->conversations().deleteConversation(*cleared, m_alive);
            co_await std::move(deleting);
        } catch (...) {
            // The failure is only logged. The user sees no error, and the local state is not
            // restored.
            qCDebug(lcChat) << "deleting the cleared conversation failed:" << failureLogText(std::current_exception());
        }
    }
}
