#include "chat/ChatViewModel.h"

#include "api/APIClient.h"
#include "base/Observable.h"
#include "base/UuidText.h"
#include "records/LocalFiles.h"
#include "storage/StackmereStore.h"

#include <QSet>

ChatViewModel::ChatViewModel(Role role, StackmereStore *stackmere, APIClient *api, QObject *parent)
    : QObject(parent),
      m_role(std::move(role)),
      m_stackmere(stackmere ? stackmere : &StackmereStore::shared()),
      m_api(api ? api : &APIClient::shared()),
      m_sessionId(newSessionId(m_role.roleId))
{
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

void ChatViewModel::setMessages(QList<ChatMessage> messages)
{
    setIfChanged(this, m_messages, std::move(messages), &ChatViewModel::messagesChanged);
}

void ChatViewModel::setStatus(std::optional<QString> status)
{
    setIfChanged(this, m_status, std::move(status), &ChatViewModel::statusChanged);
}

void ChatViewModel::setIsStreaming(bool streaming)
{
    setIfChanged(this, m_isStreaming, streaming, &ChatViewModel::isStreamingChanged);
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

void ChatViewModel::setConversationId(std::optional<QString> id)
{
    setIfChanged(this, m_conversationId, std::move(id), &ChatViewModel::conversationIdChanged);
}

void ChatViewModel::setRunId(std::optional<QString> id)
{
    setIfChanged(this, m_runId, std::move(id), &ChatViewModel::runIdChanged);
}

void ChatViewModel::attachStoredFile(const StackmereFile &file)
{
    const QString name = lastPathComponent(file.filename);
    const std::optional<StackmereFileRef> ref = file.ref();
    if (!ref) {
        m_fileErrorRetry = nullptr;
        setFileErrorTitle(QStringLiteral("Couldn\u2019t attach ") + name);
        setFileError(StackmereError::invalid(
            QStringLiteral("This file has no exact reference yet. Refresh your files and try again.")));
        return;
    }
    const QString identity = file.id();
    for (const Attachment &entry : std::as_const(m_attachments)) {
        if (entry.ref && StackmereFile::fromRef(*entry.ref).id() == identity)
            return;
    }
    Attachment entry;
    entry.id = QUuid::createUuid();
    entry.name = name;
    entry.state = Attachment::State::done();
    entry.isImage = isImageName(name);
    entry.ref = ref;
    // Appending changes the tray in place: always announced.
    m_attachments.append(std::move(entry));
    emit attachmentsChanged();
}

void ChatViewModel::resync()
{
    if (!m_isStreaming)
        return;
    // The cancelled turn ends through its own cancellation path, which shows no error.
    m_sendTask.cancel();
    setIsStreaming(false);
    setStatus(std::nullopt);

    std::optional<QString> streamingId;
    for (auto it = m_messages.crbegin(); it != m_messages.crend(); ++it) {
        if (it->isStreaming) {
            streamingId = it->id;
            break;
        }
    }
    for (ChatMessage &message : m_messages) {
        if (message.isStreaming) {
            message.isStreaming = false;
            emit messagesChanged();
            break;
        }
    }

    if (m_conversationId && m_runId) {
        // Catching up with the server's copy of the run belongs to the run snapshot,
        // which this model does not fetch yet; the bubble keeps what it has.
        return;
    }
    if (!streamingId)
        return;
    for (qsizetype i = 0; i < m_messages.size(); ++i) {
        if (m_messages.at(i).id == *streamingId) {
            if (m_messages.at(i).text.isEmpty()) {
                m_messages.removeAt(i);
                emit messagesChanged();
            }
            break;
        }
    }
}
