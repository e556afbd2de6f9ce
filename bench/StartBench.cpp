// Start-up as the user meets it: the client launched to its sign-in view, and
// launched again with a stored session to the signed-in window showing its chat,
// each next to a minimal Qt Widgets window launched the same way; with the resident
// memory of each program at the moment its window is ready.
//
//     start-bench [--runs N]
//
// Runs under the platform it is given: xcb when DISPLAY is set (or QT_QPA_PLATFORM
// says so), offscreen otherwise. Under xcb the bench keeps a connection of its own
// to the X server for the whole run, as a desktop's window manager and panels do: a
// server whose last client leaves resets itself (a bare Xvfb does), and every launch
// would then meet a server that has just thrown away its screen's memory and has
// to fault it in again while it takes the launch's first frame. It sets up
// everything else itself, in a temporary folder: its own home and XDG folders, a
// private session bus with an unlocked secret store, and dev/fake-console on a free
// port. It signs in once through the fake console and stores the session the way
// the client does.
//
// Each launch is timed from just before the program is started to the end of the
// first frame that shows the wanted view (told by the probe plugin, see
// StartProbe.cpp); the memory is the program's VmRSS at that moment, read from
// /proc while the probe holds the program. One untimed round warms the caches, then
// each round launches the three in turn (the order rotating from round to round).
// Figures are medians; ratios are medians of each round's ratio, so that a round
// is compared with the minimal window under the same load.
//
// Targets for the signed-in window: start ≤ 1.5 × the minimal window's, where a
// minimal window's start under 30 ms counts as 30 ms (a ratio to a few milliseconds
// measures the machine's noise, not the client), resident memory ≤ 2 × the minimal
// window's. Exits 1 on a miss, 2 when it cannot measure.

#include "BenchSupport.h"

#include "api/APIClient.h"
#include "api/AccountClient.h"
#include "app/KestrovaApp.h"
#include "session/SessionTokenStore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <sys/prctl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#ifndef START_BENCH_CLIENT
#error "START_BENCH_CLIENT, START_BENCH_CONSOLE, START_BENCH_MINIMAL and START_BENCH_PROBE come from the build"
#endif

namespace {

constexpr double startTarget = 1.5;
constexpr double memoryTarget = 2.0;
// Only for programs that never get there (a hang, a stored session that was not
// restored): generous, so that a slow machine is never the reason.
constexpr int readyLimitMs = 120'000;
constexpr int setupLimitMs = 60'000;
const QString benchEmail = QStringLiteral("start-bench@example.com");

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

qint64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Resident memory of process `pid` in MB; none when it can't be read.
std::optional<double> rssOf(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return std::nullopt;
}

// Page faults of process `pid` so far (all threads); none when they can't be read.
std::optional<double> pageFaultsOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which may itself hold spaces and parentheses.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    bool ok = false;
    const double minor = fields.value(7).toDouble(&ok);  // minflt, the 10th field
    if (!ok)
        return std::nullopt;
    return minor + fields.value(9).toDouble();  // + majflt
}

// The scheduler's account of process `pid`'s threads so far (those still running):
// the CPU time of all of them, and how long the main thread waited for a core while
// it could have run. Read from /proc/<pid>/task/*/schedstat, in nanoseconds.
struct SchedStat {
    double allCpuMs = 0;
    double mainWaitMs = 0;
    int threads = 0;
    QStringList names;  // the threads' names, with each one's CPU time in ms
};

std::optional<SchedStat> schedStatOf(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    SchedStat stat;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task) + QStringLiteral("/schedstat"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
        if (fields.size() < 2)
            continue;
        stat.allCpuMs += fields[0].toDouble() / 1e6;
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        const QString name = comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll().trimmed())
                                                            : QStringLiteral("?");
        stat.names << QStringLiteral("%1 %2").arg(name).arg(fields[0].toDouble() / 1e6, 0, 'f', 0);
        if (task.toLongLong() == pid)
            stat.mainWaitMs = fields[1].toDouble() / 1e6;
        ++stat.threads;
    }
    if (stat.threads == 0)
        return std::nullopt;
    return stat;
}

