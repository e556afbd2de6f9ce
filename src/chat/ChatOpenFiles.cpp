// Opening stored files: message attachments and stored-file links of answers, shown
// in the preview, with the opening pill and the file alert.
#include "chat/ChatViewModel.h"

#include "api/APIClient.h"
#include "api/StorageClient.h"
#include "records/LocalFiles.h"

// The retry action calls this method again with the same reference, through a weak pointer, so an
// alert that holds on to the retry does not keep the model alive.
void ChatViewModel::openAttachment(const StackmereFileRef &ref)
{
    const StackmereFile file = StackmereFile::fromRef(ref);
    std::weak_ptr<ChatViewModel> weak = weak_from_this();
    APIClient *api = m_api;
    openStoredFile(
        lastPathComponent(file.filename),
        [weak, ref] {
            if (const std::shared_ptr<ChatViewModel> self = weak.lock())
                self->openAttachment(ref);
        },
        [api, file](StackmereScope scope, CancelToken token) {
            return api->storage().downloadFile(file, scope, {}, token);
        });
}

// A link that the storage client does not recognise as one of its own is ignored without an alert.
void ChatViewModel::openLink(const QUrl &url)
{
    if (!m_api->storage().isFileLink(url))
        return;
    std::weak_ptr<ChatViewModel> weak = weak_from_this();
    APIClient *api = m_api;
    openStoredFile(
        StorageClient::fileLinkKey(url).value_or(QStringLiteral("file")),
        [weak, url] {
            if (const std::shared_ptr<ChatViewModel> self = weak.lock())
                self->openLink(url);
        },
        [api, url](StackmereScope scope, CancelToken token) {
            return api->storage().downloadFileLink(url, scope, token);
        });
}

// Both kinds of open share this path: cancel the previous open, check the scope, show the name,
// download in a task, then end in the preview or an alert. The callers supply only the name, the
// download step and the retry.
void ChatViewModel::openStoredFile(const QString &name, RetryAction retry, DownloadStep download)
{
    // Replacing a ChatTask handle leaves its task running, so the previous open has to be
    // cancelled explicitly before the new one takes its place.
    m_openTask.cancel();
    const QString title = QStringLiteral("Couldn\u2019t open ") + name;
    const std::optional<StackmereScope> scope = storageScope();
    if (!scope) {
        raiseFileAlert(title, StackmereError::unauthorized());
        return;
    }
    clearFileAlert();
    setOpeningFileName(name);

    std::weak_ptr<ChatViewModel> weak = weak_from_this();
    // The task holds its own copy of the token, so it can add and remove its callback even when
    // the model is already gone.
    CancelToken alive = m_alive;
    m_openTask = ChatTask::start(
        [weak, download, scope = *scope, title, retry, alive](CancelToken token) mutable -> QCoro::Task<> {
            // Either a replacing open or the chat's retirement stops this one.
            const int link = alive.onCancel([token]() mutable { token.cancel(); });
            std::optional<QString> local;
            std::exception_ptr failure;
            try {
                auto downloading = download(scope, token);
                local = co_await std::move(downloading);
            } catch (...) {
                // Reported below, unless the open was replaced or cancelled.
                failure = std::current_exception();
            }
            // The chat's token outlives this open; without the removal it would collect one
            // callback per finished open.
            alive.removeCallback(link);
            // A newer open, or a model that is gone, drops this outcome.
            const std::shared_ptr<ChatViewModel> self = weak.lock();
            // After a replacement the pill shows the newer file's name, so this task must leave
            // before it clears that name.
            if (!self || token.isCancelled())
                co_return;
            self->setOpeningFileName(std::nullopt);
            if (local) {
                self->setPreviewURL(QUrl::fromLocalFile(*local));
                co_return;
            }
            const StackmereError error = StackmereError::from(failure);
            // A download can also end as cancelled while this token is not; the pill is already
            // cleared by then and no alert is raised.
            if (error.kind() == StackmereError::Kind::cancelled)
                co_return;
            self->raiseFileAlert(title, error, isRetryable(error) ? retry : nullptr);
        });
}
