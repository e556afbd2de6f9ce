#include "base/WorkerPools.h"

#include "base/FileCopy.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

#ifdef __linux__
#include <pthread.h>
#endif

namespace {

constexpr int kIoThreads = 4;
constexpr int kShutdownWaitMs = 2000;

void shutDown()
{
    // Copies still waiting (a pipe with no writer) are told to stop; a read stuck in
    // the kernel is not waited for past a moment, so that quitting never hangs.
    cancelAllFileWork();
    WorkerPools::io().waitForDone(kShutdownWaitMs);
    WorkerPools::decode().waitForDone();
}

QThreadPool *makePool(const char *name, int threads)
{
    // Never destroyed: a thread stuck in a read must not hold up the exit.
    auto *pool = new QThreadPool;
    pool->setObjectName(QString::fromLatin1(name));
    pool->setMaxThreadCount(threads);
    static const bool registered = [] {
        if (QCoreApplication::instance())
            qAddPostRoutine(shutDown);
        return true;
    }();
    Q_UNUSED(registered);
    return pool;
}

void nameThisThread(const QThreadPool &pool)
{
#ifdef __linux__
    // The system keeps at most 15 characters.
    const QByteArray name = pool.objectName().toLatin1().left(15);
    pthread_setname_np(pthread_self(), name.constData());
#else
    Q_UNUSED(pool);
#endif
}

}  // namespace

namespace WorkerPools {

QThreadPool &io()
{
    static QThreadPool *const pool = makePool("kestrova-io", kIoThreads);
    return *pool;
}

QThreadPool &decode()
{
    // At most half the cores: decoding never takes the window's share of the machine.
    static QThreadPool *const pool = makePool("kestrova-decode", std::max(1, QThread::idealThreadCount() / 2));
    return *pool;
}

void start(QThreadPool &pool, std::function<void()> work, int priority)
{
    pool.start(
        [&pool, work = std::move(work)] {
            nameThisThread(pool);
            work();
        },
        priority);
}

}  // namespace WorkerPools
