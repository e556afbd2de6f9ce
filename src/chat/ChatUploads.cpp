// The attachment upload pipeline: tray entries follow their upload jobs to a stored
// file, with image previews and the upload alert.
#include "chat/ChatAttachmentTray.h"

#include "chat/ChatLog.h"
#include "chat/ChatUploadQueue.h"
#include "chat/ChatViewModel.h"
#include "records/FailureText.h"

#include "api/APIClient.h"
#include "api/StorageClient.h"
#include "storage/StackmereStore.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QMetaObject>

namespace {

// Byte limit for a stored image fetched for its preview, checked against the listed size before
// the download and the copy's real size after it. Exactly 25,000,000 bytes still passes.
constexpr qint64 kLargestStoredPreview = 25'000'000;

QSet<QString> jobIds(const QList<StackmereUploader::Job> &jobs)
{
    QSet<QString> ids;
    for (const StackmereUploader::Job &job : jobs)
        ids.insert(job.id);
    return ids;
}

// Gives nothing when the image cannot be written or the result is empty, so callers can try
// another format. A quality of -1 leaves the choice to Qt.
std::optional<QByteArray> encoded(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, quality) || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

// JPEG at 0.8, or PNG when JPEG cannot be written.
std::optional<QByteArray> jpegData(const QImage &image)
{
    if (std::optional<QByteArray> jpeg = encoded(image, "JPEG", 80))
        return jpeg;
    return encoded(image, "PNG");
}

}  // namespace

// Both beginUpload and syncJobs go through here, so applying the same job twice must be harmless.
// It leaves jobId to the caller. The switch has no default: a state not listed would leave the
// entry as it was.
void ChatAttachmentTray::Attachment::apply(const StackmereUploader::Job &job)
{
    using JobState = StackmereUploader::JobState;
    switch (job.state) {
    case JobState::preparing:
        state = State::uploading(0);
        break;
    case JobState::uploading:
        state = State::uploading(job.progress);
        break;
    case JobState::verifying:
        state = State::verifying();
        break;
    case JobState::published:
        // An entry is done only when it has a file reference. A published job without one becomes
        // a failure.
        if (job.published) {
            state = State::done();
            ref = job.published;
        } else {
            state = State::failed(
                StackmereError::decoding(QStringLiteral("The published receipt had no file reference.")));
        }
        break;
    case JobState::rejected:
        state = State::failed(job.error.value_or(StackmereError::uploadRejected()));
        break;
    case JobState::cancelled:
        state = State::failed(job.error.value_or(StackmereError::uploadCancelled()));
        break;
    case JobState::interrupted:
        state = State::failed(job.error.value_or(StackmereError::uploadInterrupted()));
        break;
    case JobState::failed:
        state = State::failed(job.error.value_or(StackmereError::transport(QString())));
        break;
    }
}

bool ChatAttachmentTray::isRetryable(const StackmereError &error)
{
    // A kind not listed here counts as final, so a new kind gets no retry until it is added.
    switch (error.kind()) {
    case StackmereError::Kind::unavailable:
    case StackmereError::Kind::decoding:
    case StackmereError::Kind::transport:
    case StackmereError::Kind::rateLimited:
    case StackmereError::Kind::uploadInterrupted:
        return true;
    default:
        return false;
    }
}

QCoro::Task<> ChatAttachmentTray::beginUpload(Attachment entry, QString filename, UploadStep upload)
{
    // The tray is a member of the model, so this pointer keeps both alive while the coroutine is
    // suspended.
    const std::shared_ptr<ChatViewModel> keep = m_chat.weak_from_this().lock();
    startObservingJobs();
    // The jobs that exist now can't be this entry's.
    m_pendingClaims.insert(entry.id, PendingClaim{filename, jobIds(m_chat.stackmere()->uploader().jobs())});
    // This must follow the snapshot above. The task starts running at once, and a job it adds
    // before the snapshot would count as known and never be claimed.
    auto running = upload();
    const StackmereUploader::Job job = co_await std::move(running);
    m_pendingClaims.remove(entry.id);

    // The tray may have changed during the wait, so the entry is looked up again. If the user
    // removed it, the outcome is dropped without an alert.
    const qsizetype index = indexOfAttachment(entry.id);
    if (index < 0)
        co_return;
    QList<Attachment> tray = m_attachments;
    Attachment &current = tray[index];
    // syncJobs may have matched the job during the wait; the identifier it set is kept.
    if (!current.jobId)
        current.jobId = job.id;
    current.apply(job);
    setAttachments(tray);

    using JobState = StackmereUploader::JobState;
    if (job.state != JobState::rejected && job.state != JobState::interrupted && job.state != JobState::failed)
        co_return;
    const StackmereError error = job.error.value_or(StackmereError::uploadRejected());
    if (error.kind() == StackmereError::Kind::cancelled)
        co_return;
    ChatViewModel::RetryAction retry;
    if (isRetryable(error)) {
        // The model stores this action, so a strong pointer here would form a cycle and keep the
        // model alive. Only the entry's id is captured, because the tray may differ by the time
        // the user retries.
        std::weak_ptr<ChatViewModel> weak = m_chat.weak_from_this();
        retry = [weak, id = entry.id] {
            if (const std::shared_ptr<ChatViewModel> self = weak.lock())
                self->retryAttachment(id);
        };
    }
    m_chat.raiseFileAlert(QStringLiteral("Couldn\u2019t upload ") + filename, error, std::move(retry));
}

