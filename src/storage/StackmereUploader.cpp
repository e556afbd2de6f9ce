// The upload queue: jobs, their tasks, staging, forgetting an upload and sign-out.
#include "storage/StackmereUploader.h"

#include "api/APIClient.h"
#include "api/StorageClient.h"
#include "base/FileCopy.h"
#include "base/NetworkWait.h"
#include "base/Observable.h"
#include "base/Paths.h"
#include "base/UuidText.h"
#include "base/WorkerPools.h"
#include "records/LocalFiles.h"
#include "storage/StackmereStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <coroutine>
#include <mutex>

namespace {

// Marks a staging folder that the uploader made itself; only such folders are
// removed when an upload is forgotten.
const QString kStagingMark = QStringLiteral(".kvt-upload-staging");
const QString kCantStage = QStringLiteral("Couldn't stage the file for upload. Free up some space and try again.");

}  // namespace

bool StackmereUploader::copyWhole(const QString &from, const QString &target, qint64 expectedSize, CopyFailure *failure)
{
    CopyFailure ignored = CopyFailure::none;
    CopyFailure *why = failure ? failure : &ignored;
    *why = CopyFailure::none;
    QFile in;
    if (!openCopySource(in, from, why))
        return false;
    QFile::remove(target);
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        *why = errno == ENOSPC || errno == EDQUOT ? CopyFailure::diskFull : CopyFailure::write;
        return false;
    }
    const std::optional<qint64> copied = copyFileContents(in, out, expectedSize, WriteBack::asItGoes, nullptr, why);
    if (copied != expectedSize) {
        // Shorter than the file was when it was picked: it changed meanwhile.
        if (copied)
            *why = CopyFailure::read;
        out.cancelWriting();
        return false;
    }
    if (!out.commit()) {
        *why = CopyFailure::write;
        return false;
    }
    return true;
}

namespace {

// Awaits the end of work handed to another thread; resumed on the main thread.
struct Handoff {
    bool done = false;
    std::optional<QString> result;
    std::coroutine_handle<> waiter;
};

class HandoffAwaiter {
public:
    explicit HandoffAwaiter(std::shared_ptr<Handoff> state)
        : m_state(std::move(state))
    {}
    bool await_ready() const noexcept { return m_state->done; }
    void await_suspend(std::coroutine_handle<> handle) { m_state->waiter = handle; }
    void await_resume() const noexcept {}

private:
    std::shared_ptr<Handoff> m_state;
};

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
{}

StackmereUploader::~StackmereUploader()
{
    m_alive.cancel();
    // Taken out first: a run that ends inside cancel() finds the table empty.
    const auto running = std::exchange(m_tasks, {});
    for (const auto &registration : running)
        registration->token.cancel();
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
    change(*job);
    // A change in place is announced every time.
    emit jobsChanged();
    return true;
}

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
    job.size = info.isFile() ? info.size() : 0;
    job.state = JobState::preparing;

    if (scope.roleId.isEmpty()) {
        job.state = JobState::failed;
        job.error = StackmereError::roleRequired();
        m_jobs.append(job);
        emit jobsChanged();
        co_return job;
    }
    m_jobs.append(job);
    emit jobsChanged();
    const QString id = job.id;

    if (info.isFile() && liesInside(path, stagingRoot())) {
        // Already ours: sent from where it lies.
        m_sources.insert(id, info.canonicalFilePath());
    } else {
        const QString folder = cacheDirectory(scope, QStringLiteral("upload:") + id, QStringLiteral("source"));
        auto failure = std::make_shared<CopyFailure>(CopyFailure::none);
        const std::optional<QString> copy = co_await stageCopy(path, folder, sanitizeFilename(filename), job.size,
                                                               failure);
        if (alive.isCancelled())
            co_return job;
        const Job *now = findJob(id);
        if (!now || now->state != JobState::preparing) {
            // Cancelled or signed out while the copy was made: it is nobody's now.
            if (copy)
                removeStagingFolderOf(*copy);
            co_return now ? *now : job;
        }
        if (!copy) {
            removeStagingFolderOf(folder + QLatin1Char('/') + kStagingMark);
            failJob(id, *failure == CopyFailure::diskFull ? StackmereError::transport(kCantStage)
                                                          : StackmereError::uploadInterrupted());
            co_return Job(*findJob(id));  // a copy: co_return moves from a non-const lvalue
        }
        m_sources.insert(id, *copy);
    }

