// The composer's attachment tray: files, data, pasted images and stored files, and
// what the user does with its entries.
#include "chat/ChatAttachmentTray.h"

#include "base/Observable.h"
#include "chat/ChatUploadQueue.h"
#include "chat/ChatViewModel.h"

#include "base/UuidText.h"
#include "base/WorkerPools.h"
#include "records/Json.h"
#include "records/LocalFiles.h"
#include "storage/StackmereStore.h"

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QPromise>

#include <QCoroFuture>

namespace {

// A staged image with more bytes than this is uploaded without a preview, because making one reads
// the whole copy into memory.
constexpr qint64 kLargestStagedPreview = 40'000'000;

// Copies `source` to `target` on an I/O thread, replacing what is there.
QFuture<bool> copyOffTheMainThread(const QString &source, const QString &target)
{
    // QPromise can only be moved, so the closure shares it through a pointer, which also keeps it
    // alive until the copy has finished.
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    WorkerPools::start(WorkerPools::io(), [promise, source, target] {
        // QFile::copy never overwrites, so an older target has to go first. The result of the
        // removal is not checked: if the target is still there, the copy returns false.
        QFile::remove(target);
        promise->addResult(QFile::copy(source, target));
        promise->finish();
    });
    return future;
}

}  // namespace

ChatAttachmentTray::ChatAttachmentTray(ChatViewModel &chat)
    : m_chat(chat)
{}

void ChatAttachmentTray::setAttachments(QList<Attachment> attachments)
{
    setIfChanged(this, m_attachments, std::move(attachments), &ChatAttachmentTray::attachmentsChanged);
}

void ChatAttachmentTray::remove(const QSet<QUuid> &ids)
{
    // An empty set announces nothing, while a set that matches no entry still does. Upload jobs
    // and pending claims are left alone here, unlike in removeAttachment.
    if (ids.isEmpty())
        return;
    m_attachments.removeIf([&ids](const Attachment &entry) { return ids.contains(entry.id); });
    emit attachmentsChanged();
}

ChatAttachmentTray::Attachment ChatAttachmentTray::newUploadEntry(const QString &name, const QString &mimeType)
{
    Attachment entry;
    entry.id = QUuid::createUuid();
    entry.name = name;
    entry.state = Attachment::State::uploading(0);
    // Decided by the MIME type alone, whatever the file name ends in; attachStoredFile has no MIME
    // type and goes by the extension instead.
    entry.isImage = mimeType.startsWith(QLatin1String("image/"));
    return entry;
}

// The entry must already be in the tray when this is called, since failAttachment finds it by id
// and would otherwise drop the error silently.
std::optional<StackmereScope> ChatAttachmentTray::uploadScopeFor(const QUuid &entryId)
{
    // Uploads go to a Tovrin's own files of a signed-in account; else the entry fails.
    const std::optional<StackmereScope> scope = m_chat.storageScope();
    if (!scope) {
        failAttachment(entryId, StackmereError::unauthorized());
        return std::nullopt;
    }
    if (scope->roleId.isEmpty()) {
        failAttachment(entryId, StackmereError::roleRequired());
        return std::nullopt;
    }
    return scope;
}

qsizetype ChatAttachmentTray::indexOfAttachment(const QUuid &id) const
{
    // The index holds only until the list next changes, so code that resumes after a co_await
    // looks the entry up again by id.
    for (qsizetype i = 0; i < m_attachments.size(); ++i) {
        if (m_attachments.at(i).id == id)
            return i;
    }
    return -1;
}