void ChatAttachmentTray::startObservingJobs()
{
    if (m_observingJobs)
        return;
    m_observingJobs = true;
    StackmereUploader &uploader = m_chat.stackmere()->uploader();
    // Jobs already in the list are the baseline: syncJobs won't take them for replacements of a
    // job that vanished.
    m_seenJobIds = jobIds(uploader.jobs());
    // Each change schedules one synchronisation; changes before it runs share it.
    connect(&uploader, &StackmereUploader::jobsChanged, this, [this] { scheduleJobSync(); });
}

// Three changes in a row post one call, which reads the job list when it runs and so sees the
// latest state.
void ChatAttachmentTray::scheduleJobSync()
{
    if (m_jobSyncScheduled)
        return;
    m_jobSyncScheduled = true;
    std::weak_ptr<ChatViewModel> weak = m_chat.weak_from_this();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak] {
            const std::shared_ptr<ChatViewModel> self = weak.lock();
            if (!self)
                return;
            ChatAttachmentTray &tray = self->m_tray;
            if (!tray.m_observingJobs)
                return;
            // Reset before the synchronisation, so that a change made while it runs can schedule
            // another.
            tray.m_jobSyncScheduled = false;
            tray.syncJobs(self->stackmere()->uploader().jobs());
        },
        Qt::QueuedConnection);
}

// Brings each entry in line with the job list. An entry without a job looks for a new one through
// its claim, an entry whose job is listed takes its state, and an entry whose job is gone looks
// for a successor.
void ChatAttachmentTray::syncJobs(const QList<StackmereUploader::Job> &jobs)
{
    const QSet<QString> current = jobIds(jobs);
    if (!m_attachments.isEmpty()) {
        // Identifiers owned by entries, gathered before any matching and extended with each match,
        // so that two entries with the same file name don't take the same job.
        QSet<QString> taken;
        for (const Attachment &entry : std::as_const(m_attachments)) {
            if (entry.jobId)
                taken.insert(*entry.jobId);
        }
        auto matches = [this](const StackmereUploader::Job &job, const QString &name) {
            return job.filename == name && job.scope.roleId == m_chat.role().roleId;
        };
        // Changes go into a copy that is set once at the end, after all entries are matched.
        QList<Attachment> tray = m_attachments;
        for (Attachment &entry : tray) {
            if (!entry.jobId) {
                const auto claim = m_pendingClaims.constFind(entry.id);
                if (claim == m_pendingClaims.constEnd())
                    continue;
                for (const StackmereUploader::Job &job : jobs) {
                    // If J1 was listed when the claim was made and J2 came later, only J2 can
                    // match, even when both have the same file name.
                    if (claim->known.contains(job.id) || taken.contains(job.id) || !matches(job, entry.name))
                        continue;
                    entry.jobId = job.id;
                    taken.insert(job.id);
                    // This invalidates the claim iterator, so the loop must end without reading it
                    // again.
                    m_pendingClaims.remove(entry.id);
                    entry.apply(job);
                    break;
                }
                continue;
            }
            if (current.contains(*entry.jobId)) {
                for (const StackmereUploader::Job &job : jobs) {
                    if (job.id == *entry.jobId) {
                        entry.apply(job);
                        break;
                    }
                }
                continue;
            }
            // Its job got a new identifier, or left the list.
            bool found = false;
            // Only a job absent from the previous pass qualifies. With J1 seen before and now only
            // J7 listed, under the same name and role, the entry moves to J7.
            for (const StackmereUploader::Job &job : jobs) {
                if (m_seenJobIds.contains(job.id) || taken.contains(job.id) || !matches(job, entry.name))
                    continue;
                entry.jobId = job.id;
                taken.insert(job.id);
                entry.apply(job);
                found = true;
                break;
            }
            if (!found) {
                entry.jobId.reset();
                using Kind = Attachment::State::Kind;
                // Only unfinished entries become interrupted. A done or failed entry keeps its
                // state when its job leaves the list.
                if (entry.state.kind == Kind::uploading || entry.state.kind == Kind::verifying)
                    entry.state = Attachment::State::failed(StackmereError::uploadInterrupted());
            }
        }
        setAttachments(tray);
    }
    // Updated last, because the matching above compares with the previous pass. It also runs for
    // an empty tray, so that the baseline stays current.
    m_seenJobIds = current;
}