// Runs the event loop until `done` holds; false when `limitMs` passed first.
bool waitUntil(const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > limitMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The last lines of a program's error output, indented, for a message.
QString tail(const QByteArray &output, int lines = 15)
{
    QList<QByteArray> all = output.trimmed().split('\n');
    if (all.size() == 1 && all.first().isEmpty())
        return QStringLiteral("    (nothing)\n");
    if (all.size() > lines)
        all = all.mid(all.size() - lines);
    QString text;
    for (const QByteArray &line : all)
        text += QStringLiteral("    ") + QString::fromUtf8(line) + QLatin1Char('\n');
    return text;
}

QString endOf(const QProcess &process)
{
    if (process.exitStatus() == QProcess::CrashExit)
        return QStringLiteral("crashed");
    return QStringLiteral("exited with code %1").arg(process.exitCode());
}

// Every program the bench starts ends with it, however the bench ends.
void endsWithBench(QProcess &process, std::function<void()> inChild = {})
{
    process.setChildProcessModifier([inChild = std::move(inChild)] {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (inChild)
            inChild();
    });
}

void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10'000)) {
        process.kill();
        process.waitForFinished(-1);
    }
}

// What one launch waits for and what it must not see.
struct Launch {
    QString label;
    QString program;
    QStringList wanted;
    QStringList unwanted;
};

struct Reading {
    double startMs = 0;
    double rssMB = 0;
    double mainCpuMs = 0;
    double pageFaults = 0;
    SchedStat sched;
};

// The folders, the session bus, the secret store and the fake console that every
// launch shares.
class Desk {
public:
    ~Desk()
    {
        // GLib's shared connection to the session bus (the secret store's) ends its
        // process with SIGTERM when the bus goes away; this one is ending anyway.
        std::signal(SIGTERM, SIG_IGN);
        stop(m_console);
        stop(m_keyring);
        stop(m_bus);
    }

    bool setUp(const QString &platform, QString *failure)
    {
        if (!m_root.isValid())
            return fail(failure, QStringLiteral("no temporary folder"));
        const QString root = m_root.path();
        for (const char *name : {"home", "config", "data", "cache", "run"})
            QDir(root).mkpath(QString::fromLatin1(name));
        QFile::setPermissions(root + QStringLiteral("/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
        m_env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/run"));
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);

        // A private session bus.
        const QString busAddress = QStringLiteral("unix:path=") + root + QStringLiteral("/run/bus");
        m_bus.setProcessEnvironment(m_env);
        endsWithBench(m_bus);
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--address=") + busAddress,
                     QStringLiteral("--print-address=1")});
        if (!m_bus.waitForStarted(setupLimitMs))
            return fail(failure, QStringLiteral("dbus-daemon did not start (is it installed?)"));
        if (!waitUntil([this] { return m_bus.canReadLine() || m_bus.state() == QProcess::NotRunning; }, setupLimitMs)
            || !m_bus.canReadLine())
            return fail(failure,
                        QStringLiteral("dbus-daemon %1:\n%2").arg(endOf(m_bus), tail(m_bus.readAllStandardError())));
        m_bus.readAllStandardOutput();
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        // This process stores the session on the same bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress.toUtf8());