QCoro::Task<> ChatAttachmentTray::addAttachment(QByteArray data, QString name, QString mimeType)
{
    // m_chat is a plain reference, so this strong pointer keeps the chat alive while the coroutine
    // is suspended.
    const std::shared_ptr<ChatViewModel> keep = m_chat.weak_from_this().lock();
    Attachment entry = newUploadEntry(name, mimeType);
    // Made before the entry is appended, so the first announcement already carries the picture.
    if (entry.isImage)
        entry.previewData = makePreviewData(data, 1400);
    m_attachments.append(entry);
    emit attachmentsChanged();

    const std::optional<StackmereScope> scope = uploadScopeFor(entry.id);
    if (!scope)
        co_return;
    const std::shared_ptr<ChatUploadQueue> queue = m_chat.services().uploads;
    // The closure owns the queue pointer and its own copies of the data and names, so it does not
    // depend on this coroutine's locals.
    auto uploading = beginUpload(entry, name, [queue, data, name, mimeType, scope = *scope] {
        return queue->enqueueData(data, name, mimeType, scope);
    });
    co_await std::move(uploading);
}

QCoro::Task<> ChatAttachmentTray::addFiles(QString path, QString name, QString mimeType)
{
    const std::shared_ptr<ChatViewModel> keep = m_chat.weak_from_this().lock();
    Attachment entry = newUploadEntry(name, mimeType);
    m_attachments.append(entry);
    emit attachmentsChanged();

    const std::optional<StackmereScope> scope = uploadScopeFor(entry.id);
    if (!scope)
        co_return;

    // A private copy under the storage folder: the uploader reads it where it lies.
    const QString folder = cacheDirectory(*scope, QStringLiteral("chat-upload:") + uuidText(entry.id),
                                          QStringLiteral("source"));
    // The entry's id is part of the folder key, which keeps two picked files of the same name
    // apart.
    const QString copy = QDir(folder).filePath(sanitizeFilename(name));
    auto copying = copyOffTheMainThread(path, copy);
    const bool copied = co_await copying;
    if (!copied) {
        // The folder is removed on this path and on the next one because no upload will read from
        // it.
        QDir(folder).removeRecursively();
        failAttachment(entry.id, StackmereError::transport(QStringLiteral("Couldn't read that file. Pick it again.")));
        co_return;
    }
    // Removed while it was copied: nothing is uploaded.
    if (indexOfAttachment(entry.id) < 0 || m_chat.isRetired()) {
        QDir(folder).removeRecursively();
        co_return;
    }
    if (entry.isImage) {
        QFile file(copy);
        if (file.size() <= kLargestStagedPreview && file.open(QIODevice::ReadOnly)) {
            if (const std::optional<QByteArray> preview = makePreviewData(file.readAll(), 1400)) {
                if (const qsizetype index = indexOfAttachment(entry.id); index >= 0) {
                    m_attachments[index].previewData = *preview;
                    // beginUpload receives the local entry, which is separate from the one in the
                    // list, so both need the preview.
                    entry.previewData = *preview;
                    emit attachmentsChanged();
                }
            }
        }
    }
    const std::shared_ptr<ChatUploadQueue> queue = m_chat.services().uploads;
    auto uploading = beginUpload(entry, name, [queue, copy, name, mimeType, scope = *scope] {
        return queue->enqueueFile(copy, name, mimeType, scope);
    });
    co_await std::move(uploading);
}

QCoro::Task<> ChatAttachmentTray::addPastedImage(QByteArray data)
{
    const QString name = QStringLiteral("pasted-") + fingerprintHex(data) + QStringLiteral(".png");
    // The same image pasted twice is added once.
    for (const Attachment &entry : std::as_const(m_attachments)) {
        // The name stands for the content, and only entries now in the tray are compared: once the
        // first is gone, the same image can be pasted again.
        if (entry.name == name)
            co_return;
    }
    auto adding = addAttachment(data, name, QStringLiteral("image/png"));
    co_await std::move(adding);
}

