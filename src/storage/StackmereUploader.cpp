// The upload queue: jobs, enqueueing, forgetting an upload and sign-out.
#include "storage/StackmereUploader.h"

#include "api/APIClient.h"
#include "base/CurrentException.h"
#include "api/StorageClient.h"
#include "base/FileCopy.h"
#include "base/NetworkWait.h"
#include "base/Observable.h"
#include "base/UuidText.h"
#include "records/LocalFiles.h"
#include "storage/StackmereStore.h"
#include "storage/StorageLog.h"
#include "storage/UploadStaging.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <algorithm>

namespace {

const QString kCantStage = QStringLiteral("Couldn't stage the file for upload. Free up some space and try again.");

}  // namespace

QCoro::Task<> UploadClock::pause(std::chrono::milliseconds duration, CancelToken token)
{
    co_await sleepFor(duration, std::move(token));
}

StackmereUploader &StackmereUploader::shared()
{
    // Made once and kept for the life of the process.
    static StackmereUploader *uploader = new StackmereUploader();
    return *uploader;
}

StackmereUploader::StackmereUploader(APIClient *api, QObject *parent)
    : QObject(parent)
    , m_api(api ? api : &APIClient::shared())
{
    // The staged copies of dropped records would stay in the cache for good.
    m_records.setOnDropped([this](const QString &accountId, const QList<SMUploadRecord> &kept) {
        removeOrphanedStaging(accountId, kept);
    });
}

StackmereUploader::~StackmereUploader()
{
    // Before the tasks are cancelled, so that a run resuming inside cancelAll() already finds the
    // uploader marked as gone.
    m_alive.cancel();
    m_tasks.cancelAll();
}

void StackmereUploader::setJobs(QList<Job> jobs)
{
    setIfChanged(this, m_jobs, std::move(jobs), &StackmereUploader::jobsChanged);
}

QList<StackmereUploader::Job> StackmereUploader::jobsInScope(const StackmereScope &scope) const
{
    const QString key = StackmereStore::scopeKey(scope);
    QList<Job> result;
    for (const Job &job : m_jobs) {
        if (StackmereStore::scopeKey(job.scope) == key)
            result.append(job);
    }
    return result;
}

std::optional<StackmereUploader::Job> StackmereUploader::job(const QString &id) const
{
    for (const Job &job : m_jobs) {
        if (job.id == id)
            return job;
    }
    return std::nullopt;
}

void StackmereUploader::setClock(UploadClock *clock)
{
    m_clock = clock;
}

UploadClock &StackmereUploader::clock() const
{
    static UploadClock real;
    return m_clock ? *m_clock : real;
}

// The pointer leads into m_jobs and holds only until the list changes, so look the job up again
// after every await.
StackmereUploader::Job *StackmereUploader::findJob(const QString &id)
{
    for (Job &job : m_jobs) {
        if (job.id == id)
            return &job;
    }
    return nullptr;
}

bool StackmereUploader::updateJob(const QString &id, const std::function<void(Job &)> &change)
{
    Job *job = findJob(id);
    if (!job)
        return false;
    // The change must not add or remove jobs, since it works on an entry inside the list.
    change(*job);
    // A change in place is announced every time.
    emit jobsChanged();
    return true;
}

// Does nothing when the job has gone. The record and the staged copy are left in place; only
// discard() removes them.
void StackmereUploader::failJob(const QString &id, const StackmereError &error)
{
    updateJob(id, [&](Job &job) {
        job.state = JobState::failed;
        job.error = error;
    });
}

// ---------------------------------------------------------------- enqueueing