        // An unlocked secret store on it.
        m_keyring.setProcessEnvironment(m_env);
        endsWithBench(m_keyring);
        m_keyring.setStandardOutputFile(QProcess::nullDevice());
        m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
                        {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                         QStringLiteral("--components=secrets")});
        if (!m_keyring.waitForStarted(setupLimitMs))
            return fail(failure, QStringLiteral("gnome-keyring-daemon did not start (is it installed?)"));
        m_keyring.write("start-bench");
        m_keyring.closeWriteChannel();
        QDBusConnection bus = QDBusConnection::sessionBus();
        const bool secretsUp = waitUntil(
            [&] {
                return m_keyring.state() == QProcess::NotRunning
                       || (bus.isConnected()
                           && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value());
            },
            setupLimitMs);
        if (!secretsUp || m_keyring.state() == QProcess::NotRunning)
            return fail(failure, QStringLiteral("the secret store did not come up on the private bus (%1):\n%2")
                                     .arg(m_keyring.state() == QProcess::NotRunning ? endOf(m_keyring)
                                                                                    : QStringLiteral("still waiting"),
                                          tail(m_keyring.readAllStandardError())));

        // The fake console on a free port.
        quint16 port = 0;
        {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost))
                return fail(failure, QStringLiteral("no free port for the fake console"));
            port = probe.serverPort();
        }
        m_console.setProcessEnvironment(m_env);
        endsWithBench(m_console);
        m_console.start(QStringLiteral(START_BENCH_CONSOLE), {QStringLiteral("--port"), QString::number(port)});
        if (!m_console.waitForStarted(setupLimitMs))
            return fail(failure, QStringLiteral("%1 did not start").arg(QStringLiteral(START_BENCH_CONSOLE)));
        QByteArray heard;
        const bool listening = waitUntil(
            [&] {
                heard += m_console.readAllStandardOutput();
                return heard.contains("listening") || m_console.state() == QProcess::NotRunning;
            },
            setupLimitMs);
        if (!listening || !heard.contains("listening"))
            return fail(failure, QStringLiteral("the fake console did not come up:\n%1")
                                     .arg(tail(heard + m_console.readAllStandardError())));
        // It logs every request: read and dropped, so that it never waits on a full pipe.
        QObject::connect(&m_console, &QProcess::readyReadStandardOutput, &m_console,
                         [this] { m_console.readAllStandardOutput(); });
        QObject::connect(&m_console, &QProcess::readyReadStandardError, &m_console, [this] {
            m_consoleErrors = (m_consoleErrors + m_console.readAllStandardError()).right(8192);
        });

        QString problem;
        const std::optional<QUrl> base
            = KestrovaApp::consoleBaseOverride(QStringLiteral("http://127.0.0.1:%1").arg(port), &problem);
        if (!base)
            return fail(failure, problem);
        m_base = *base;
        m_env.insert(QStringLiteral("KESTROVA_CONSOLE_BASE"), m_base.toString());
        m_tokens.emplace(SessionTokenStore::defaultSecrets(), SessionTokenStore::accountFor(m_base));
        return true;
    }

    // Signs in through the fake console as the client's sign-in does (an e-mailed
    // code), keeping the session token for `storeSession`.
    bool signIn(QString *failure)
    {
        APIClient api(m_base, QSet<QString>{});
        try {
            const AccountClient::LoginResult login = QCoro::waitFor(api.account().login(benchEmail, true));
            if (!login.response.success || login.response.requires2fa != true)
                return fail(failure, QStringLiteral("the fake console did not ask for an e-mailed code"));
            m_token = QCoro::waitFor(api.account().verifyTwoFactor(benchEmail, QStringLiteral("424242")));
        } catch (const std::exception &error) {
            return fail(failure, QStringLiteral("signing in failed: %1").arg(QString::fromUtf8(error.what())));
        }
        return true;
    }

    // Puts the session where the client keeps it, or takes it away.
    bool storeSession(bool stored, QString *failure)
    {
        if (!stored) {
            QCoro::waitFor(m_tokens->deleteSessionToken());
            return true;
        }
        if (!QCoro::waitFor(m_tokens->saveSessionToken(m_token)))
            return fail(failure, QStringLiteral("the session could not be stored in the secret store"));
        return true;
    }

    // Launches the program of `launch` and waits for its window; none (and a message
    // in `failure`) when the program ended first, showed another view or never got there.
    std::optional<Reading> run(const Launch &launch, QString *failure)
    {
        int ready[2];
        int ack[2];
        if (pipe2(ready, O_CLOEXEC | O_NONBLOCK) != 0)
            return failed(failure, QStringLiteral("no pipe: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        if (pipe2(ack, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return failed(failure, QStringLiteral("no pipe: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        }
        // The pipe's blocking end is the probe's: only the bench's reading end waits on nothing.
        fcntl(ready[1], F_SETFL, fcntl(ready[1], F_GETFL) & ~O_NONBLOCK);

        QProcessEnvironment env = m_env;
        const QString pluginPath = env.value(QStringLiteral("QT_PLUGIN_PATH"));
        env.insert(QStringLiteral("QT_PLUGIN_PATH"),
                   QStringLiteral(START_BENCH_PROBE)
                       + (pluginPath.isEmpty() ? QString() : QLatin1Char(':') + pluginPath));
        env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("startprobe"));
        env.insert(QStringLiteral("START_PROBE_FD"), QString::number(ready[1]));
        env.insert(QStringLiteral("START_PROBE_ACK"), QString::number(ack[0]));
        env.insert(QStringLiteral("START_PROBE_WANT"), launch.wanted.join(QLatin1Char(',')));
        env.insert(QStringLiteral("START_PROBE_UNWANTED"), launch.unwanted.join(QLatin1Char(',')));
        env.insert(QStringLiteral("START_PROBE_PARENT"), QString::number(getpid()));

        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(m_env.value(QStringLiteral("HOME")));
        process.setStandardOutputFile(QProcess::nullDevice());
        QByteArray errors;
        QObject::connect(&process, &QProcess::readyReadStandardError, &process,
                         [&] { errors = (errors + process.readAllStandardError()).right(16384); });
        const int childReady = ready[1];
        const int childAck = ack[0];
        endsWithBench(process, [childReady, childAck] {
            // These two, and only these, live on into the program.
            fcntl(childReady, F_SETFD, 0);
            fcntl(childAck, F_SETFD, 0);
        });

        const qint64 started = monotonicNs();
        process.start(launch.program, {});
        ::close(ready[1]);
        ::close(ack[0]);

        QByteArray line;
        auto readLine = [&] {
            char buffer[256];
            ssize_t got;
            while ((got = ::read(ready[0], buffer, sizeof buffer)) > 0)
                line.append(buffer, got);
            return line.contains('\n');
        };
        bool gaveUp = false;
        {
            QEventLoop loop;
            QSocketNotifier notifier(ready[0], QSocketNotifier::Read);
            QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
                if (readLine())
                    loop.quit();
            });
            QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
            QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
                if (error == QProcess::FailedToStart)
                    loop.quit();
            });
            QTimer limit;
            limit.setSingleShot(true);
            QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
                gaveUp = true;
                loop.quit();
            });
            limit.start(readyLimitMs);
            if (process.state() != QProcess::NotRunning)
                loop.exec();
        }
        readLine();

        std::optional<Reading> reading;
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.size() == 3 && words[0] == "ready") {
            const std::optional<double> rss = rssOf(process.processId());
            if (rss)
                reading = Reading{double(words[1].toLongLong() - started) / 1e6, *rss,
                                  double(words[2].toLongLong()) / 1e6, pageFaultsOf(process.processId()).value_or(0),
                                  schedStatOf(process.processId()).value_or(SchedStat{})};
            else
                fail(failure, QStringLiteral("%1: its memory could not be read from /proc").arg(launch.label));
        } else if (words.size() == 3 && words[0] == "shown") {
            fail(failure,
                 QStringLiteral("%1: the program showed “%2” instead").arg(launch.label, QString::fromUtf8(words[1])));
        } else if (process.error() == QProcess::FailedToStart) {
            fail(failure, QStringLiteral("%1: %2 could not be started: %3")
                              .arg(launch.label, launch.program, process.errorString()));
        } else if (gaveUp) {
            fail(failure, QStringLiteral("%1: no window after %2 s; last lines of its error output:\n%3")
                              .arg(launch.label)
                              .arg(readyLimitMs / 1000)
                              .arg(tail(errors + process.readAllStandardError())));
        } else {
            process.waitForFinished(-1);
            fail(failure, QStringLiteral("%1: the program %2 before its window was ready; last lines of its "
                                         "error output:\n%3")
                              .arg(launch.label, endOf(process), tail(errors + process.readAllStandardError())));
        }
        if (!words.isEmpty() && (words[0] == "ready" || words[0] == "shown")) {
            // Lets the program go (it is ended right after).
            const char byte = 1;
            [[maybe_unused]] const ssize_t written = ::write(ack[1], &byte, 1);
        }
        ::close(ack[1]);
        ::close(ready[0]);
        stop(process);
        return reading;
    }

    QString consoleErrors() const { return tail(m_consoleErrors); }