void ChatAttachmentTray::fetchStoredPreview(const Attachment &entry, const StackmereFile &file)
{
    if (m_stagedPreviewFetches.contains(entry.id))
        return;
    // The size is optional; a file without one is checked after the download instead.
    if (file.size && *file.size > kLargestStoredPreview)
        return;
    const std::optional<StackmereScope> scope = m_chat.storageScope();
    if (!scope)
        return;
    // Marked only after the checks above, so an entry they turned away can be tried again later.
    m_stagedPreviewFetches.insert(entry.id);
    std::weak_ptr<ChatViewModel> weak = m_chat.weak_from_this();
    // The task captures what the download needs by value and the model weakly, so the download
    // doesn't keep the chat alive. Cancelling the model's token reaches the request.
    ChatTask::start([weak, id = entry.id, file, scope = *scope, api = m_chat.api(),
                     alive = m_chat.m_alive](CancelToken) -> QCoro::Task<> {
        QString local;
        try {
            auto downloading = api->storage().downloadFile(file, scope, {}, alive);
            local = co_await std::move(downloading);
        } catch (...) {
            // The entry goes on without a preview.
            qCDebug(lcChat) << "downloading a stored image's preview failed:"
                            << failureLogText(std::current_exception());
            co_return;
        }
        QFile copy(local);
        if (copy.size() > kLargestStoredPreview || !copy.open(QIODevice::ReadOnly))
            co_return;
        const std::optional<QByteArray> preview = makePreviewData(copy.readAll(), 1400);
        if (!preview)
            co_return;
        const std::shared_ptr<ChatViewModel> self = weak.lock();
        // Dropped when the account, customer or Tovrin changed meanwhile.
        if (!self || self->storageScope() != scope)
            co_return;
        ChatAttachmentTray &tray = self->m_tray;
        const qsizetype index = tray.indexOfAttachment(id);
        // The entry may have been removed, or may have gained a preview, during the download; an
        // existing preview is kept.
        if (index < 0 || tray.m_attachments.at(index).previewData)
            co_return;
        tray.m_attachments[index].previewData = *preview;
        // The entry was edited in place, not through setAttachments, so the change is announced by
        // hand.
        emit tray.attachmentsChanged();
    });
}

std::optional<QByteArray> ChatAttachmentTray::makePreviewData(const QByteArray &data, double longestSide)
{
    const QImage image = QImage::fromData(data);
    if (image.isNull())
        return std::nullopt;
    const int longest = std::max(image.width(), image.height());
    // A small image is encoded again at its own size, and the original bytes serve if that fails.
    // A scaled image has no such fallback.
    if (longest <= longestSide)
        return jpegData(image).value_or(data);
    const double scale = longestSide / longest;
    // With a limit of 1400, 4000 x 3000 gives a scale of 0.35 and 1400 x 1050. For 10000 x 3 the
    // height rounds to 0 and is raised to 1, since an empty size would give no image.
    const QSize size(qMax(1, qRound(image.width() * scale)), qMax(1, qRound(image.height() * scale)));
    return jpegData(image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

QString ChatAttachmentTray::fingerprintHex(const QByteArray &data)
{
    const quint64 n = quint64(data.size());
    // Up to 8191 bytes the stride is 1 and every byte counts. At 10,000 bytes it is 2, so 5,000
    // bytes are read. The result for larger data is therefore a sample, not proof of equal
    // content.
    const quint64 stride = n <= 4096 ? 1 : n / 4096;
    // The length is mixed in first, so it affects the result even where the sampled bytes agree.
    quint64 h = 0xcbf29ce484222325ull ^ n;
    quint64 position = 0;
    for (;;) {
        h *= 0x100000001b3ull;
        // The test follows the multiplication, so the last sampled byte is mixed too and empty
        // data still gets one round.
        if (position >= n)
            break;
        h ^= quint64(quint8(data.at(qsizetype(position))));
        position += stride;
    }
    // The text has no leading zeros, so it can be shorter than 16 digits.
    return QString::number(h, 16);
}