QCoro::Task<StackmereUploader::Job> StackmereUploader::enqueueFile(QString path, QString filename, QString contentType,
                                                                   StackmereScope scope)
{
    const CancelToken alive = m_alive;
    const QFileInfo info(path);
    Job job;
    job.id = QStringLiteral("local-") + newUuidText();
    job.scope = scope;
    job.filename = filename;
    job.contentType = contentType;
    // A path that is no regular file gets size 0 here and is left to the copy step to judge. The
    // same figure is handed to copyIn.
    job.size = info.isFile() ? info.size() : 0;
    job.state = JobState::preparing;

    // The refused job still enters the list, so its error can be shown, but nothing is staged and
    // no task is registered.
    if (scope.roleId.isEmpty()) {
        job.state = JobState::failed;
        job.error = StackmereError::roleRequired();
        m_jobs.append(job);
        emit jobsChanged();
        co_return job;
    }
    // Listed before the copy is made, so that the job can be seen and cancelled while a large file
    // is still being copied.
    m_jobs.append(job);
    emit jobsChanged();
    const QString id = job.id;

    // No second copy is made, but the job takes the file over: discard() later removes the folder
    // it lies in.
    if (info.isFile() && UploadStaging::liesInside(path, UploadStaging::root())) {
        // Already ours: sent from where it lies.
        m_sources.insert(id, info.canonicalFilePath());
    } else {
        // The job's own id goes into the folder's key, which keeps two jobs for the same file
        // apart.
        const QString folder = cacheDirectory(scope, QStringLiteral("upload:") + id, QStringLiteral("source"));
        auto failure = std::make_shared<CopyFailure>(CopyFailure::none);
        const std::optional<QString> copy = co_await UploadStaging::copyIn(path, folder, sanitizeFilename(filename),
                                                                           job.size, failure);
        if (alive.isCancelled())
            co_return job;
        // Looked up afresh, because the list may have changed during the copy. Only a job that is
        // still preparing may go on to upload.
        const Job *now = findJob(id);
        if (!now || now->state != JobState::preparing) {
            // Cancelled or signed out while the copy was made: it is nobody's now.
            if (copy)
                UploadStaging::removeFolderOf(*copy);
            co_return now ? *now : job;
        }
        if (!copy) {
            UploadStaging::removeFolder(folder);
            // A full disk gets a message that the user can act on; other copy failures count as an
            // interrupted upload.
            failJob(id, *failure == CopyFailure::diskFull ? StackmereError::transport(kCantStage)
                                                          : StackmereError::uploadInterrupted());
            co_return Job(*findJob(id));  // a copy: co_return moves from a non-const lvalue
        }
        m_sources.insert(id, *copy);
    }

    // Registered before the run starts: a run may end before its first await.
    const std::shared_ptr<UploadTasks::Registration> registration = m_tasks.registerRun(id);
    // Yields the id under which the job ended: the "local-" id gives way to the upload id once the
    // server has begun the upload. The lookups below therefore try that id first, then the local
    // one.
    const QString endedAs = co_await begin(id, registration->token);
    if (alive.isCancelled())
        co_return job;
    // The job may have changed its id during the run, so release() gets the first id, the last one
    // and the one in the registration.
    m_tasks.release(registration, {id, endedAs, registration->jobId});
    if (const std::optional<Job> ended = this->job(endedAs))
        co_return *ended;
    if (const std::optional<Job> local = this->job(id))
        co_return *local;
    // The job was removed while it ran; the caller gets the snapshot taken at the start, still
    // marked as preparing.
    co_return job;
}

QCoro::Task<StackmereUploader::Job> StackmereUploader::enqueueData(QByteArray data, QString filename,
                                                                   QString contentType, StackmereScope scope)
{
    if (!scope.roleId.isEmpty()) {
        // A fresh UUID for each call, so equal data under equal names never shares a folder.
        const QString folder = cacheDirectory(scope, QStringLiteral("upload-data:") + newUuidText(),
                                              QStringLiteral("source"));
        const QString path = folder + QLatin1Char('/') + sanitizeFilename(filename);
        bool written = UploadStaging::makeFolder(folder);
        if (written) {
            // QSaveFile puts the file at `path` only on commit, so a failed or short write leaves
            // no partial file there. The block closes it before enqueueFile reads it.
            QSaveFile file(path);
            written = file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
        }
        // enqueueFile creates the job, so none is added here on this path.
        if (written)
            co_return co_await enqueueFile(path, filename, contentType, scope);
        UploadStaging::removeFolder(folder);
    }
    // No Tovrin, or the staging file could not be written: a failed job, nothing staged.
    Job job;
    job.id = QStringLiteral("local-") + newUuidText();
    job.scope = scope;
    job.filename = filename;
    job.contentType = contentType;
    job.size = data.size();
    job.state = JobState::failed;
    job.error = scope.roleId.isEmpty() ? StackmereError::roleRequired() : StackmereError::transport(kCantStage);
    m_jobs.append(job);
    emit jobsChanged();
    co_return job;
}

void StackmereUploader::removeOrphanedStaging(const QString &accountId, const QList<SMUploadRecord> &kept)
{
    // Holds folders, not files: a source /t/f/a.bin protects /t/f. The paths are canonical so that
    // a link and its target count as one folder.
    QSet<QString> named;
    for (const SMUploadRecord &record : kept) {
        if (const std::optional<QString> source = resolveSource(record.sourceCopyPath))
            named.insert(QFileInfo(QFileInfo(*source).absolutePath()).canonicalFilePath());
    }
    // A job may have a staged copy before any record names it, so the sources of this process are
    // protected as well.
    for (const QString &source : std::as_const(m_sources))
        named.insert(QFileInfo(QFileInfo(source).absolutePath()).canonicalFilePath());
    UploadStaging::removeOrphans(accountId, std::move(named));
}

