#pragma once

#include "base/TaskHandle.h"
#include "records/ChatMessage.h"
#include "records/Role.h"
#include "records/StackmereError.h"
#include "records/StackmereFile.h"
#include "records/StackmereFileRef.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class APIClient;
class StackmereStore;

// The model of one chat with one Tovrin. Only the chat store makes it.
//
// This first version holds what the application model and the chat store reach:
// the Tovrin, the transcript and streaming state that a return from the background
// settles, the composer's attachment tray with stored files attached by reference,
// the file alert, and the identifiers that tie the chat to the server.
class ChatViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<ChatMessage> messages READ messages WRITE setMessages NOTIFY messagesChanged)
    Q_PROPERTY(std::optional<QString> status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(bool isStreaming READ isStreaming WRITE setIsStreaming NOTIFY isStreamingChanged)
    Q_PROPERTY(QList<Attachment> attachments READ attachments WRITE setAttachments NOTIFY attachmentsChanged)
    Q_PROPERTY(std::optional<StackmereError> fileError READ fileError WRITE setFileError NOTIFY fileErrorChanged)
    Q_PROPERTY(std::optional<QString> fileErrorTitle READ fileErrorTitle WRITE setFileErrorTitle NOTIFY fileErrorTitleChanged)
    Q_PROPERTY(std::optional<QString> conversationId READ conversationId WRITE setConversationId NOTIFY conversationIdChanged)
    Q_PROPERTY(std::optional<QString> runId READ runId WRITE setRunId NOTIFY runIdChanged)
public:
    // One entry of the composer's attachment tray.
    struct Attachment {
        struct State {
            enum class Kind { uploading, failed, verifying, done };
            Kind kind = Kind::uploading;
            double progress = 0;                   // uploading only
            std::optional<StackmereError> error;   // failed only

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

        bool operator==(const Attachment &) const = default;
    };

    using RetryAction = std::function<void()>;
    using TurnCompleteHandler = std::function<void(const Role &)>;

    explicit ChatViewModel(Role role, StackmereStore *stackmere = nullptr, APIClient *api = nullptr,
                           QObject *parent = nullptr);

    const Role &role() const { return m_role; }

    const QList<ChatMessage> &messages() const { return m_messages; }
    void setMessages(QList<ChatMessage> messages);

    const std::optional<QString> &status() const { return m_status; }
    void setStatus(std::optional<QString> status);

    bool isStreaming() const { return m_isStreaming; }
    void setIsStreaming(bool streaming);

    const QList<Attachment> &attachments() const { return m_attachments; }
    void setAttachments(QList<Attachment> attachments);

    const std::optional<StackmereError> &fileError() const { return m_fileError; }
    void setFileError(std::optional<StackmereError> error);
    const std::optional<QString> &fileErrorTitle() const { return m_fileErrorTitle; }
    void setFileErrorTitle(std::optional<QString> title);
    const RetryAction &fileErrorRetry() const { return m_fileErrorRetry; }

    StackmereStore *stackmere() const { return m_stackmere; }
    APIClient *api() const { return m_api; }

    const QString &sessionId() const { return m_sessionId; }
    const QString &workspaceId() const { return m_workspaceId; }
    const std::optional<QString> &conversationId() const { return m_conversationId; }
    void setConversationId(std::optional<QString> id);
    const std::optional<QString> &runId() const { return m_runId; }
    void setRunId(std::optional<QString> id);

    TaskHandle &sendTask() { return m_sendTask; }

    const TurnCompleteHandler &onTurnComplete() const { return m_onTurnComplete; }
    void setOnTurnComplete(TurnCompleteHandler handler) { m_onTurnComplete = std::move(handler); }

    // Attaches a file that is already stored, by its exact reference; nothing is uploaded.
    void attachStoredFile(const StackmereFile &file);

    // After a long absence: stops reading a running answer and settles its bubble.
    void resync();

    // "macos-" + Tovrin id + "-" + 8 upper-case hexadecimal digits of a new UUID.
    static QString newSessionId(const QString &roleId);

    // Lower-cased extensions of stored files that count as images.
    static bool isImageName(const QString &name);

signals:
    void messagesChanged();
    void statusChanged();
    void isStreamingChanged();
    void attachmentsChanged();
    void fileErrorChanged();
    void fileErrorTitleChanged();
    void conversationIdChanged();
    void runIdChanged();

private:
    Role m_role;
    QList<ChatMessage> m_messages;
    std::optional<QString> m_status;
    bool m_isStreaming = false;
    QList<Attachment> m_attachments;
    std::optional<StackmereError> m_fileError;
    std::optional<QString> m_fileErrorTitle;
    RetryAction m_fileErrorRetry;
    StackmereStore *m_stackmere;
    APIClient *m_api;
    QString m_sessionId;
    QString m_workspaceId;
    std::optional<QString> m_conversationId;
    std::optional<QString> m_runId;
    TaskHandle m_sendTask;
    TurnCompleteHandler m_onTurnComplete;
};
