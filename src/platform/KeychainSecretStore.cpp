#include "platform/KeychainSecretStore.h"

#include "platform/SecretServiceRead.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDBusConnection>
#include <QMetaObject>
#include <QProcessEnvironment>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <coroutine>
#include <deque>
#include <functional>
#include <utility>

namespace {

// The end of one keychain job, copied out of the job before it is deleted.
struct JobResult {
    bool finished = false;
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QByteArray data;
    std::coroutine_handle<> waiter;
};

// An object of the thread that issues the jobs (the main thread), to hand outcomes to;
// made with the first job.
QObject *issuer = nullptr;

// Resumes on the issuing thread's next turn of the event loop, never inside the job's
// own signal.
void post(std::function<void()> fn)
{
    QMetaObject::invokeMethod(issuer, std::move(fn), Qt::QueuedConnection);
}

// The jobs run on a thread of their own. The Secret Service backend answers through
// the GLib main loop of the thread that starts a job (a handful of bus round trips
// and a key exchange per read); on the main thread each step waited for the window
// to be built and painted, which at launch held up the stored session's read.
QThread *worker = nullptr;

void stopWorker()
{
    if (!worker)
        return;
    worker->quit();
    // The application is ending: a thread that does not stop in time is left to the
    // process's end rather than holding it up.
    if (worker->wait(QDeadlineTimer(5000)))
        delete worker;
    worker = nullptr;
}

QThread *keychainThread()
{
    if (!issuer)
        issuer = new QObject;
    if (!worker) {
        worker = new QThread;
        worker->setObjectName(QStringLiteral("keychain"));
        worker->start();
        // Ended with the application; a job still running then is dropped with it.
        qAddPostRoutine(stopWorker);
    }
    return worker;
}

class JobAwaiter {
public:
    explicit JobAwaiter(std::shared_ptr<JobResult> result)
        : m_result(std::move(result))
    {}
    bool await_ready() const noexcept { return m_result->finished; }
    void await_suspend(std::coroutine_handle<> handle) { m_result->waiter = handle; }
    JobResult await_resume() const { return *m_result; }

private:
    std::shared_ptr<JobResult> m_result;
};

SecretStoreError toError(const JobResult &result)
{
    using Kind = SecretStoreError::Kind;
    switch (result.error) {
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return SecretStoreError(Kind::unavailable, result.errorString);
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return SecretStoreError(Kind::accessDenied, result.errorString);
    default:
        break;
    }
    // qtkeychain reports a missing session bus as a generic error; say what it is.
    if (!QDBusConnection::sessionBus().isConnected())
        return SecretStoreError(Kind::unavailable, result.errorString);
    return SecretStoreError(Kind::failed, result.errorString);
}

}  // namespace

struct KeychainSecretStore::Queue {
    struct Entry {
        QKeychain::Job *job;
        std::shared_ptr<JobResult> result;
    };
    std::deque<Entry> waiting;
    bool running = false;

    // Queues `job` and starts it when every job issued before it has finished.
    static JobAwaiter enqueue(const std::shared_ptr<Queue> &queue, QKeychain::Job *job)
    {
        job->setAutoDelete(false);
        job->setInsecureFallback(false);
        auto result = std::make_shared<JobResult>();
        queue->waiting.push_back({job, result});
        startNext(queue);
        return JobAwaiter(result);
    }

    static void startNext(const std::shared_ptr<Queue> &queue)
    {
        if (queue->running || queue->waiting.empty())
            return;
        Entry entry = queue->waiting.front();
        queue->waiting.pop_front();
        queue->running = true;
        QThread *thread = keychainThread();
        entry.job->moveToThread(thread);
        QObject::connect(thread, &QThread::finished, entry.job, &QObject::deleteLater);
        // On the keychain thread: the job's outcome is copied and handed to this one.
        QObject::connect(entry.job, &QKeychain::Job::finished, entry.job,
                         [queue, result = entry.result](QKeychain::Job *job) {
                             QByteArray data;
                             if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(job))
                                 data = read->binaryData();
                             job->deleteLater();
                             finish(queue, result, job->error(), job->errorString(), std::move(data));
                         });
        QKeychain::Job *job = entry.job;
        QMetaObject::invokeMethod(
            job,
            [queue, result = entry.result, job] {
                // A read of an entry in the Secret Service is answered straight from it
                // when it can be; qtkeychain reads everything else.
                auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(job);
                if (read && readsSecretServiceDirectly()) {
                    SecretServiceRead::Answer answer = SecretServiceRead::read(read->service(), read->key());
                    using Kind = SecretServiceRead::Answer::Kind;
                    if (answer.kind != Kind::undecided) {
                        job->deleteLater();
                        if (answer.kind == Kind::found)
                            finish(queue, result, QKeychain::NoError, {}, std::move(answer.secret));
                        else
                            finish(queue, result, QKeychain::EntryNotFound, QStringLiteral("Entry not found"), {});
                        return;
                    }
                }
                job->start();
            },
            Qt::QueuedConnection);
    }

    // Hands a job's outcome to the issuing thread, which starts the next job.
    static void finish(const std::shared_ptr<Queue> &queue, const std::shared_ptr<JobResult> &result,
                       QKeychain::Error error, QString errorString, QByteArray data)
    {
        post([queue, result, error, errorString = std::move(errorString), data = std::move(data)]() mutable {
            result->finished = true;
            result->error = error;
            result->errorString = std::move(errorString);
            result->data = std::move(data);
            queue->running = false;
            startNext(queue);
            if (auto waiter = std::exchange(result->waiter, {}))
                waiter.resume();
        });
    }

    static bool readsSecretServiceDirectly()
    {
        static const bool direct = SecretServiceRead::qtKeychainUsesSecretService(
            QProcessEnvironment::systemEnvironment());
        return direct;
    }
};

KeychainSecretStore::KeychainSecretStore()
    : m_queue(std::make_shared<Queue>())
{}

KeychainSecretStore::~KeychainSecretStore() = default;

QCoro::Task<std::optional<QByteArray>> KeychainSecretStore::readSecret(QString service, QString account)
{
    auto *job = new QKeychain::ReadPasswordJob(service);
    job->setKey(account);
    const JobResult result = co_await Queue::enqueue(m_queue, job);
    if (result.error == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (result.error != QKeychain::NoError)
        throw toError(result);
    co_return result.data;
}

QCoro::Task<> KeychainSecretStore::writeSecret(QString service, QString account, QByteArray secret)
{
    auto *job = new QKeychain::WritePasswordJob(service);
    job->setKey(account);
    job->setBinaryData(secret);
    const JobResult result = co_await Queue::enqueue(m_queue, job);
    if (result.error != QKeychain::NoError)
        throw toError(result);
}

QCoro::Task<> KeychainSecretStore::deleteSecret(QString service, QString account)
{
    auto *job = new QKeychain::DeletePasswordJob(service);
    job->setKey(account);
    const JobResult result = co_await Queue::enqueue(m_queue, job);
    if (result.error != QKeychain::NoError && result.error != QKeychain::EntryNotFound)
        throw toError(result);
}
