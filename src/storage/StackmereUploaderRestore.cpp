// How jobs come back without the user: from the account's upload records at
// launch, sign-in and return to the foreground, and from the server's list of
// unfinished uploads after each file-list load.
#include "storage/StackmereUploader.h"

#include "api/APIClient.h"

namespace {

using Kind = StackmereError::Kind;

bool isPassing(const std::optional<StackmereError> &error)
{
    return error
           && (error->kind() == Kind::unavailable || error->kind() == Kind::transport
               || error->kind() == Kind::rateLimited);
}

}  // namespace

void StackmereUploader::restore(const QString &accountId)
{
    const QList<SMUploadRecord> records = loadRecords(accountId);
    for (const SMUploadRecord &record : records) {
        if (findJob(record.uploadId))
            continue;
        Job job;
        job.id = record.uploadId;
        job.scope = record.scope;
        job.filename = record.filename;
        job.contentType = record.contentType;
        job.size = record.size;
        job.state = JobState::verifying;
        job.progress = 1;
        const QString id = job.id;

        if (record.state == QLatin1String("uploading")) {
            if (const std::optional<QString> source = resolveSource(record.sourceCopyPath)) {
                job.state = JobState::uploading;
                job.progress = progress(record.completedParts, {}, record);
                m_jobs.append(job);
                emit jobsChanged();
                m_sources.insert(id, *source);
                startTask(id, [this, id, record](CancelToken token) { return uploadParts(id, record, token); });
            } else {
                // The staged copy went with the temporary folder: the upload cannot go on.
                job.state = JobState::interrupted;
                job.error = StackmereError::uploadInterrupted();
                m_jobs.append(job);
                emit jobsChanged();
                m_records.remove(id, accountId);
                abortInBackground(m_api, record.scope, id);
            }
            continue;
        }
        m_jobs.append(job);
        emit jobsChanged();
        startTask(id, [this, id, record](CancelToken token) { return verify(id, record, token); });
    }

    // Jobs left waiting: a verification that ran out of time, a passing failure.
    QStringList waiting;
    for (const Job &job : std::as_const(m_jobs)) {
        if (job.scope.accountId == accountId && !m_tasks.contains(job.id))
            waiting.append(job.id);
    }
    for (const QString &id : std::as_const(waiting)) {
        const Job *job = findJob(id);
        if (!job || m_tasks.contains(id))
            continue;
        if (job->state == JobState::verifying) {
            startTask(id, [this, id, accountId](CancelToken token) {
                return verify(id, storedRecord(id, accountId), token);
            });
        } else if (job->state == JobState::failed && isPassing(job->error) && storedRecord(id, accountId)) {
            retry(id);
        }
    }
}

void StackmereUploader::reconcile(const QList<SMUploadReceipt> &receipts, const StackmereScope &scope)
{
    for (const SMUploadReceipt &receipt : receipts) {
        if (receipt.uploadId.isEmpty() || findJob(receipt.uploadId))
            continue;
        // An upload with a record of ours is taken up by restore, from its record:
        // verifying it here would complete it with the parts sent so far.
        if (storedRecord(receipt.uploadId, scope.accountId))
            continue;
        Job job;
        job.id = receipt.uploadId;
        job.scope = scope;
        job.filename = receipt.filename.value_or(QStringLiteral("Upload"));
        job.size = receipt.size.value_or(0);
        job.state = JobState::verifying;
        job.progress = 1;
        job.receipt = receipt;
        m_jobs.append(job);
        // Appending changes the list in place: announced every time.
        emit jobsChanged();
        const QString id = job.id;
        startTask(id, [this, id](CancelToken token) { return verify(id, std::nullopt, token); });
    }
}