    // Registered before the run starts: a run may end before its first await.
    auto registration = std::make_shared<Registration>();
    registration->jobId = id;
    m_tasks.insert(id, registration);
    const QString endedAs = co_await begin(id, registration->token);
    if (alive.isCancelled())
        co_return job;
    for (const QString &key : {id, endedAs, registration->jobId}) {
        if (m_tasks.value(key) == registration)
            m_tasks.remove(key);
    }
    if (const std::optional<Job> ended = this->job(endedAs))
        co_return *ended;
    if (const std::optional<Job> local = this->job(id))
        co_return *local;
    co_return job;
}

QCoro::Task<StackmereUploader::Job> StackmereUploader::enqueueData(QByteArray data, QString filename,
                                                                   QString contentType, StackmereScope scope)
{
    if (!scope.roleId.isEmpty()) {
        const QString folder = cacheDirectory(scope, QStringLiteral("upload-data:") + newUuidText(),
                                              QStringLiteral("source"));
        const QString path = folder + QLatin1Char('/') + sanitizeFilename(filename);
        bool written = makeStagingFolder(folder);
        if (written) {
            QSaveFile file(path);
            written = file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
        }
        if (written)
            co_return co_await enqueueFile(path, filename, contentType, scope);
        removeStagingFolderOf(folder + QLatin1Char('/') + kStagingMark);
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

namespace {

// The staging folders this process made: never orphans, whatever the records say.
struct MadeHere {
    std::mutex mutex;
    QSet<QString> folders;
};

MadeHere &madeHere()
{
    static MadeHere made;
    return made;
}

}  // namespace

bool StackmereUploader::makeStagingFolder(const QString &folder)
{
    if (!Paths::makePrivateFolder(folder))
        return false;
    {
        MadeHere &made = madeHere();
        const std::lock_guard lock(made.mutex);
        made.folders.insert(QFileInfo(folder).canonicalFilePath());
    }
    QFile mark(folder + QLatin1Char('/') + kStagingMark);
    return mark.open(QIODevice::WriteOnly);
}

void StackmereUploader::removeOrphanedStaging(const QString &accountId, const QList<SMUploadRecord> &kept)
{
    QSet<QString> named;
    for (const SMUploadRecord &record : kept) {
        if (const std::optional<QString> source = resolveSource(record.sourceCopyPath))
            named.insert(QFileInfo(QFileInfo(*source).absolutePath()).canonicalFilePath());
    }
    for (const QString &source : std::as_const(m_sources))
        named.insert(QFileInfo(QFileInfo(source).absolutePath()).canonicalFilePath());
    {
        MadeHere &made = madeHere();
        const std::lock_guard lock(made.mutex);
        named.unite(made.folders);
    }
    // <staging>/<account>/<customer and Tovrin>/<upload>/
    const QDir account(stagingRoot() + QLatin1Char('/') + sha256Hex(accountId));
    for (const QFileInfo &scope : account.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        for (const QFileInfo &folder :
             QDir(scope.filePath()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
            const QString path = folder.canonicalFilePath();
            if (!path.isEmpty() && !named.contains(path))
                removeStagingFolderOf(path + QLatin1Char('/') + kStagingMark);
        }
    }
}

void StackmereUploader::removeStagingFolderOf(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    // Only a folder we made, and only inside our own staging folder.
    if (QFileInfo(folder + QLatin1Char('/') + kStagingMark).isFile() && liesInside(folder, stagingRoot())) {
        // Off the main thread: giving back a large copy's disk space takes the kernel
        // a while (a tenth of a second for 256 MiB), and the window would stall.
        WorkerPools::start(WorkerPools::io(), [folder] { QDir(folder).removeRecursively(); });
    }
}

QCoro::Task<std::optional<QString>> StackmereUploader::stageCopy(QString from, QString folder, QString name,
                                                                 qint64 size, std::shared_ptr<CopyFailure> failure)
{
    if (!makeStagingFolder(folder))
        co_return std::nullopt;
    const QString target = folder + QLatin1Char('/') + name;
    auto state = std::make_shared<Handoff>();
    // On an I/O thread: a large file (or a slow one) must not stall the window while
    // it is copied.
    WorkerPools::start(
        WorkerPools::io(),
        [state, from, target, size, failure] {
            std::optional<QString> result;
            if (copyWhole(from, target, size, failure.get()))
                result = target;
            if (!QCoreApplication::instance())
                return;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [state, result] {
                    state->result = result;
                    state->done = true;
                    if (auto waiter = std::exchange(state->waiter, {}))
                        waiter.resume();
                },
                Qt::QueuedConnection);
        },
        QThread::HighPriority);
    co_await HandoffAwaiter(state);
    co_return state->result;
}

// ---------------------------------------------------------------- tasks

void StackmereUploader::startTask(const QString &id, Operation operation)
{
    const int generation = m_taskTokens.value(id) + 1;
    m_taskTokens.insert(id, generation);
    auto registration = std::make_shared<Registration>();
    registration->jobId = id;
    registration->generation = generation;
    // Registered before the operation starts: it may end before its first await.
    m_tasks.insert(id, registration);
    detach(runRegistered(registration, std::move(operation)));
}

QCoro::Task<> StackmereUploader::runRegistered(std::shared_ptr<Registration> registration, Operation operation)
{
    const CancelToken alive = m_alive;
    try {
        co_await operation(registration->token);
    } catch (...) {
        // The run's own steps end every failure in a job state.
    }
    if (alive.isCancelled())
        co_return;
    unregister(registration);
}

void StackmereUploader::unregister(const std::shared_ptr<Registration> &registration)
{
    // Only this task's own entry: a newer task for the job keeps its registration.
    const QString id = registration->jobId;
    if (m_tasks.value(id) != registration)
        return;
    m_tasks.remove(id);
    if (m_taskTokens.value(id) == registration->generation)
        m_taskTokens.remove(id);
}

void StackmereUploader::cancelTask(const QString &id)
{
    if (const std::shared_ptr<Registration> registration = m_tasks.take(id))
        registration->token.cancel();
}

void StackmereUploader::abortInBackground(QPointer<APIClient> api, StackmereScope scope, QString uploadId)
{
    if (!api)
        return;
    auto ask = [](QPointer<APIClient> api, StackmereScope scope, QString uploadId) -> QCoro::Task<> {
        try {
            co_await api->storage().abortUpload(scope.customerId, scope.roleId, uploadId);
        } catch (...) {
            // Best effort: nobody looks at the answer.
        }
    };
    detach(ask(api, std::move(scope), std::move(uploadId)));
}

// ---------------------------------------------------------------- forgetting

void StackmereUploader::discard(const QString &id)
{
    if (const Job *job = findJob(id))
        removeRecords(id, job->scope.accountId);
    m_inFlightBytes.remove(id);
    if (const auto it = m_sources.constFind(id); it != m_sources.constEnd()) {
        const QString source = it.value();
        m_sources.remove(id);
        removeStagingFolderOf(source);
    }
}

void StackmereUploader::reset(const QString &accountId)
{
    QList<std::shared_ptr<Registration>> stopped;
    QList<Job> kept;
    for (const Job &job : std::as_const(m_jobs)) {
        if (job.scope.accountId != accountId) {
            kept.append(job);
            continue;
        }
        if (const std::shared_ptr<Registration> registration = m_tasks.take(job.id))
            stopped.append(registration);
        m_taskTokens.remove(job.id);
        m_sources.remove(job.id);
        m_inFlightBytes.remove(job.id);
    }
    setJobs(std::move(kept));
    m_recordCache.remove(accountId);
    QFile::remove(recordsFileURL(accountId));
    // Cancelled last: a run that ends inside cancel() finds nothing of the account.
    for (const auto &registration : stopped)
        registration->token.cancel();
}

double StackmereUploader::progress(const QList<qint64> &completedParts, const QMap<qint64, qint64> &inFlight,
                                   const SMUploadRecord &record)
{
    if (record.size <= 0 || record.partSize <= 0)
        return 0;
    auto length = [&](qint64 part) -> qint64 {
        if (part < 1 || part > record.partCount || part - 1 > (record.size - 1) / record.partSize)
            return 0;
        const qint64 offset = (part - 1) * record.partSize;
        return std::min(record.partSize, record.size - offset);
    };
    const QSet<qint64> completed(completedParts.cbegin(), completedParts.cend());
    qint64 sent = 0;
    for (const qint64 part : completed)
        sent += length(part);
    for (auto it = inFlight.cbegin(); it != inFlight.cend(); ++it) {
        if (!completed.contains(it.key()))
            sent += std::clamp<qint64>(it.value(), 0, length(it.key()));
    }
    return std::clamp(double(sent) / double(record.size), 0.0, 1.0);
}
