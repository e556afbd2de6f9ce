// The long lists of the client against the demo console's scale switches, each next
// to the same screen with about ten items: the signed-in window's sidebar with 600
// Tovrins and 100 more conversations, the storage window with 5,000 more files of
// the first Tovrin, the chat's file picker over the same 5,000 files, the
// background-work screen with 1,000 more tasks.
//
// For each it prints the time to open (from show to the first painted frame that
// shows the list; the median of three openings), the longest frame of a scripted scroll from top to bottom (wheel
// events on the list), the time of one keystroke (a search keystroke in the sidebar;
// the arrow key in the task list; a search keystroke in the picker; the storage window
// has no search field) and of one selection change (another Tovrin clicked; another
// storage tab; a file ticked in the picker; another task filter).
// A frame's time is the main thread's CPU time from the input to the last paint it
// caused (the fake console runs on a thread of its own), printed next to its wall time.
//
// Each figure is printed with its spread: the openings' lowest and highest, the
// scroll's median frame next to its longest, every keystroke's.
//
// Targets: open ≤ 2 × the ten-item open, where a ten-item open under 30 ms counts
// as 30 ms (a ratio to a few milliseconds measures the machine's noise, not the
// list); no scroll frame and no keystroke over 8 ms of CPU, so that a machine at
// twice its cores' load still paints within 16 ms. Exits 1 when one is missed.
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include "api/APIClient.h"
#include "api/APITransport.h"
#include "api/AccountClient.h"
#include "session/AppState.h"
#include "background/MacBackgroundWorkView.h"
#include "ui/PaintedRowList.h"
#include "chat/ChatStore.h"
#include "files/StackmerePicker.h"
#include "mainwindow/MacRootView.h"
#include "mainwindow/MacSidebar.h"
#include "mainwindow/MacWorkforceRow.h"
#include "mainwindow/SidebarRows.h"
#include "storage/StackmereStore.h"
#include "storage/StackmereUploader.h"
#include "ui/SegmentedControl.h"
#include "storageui/StackmereView.h"
#include "fake/Async.h"
#include "fake/DemoConsole.h"
#include "fake/MemorySecretStore.h"
#include "ui/ViewTask.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <vector>

namespace {

// The demo console makes thousands of records before it answers; a busy machine may
// take a while.
constexpr std::chrono::minutes kPatience{3};

qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// The demo console on a thread of its own, so that serving costs the client nothing.
class ServerThread : public QThread {
public:
    explicit ServerThread(DemoConsole::Options options)
        : m_options(std::move(options))
    {}
    ~ServerThread() override
    {
        quit();
        wait();
    }
    QUrl url()
    {
        m_ready.acquire();
        m_ready.release();
        return m_url;
    }

protected:
    void run() override
    {
        DemoConsole demo(m_options);
        m_url = demo.url();
        m_ready.release();
        exec();
    }

private:
    DemoConsole::Options m_options;
    QSemaphore m_ready;
    QUrl m_url;
};

// Counts paint events of a screen's widgets (of any widget without a screen).
class PaintProbe : public QObject {
public:
    explicit PaintProbe(QWidget *root)
        : m_root(root)
    {
        qApp->installEventFilter(this);
    }
    ~PaintProbe() override { qApp->removeEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && (!m_root || watched == m_root || m_root->isAncestorOf(static_cast<QWidget *>(watched))))
            ++paints;
        return false;
    }

private:
    QWidget *m_root;
};

struct Frame {
    double cpuMs = 0;
    double wallMs = 0;
};

// A frame's figures over several tries: the one counted against the target and
// the lowest and median of the CPU times, printed beside it.
struct Spread {
    Frame counted;
    double lowMs = 0;
    double medianMs = 0;
    int tries = 0;
    int longestAt = 0;  // which try was the longest (1: the first)
};

