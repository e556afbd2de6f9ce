// The chat model's state: its fields, initialisers and change notices.
#include "chat/ChatViewModel.h"

#include "api/APIClient.h"
#include "base/Observable.h"
#include "base/URLError.h"
#include "base/UuidText.h"
#include "records/APIError.h"
#include "records/LocalFiles.h"
#include "storage/StackmereStore.h"

#include <QSet>

ChatViewModel::ChatViewModel(Role role, ChatServices services)
    : m_role(std::move(role))
    , m_services(std::move(services))
{
    initialize();
    m_sessionId = newSessionId(m_role.roleId);
}

ChatViewModel::ChatViewModel(Role role, const Conversation &conversation, ChatServices services)
    : m_role(std::move(role))
    , m_services(std::move(services))
{
    initialize();
    m_sessionId = conversation.sessionId.isEmpty() ? newSessionId(m_role.roleId) : conversation.sessionId;
    m_workspaceId = conversation.workspaceId.value_or(QString());
    m_conversationId = conversation.id;
}

// Running work is not cancelled here: a turn keeps its model alive until it ends,
// and every other task holds the model weakly and finds it gone.
ChatViewModel::~ChatViewModel() = default;

void ChatViewModel::initialize()
{
    if (!m_services.stackmere)
        m_services.stackmere = &StackmereStore::shared();
    if (!m_services.api)
        m_services.api = &APIClient::shared();
    if (!m_services.clock)
        m_services.clock = ChatClock::system();
    if (!m_services.uploads)
        m_services.uploads = ChatUploadQueue::of(m_services.stackmere->uploader());
    m_stackmere = m_services.stackmere;
    m_api = m_services.api;
}

QString ChatViewModel::newSessionId(const QString &roleId)
{
    return QStringLiteral("macos-") + roleId + QLatin1Char('-') + newUuidText().left(8);
}

bool ChatViewModel::isImageName(const QString &name)
{
    static const QSet<QString> extensions{
        QStringLiteral("png"),  QStringLiteral("jpg"),  QStringLiteral("jpeg"),
        QStringLiteral("gif"),  QStringLiteral("webp"), QStringLiteral("heic"),
        QStringLiteral("heif"), QStringLiteral("bmp"),  QStringLiteral("tiff"),
    };
    const QString last = lastPathComponent(name);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    // A name that is only an extension (".png") has none, as on the desktop.
    if (dot <= 0)
        return false;
    return extensions.contains(last.mid(dot + 1).toLower());
}

std::optional<QString> ChatViewModel::failureText(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const APIError &e) {
        return e.errorDescription();
    } catch (const StackmereError &e) {
        return e.errorDescription();
    } catch (const URLError &e) {
        if (e.code() == URLError::Code::cancelled)
            return std::nullopt;
        return e.localizedDescription();
    } catch (const CancellationError &) {
        return std::nullopt;
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("The operation couldn’t be completed.");
}

// ----- observed fields -----

void ChatViewModel::setAvailableFiles(QStringList files)
{
    setIfChanged(this, m_availableFiles, std::move(files), &ChatViewModel::availableFilesChanged);
}

void ChatViewModel::setMessages(QList<ChatMessage> messages)
{
    if (m_messages == messages)
        return;
    m_messages = std::move(messages);
    m_idUse.clear();
    for (const ChatMessage &message : std::as_const(m_messages))
        ++m_idUse[message.id];
    emit messagesReset();
    emit messagesChanged();
}

void ChatViewModel::setInput(QString input)
{
    setIfChanged(this, m_input, std::move(input), &ChatViewModel::inputChanged);
}

void ChatViewModel::setStatus(std::optional<QString> status)
{
    setIfChanged(this, m_status, std::move(status), &ChatViewModel::statusChanged);
}

void ChatViewModel::setIsStreaming(bool streaming)
{
    setIfChanged(this, m_isStreaming, streaming, &ChatViewModel::isStreamingChanged);
}

