#include "storage/UploadTasks.h"

#include "base/CurrentException.h"
#include "storage/StorageLog.h"

void UploadTasks::start(const QString &id, Operation operation)
{
    const int generation = m_generations.value(id) + 1;
    m_generations.insert(id, generation);
    auto registration = std::make_shared<Registration>();
    registration->jobId = id;
    registration->generation = generation;
    // Registered before the operation starts: it may end before its first await.
    m_running.insert(id, registration);
    detach(run(registration, std::move(operation)));
}

std::shared_ptr<UploadTasks::Registration> UploadTasks::registerRun(const QString &id)
{
    auto registration = std::make_shared<Registration>();
    registration->jobId = id;
    m_running.insert(id, registration);
    return registration;
}

void UploadTasks::release(const std::shared_ptr<Registration> &registration, const QStringList &ids)
{
    for (const QString &key : ids) {
        if (m_running.value(key) == registration)
            m_running.remove(key);
    }
}

QCoro::Task<> UploadTasks::run(std::shared_ptr<Registration> registration, Operation operation)
{
    const CancelToken alive = m_alive;
    try {
        co_await operation(registration->token);
    } catch (...) {
        // The run's own steps end every failure in a job state; this one escaped them.
        qCDebug(lcStorage) << "Upload task ended with a failure:" << describeCurrentException();
    }
    if (alive.isCancelled())
        co_return;
    unregister(registration);
}

void UploadTasks::unregister(const std::shared_ptr<Registration> &registration)
{
    // Only this task's own entry: a newer task for the job keeps its registration.
    const QString id = registration->jobId;
    if (m_running.value(id) != registration)
        return;
    m_running.remove(id);
    if (m_generations.value(id) == registration->generation)
        m_generations.remove(id);
}

std::shared_ptr<UploadTasks::Registration> UploadTasks::forget(const QString &id)
{
    m_generations.remove(id);
    return m_running.take(id);
}

void UploadTasks::rename(const QString &oldId, const QString &newId)
{
    // The registration moves with the job: it still belongs to the running task.
    if (const std::shared_ptr<Registration> registration = m_running.take(oldId)) {
        registration->jobId = newId;
        m_running.insert(newId, registration);
    } else {
        m_running.remove(newId);
    }
    if (m_generations.contains(oldId))
        m_generations.insert(newId, m_generations.take(oldId));
    else
        m_generations.remove(newId);
}

void UploadTasks::cancelAll()
{
    m_alive.cancel();
    // Taken out first: a run that ends inside cancel() finds the table empty.
    const auto running = std::exchange(m_running, {});
    for (const auto &registration : running)
        registration->token.cancel();
}
