// The start-up bench's probe: a Qt generic plugin that the bench loads into the
// programs it launches (through QT_PLUGIN_PATH and QT_QPA_GENERIC_PLUGINS), so that
// neither the client nor the minimal window carries any code of its own for it.
//
// The window system can say when a window is mapped, but not which view it shows,
// and the client paints a busy screen before its sign-in view or signed-in window.
// So the probe watches the program's paint events and its windows' frames (the
// update or expose event whose handling paints a window's widgets and flushes them
// to the screen): at the end of the frame in which every wanted widget (named by
// object name in START_PROBE_WANT) has been painted and is still on screen, it writes
// "ready <CLOCK_MONOTONIC ns> <main thread's CPU ns>" to the pipe START_PROBE_FD,
// and holds the program until the bench has read its memory (one byte on
// START_PROBE_ACK). A widget named in START_PROBE_UNWANTED that gets painted
// (the sign-in view where the signed-in window was expected) is written as
// "shown <name> <ns>".

#include <QApplication>
#include <QGenericPlugin>
#include <QPointer>
#include <QWidget>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

qint64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int fdFromEnvironment(const char *name)
{
    bool valid = false;
    const int fd = qEnvironmentVariableIntValue(name, &valid);
    return valid && fd > 2 && fcntl(fd, F_GETFD) != -1 ? fd : -1;
}

class StartProbe : public QObject {
public:
    StartProbe(int readyFd, int ackFd, const QStringList &wanted, QStringList unwanted)
        : m_readyFd(readyFd)
        , m_ackFd(ackFd)
        , m_unwanted(std::move(unwanted))
    {
        // Programs this one starts must not write into the bench's pipes.
        fcntl(m_readyFd, F_SETFD, FD_CLOEXEC);
        fcntl(m_ackFd, F_SETFD, FD_CLOEXEC);
        for (const QString &name : wanted)
            m_wanted.push_back({name, {}});
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~StartProbe() override
    {
        ::close(m_readyFd);
        ::close(m_ackFd);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_done)
            return false;
        // A window's frame: its widgets are painted and the result flushed to the screen
        // while this event is handled. Sent on from here (through the window's own
        // filters, as it would have gone), so that the frame's end is known: what the
        // program does after it (a reply that came in meanwhile) is not part of it.
        if (!m_inFrame && isFrameEvent(watched, event)) {
            m_inFrame = true;
            QCoreApplication::sendEvent(watched, event);
            m_inFrame = false;
            if (std::exchange(m_paintedInFrame, false))
                check();
            return true;
        }
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        // The painted widget and its ancestors up to its window: a wanted widget counts
        // as painted when any part of it is.
        for (auto *widget = static_cast<QWidget *>(watched); widget;
             widget = widget->isWindow() ? nullptr : widget->parentWidget()) {
            const QString name = widget->objectName();
            if (name.isEmpty())
                continue;
            for (Wanted &wanted : m_wanted)
                if (!wanted.painted && name == wanted.name)
                    wanted.painted = widget;
            if (m_unwanted.contains(name))
                m_shownUnwanted = name;
        }
        if (m_inFrame) {
            m_paintedInFrame = true;
            return false;
        }
        // Painted outside a window's frame event (a direct repaint): checked once the
        // events queued so far have been handled.
        if (!m_checkQueued) {
            m_checkQueued = true;
            // After the rest of this frame: its painting and the flush to the screen.
            QMetaObject::invokeMethod(
                this, [this] { check(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    static bool isFrameEvent(QObject *watched, QEvent *event)
    {
        if (event->type() == QEvent::Expose)
            return watched->isWindowType();
        if (event->type() != QEvent::UpdateRequest)
            return false;
        return watched->isWindowType() || (watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow());
    }

    struct Wanted {
        QString name;
        QPointer<QWidget> painted;
    };

    void check()
    {
        m_checkQueued = false;
        if (m_done)
            return;
        if (!m_shownUnwanted.isEmpty()) {
            report("shown " + m_shownUnwanted.toUtf8());
            return;
        }
        for (const Wanted &wanted : m_wanted)
            if (!wanted.painted || !wanted.painted->isVisible())
                return;
        report("ready");
    }

    void report(const QByteArray &what)
    {
        m_done = true;
        QCoreApplication::instance()->removeEventFilter(this);
        QByteArray line = what + ' ' + QByteArray::number(monotonicNs());
        if (what == "ready") {
            // The main thread's CPU time so far: the user and the kernel work done for it.
            timespec cpu{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
            line += ' ' + QByteArray::number(qint64(cpu.tv_sec) * 1'000'000'000 + cpu.tv_nsec);
        }
        line += '\n';
        ssize_t written;
        do {
            written = ::write(m_readyFd, line.constData(), size_t(line.size()));
        } while (written < 0 && errno == EINTR);
        // Held here while the bench reads this process's memory; the bench's end of
        // the pipe closing (the bench gone) lets it go as well.
        char byte;
        ssize_t got;
        do {
            got = ::read(m_ackFd, &byte, 1);
        } while (got < 0 && errno == EINTR);
    }

    int m_readyFd;
    int m_ackFd;
    std::vector<Wanted> m_wanted;
    QStringList m_unwanted;
    QString m_shownUnwanted;
    bool m_checkQueued = false;
    bool m_inFrame = false;
    bool m_paintedInFrame = false;
    bool m_done = false;
};

}  // namespace

class StartProbePlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "StartProbe.json")

public:
    QObject *create(const QString &, const QString &) override
    {
        // Only the program the bench started itself: one it starts in turn could
        // hold other files under the same numbers.
        bool valid = false;
        if (qEnvironmentVariableIntValue("START_PROBE_PARENT", &valid) != int(getppid()) || !valid)
            return nullptr;
        const int readyFd = fdFromEnvironment("START_PROBE_FD");
        const int ackFd = fdFromEnvironment("START_PROBE_ACK");
        const QStringList wanted = qEnvironmentVariable("START_PROBE_WANT").split(u',', Qt::SkipEmptyParts);
        if (readyFd < 0 || ackFd < 0 || wanted.isEmpty())
            return nullptr;
        return new StartProbe(readyFd, ackFd, wanted,
                              qEnvironmentVariable("START_PROBE_UNWANTED").split(u',', Qt::SkipEmptyParts));
    }
};

#include "StartProbe.moc"