// Counts the longest of `frames` (a scroll's, a key's).
Spread longestOf(const std::vector<Frame> &frames)
{
    Spread s;
    if (frames.empty())
        return s;
    std::vector<double> cpu;
    for (const Frame &f : frames) {
        cpu.push_back(f.cpuMs);
        if (f.cpuMs > s.counted.cpuMs)
            s.longestAt = int(cpu.size());
        s.counted.cpuMs = std::max(s.counted.cpuMs, f.cpuMs);
        s.counted.wallMs = std::max(s.counted.wallMs, f.wallMs);
    }
    std::sort(cpu.begin(), cpu.end());
    s.lowMs = cpu.front();
    s.medianMs = cpu[cpu.size() / 2];
    s.tries = int(frames.size());
    return s;
}

// Gives the input, then runs the event loop until `ready` holds and a frame was
// painted, and then until it stays quiet (no paint for two wake-ups 15 ms apart).
// The time counted ends with the last pass that painted.
Frame measure(QWidget *root, const std::function<void()> &input, const std::function<bool()> &ready = {})
{
    PaintProbe probe(root);
    QTimer wake;
    wake.setInterval(15);
    wake.start();
    QElapsedTimer wall;
    const qint64 cpu0 = threadCpuNs();
    wall.start();
    input();
    qint64 cpuEnd = threadCpuNs();
    qint64 wallEnd = wall.nsecsElapsed();
    int quiet = 0;
    while (wall.elapsed() < 60'000) {
        const int before = probe.paints;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (probe.paints != before) {
            cpuEnd = threadCpuNs();
            wallEnd = wall.nsecsElapsed();
            quiet = 0;
            continue;
        }
        if (probe.paints > 0 && (!ready || ready()) && ++quiet >= 2)
            break;
    }
    return {double(cpuEnd - cpu0) / 1e6, double(wallEnd) / 1e6};
}

// Scrolls the area from top to bottom by wheel notches; every frame's figures.
Spread scrollThrough(QWidget *root, QAbstractScrollArea *area)
{
    std::vector<Frame> frames;
    QScrollBar *bar = area->verticalScrollBar();
    bar->setValue(0);
    QCoreApplication::processEvents();
    QWidget *viewport = area->viewport();
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    while (bar->value() < bar->maximum() && frames.size() < 400) {
        frames.push_back(measure(root, [&] {
            QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(viewport, &wheel);
        }));
    }
    return longestOf(frames);
}

// The median of three openings of a screen, with their lowest and highest; the last
// one stays open.
struct Opening {
    Frame median;
    double lowMs = 0;
    double highMs = 0;
};

