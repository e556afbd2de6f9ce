#include "storage/StackmereUploader.h"

#include "api/APIClient.h"
#include "base/Observable.h"
#include "storage/StackmereStore.h"

StackmereUploader &StackmereUploader::shared()
{
    static StackmereUploader *uploader = new StackmereUploader();
    return *uploader;
}

StackmereUploader::StackmereUploader(APIClient *api, QObject *parent)
    : QObject(parent), m_api(api ? api : &APIClient::shared())
{
}

StackmereUploader::~StackmereUploader()
{
    m_alive.cancel();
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

void StackmereUploader::restore(const QString &accountId)
{
    // Unfinished uploads come back from the account's upload records and from jobs
    // that wait for verification; neither the records nor the verification run
    // exist yet, so there is nothing to take up again.
    Q_UNUSED(accountId);
}

void StackmereUploader::reset(const QString &accountId)
{
    QList<Job> kept;
    for (const Job &job : std::as_const(m_jobs)) {
        if (job.scope.accountId != accountId)
            kept.append(job);
    }
    setJobs(std::move(kept));
}

void StackmereUploader::reconcile(const QList<SMUploadReceipt> &receipts, const StackmereScope &scope)
{
    bool added = false;
    for (const SMUploadReceipt &receipt : receipts) {
        if (receipt.uploadId.isEmpty() || job(receipt.uploadId))
            continue;
        Job job;
        job.id = receipt.uploadId;
        job.scope = scope;
        job.filename = receipt.filename.value_or(QStringLiteral("Upload"));
        job.size = receipt.size.value_or(0);
        job.state = JobState::verifying;
        job.progress = 1;
        job.receipt = receipt;
        m_jobs.append(std::move(job));
        added = true;
    }
    // Appending changes the list in place: announced every time.
    if (added)
        emit jobsChanged();
}
