#pragma once

#include "base/FileCopy.h"
#include "base/TaskHandle.h"
#include "records/SMPartURLs.h"
#include "records/SMUploadReceipt.h"
#include "records/SMUploadRecord.h"
#include "records/StackmereError.h"
#include "records/StackmereFileRef.h"
#include "records/StackmereScope.h"
#include "storage/UploadRecordStore.h"
#include "storage/UploadStaging.h"
#include "storage/UploadTasks.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class APIClient;

// Time as the uploader sees it. A verification's deadline is measured on `now` and
// its pauses are taken through `pause`, so that tests can drive both.
class UploadClock {
public:
    virtual ~UploadClock() = default;
    virtual std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }
    // Ends after `duration`, or throws CancellationError as soon as `token` is cancelled.
    virtual QCoro::Task<> pause(std::chrono::milliseconds duration, CancelToken token);
};

// The one upload queue of the process: every upload job of every account. A file
// (or an in-memory blob) becomes a job with a private staged copy (UploadStaging);
// each job runs in one task of its own (UploadTasks: begin, parts two at a time,
// sealing, verification), and its upload record (UploadRecordStore) lets an
// unfinished upload come back after a relaunch.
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

    // The waits of a run, in one place so that tests may shorten them.
    struct Timing {
        // How long one verification polls before it leaves the job waiting.
        std::chrono::milliseconds verificationDeadline{600'000};
        // The pause before each status request; the last one repeats.
        QList<std::chrono::milliseconds> statusPauses{std::chrono::seconds(1),  std::chrono::seconds(2),
                                                      std::chrono::seconds(3),  std::chrono::seconds(5),
                                                      std::chrono::seconds(8),  std::chrono::seconds(13),
                                                      std::chrono::seconds(20), std::chrono::seconds(30)};
    };

    // The part size when the server names none: 64 MiB.
    static constexpr qint64 defaultPartSize = 67'108'864;
    // Part numbers asked for in one part-URL request.
    static constexpr int partURLBatch = 100;
    // Parts of one job in flight at once.
    static constexpr int partsInFlight = 2;
    // The object store takes at most this many parts per upload; a receipt asking
    // for more is not one we can follow.
    static constexpr qint64 maxPartCount = UploadRecordStore::maxPartCount;
    // Progress changes smaller than this are not published while bytes flow.
    static constexpr double progressStep = 0.005;

    using PublishedHandler = std::function<void(const StackmereScope &, const SMUploadReceipt &)>;
    // An operation run as a job's task; it yields the id under which the job ended up.
    using Operation = UploadTasks::Operation;

    static StackmereUploader &shared();

    // `api` defaults to the process-wide client.
    explicit StackmereUploader(APIClient *api = nullptr, QObject *parent = nullptr);
    ~StackmereUploader() override;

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

    Timing &timing() { return m_timing; }
    // The clock the uploader measures and pauses on; null gives back the real one.
    // The uploader does not own it.
    void setClock(UploadClock *clock);
    // Where the upload records live: Application Support unless set (tests give a
    // private folder). The records go into its "kvt-stackmere" folder.
    void setApplicationSupportFolder(const QString &folder) { m_records.setApplicationSupportFolder(folder); }

    // ===== The queue =====
    // Adds a job for the file at `path`, stages a private copy of it (a file already
    // inside our staging folder is used where it lies), runs the upload and returns
    // the job as it stands when its run has ended. Never fails: failures end on the job.
    QCoro::Task<Job> enqueueFile(QString path, QString filename, QString contentType, StackmereScope scope);
    // Writes `data` to a staging file, then as enqueueFile.
    QCoro::Task<Job> enqueueData(QByteArray data, QString filename, QString contentType, StackmereScope scope);
    // Starts `operation` as the job's task (replacing the registration of an earlier one).
    void startTask(const QString &id, Operation operation);
    // Forgets the job's upload on this machine: its record, byte counts and staged copy.
    void discard(const QString &id);
    // Sign-out of one account: its jobs, tasks and records go.
    virtual void reset(const QString &accountId);
    // Brings back the account's unfinished uploads. Safe to call at any time: it adds
    // nothing twice and restarts nothing that runs.
    virtual void restore(const QString &accountId);
    // Adds a job for each of the server's unfinished uploads that has none yet.
    void reconcile(const QList<SMUploadReceipt> &receipts, const StackmereScope &scope);
    // The fraction of the file sent: completed parts (each counted once) plus the
    // bytes in flight of parts not completed, within 0…1.
    static double progress(const QList<qint64> &completedParts, const QMap<qint64, qint64> &inFlight,
                           const SMUploadRecord &record);

    // ===== The user's controls =====
    // Resumes parts or verification, or restarts the upload from its staged copy;
    // false when nothing was started.
    bool retry(const QString &id);
    // Stops a preparing or uploading job; an upload the server knows is aborted there.
    void cancel(const QString &id);
    // Removes a job that no longer runs, and everything kept for it.
    void dismiss(const QString &id);

    // ===== The upload records file (UploadRecordStore) =====
    // "<Application Support>/kvt-stackmere/receipts-<sha256 of the account>.json"; makes the folder.
    QString recordsFileURL(const QString &accountId) const { return m_records.fileURL(accountId); }
    QList<SMUploadRecord> loadRecords(const QString &accountId) { return m_records.load(accountId); }
    void saveRecords(const QList<SMUploadRecord> &records, const QString &accountId)
    {
        m_records.save(records, accountId);
    }
    void upsertRecord(const SMUploadRecord &record) { m_records.upsert(record); }
    std::optional<SMUploadRecord> storedRecord(const QString &uploadId, const QString &accountId)
    {
        return m_records.find(uploadId, accountId);
    }
    // The staged copy a record names, where it is now (re-rooted under the current
    // temporary folder when the folder moved); none when it is gone.
    static std::optional<QString> resolveSource(const QString &sourceCopyPath)
    {
        return UploadStaging::resolveSource(sourceCopyPath);
    }
    // After records of the account were dropped as unreadable: removes the account's
    // staged copies that no record in `kept` names, no job of this process sends, and
    // this process did not stage (a drop still being copied has no job yet).
    void removeOrphanedStaging(const QString &accountId, const QList<SMUploadRecord> &kept);

    // ===== Staging (UploadStaging) =====
    // Our own staging folder: the temporary folder's "kvt-stackmere".
    static QString stagingRoot() { return UploadStaging::root(); }
    // True when `path`, with links resolved, lies inside `folder`, compared by path
    // components (never by text prefix).
    static bool liesInside(const QString &path, const QString &folder)
    {
        return UploadStaging::liesInside(path, folder);
    }
    // Whether `size` bytes cut into `partCount` parts of `partSize` bytes is a
    // geometry we can send: exactly ⌈size ÷ partSize⌉ parts, each inside the file.
    static bool isPartGeometryValid(qint64 size, qint64 partSize, qint64 partCount)
    {
        return UploadRecordStore::isPartGeometryValid(size, partSize, partCount);
    }
    // Makes `folder` a staging folder of ours (marked, so that discard may remove it).
    // The storage window stages picked files in such folders before enqueueing them.
    static bool makeStagingFolder(const QString &folder) { return UploadStaging::makeFolder(folder); }
    // Copies `from` to `target` whole, flushed to disk; false, with nothing at `target`,
    // when a read or write fails or `from` no longer has `expectedSize` bytes
    // (`failure` says which).
    static bool copyWhole(const QString &from, const QString &target, qint64 expectedSize,
                          CopyFailure *failure = nullptr)
    {
        return UploadStaging::copyWhole(from, target, expectedSize, failure);
    }

signals:
    void jobsChanged();

private:
    struct PartBatch;

    // ----- the run (begin, parts, sealing, verification)
    QCoro::Task<QString> begin(QString id, CancelToken token);
    QCoro::Task<QString> uploadParts(QString id, SMUploadRecord record, CancelToken token);
    QCoro::Task<QString> checkStatus(QString id, SMUploadRecord record, StackmereError error, CancelToken token);
    QCoro::Task<QString> seal(QString id, SMUploadRecord record, CancelToken token);
    QCoro::Task<QString> verify(QString id, std::optional<SMUploadRecord> record, CancelToken token);
    bool finalize(const QString &id, const SMUploadReceipt &receipt, const std::optional<SMUploadRecord> &record);
    QCoro::Task<QString> cancelRemote(QString id, StackmereScope scope, CancelToken token);
    void replaceJob(const QString &oldId, Job job);
    void noteBytesSent(const QString &id, qint64 part, qint64 bytes);
    void notePartDone(const QString &id, qint64 part, const SMUploadRecord &record);
    // Sends the batch two parts at a time; none when every part arrived.
    QCoro::Task<std::optional<StackmereError>> sendBatch(QString id, SMUploadRecord *record, SMPartURLs urls,
                                                         QList<qint64> batch, QString source, CancelToken token);
    static QCoro::Task<> sendPart(std::shared_ptr<PartBatch> batch, QPointer<StackmereUploader> self,
                                  QPointer<APIClient> api, QString jobId, SMUploadRecord record, SMPartURLs urls,
                                  qint64 part, QString source);

    // ----- bookkeeping
    Job *findJob(const QString &id);
    // Changes the job in place and announces it; false when there is no such job.
    bool updateJob(const QString &id, const std::function<void(Job &)> &change);
    void failJob(const QString &id, const StackmereError &error);
    // A server call whose answer and failure nobody waits for.
    static void abortInBackground(QPointer<APIClient> api, StackmereScope scope, QString uploadId);
    UploadClock &clock() const;

    QList<Job> m_jobs;
    PublishedHandler m_onPublished;
    APIClient *m_api;
    UploadTasks m_tasks;
    UploadRecordStore m_records;
    // Each job's staged copy, and the bytes of its parts in flight.
    QHash<QString, QString> m_sources;
    QHash<QString, QMap<qint64, qint64>> m_inFlightBytes;
    Timing m_timing;
    UploadClock *m_clock = nullptr;
    // Cancelled when the uploader goes, so that no run writes into it afterwards.
    CancelToken m_alive;
};
