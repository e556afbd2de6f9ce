#pragma once

#include "base/TaskHandle.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>

// The running task of each upload job: its cancellation, and where it is registered
// now (it moves with the job when the server's upload id replaces the local one).
// A job has at most one registered task; each task started for a job gets the next
// generation, so that an ending task never takes out the entry of a newer one.
class UploadTasks {
public:
    struct Registration {
        CancelToken token;
        QString jobId;
        int generation = 0;  // 0 for an enqueue's own run
    };
    // An operation run as a job's task; it yields the id under which the job ended up.
    using Operation = std::function<QCoro::Task<QString>(CancelToken)>;

    UploadTasks() = default;
    UploadTasks(const UploadTasks &) = delete;
    UploadTasks &operator=(const UploadTasks &) = delete;
    ~UploadTasks() { cancelAll(); }

    bool contains(const QString &id) const { return m_running.contains(id); }
    // Starts `operation` as the job's task (replacing the registration of an earlier one).
    void start(const QString &id, Operation operation);
    // Registers an enqueue's own run, which the enqueue awaits itself; it is taken out
    // again by `release` under each id the job had.
    std::shared_ptr<Registration> registerRun(const QString &id);
    void release(const std::shared_ptr<Registration> &registration, const QStringList &ids);
    // Takes the job's registration out of the table without cancelling its task.
    std::shared_ptr<Registration> take(const QString &id) { return m_running.take(id); }
    // Takes the job's registration and generation out (sign-out); the caller cancels
    // the task once it has dropped the rest of the job.
    std::shared_ptr<Registration> forget(const QString &id);
    // The job's id changed: its registration and generation go with it.
    void rename(const QString &oldId, const QString &newId);
    // Cancels every task; a task that ends inside finds the table empty.
    void cancelAll();

private:
    QCoro::Task<> run(std::shared_ptr<Registration> registration, Operation operation);
    void unregister(const std::shared_ptr<Registration> &registration);

    QHash<QString, std::shared_ptr<Registration>> m_running;
    QHash<QString, int> m_generations;
    // Cancelled with the table, so that no ending task writes into it afterwards.
    CancelToken m_alive;
};