// ---------------------------------------------------------------- tasks

void StackmereUploader::startTask(const QString &id, Operation operation)
{
    m_tasks.start(id, std::move(operation));
}

void StackmereUploader::abortInBackground(QPointer<APIClient> api, StackmereScope scope, QString uploadId)
{
    if (!api)
        return;
    // Everything is passed as a parameter, which the coroutine keeps in its own frame. Captures
    // would belong to the lambda object, which is gone once this function returns while the
    // request still runs.
    auto ask = [](QPointer<APIClient> client, StackmereScope where, QString upload) -> QCoro::Task<> {
        try {
            co_await client->storage().abortUpload(where.customerId, where.roleId, upload);
        } catch (...) {
            // Best effort: nobody looks at the answer.
            qCDebug(lcStorage) << "Upload not aborted on the server:" << describeCurrentException();
        }
    };
    detach(ask(api, std::move(scope), std::move(uploadId)));
}

// ---------------------------------------------------------------- forgetting

void StackmereUploader::discard(const QString &id)
{
    // The job supplies the account whose record is removed, so call this while the job is still
    // listed; the job itself stays in the list. Without one, only the byte counts and the staged
    // copy go.
    if (const Job *job = findJob(id))
        m_records.remove(id, job->scope.accountId);
    m_inFlightBytes.remove(id);
    if (const auto it = m_sources.constFind(id); it != m_sources.constEnd()) {
        // Copied out, since removing the entry invalidates the iterator and the path is needed
        // afterwards.
        const QString source = it.value();
        m_sources.remove(id);
        UploadStaging::removeFolderOf(source);
    }
}

void StackmereUploader::reset(const QString &accountId)
{
    QList<std::shared_ptr<UploadTasks::Registration>> stopped;
    QList<Job> kept;
    for (const Job &job : std::as_const(m_jobs)) {
        if (job.scope.accountId != accountId) {
            kept.append(job);
            continue;
        }
        // Takes the registration out without cancelling it; the tokens are kept for the end.
        if (const std::shared_ptr<UploadTasks::Registration> registration = m_tasks.forget(job.id))
            stopped.append(registration);
        // Only the table entry goes here; StackmereStore::reset() calls clearLocalFiles before it
        // comes to this.
        m_sources.remove(job.id);
        m_inFlightBytes.remove(job.id);
    }
    // Jobs of other accounts keep their order and their tasks. An enqueueFile still copying for
    // this account then finds no job and removes its copy.
    setJobs(std::move(kept));
    m_records.forget(accountId);
    // Cancelled last: a run that ends inside cancel() finds nothing of the account.
    for (const auto &registration : stopped)
        registration->token.cancel();
}

double StackmereUploader::progress(const QList<qint64> &completedParts, const QMap<qint64, qint64> &inFlight,
                                   const SMUploadRecord &record)
{
    // Without a usable size or part size nothing can be measured, and the divisions below would be
    // by zero.
    if (record.size <= 0 || record.partSize <= 0)
        return 0;
    auto length = [&](qint64 part) -> qint64 {
        // The range is checked by division, before the multiplication, so that a huge part number
        // cannot overflow the offset. With size 150, part size 64 and 3 parts, part 3 starts at
        // 128 and has 22 bytes; part 4 counts as 0.
        if (part < 1 || part > record.partCount || part - 1 > (record.size - 1) / record.partSize)
            return 0;
        const qint64 offset = (part - 1) * record.partSize;
        return std::min(record.partSize, record.size - offset);
    };
    // A set, so a part reported twice counts once.
    const QSet<qint64> completed(completedParts.cbegin(), completedParts.cend());
    qint64 sent = 0;
    for (const qint64 part : completed)
        sent += length(part);
    for (auto it = inFlight.cbegin(); it != inFlight.cend(); ++it) {
        // A completed part's leftover byte count is ignored, and the others are held to the part's
        // length. In the example above, part 1 completed and 10 bytes of part 3 in flight give 74
        // of 150, about 0.49.
        if (!completed.contains(it.key()))
            sent += std::clamp<qint64>(it.value(), 0, length(it.key()));
    }
    return std::clamp(double(sent) / double(record.size), 0.0, 1.0);
}