private:
    static bool fail(QString *failure, const QString &message)
    {
        if (failure)
            *failure = message;
        return false;
    }
    static std::optional<Reading> failed(QString *failure, const QString &message)
    {
        fail(failure, message);
        return std::nullopt;
    }

    QTemporaryDir m_root;
    QProcessEnvironment m_env;
    QProcess m_bus;
    QProcess m_keyring;
    QProcess m_console;
    QByteArray m_consoleErrors;
    QUrl m_base;
    QString m_token;
    std::optional<SessionTokenStore> m_tokens;
};

struct Series {
    std::vector<double> startMs;
    std::vector<double> rssMB;
    std::vector<double> mainCpuMs;
    std::vector<double> pageFaults;
    std::vector<double> allCpuMs;
    std::vector<double> mainWaitMs;
    std::vector<double> threads;
    QStringList lastNames;
};

QString figures(const std::vector<double> &values, int decimals)
{
    QStringList parts;
    for (double value : values)
        parts << QString::number(value, 'f', decimals);
    return parts.join(QLatin1Char(' '));
}

}  // namespace

int main(int argc, char **argv)
{
    // A program that ended early has closed its end of a pipe: a write to it fails
    // rather than ending the bench.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("start-bench"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Times the client's start to its sign-in view and, with a stored session, to the signed-in window,\n"
        "next to a minimal Qt Widgets window. Runs under xcb when DISPLAY is set, offscreen otherwise."));
    parser.addHelpOption();
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Timed rounds (default 15)."),
                                        QStringLiteral("N"), QStringLiteral("15"));
    parser.addOption(runsOption);
    parser.process(app);
    bool valid = false;
    const int runs = parser.value(runsOption).toInt(&valid);
    if (!valid || runs < 1 || runs > 1000) {
        out() << "start-bench: --runs needs a number from 1 to 1000" << Qt::endl;
        return 2;
    }

    QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (platform.isEmpty())
        platform = qEnvironmentVariableIsEmpty("DISPLAY") ? QStringLiteral("offscreen") : QStringLiteral("xcb");
    out() << "start-bench: platform " << platform;
    if (platform.startsWith(QLatin1String("xcb")))
        out() << " (DISPLAY " << qEnvironmentVariable("DISPLAY") << ", a connection of the bench's own held open)";
    // Held until the bench ends; see the top of this file.
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> display(nullptr, &xcb_disconnect);
    if (platform.startsWith(QLatin1String("xcb"))) {
        display.reset(xcb_connect(nullptr, nullptr));
        if (xcb_connection_has_error(display.get())) {
            out() << Qt::endl
                  << "start-bench: cannot connect to the X server at DISPLAY " << qEnvironmentVariable("DISPLAY")
                  << Qt::endl;
            return 2;
        }
    }
    out() << ", " << runs << (runs == 1 ? " timed round" : " timed rounds") << " after one to warm up; load average "
          << bench::loadAverage() << Qt::endl;

    Desk desk;
    QString failure;
    if (!desk.setUp(platform, &failure) || !desk.signIn(&failure)) {
        out() << "start-bench: " << failure << Qt::endl;
        return 2;
    }

    const Launch minimal{QStringLiteral("minimal window"),
                         QStringLiteral(START_BENCH_MINIMAL),
                         {QStringLiteral("minimalWindow")},
                         {}};
    // The sign-in view; the signed-in window with the chat of its selected Tovrin.
    const Launch landing{QStringLiteral("sign-in view"),
                         QStringLiteral(START_BENCH_CLIENT),
                         {QStringLiteral("loginView")},
                         {QStringLiteral("rootView")}};
    const Launch signedIn{QStringLiteral("signed-in window"),
                          QStringLiteral(START_BENCH_CLIENT),
                          {QStringLiteral("rootView"), QStringLiteral("chatScreen")},
                          {QStringLiteral("loginView")}};
    const Launch *const kinds[] = {&minimal, &landing, &signedIn};
    Series series[3];
    std::vector<double> landingStartRatio, landingRssRatio, signedStartRatio, signedRssRatio;

    for (int round = -1; round < runs; ++round) {
        Reading readings[3];
        for (int step = 0; step < 3; ++step) {
            const int kind = (step + std::max(round, 0)) % 3;
            const Launch &launch = *kinds[kind];
            if ((kind == 1 && !desk.storeSession(false, &failure))
                || (kind == 2 && !desk.storeSession(true, &failure))) {
                out() << "start-bench: " << failure << Qt::endl;
                return 2;
            }
            const std::optional<Reading> reading = desk.run(launch, &failure);
            if (!reading) {
                out() << "start-bench: " << failure << Qt::endl;
                if (kind != 0)
                    out() << "The fake console's error output:\n" << desk.consoleErrors() << Qt::flush;
                return 2;
            }
            readings[kind] = *reading;
        }
        if (round < 0)
            continue;
        for (int kind = 0; kind < 3; ++kind) {
            series[kind].startMs.push_back(readings[kind].startMs);
            series[kind].rssMB.push_back(readings[kind].rssMB);
            series[kind].mainCpuMs.push_back(readings[kind].mainCpuMs);
            series[kind].pageFaults.push_back(readings[kind].pageFaults);
            series[kind].allCpuMs.push_back(readings[kind].sched.allCpuMs);
            series[kind].mainWaitMs.push_back(readings[kind].sched.mainWaitMs);
            series[kind].threads.push_back(readings[kind].sched.threads);
            series[kind].lastNames = readings[kind].sched.names;
        }
        // The start ratios' baseline: the minimal window's start, at least 30 ms.
        const double baseline = std::max(readings[0].startMs, 30.0);
        landingStartRatio.push_back(readings[1].startMs / baseline);
        landingRssRatio.push_back(readings[1].rssMB / readings[0].rssMB);
        signedStartRatio.push_back(readings[2].startMs / baseline);
        signedRssRatio.push_back(readings[2].rssMB / readings[0].rssMB);
    }

    out() << Qt::endl
          << "                    start ms (median)   RSS MB (median)   start × minimal   RSS × minimal" << Qt::endl;
    const std::vector<double> *ratios[3][2] = {{nullptr, nullptr},
                                               {&landingStartRatio, &landingRssRatio},
                                               {&signedStartRatio, &signedRssRatio}};
    for (int kind = 0; kind < 3; ++kind) {
        out() << qSetFieldWidth(20) << Qt::left << kinds[kind]->label << qSetFieldWidth(0) << qSetFieldWidth(20)
              << QString::number(bench::median(series[kind].startMs), 'f', 0) << qSetFieldWidth(18)
              << QString::number(bench::median(series[kind].rssMB), 'f', 1);
        if (ratios[kind][0])
            out() << qSetFieldWidth(18) << QString::number(bench::median(*ratios[kind][0]), 'f', 2) << qSetFieldWidth(0)
                  << QString::number(bench::median(*ratios[kind][1]), 'f', 2);
        out() << qSetFieldWidth(0) << Qt::endl;
    }
    out() << Qt::endl;
    for (int kind = 0; kind < 3; ++kind)
        out() << kinds[kind]->label << ", each round: " << figures(series[kind].startMs, 0) << " ms; "
              << figures(series[kind].rssMB, 1) << " MB" << Qt::endl;
    // How much of the start the main thread spent working rather than waiting.
    out() << Qt::endl;
    for (int kind = 0; kind < 3; ++kind)
        out() << kinds[kind]->label << ", main thread's CPU up to that frame: "
              << QString::number(bench::median(series[kind].mainCpuMs), 'f', 0) << " ms (median; each round "
              << figures(series[kind].mainCpuMs, 0) << ")" << Qt::endl;
    // What the start cost the machine: every thread's CPU, and the main thread's wait
    // for a core (which grows with the load, not with the program's work).
    for (int kind = 0; kind < 3; ++kind)
        out() << kinds[kind]->label << ", all threads' CPU up to that frame: "
              << QString::number(bench::median(series[kind].allCpuMs), 'f', 0)
              << " ms (median); the main thread waited for a core "
              << QString::number(bench::median(series[kind].mainWaitMs), 'f', 0) << " ms; threads "
              << QString::number(bench::median(series[kind].threads), 'f', 0) << Qt::endl;
    // Which threads ran by then (the last round's), each with its CPU time in ms.
    for (int kind = 1; kind < 3; ++kind)
        out() << kinds[kind]->label
              << ", its threads at that frame: " << series[kind].lastNames.join(QStringLiteral(", ")) << Qt::endl;
    // On a virtual machine each page fault can cost tens of microseconds.
    for (int kind = 0; kind < 3; ++kind)
        out() << kinds[kind]->label
              << ", page faults up to that frame: " << QString::number(bench::median(series[kind].pageFaults), 'f', 0)
              << " (median)" << Qt::endl;

    // The start without the main thread's waits for a core: what the same launch takes
    // on an idle machine, with its waits for the secret store and the console kept.
    // Shown beside the start ratio to tell the program's work from the machine's load.
    std::vector<double> workingRatio;
    for (size_t i = 0; i < series[0].startMs.size(); ++i)
        workingRatio.push_back((series[2].startMs[i] - series[2].mainWaitMs[i])
                               / std::max(series[0].startMs[i] - series[0].mainWaitMs[i], 30.0));
    out() << "signed-in window, start less the main thread's waits for a core × the minimal window's: "
          << QString::number(bench::median(workingRatio), 'f', 2) << " (median; not a target)" << Qt::endl;

    // The spread of the rounds' start ratios, lowest to highest.
    out() << Qt::endl;
    for (const auto &[label, values] :
         {std::pair{landing.label, &landingStartRatio}, {signedIn.label, &signedStartRatio}}) {
        std::vector<double> sorted = *values;
        std::sort(sorted.begin(), sorted.end());
        out() << label << ", start × minimal each round (sorted): " << figures(sorted, 2) << Qt::endl;
    }

    const double startRatio = bench::median(signedStartRatio);
    const double memoryRatio = bench::median(signedRssRatio);
    const bool startMet = startRatio <= startTarget;
    const bool memoryMet = memoryRatio <= memoryTarget;
    out() << Qt::endl
          << "signed-in window: start " << QString::number(startRatio, 'f', 2)
          << " × the minimal window's, at least 30 ms (target ≤ " << startTarget
          << "): " << (startMet ? "met" : "MISSED") << Qt::endl
          << "signed-in window: RSS " << QString::number(memoryRatio, 'f', 2) << " × the minimal window's (target ≤ "
          << memoryTarget << "): " << (memoryMet ? "met" : "MISSED") << Qt::endl
          << "load average after: " << bench::loadAverage() << Qt::endl;
    return startMet && memoryMet ? 0 : 1;
}
