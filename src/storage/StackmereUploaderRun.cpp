// The running side of an upload job: begin, the parts two at a time, and what a
// failed part means.
#include "storage/StackmereUploader.h"

#include "api/APIClient.h"
#include "base/CurrentException.h"
#include "storage/StorageLog.h"
#include "api/StorageClient.h"

#include <QJsonObject>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <coroutine>

namespace {

using Kind = StackmereError::Kind;

const QString kUnexpectedReceipt = QStringLiteral("Unexpected upload receipt");
const QString kEmptyFile = QStringLiteral("Empty files can't be uploaded.");
const QString kNoContentType = QStringLiteral("A content type is required for uploads.");

// The presigned address of a part. Only a web address will do: anything else (a
// local file URL, say) is no address of the object store.
QUrl partURL(const SMPartURLs &urls, qint64 part)
{
    QUrl url;
    if (const auto it = urls.urls.constFind(QString::number(part)); it != urls.urls.constEnd())
        url = QUrl(it.value(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        throw StackmereError::decoding(QStringLiteral("Missing URL for part ") + QString::number(part));
    return url;
}

}  // namespace

// One batch of parts: at most two children run; the run waits for the next one to end.
struct StackmereUploader::PartBatch {
    CancelToken token;
    int running = 0;
    QList<std::pair<qint64, std::optional<StackmereError>>> ended;
    std::coroutine_handle<> waiter;

    void childEnded(qint64 part, std::optional<StackmereError> failure)
    {
        ended.append({part, std::move(failure)});
        --running;
        // Resumed only while it waits; a child that ends while the run is busy
        // (inside a cancel it started itself) just leaves its result.
        if (auto handle = std::exchange(waiter, {}))
            handle.resume();
    }
};

namespace {

template<typename Batch>
class NextPartEnd {
public:
    explicit NextPartEnd(std::shared_ptr<Batch> batch)
        : m_batch(std::move(batch))
    {}
    bool await_ready() const noexcept { return !m_batch->ended.isEmpty() || m_batch->running == 0; }
    void await_suspend(std::coroutine_handle<> handle) { m_batch->waiter = handle; }
    void await_resume() const noexcept {}

private:
    std::shared_ptr<Batch> m_batch;
};

}  // namespace

QCoro::Task<QString> StackmereUploader::begin(QString id, CancelToken token)
{
    const Job *found = findJob(id);
    if (!found || !m_sources.contains(id))
        co_return id;
    const Job job = *found;

    std::optional<SMUploadReceipt> receipt;
    std::optional<StackmereError> failure;
    try {
        if (job.scope.roleId.isEmpty())
            throw StackmereError::roleRequired();
        StorageClient::validateFilename(job.filename);
        if (job.size < 1)
            throw StackmereError::invalid(kEmptyFile);
        if (job.contentType.trimmed().isEmpty())
            throw StackmereError::invalid(kNoContentType);
        QJsonObject body;
        body.insert(QStringLiteral("customer_id"), job.scope.customerId);
        body.insert(QStringLiteral("role_id"), job.scope.roleId);
        body.insert(QStringLiteral("filename"), job.filename);
        body.insert(QStringLiteral("size"), job.size);
        body.insert(QStringLiteral("content_type"), job.contentType.trimmed());
        const QUrl url = m_api->storage().storageURL(QStringLiteral("/api/stackmere/personal/upload/begin"));
        receipt = co_await m_api->storage().sendStorage<SMUploadReceipt>(m_api->storage().storageRequest(url, "POST",
                                                                                                         body),
                                                                         token);
    } catch (...) {
        // Not logged: the job ends in it below.
        failure = StackmereError::from(std::current_exception());
    }
    if (token.isCancelled())
        co_return id;
    if (failure) {
        if (failure->kind() != Kind::cancelled)
            failJob(id, *failure);
        co_return id;
    }

    qint64 partSize = receipt->partSize.value_or(defaultPartSize);
    if (partSize < 1)
        partSize = 1;
    qint64 partCount = receipt->partCount ? *receipt->partCount
                                          : job.size / partSize + (job.size % partSize != 0 ? 1 : 0);
    if (partCount < 1)
        partCount = 1;
    // The geometry is checked too: sealing fewer parts than the file has would store
    // a truncated file, and parts beyond its end cannot be sent.
    const bool usable = receipt->uploadState() == SMUploadReceipt::State::uploading && !receipt->uploadId.isEmpty()
                        && receipt->bucket && !receipt->bucket->isEmpty() && receipt->key && !receipt->key->isEmpty()
                        && (receipt->uploadId == id || !findJob(receipt->uploadId))
                        && isPartGeometryValid(job.size, partSize, partCount);
    if (!usable) {
        updateJob(id, [&](Job &j) {
            j.state = JobState::failed;
            j.error = StackmereError::decoding(kUnexpectedReceipt);
            j.receipt = receipt;
        });
        co_return id;
    }

    SMUploadRecord record;
    record.scope = job.scope;
    record.uploadId = receipt->uploadId;
    record.bucket = *receipt->bucket;
    record.key = *receipt->key;
    record.filename = job.filename;
    record.size = job.size;
    record.contentType = job.contentType;
    record.partSize = partSize;
    record.partCount = partCount;
    record.sourceCopyPath = m_sources.value(id);
    record.state = QStringLiteral("uploading");
    // The record first: a relaunch from here on finds the upload.
    upsertRecord(record);

    Job next;
    next.id = receipt->uploadId;
    next.scope = job.scope;
    next.filename = job.filename;
    next.contentType = job.contentType;
    next.size = job.size;
    next.state = JobState::uploading;
    next.progress = 0;
    next.receipt = receipt;
    replaceJob(id, next);
    co_return co_await uploadParts(record.uploadId, record, token);
}

QCoro::Task<QString> StackmereUploader::uploadParts(QString id, SMUploadRecord record, CancelToken token)
{
    const std::optional<QString> source = resolveSource(record.sourceCopyPath);
    if (!source) {
        updateJob(id, [](Job &job) {
            job.state = JobState::interrupted;
            job.error = StackmereError::uploadInterrupted();
        });
        m_records.remove(record);
        co_return id;
    }
    updateJob(id, [](Job &job) {
        job.state = JobState::uploading;
        job.error.reset();
    });
    m_inFlightBytes.insert(id, {});

    const QSet<qint64> completed(record.completedParts.cbegin(), record.completedParts.cend());
    QList<qint64> missing;
    for (qint64 part = 1; part <= std::max<qint64>(record.partCount, 1); ++part) {
        if (!completed.contains(part))
            missing.append(part);
    }

    for (;;) {
        if (missing.isEmpty())
            co_return co_await seal(id, record, token);
        if (token.isCancelled())
            co_return id;
        const QList<qint64> batch = missing.mid(0, partURLBatch);

        SMPartURLs urls;
        std::optional<StackmereError> failure;
        try {
            urls = co_await m_api->storage().fetchPartURLs(record.scope.customerId, record.scope.roleId,
                                                           record.uploadId, batch, token);
        } catch (...) {
            // Not logged: the status check below decides, and the job shows the outcome.
            failure = StackmereError::from(std::current_exception());
        }
        if (token.isCancelled() || (failure && failure->kind() == Kind::cancelled))
            co_return id;
        if (failure)
            co_return co_await checkStatus(id, record, *failure, token);

        failure = co_await sendBatch(id, &record, urls, batch, *source, token);
        if (token.isCancelled() || (failure && failure->kind() == Kind::cancelled))
            co_return id;
        if (failure)
            co_return co_await checkStatus(id, record, *failure, token);
        missing.remove(0, batch.size());
    }
}

QCoro::Task<std::optional<StackmereError>> StackmereUploader::sendBatch(QString id, SMUploadRecord *record,
                                                                        SMPartURLs urls, QList<qint64> batch,
                                                                        QString source, CancelToken token)
{
    auto state = std::make_shared<PartBatch>();
    // Cancelling the job cancels the batch; a failing part cancels only the batch.
    const int link = token.onCancel([state] { state->token.cancel(); });
    const QPointer<StackmereUploader> self(this);
    const QPointer<APIClient> api(m_api);
    const SMUploadRecord fixed = *record;
    qsizetype next = 0;
    auto startNext = [&] {
        const qint64 part = batch.at(next++);
        ++state->running;  // before the child runs: it may end before its first await
        detach(sendPart(state, self, api, id, fixed, urls, part, source));
    };
    while (next < batch.size() && state->running < partsInFlight && !state->token.isCancelled())
        startNext();

    std::optional<StackmereError> failure;
    while (state->running > 0 || !state->ended.isEmpty()) {
        co_await NextPartEnd<PartBatch>(state);
        while (!state->ended.isEmpty()) {
            auto [part, error] = state->ended.takeFirst();
            if (error) {
                if (!failure) {
                    // The first failure is the batch's; the others are stopped.
                    failure = std::move(error);
                    state->token.cancel();
                }
                continue;
            }
            if (token.isCancelled())
                continue;  // nothing of a cancelled job is touched any more
            if (!record->completedParts.contains(part))
                record->completedParts.append(part);
            // Stored before the progress moves: a relaunch loses at most the parts in flight.
            upsertRecord(*record);
            notePartDone(id, part, *record);
            if (!failure && next < batch.size())
                startNext();
        }
    }
    token.removeCallback(link);
    if (token.isCancelled())
        co_return StackmereError::cancelled();
    co_return failure;
}

QCoro::Task<> StackmereUploader::sendPart(std::shared_ptr<PartBatch> batch, QPointer<StackmereUploader> self,
                                          QPointer<APIClient> api, QString jobId, SMUploadRecord record,
                                          SMPartURLs urls, qint64 part, QString source)
{
    std::optional<StackmereError> failure;
    try {
        if (!api)
            throw StackmereError::cancelled();
        const qint64 offset = (part - 1) * record.partSize;
        const qint64 length = std::min(record.partSize, record.size - offset);
        const auto onSent = [self, jobId, part](qint64 sent) {
            if (self)
                self->noteBytesSent(jobId, part, sent);
        };
        QUrl url = partURL(urls, part);
        bool expired = false;
        try {
            co_await api->storage().uploadPart(url, source, offset, length, onSent, batch->token);
        } catch (const StackmereError &e) {
            if (e.kind() != Kind::forbidden)
                throw;
            // Not a failure yet: the part is tried once more below at a fresh address.
            expired = true;
        }
        if (expired) {
            // The address was refused: one fresh address, one more try.
            if (!api || batch->token.isCancelled())
                throw StackmereError::cancelled();
            const QList<qint64> single{part};
            const SMPartURLs renewed = co_await api->storage().fetchPartURLs(record.scope.customerId,
                                                                             record.scope.roleId, record.uploadId,
                                                                             single, batch->token);
            if (!api)
                throw StackmereError::cancelled();
            url = partURL(renewed, part);
            co_await api->storage().uploadPart(url, source, offset, length, onSent, batch->token);
        }
    } catch (...) {
        // Not logged: the batch hands it to the run, which ends the job in it.
        failure = StackmereError::from(std::current_exception());
    }
    batch->childEnded(part, std::move(failure));
}

QCoro::Task<QString> StackmereUploader::checkStatus(QString id, SMUploadRecord record, StackmereError error,
                                                    CancelToken token)
{
    const Kind kind = error.kind();
    if (kind != Kind::notFound && kind != Kind::conflict && kind != Kind::gone && kind != Kind::invalid) {
        // The record stays, so that retry and restore can resume the upload.
        failJob(id, error);
        co_return id;
    }
    // The server may have finished the upload already; ask before giving it up.
    std::optional<SMUploadReceipt> status;
    try {
        status = (co_await m_api->storage().fetchUploadStatus(record.scope.customerId, record.scope.roleId,
                                                              record.uploadId, token))
                     .value;
    } catch (...) {
        qCDebug(lcStorage) << "Upload status not read:" << describeCurrentException();
    }
    if (token.isCancelled())
        co_return id;
    if (status && finalize(id, *status, record))
        co_return id;
    try {
        co_await m_api->storage().abortUpload(record.scope.customerId, record.scope.roleId, record.uploadId, token);
    } catch (...) {
        // Best effort: the upload cannot go on either way.
        qCDebug(lcStorage) << "Upload not aborted on the server:" << describeCurrentException();
    }

    if (token.isCancelled())
        co_return id;
    m_records.remove(record);
    failJob(id, error);
    co_return id;
}

void StackmereUploader::replaceJob(const QString &oldId, Job job)
{
    Job *old = findJob(oldId);
    if (!old)
        return;
    const QString newId = job.id;
    *old = std::move(job);
    emit jobsChanged();
    if (newId == oldId)
        return;
    // The job's task and generation go with it: they still belong to the running task.
    m_tasks.rename(oldId, newId);
    if (m_sources.contains(oldId))
        m_sources.insert(newId, m_sources.take(oldId));
    else
        m_sources.remove(newId);
    if (m_inFlightBytes.contains(oldId))
        m_inFlightBytes.insert(newId, m_inFlightBytes.take(oldId));
    else
        m_inFlightBytes.remove(newId);
}

void StackmereUploader::noteBytesSent(const QString &id, qint64 part, qint64 bytes)
{
    const Job *job = findJob(id);
    if (!job || job->state != JobState::uploading)
        return;
    const QString accountId = job->scope.accountId;
    const double shown = job->progress;
    m_inFlightBytes[id].insert(part, bytes);
    const std::optional<SMUploadRecord> record = storedRecord(id, accountId);
    if (!record)
        return;
    const double fraction = progress(record->completedParts, m_inFlightBytes.value(id), *record);
    // Small steps are not published: every network callback would change the list.
    if (std::abs(fraction - shown) >= progressStep || fraction >= 1)
        updateJob(id, [&](Job &j) { j.progress = fraction; });
}

void StackmereUploader::notePartDone(const QString &id, qint64 part, const SMUploadRecord &record)
{
    if (auto it = m_inFlightBytes.find(id); it != m_inFlightBytes.end())
        it->remove(part);
    const double fraction = progress(record.completedParts, m_inFlightBytes.value(id), record);
    updateJob(id, [&](Job &job) { job.progress = fraction; });
}
