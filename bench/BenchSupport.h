#pragma once

// What the benchmark programs share: the main thread's CPU clock, the process's
// resident memory, the machine's load, the fake console on a thread of its own
// (so that serving the client is not counted as the client's work), and a frame
// meter that measures each painted frame by the main thread's own work.

#include "fake/FakeConsole.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace bench {

// CPU time used by the calling thread, in nanoseconds.
inline qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Resident memory of this process in MB (VmRSS).
inline double rssMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// The 1, 5 and 15 minute load averages as the system reports them.
inline QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    const QList<QByteArray> parts = file.readAll().split(' ');
    return parts.size() >= 3 ? parts[0] + ' ' + parts[1] + ' ' + parts[2] : QByteArray("?");
}

// The value at fraction `q` of sorted `values` (nearest rank); 0 when empty.
inline double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::ceil(q * double(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

inline double median(std::vector<double> values)
{
    return quantile(std::move(values), 0.5);
}

// The fake console, made and run on a thread of its own. Routes are scripted and
// streams written on that thread through `run`.
class FakeOnThread {
public:
    FakeOnThread()
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        run([this] { m_fake = std::make_unique<FakeConsole>(); });
        m_url = m_fake->url();
    }
    ~FakeOnThread()
    {
        run([this] { m_fake.reset(); });
        QMetaObject::invokeMethod(
            &m_context, [this] { m_context.moveToThread(QCoreApplication::instance()->thread()); },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    // Runs `work` on the fake's thread and waits for it to end.
    void run(const std::function<void()> &work)
    {
        QMetaObject::invokeMethod(&m_context, work, Qt::BlockingQueuedConnection);
    }
    // Only to be used inside `run` (or handlers running on the fake's thread).
    FakeConsole &console() { return *m_fake; }
    QObject *context() { return &m_context; }
    QUrl url() const { return m_url; }

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<FakeConsole> m_fake;
    QUrl m_url;
};

// One painted frame: the main thread's CPU time since the previous frame ended (all
// the client's work that led to it: reading the stream, updating the model, laying
// out and painting), the wall time the event loop was busy with that work, the
// wall time of the repaint alone, and the time since the previous frame.
// The first frame's figures count from the start of metering.
struct Frame {
    double cpuMs;
    double busyMs;
    double paintMs;
    double intervalMs;
    double endMs;  // since metering started
};

// The application, metering the event loop: every outermost event delivery is
// timed, and one during which a widget was painted ends a frame.
class MeteredApplication : public QApplication {
public:
    using QApplication::QApplication;

    // Starts a new series of frames (and forgets the earlier one).
    void startMetering()
    {
        m_frames.clear();
        m_wall.start();
        m_lastEndCpu = threadCpuNs();
        m_lastEndWall = 0;
        m_busy = 0;
        m_painted = false;
        m_metering = true;
    }
    void stopMetering() { m_metering = false; }
    const std::vector<Frame> &frames() const { return m_frames; }
    int frameCount() const { return int(m_frames.size()); }

    bool notify(QObject *receiver, QEvent *event) override
    {
        // Only the main thread's work is metered (the fake's thread and the network's
        // deliver their events through here too).
        if (!m_metering || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        if (event->type() == QEvent::Paint)
            m_painted = true;
        if (m_depth > 0) {
            ++m_depth;
            const bool result = QApplication::notify(receiver, event);
            --m_depth;
            return result;
        }
        const qint64 start = m_wall.nsecsElapsed();
        m_painted = false;
        ++m_depth;
        const bool result = QApplication::notify(receiver, event);
        --m_depth;
        const qint64 end = m_wall.nsecsElapsed();
        m_busy += end - start;
        if (m_painted && m_metering) {
            const qint64 cpu = threadCpuNs();
            m_frames.push_back({double(cpu - m_lastEndCpu) / 1e6, double(m_busy) / 1e6, double(end - start) / 1e6,
                                double(end - m_lastEndWall) / 1e6, double(end) / 1e6});
            m_lastEndCpu = cpu;
            m_lastEndWall = end;
            m_busy = 0;
        }
        m_painted = false;
        return result;
    }

private:
    bool m_metering = false;
    bool m_painted = false;
    int m_depth = 0;
    QElapsedTimer m_wall;
    qint64 m_lastEndCpu = 0;
    qint64 m_lastEndWall = 0;
    qint64 m_busy = 0;
    std::vector<Frame> m_frames;
};

}  // namespace bench