void ChatAttachmentTray::attachStoredFile(const StackmereFile &file)
{
    const QString name = lastPathComponent(file.filename);
    const std::optional<StackmereFileRef> ref = file.ref();
    // Without a reference the file is refused with an alert before anything is added to the tray.
    if (!ref) {
        m_chat.raiseFileAlert(QStringLiteral("Couldn\u2019t attach ") + name,
                              StackmereError::invalid(QStringLiteral(
                                  "This file has no exact reference yet. Refresh your files and try again.")));
        return;
    }
    // Both sides are compared by the id that StackmereFile computes, the entry's being rebuilt
    // from its reference. Entries without a reference, such as running uploads, are skipped and
    // never count as the same file.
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
    m_attachments.append(entry);
    emit attachmentsChanged();
    if (entry.isImage)
        fetchStoredPreview(entry, file);
}

void ChatAttachmentTray::removeAttachment(const QUuid &id)
{
    const qsizetype index = indexOfAttachment(id);
    if (index < 0)
        return;
    // Copied out first, because the removal below destroys the entry that holds it.
    const std::optional<QString> jobId = m_attachments.at(index).jobId;
    // The claim leaves with its entry, so m_pendingClaims keeps no key for an id that was removed
    // here.
    m_pendingClaims.remove(id);
    m_attachments.removeIf([&id](const Attachment &entry) { return entry.id == id; });
    emit attachmentsChanged();
    if (!jobId)
        return;
    const std::optional<StackmereUploader::Job> job = m_chat.stackmere()->uploader().job(*jobId);
    if (!job)
        return;
    using JobState = StackmereUploader::JobState;
    // Jobs still preparing or uploading are cancelled, and those that ended without being
    // published are dismissed. A verifying or published job is left as it is, so removing the
    // entry does not undo its upload.
    switch (job->state) {
    case JobState::preparing:
    case JobState::uploading:
        m_chat.services().uploads->cancel(*jobId);
        break;
    case JobState::failed:
    case JobState::rejected:
    case JobState::cancelled:
    case JobState::interrupted:
        m_chat.services().uploads->dismiss(*jobId);
        break;
    case JobState::verifying:
    case JobState::published:
        break;
    }
}

void ChatAttachmentTray::retryAttachment(const QUuid &id)
{
    const qsizetype index = indexOfAttachment(id);
    // An entry that failed before it had a job, for example for lack of a scope or because the
    // copy failed, cannot be retried here.
    if (index < 0 || !m_attachments.at(index).jobId)
        return;
    const QString jobId = *m_attachments.at(index).jobId;
    m_chat.clearFileAlert();
    // Replaces the whole state, so the earlier error goes too and progress starts again from 0.
    m_attachments[index].state = Attachment::State::uploading(0);
    emit attachmentsChanged();
    // From here the entry follows its job again.
    m_chat.services().uploads->retry(jobId);
}

void ChatAttachmentTray::failAttachment(const QUuid &id, const StackmereError &error)
{
    const qsizetype index = indexOfAttachment(id);
    // An entry removed in the meantime is no error: a late failure then changes nothing and raises
    // no alert.
    if (index < 0)
        return;
    m_attachments[index].state = Attachment::State::failed(error);
    emit attachmentsChanged();
    // The entry is already marked failed at this point; a cancellation only skips the alert.
    if (error.kind() == StackmereError::Kind::cancelled)
        return;
    m_chat.raiseFileAlert(QStringLiteral("Couldn\u2019t upload ") + m_attachments.at(index).name, error);
}

std::optional<StackmereFileRef> ChatAttachmentTray::decodeFileRef(const QString &text)
{
    // Ordinary dragged text is turned away before any parsing. The brace must be the very first
    // character, so JSON after a leading space gives none.
    if (text.isEmpty() || text.front() != QLatin1Char('{'))
        return std::nullopt;
    return json::tryDecode<StackmereFileRef>(text.toUtf8());
}

bool ChatAttachmentTray::isImageName(const QString &name)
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
    // Only the part after the last dot counts: in "Holiday.PNG" the dot is at 7 and "PNG" becomes
    // "png", a match, while "photo.png.zip" is looked up as "zip" and is not an image.
    return extensions.contains(last.mid(dot + 1).toLower());
}