template<typename Open>
Opening medianOpen(Open open)
{
    std::vector<Frame> frames;
    for (int i = 0; i < 3; ++i) {
        frames.push_back(open());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::sort(frames.begin(), frames.end(), [](const Frame &a, const Frame &b) { return a.cpuMs < b.cpuMs; });
    return {frames[1], frames.front().cpuMs, frames.back().cpuMs};
}

struct Account {
    std::unique_ptr<ServerThread> server;
    std::unique_ptr<APIClient> client;
    std::unique_ptr<StackmereUploader> uploader;
    std::unique_ptr<StackmereStore> files;
    MemorySecretStore secrets;
    std::unique_ptr<AppState> app;
    Session session;
    QList<Role> roles;

    explicit Account(DemoConsole::Options options)
    {
        options.live = false;
        server = std::make_unique<ServerThread>(options);
        server->start();
        client = std::make_unique<APIClient>(server->url(),
                                             QSet<QString>{FakeConsole::localHost, FakeConsole::loopbackHost});
        const QString email = QStringLiteral("ana.example@northwind.example");
        runSync(client->account().login(email, false), kPatience);
        client->transport().setToken(
            runSync(client->account().verifyTwoFactor(email, QStringLiteral("123456")), kPatience));
        session = runSync(client->account().fetchSession(), kPatience);
        roles = runSync(client->account().fetchWorkforce(session.customerId), kPatience).roles;
        uploader = std::make_unique<StackmereUploader>(client.get());
        files = std::make_unique<StackmereStore>(uploader.get(), client.get());
        files->bind(session.customerId, session.customerId);
        AppState::Dependencies deps;
        deps.api = client.get();
        deps.secrets = &secrets;
        deps.stackmere = files.get();
        app = std::make_unique<AppState>(std::move(deps));
        app->setRoles(roles);
        app->chatStore().setSelectedRoleId(roles.value(0).roleId);
    }
    ~Account()
    {
        app->chatStore().empty();
        app.reset();
    }
};

struct Row {
    QString screen;
    int items = 0;
    Opening open;
    Spread scroll;
    std::optional<Spread> key;
    Frame select;
};

Row sidebarRun(int tovrins, int conversations)
{
    DemoConsole::Options options;
    options.tovrins = tovrins;
    options.conversations = conversations;
    Account account(options);
    Row row;
    row.screen = QStringLiteral("sidebar");
    std::unique_ptr<MacRootView> root;
    row.open = medianOpen([&] {
        root.reset();
        return measure(
            nullptr,
            [&] {
                root = std::make_unique<MacRootView>(*account.app);
                root->resize(1160, 760);
                root->show();
            },
            [&] { return !root->conversations().isEmpty() && !root->conversationLoad()->isRunning(); });
    });
    MacSidebar *sidebar = root->sidebar();
    row.items = int(account.roles.size() + root->conversations().size());

    // Every Tovrin shown, then a scroll from the top to the end of the history.
    if (auto *more = sidebar->rows()->widget(QStringLiteral("showMore")))
        measure(root.get(), [&] { QTest::mouseClick(qobject_cast<QAbstractButton *>(more), Qt::LeftButton); });
    auto *scroll = sidebar->findChild<QScrollArea *>(QStringLiteral("sidebarList"));
    row.scroll = scrollThrough(root.get(), scroll);
    scroll->verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();

    // Search keystrokes: the longest of typing "an", then Escape bringing all back.
    QLineEdit *search = sidebar->searchField();
    search->setFocus();
    std::vector<Frame> keys;
    for (const auto &press :
         std::initializer_list<std::function<void()>>{[&] { QTest::keyClick(search, Qt::Key_A); },
                                                      [&] { QTest::keyClick(search, Qt::Key_N); },
                                                      [&] { QTest::keyClick(search, Qt::Key_Escape); }})
        keys.push_back(measure(root.get(), press));
    row.key = longestOf(keys);

    // Another Tovrin clicked (its chat opens beside the list).
    QWidget *other = sidebar->rows()->widget(MacSidebar::roleKey(account.roles.value(2).roleId, std::nullopt));
    if (other)
        row.select = measure(root.get(), [&] { QTest::mouseClick(other, Qt::LeftButton); });
    root.reset();
    return row;
}

Row storageRun(int files)
{
    DemoConsole::Options options;
    options.tovrins = 3;
    options.files = files;
    Account account(options);
    // The list in the store already, as after any earlier opening.
    const StackmereScope scope{account.session.customerId, account.session.customerId, account.roles.value(0).roleId};
    runSync(account.files->refresh(scope, QStringLiteral("bench")), kPatience);
    Row row;
    row.screen = QStringLiteral("storage");
    row.items = int(account.files->state(scope).files.size());
    std::unique_ptr<StackmereWindow> window;
    row.open = medianOpen([&] {
        window.reset();
        return measure(nullptr, [&] {
            window = std::make_unique<StackmereWindow>(*account.app);
            window->resize(900, 700);
            window->show();
        });
    });
    // The window refreshes the list as it opens; the scroll starts once that is done.
    waitUntil([&] { return !account.files->state(scope).isLoading; }, kPatience);
    auto *scroll = window->findChild<QScrollArea *>(QStringLiteral("fileListPage"));
    if (scroll)
        row.scroll = scrollThrough(window.get(), scroll);
    // Another tab of the window, as a click picks it.
    auto *tabs = window->findChild<SegmentedControl *>(QStringLiteral("tabPicker"));
    if (tabs && tabs->count() > 1)
        row.select = measure(window.get(), [&] { tabs->activate(1); });
    window.reset();
    return row;
}

// The chat's file picker over the same files (a painted list of sections and files).
Row pickerRun(int files)
{
    DemoConsole::Options options;
    options.tovrins = 3;
    options.files = files;
    Account account(options);
    const QString roleId = account.roles.value(0).roleId;
    const StackmereScope scope{account.session.customerId, account.session.customerId, roleId};
    runSync(account.files->refresh(scope, QStringLiteral("bench")), kPatience);
    Row row;
    row.screen = QStringLiteral("picker");
    std::unique_ptr<StackmerePicker> picker;
    row.open = medianOpen([&] {
        picker.reset();
        return measure(
            nullptr,
            [&] {
                picker = std::make_unique<StackmerePicker>(
                    account.session.customerId, roleId, [](QList<StackmereFile>) {}, *account.files);
                picker->show();
            },
            [&] { return picker->list()->count() > 0 && picker->list()->lastPaintedRows() > 0; });
    });
    waitUntil([&] { return !account.files->state(scope).isLoading; }, kPatience);
    row.items = picker->list()->count();
    row.scroll = scrollThrough(picker.get(), picker->scrollArea());
    picker->scrollArea()->verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    // A search keystroke, then Backspace bringing all back.
    auto *search = picker->findChild<QLineEdit *>(QStringLiteral("pickerSearch"));
    std::vector<Frame> keys;
    for (const Qt::Key press : {Qt::Key_A, Qt::Key_Backspace})
        keys.push_back(measure(picker.get(), [&] { QTest::keyClick(search, press); }));
    row.key = longestOf(keys);
    // A file ticked, as a click on its row does.
    if (picker->list()->count() > 1)
        row.select = measure(picker.get(), [&] {
            QTest::mouseClick(picker->list(), Qt::LeftButton, {}, picker->list()->rowRect(1).center());
        });
    picker.reset();
    return row;
}

Row backgroundRun(int tasks)
{
    DemoConsole::Options options;
    options.tovrins = 3;
    options.tasks = tasks;
    Account account(options);
    Row row;
    row.screen = QStringLiteral("background work");
    std::unique_ptr<MacBackgroundWorkView> view;
    PaintedRowList *list = nullptr;
    row.open = medianOpen([&] {
        view.reset();
        list = nullptr;
        return measure(
            nullptr,
            [&] {
                view = std::make_unique<MacBackgroundWorkView>(*account.app);
                view->resize(MacBackgroundWorkView::sheetSize);
                view->show();
            },
            [&] {
                list = view->findChild<PaintedRowList *>(QStringLiteral("taskList"));
                return list && list->count() > 0;
            });
    });
    row.items = list ? list->count() : 0;
    // The scroll starts once the screen's loads are done, as the storage window's does.
    waitUntil([&] { return !view->store().loading(); }, kPatience);
    QScrollArea *scroll = nullptr;
    for (QWidget *w = list; w && !scroll; w = w->parentWidget())
        scroll = qobject_cast<QScrollArea *>(w);
    if (scroll)
        row.scroll = scrollThrough(view.get(), scroll);
    if (list) {
        list->setFocus();
        std::vector<Frame> keys;
        for (const Qt::Key press : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up})
            keys.push_back(measure(view.get(), [&] { QTest::keyClick(list, press); }));
        row.key = longestOf(keys);
    }
    // Another filter of the list.
    const QList<QAbstractButton *> chips = view->findChild<QWidget *>(QStringLiteral("filterChips"))
                                               ->findChildren<QAbstractButton *>();
    if (chips.size() > 1)
        row.select = measure(view.get(), [&] { chips[1]->click(); });
    view.reset();
    return row;
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    // "--only sidebar|storage|picker|background": one screen alone (for a profiler).
    const QStringList args = QCoreApplication::arguments();
    const qsizetype onlyAt = args.indexOf(QStringLiteral("--only"));
    const QString only = onlyAt >= 0 ? args.value(onlyAt + 1) : QString();
    auto wanted = [&](const char *screen) { return only.isEmpty() || only == QLatin1String(screen); };

    // A first opening of each warms fonts, styles and caches for all.
    if (wanted("sidebar"))
        sidebarRun(10, 0);
    if (wanted("storage"))
        storageRun(0);
    if (wanted("picker"))
        pickerRun(0);
    if (wanted("background"))
        backgroundRun(0);

    struct Pair {
        Row small;
        Row large;
    };
    std::vector<Pair> pairs;
    if (wanted("sidebar"))
        pairs.push_back({sidebarRun(10, 0), sidebarRun(600, 100)});
    if (wanted("storage"))
        pairs.push_back({storageRun(0), storageRun(5'000)});
    if (wanted("picker"))
        pairs.push_back({pickerRun(0), pickerRun(5'000)});
    if (wanted("background"))
        pairs.push_back({backgroundRun(0), backgroundRun(1'000)});

    std::printf("Long lists, %s platform, load average %s\n", qPrintable(QGuiApplication::platformName()),
                qPrintable(loadAverage()));
    std::printf("times in ms: main-thread CPU (wall) [spread of the CPU times]\n");
    std::printf("  open: median of 3 [lowest-highest]; scroll: longest of the frames [median, which of how many];\n"
                "  keystroke: longest of the keys [lowest, which of how many]\n");
    std::printf("%-16s %6s %26s %34s %30s %14s\n", "screen", "items", "open", "longest scroll frame", "keystroke",
                "selection");
    auto cell = [](const Frame &f) {
        return QStringLiteral("%1 (%2)").arg(f.cpuMs, 0, 'f', 1).arg(f.wallMs, 0, 'f', 1);
    };
    auto openCell = [&](const Opening &o) {
        return cell(o.median) + QStringLiteral(" [%1-%2]").arg(o.lowMs, 0, 'f', 1).arg(o.highMs, 0, 'f', 1);
    };
    auto spreadCell = [&](const Spread &s, bool median) {
        return cell(s.counted)
               + QStringLiteral(" [%1, #%2 of %3]")
                     .arg(median ? s.medianMs : s.lowMs, 0, 'f', 1)
                     .arg(s.longestAt)
                     .arg(s.tries);
    };
    // An open of the ten-item screen shorter than this counts as this long.
    constexpr double kBaselineFloorMs = 30;
    constexpr double kFrameBudgetMs = 8;
    bool met = true;
    for (const Pair &pair : pairs) {
        for (const Row *r : {&pair.small, &pair.large}) {
            std::printf("%-16s %6d %26s %34s %30s %14s\n", qPrintable(r->screen), r->items,
                        qPrintable(openCell(r->open)), qPrintable(spreadCell(r->scroll, true)),
                        qPrintable(r->key ? spreadCell(*r->key, false) : QStringLiteral("-")),
                        qPrintable(cell(r->select)));
        }
        const double baseline = std::max(kBaselineFloorMs, pair.small.open.median.cpuMs);
        const double ratio = pair.large.open.median.cpuMs / baseline;
        const bool openMet = ratio <= 2.0;
        const bool scrollMet = pair.large.scroll.counted.cpuMs <= kFrameBudgetMs
                               && pair.small.scroll.counted.cpuMs <= kFrameBudgetMs;
        const bool keyMet = (!pair.large.key || pair.large.key->counted.cpuMs <= kFrameBudgetMs)
                            && (!pair.small.key || pair.small.key->counted.cpuMs <= kFrameBudgetMs);
        std::printf("  %s: open %d / open %d = %.1f / %.1f%s = %.2f (target <= 2)%s; scroll%s; keystroke%s\n",
                    qPrintable(pair.large.screen), pair.large.items, pair.small.items, pair.large.open.median.cpuMs,
                    baseline, pair.small.open.median.cpuMs < kBaselineFloorMs ? " (floor)" : "", ratio,
                    openMet ? "" : " MISSED", scrollMet ? " within 8 ms" : " over 8 ms: MISSED",
                    keyMet ? " within 8 ms" : " over 8 ms: MISSED");
        met = met && openMet && scrollMet && keyMet;
    }
    std::printf("%s\n", met ? "targets met" : "targets missed");
    return met ? 0 : 1;
}
