#pragma once

#include "records/SMUploadReceipt.h"
#include "records/StackmereError.h"
#include "records/StackmereFileRef.h"
#include "records/StackmereScope.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class APIClient;

// The one upload queue of the process: every upload job of every account.
//
// This first version keeps the job list and its bookkeeping: the jobs that the
// server still lists as unfinished are added to it, a signed-out account's jobs leave
// it, and the store can be told when an upload was published. Running uploads
// (staging, parts, sealing, verification) and the upload records that bring them
// back after a relaunch are not part of it yet.
class StackmereUploader : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<Job> jobs READ jobs WRITE setJobs NOTIFY jobsChanged)
public:
    enum class JobState { preparing, uploading, verifying, published, rejected, cancelled, interrupted, failed };

    struct Job {
        QString id;  // "local-" + UUID until the server has begun the upload, then its upload id
        StackmereScope scope;
        QString filename;
        QString contentType;
        qint64 size = 0;
        JobState state = JobState::preparing;
        double progress = 0;
        std::optional<SMUploadReceipt> receipt;
        std::optional<StackmereError> error;
        std::optional<StackmereFileRef> published;

        bool operator==(const Job &) const = default;
    };

    using PublishedHandler = std::function<void(const StackmereScope &, const SMUploadReceipt &)>;

    static StackmereUploader &shared();

    explicit StackmereUploader(APIClient *api = nullptr, QObject *parent = nullptr);

    const QList<Job> &jobs() const { return m_jobs; }
    void setJobs(QList<Job> jobs);

    // The jobs whose scope has the given scope's key, in list order.
    QList<Job> jobsInScope(const StackmereScope &scope) const;
    // The first job with that id.
    std::optional<Job> job(const QString &id) const;

    // Told when an upload has been published; the file store installs it.
    const PublishedHandler &onPublished() const { return m_onPublished; }
    void setOnPublished(PublishedHandler handler) { m_onPublished = std::move(handler); }

    APIClient *api() const { return m_api; }

    // Brings back the account's unfinished uploads. Safe to call at any time: it adds
    // nothing twice and restarts nothing that runs.
    virtual void restore(const QString &accountId);

    // Sign-out of one account: its jobs leave the list.
    virtual void reset(const QString &accountId);

    // Adds a job for each of the server's unfinished uploads that has none yet.
    void reconcile(const QList<SMUploadReceipt> &receipts, const StackmereScope &scope);

signals:
    void jobsChanged();

private:
    QList<Job> m_jobs;
    PublishedHandler m_onPublished;
    APIClient *m_api;
};
