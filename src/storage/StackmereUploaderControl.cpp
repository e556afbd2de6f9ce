// The user's controls of an upload job: retry, cancel (with the server's abort) and
// dismiss. Each only decides and starts work; the run does the rest.
//
// A job's old task is cancelled after the job has changed: a run that ends at once
// inside the cancel hands whoever awaits it the job as it now stands.
#include "storage/StackmereUploader.h"

#include "api/APIClient.h"
#include "api/StorageClient.h"
#include "base/UuidText.h"

#include <QFileInfo>
#include <QStringList>

namespace {

using Kind = StackmereError::Kind;

const QString kAlreadyFinishing = QStringLiteral("This upload is already finishing and can't be cancelled.");

// Record states from which only the verification is left to do.
bool isPastItsParts(const QString &recordState)
{
    static const QStringList states{QStringLiteral("sealing"), QStringLiteral("queued"), QStringLiteral("verifying"),
                                    QStringLiteral("aborting")};
    return states.contains(recordState);
}

}  // namespace

bool StackmereUploader::retry(const QString &id)
{
    const Job *found = findJob(id);
    if (!found)
        return false;
    if (found->state == JobState::preparing || found->state == JobState::uploading
        || found->state == JobState::published)
        return false;
    // Work for the job is still under way.
    if (m_tasks.contains(id))
        return false;
    const Job job = *found;
    const std::optional<SMUploadRecord> record = storedRecord(id, job.scope.accountId);

    if (record && record->state == QLatin1String("uploading")) {
        if (const std::optional<QString> source = resolveSource(record->sourceCopyPath)) {
            m_sources.insert(id, *source);
            startTask(id, [this, id, r = *record](CancelToken token) { return uploadParts(id, r, token); });
            return true;
        }
    }
    if (record && isPastItsParts(record->state)) {
        updateJob(id, [](Job &j) {
            j.state = JobState::verifying;
            j.error.reset();
        });
        startTask(id, [this, id, r = *record](CancelToken token) { return verify(id, r, token); });
        return true;
    }
    if (job.state == JobState::verifying) {
        updateJob(id, [](Job &j) { j.error.reset(); });
        startTask(id, [this, id](CancelToken token) { return verify(id, std::nullopt, token); });
        return true;
    }

    // Start over from the staged copy, as a new upload.
    std::optional<QString> copy;
    if (const auto it = m_sources.constFind(id); it != m_sources.constEnd())
        copy = it.value();
    else if (record)
        copy = resolveSource(record->sourceCopyPath);
    if (!copy || !QFileInfo(*copy).isFile()) {
        updateJob(id, [](Job &j) {
            j.state = JobState::interrupted;
            j.error = StackmereError::uploadInterrupted();
        });
        return false;
    }
    m_records.remove(id, job.scope.accountId);
    Job next;
    next.id = QStringLiteral("local-") + newUuidText();
    next.scope = job.scope;
    next.filename = job.filename;
    next.contentType = job.contentType;
    next.size = job.size;
    next.state = JobState::preparing;
    replaceJob(id, next);
    m_sources.insert(next.id, *copy);
    startTask(next.id, [this, newId = next.id](CancelToken token) { return begin(newId, token); });
    return true;
}

void StackmereUploader::cancel(const QString &id)
{
    const Job *found = findJob(id);
    if (!found || (found->state != JobState::preparing && found->state != JobState::uploading))
        return;
    const Job job = *found;
    const std::shared_ptr<UploadTasks::Registration> running = m_tasks.take(id);

    // The server knows the upload once it has begun it: the job carries the begin
    // receipt, or, brought back from its record after a relaunch, the record names
    // it. Either way the server must abort it too, or its unfinished upload would
    // come back (and be completed) at the next reconciliation.
    const bool serverKnows = job.state == JobState::uploading && (job.receipt || storedRecord(id, job.scope.accountId));
    if (serverKnows) {
        updateJob(id, [](Job &j) { j.error.reset(); });
        startTask(id, [this, id, scope = job.scope](CancelToken token) { return cancelRemote(id, scope, token); });
    } else {
        updateJob(id, [](Job &j) {
            j.state = JobState::cancelled;
            j.error = StackmereError::uploadCancelled();
        });
        discard(id);
    }
    if (running)
        running->token.cancel();
}

QCoro::Task<QString> StackmereUploader::cancelRemote(QString id, StackmereScope scope, CancelToken token)
{
    std::optional<SMUploadReceipt> answer;
    std::optional<StackmereError> failure;
    try {
        answer = (co_await m_api->storage().abortUpload(scope.customerId, scope.roleId, id, token)).value;
    } catch (...) {
        // Not logged: the job ends in it below.
        failure = StackmereError::from(std::current_exception());
    }
    if (token.isCancelled())
        co_return id;

    if (answer) {
        if (answer->uploadState() == SMUploadReceipt::State::aborted || answer->cancelled == true) {
            updateJob(id, [&](Job &j) {
                j.state = JobState::cancelled;
                j.error = StackmereError::uploadCancelled();
                j.receipt = answer;
            });
            discard(id);
            co_return id;
        }
        // Too late: the server is already sealing or verifying it.
        const bool exists = updateJob(id, [&](Job &j) {
            j.state = JobState::verifying;
            j.receipt = answer;
        });
        if (exists) {
            if (std::optional<SMUploadRecord> stored = storedRecord(id, scope.accountId)) {
                stored->state = answer->state;
                upsertRecord(*stored);
            }
        }
        co_return co_await verify(id, storedRecord(id, scope.accountId), token);
    }

    switch (failure->kind()) {
    case Kind::conflict: {
        const bool exists = updateJob(id, [](Job &j) {
            j.state = JobState::verifying;
            j.error = StackmereError::conflict(kAlreadyFinishing);
        });
        if (exists) {
            if (std::optional<SMUploadRecord> stored = storedRecord(id, scope.accountId)) {
                stored->state = QStringLiteral("sealing");
                upsertRecord(*stored);
            }
        }
        co_return co_await verify(id, storedRecord(id, scope.accountId), token);
    }
    case Kind::cancelled:
        co_return id;
    default:
        // The record stays, so that a later retry resumes the upload.
        failJob(id, *failure);
        co_return id;
    }
}

void StackmereUploader::dismiss(const QString &id)
{
    const Job *found = findJob(id);
    if (!found || found->state == JobState::preparing || found->state == JobState::uploading)
        return;
    const StackmereScope scope = found->scope;
    const std::shared_ptr<UploadTasks::Registration> running = m_tasks.take(id);
    if (const std::optional<SMUploadRecord> record = storedRecord(id, scope.accountId);
        record && record->state == QLatin1String("uploading"))
        abortInBackground(m_api, record->scope, id);
    discard(id);
    const auto removed = m_jobs.removeIf([&](const Job &job) { return job.id == id; });
    if (removed > 0)
        emit jobsChanged();
    if (running)
        running->token.cancel();
}