void ChatViewModel::setIsLoadingHistory(bool loading)
{
    setIfChanged(this, m_isLoadingHistory, loading, &ChatViewModel::isLoadingHistoryChanged);
}

void ChatViewModel::setErrorMessage(std::optional<QString> message)
{
    setIfChanged(this, m_errorMessage, std::move(message), &ChatViewModel::errorMessageChanged);
}

void ChatViewModel::setAttachments(QList<Attachment> attachments)
{
    setIfChanged(this, m_attachments, std::move(attachments), &ChatViewModel::attachmentsChanged);
}

void ChatViewModel::setFileError(std::optional<StackmereError> error)
{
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

void ChatViewModel::setPendingApprovals(QList<PendingApproval> approvals)
{
    setIfChanged(this, m_pendingApprovals, std::move(approvals), &ChatViewModel::pendingApprovalsChanged);
}

void ChatViewModel::setApprovingIDs(QSet<QUuid> ids)
{
    setIfChanged(this, m_approvingIDs, std::move(ids), &ChatViewModel::approvingIDsChanged);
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

void ChatViewModel::setRunId(std::optional<QString> id)
{
    setIfChanged(this, m_runId, std::move(id), &ChatViewModel::runIdChanged);
}

void ChatViewModel::setStopRequested(bool requested)
{
    setIfChanged(this, m_stopRequested, requested, &ChatViewModel::stopRequestedChanged);
}

void ChatViewModel::setQueuedFollowUp(std::optional<QString> text)
{
    setIfChanged(this, m_queuedFollowUp, std::move(text), &ChatViewModel::queuedFollowUpChanged);
}

// ----- the transcript, changed in place -----

qsizetype ChatViewModel::indexOfMessage(const QString &id) const
{
    for (qsizetype i = 0; i < m_messages.size(); ++i) {
        if (m_messages.at(i).id == id)
            return i;
    }
    return -1;
}

qsizetype ChatViewModel::locateMessage(const QString &id) const
{
    if (!m_idUse.contains(id))
        return -1;
    if (m_locateHint >= 0 && m_locateHint < m_messages.size() && m_messages.at(m_locateHint).id == id)
        return m_locateHint;
    // From the end: the messages a turn looks for are its own, near the end.
    for (qsizetype i = m_messages.size() - 1; i >= 0; --i) {
        if (m_messages.at(i).id == id) {
            m_locateHint = i;
            return i;
        }
    }
    return -1;
}

QString ChatViewModel::renameMessage(qsizetype index, const QString &id)
{
    if (m_messages.at(index).id != id && !m_idUse.contains(id))
        updateMessageAt(index, [&id](ChatMessage &m) { m.id = id; });
    return m_messages.at(index).id;
}

void ChatViewModel::forgetId(const QString &id)
{
    auto it = m_idUse.find(id);
    if (it != m_idUse.end() && --it.value() <= 0)
        m_idUse.erase(it);
}

void ChatViewModel::appendMessage(ChatMessage message)
{
    ++m_idUse[message.id];
    m_messages.append(std::move(message));
    emit messagesInserted(m_messages.size() - 1, 1);
    emit messagesChanged();
}

void ChatViewModel::removeMessageAt(qsizetype index)
{
    forgetId(m_messages.at(index).id);
    m_messages.removeAt(index);
    emit messagesRemoved(index, 1);
    emit messagesChanged();
}

void ChatViewModel::retire()
{
    if (m_retired)
        return;
    m_retired = true;
    setQueuedFollowUp(std::nullopt);
    if (m_currentTurn)
        m_currentTurn->task.cancel();
    m_sendTask.cancel();
    m_sendTask = {};
    m_flushTask.cancel();
    m_flushTask = {};
    m_loadTask.cancel();
    m_openTask.cancel();
    setIsStreaming(false);
    setStatus(std::nullopt);
    // Last: the requests it aborts may resume their coroutines right here.
    m_alive.cancel();
}
