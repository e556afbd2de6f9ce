/*
 * Tests the application shell from launch to quitting, and the tracker that turns window, focus
 * and clock changes into a scene phase. The shell is built from options that hand it a fake
 * server, a secret store in memory, clocks moved by hand and a socket name of its own. A typical
 * test starts it, waits for the sign-in phase, then counts requests to show what was fetched and
 * how often. `Phase` on its own means the scene phase here; the sign-in phase is written out as
 * AppState::Phase.
 */
#include "support/AppFixture.h"
#include "support/ViewTestSupport.h"

#include "activity/Updater.h"
#include "app/AppDelegate.h"
#include "app/ContentView.h"
#include "signin/EmailLoginView.h"
#include "app/KestrovaApp.h"
#include "signin/LoginView.h"
#include "app/MainWindow.h"
#include "app/ScenePhaseTracker.h"
#include "app/SingleInstance.h"
#include "base/NetworkWait.h"

#include <algorithm>
#include <QIcon>
#include <QLocalSocket>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

using namespace app_test;
using namespace view_test;
using Phase = ScenePhaseTracker::Phase;

namespace {

// Time moves only through pass(), so tests can compare exact times.
struct TestClocks {
    QDateTime wall = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
    qint64 monotonic = 0;

    // The functions read this object through its address, so it has to outlive whatever holds
    // them; declare it before the tracker.
    ScenePhaseTracker::Clocks clocks()
    {
        return {[this] { return wall; }, [this] { return monotonic; }};
    }
    // Sleep is a step of the wall clock that the monotonic clock does not share: pass(60'000,
    // true) puts the two a minute apart, while pass(4'000) moves them together.
    void pass(qint64 ms, bool asleep = false)
    {
        wall = wall.addMSecs(ms);
        if (!asleep)
            monotonic += ms;
    }
};

// A fresh name for each shell, so that none finds the socket of another test or of a client
// running on the machine.
QString uniqueInstanceName()
{
    // Static, so the folder outlives each shell and goes when the process ends.
    static QTemporaryDir dir;
    // Unix socket paths may only be about a hundred bytes long, so eight characters of the UUID
    // have to do.
    return QDir(dir.path()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).left(8) + ".sock");
}

}  // namespace

TEST(ScenePhaseTrackerTest, MapsWindowAndFocusOntoThePhase)
{
    TestClocks time;
    ScenePhaseTracker tracker(ScenePhaseTracker::Timing{}, time.clocks());
    QSignalSpy changes(&tracker, &ScenePhaseTracker::phaseChanged);

    // Without a window there is no phase yet, even though the application is active.
    tracker.setApplicationState(Qt::ApplicationActive);
    EXPECT_EQ(tracker.phase(), std::nullopt);
    // The first phase with a window up is the starting value: not announced.
    tracker.setWindowPresent(true);
    EXPECT_EQ(tracker.phase(), Phase::active);
    EXPECT_EQ(changes.size(), 0);

    struct Step {
        const char *name;
        std::optional<bool> window;
        std::optional<Qt::ApplicationState> state;
        Phase phase;
        // The running total of signals, so a number equal to the row before means that the step
        // announced nothing.
        int announced;
    };
    // Without a window the phase stays background whatever has the focus. The tracker still
    // remembers the application state: when the window comes back it is active at once, because
    // the popup had made the application active.
    const Step steps[] = {
        {"another application in front", std::nullopt, Qt::ApplicationInactive, Phase::inactive, 1},
        {"the same again", std::nullopt, Qt::ApplicationInactive, Phase::inactive, 1},
        {"window closed to the tray", false, std::nullopt, Phase::background, 2},
        {"focus on the tray popup, no window", std::nullopt, Qt::ApplicationActive, Phase::background, 2},
        {"window back", true, std::nullopt, Phase::active, 3},
        {"hidden", std::nullopt, Qt::ApplicationHidden, Phase::background, 4},
        {"suspended", std::nullopt, Qt::ApplicationSuspended, Phase::background, 4},
        {"active again", std::nullopt, Qt::ApplicationActive, Phase::active, 5},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        // A step sets only what it names and leaves the other input as it was.
        if (step.window)
            tracker.setWindowPresent(*step.window);
        if (step.state)
            tracker.setApplicationState(*step.state);
        EXPECT_EQ(tracker.phase(), step.phase);
        EXPECT_EQ(changes.size(), step.announced);
    }
}

TEST(ScenePhaseTrackerTest, AJumpOfTheWallClockIsASleep)
{
    TestClocks time;
    // Five seconds is the gap that the two clocks must drift apart before it counts as a sleep.
    ScenePhaseTracker tracker(ScenePhaseTracker::Timing{std::chrono::hours(1), std::chrono::seconds(5)}, time.clocks());
    QSignalSpy woke(&tracker, &ScenePhaseTracker::resumedFromSleep);

    // Both clocks move by four seconds, so there is no gap between them.
    time.pass(4'000);
    tracker.checkForSleep();
    time.pass(4'000, true);  // a short nap stays below the gap
    tracker.checkForSleep();
    EXPECT_EQ(woke.size(), 0);

    // The last check was at 8 s. One second awake and a minute asleep follow, so the sleep began
    // at 9 s, and that time must be reported rather than the time of the check.
    time.pass(1'000);
    const QDateTime asleep = time.wall;
    time.pass(60'000, true);
    tracker.checkForSleep();
    ASSERT_EQ(woke.size(), 1);
    EXPECT_EQ(woke[0][0].toDateTime(), asleep);
}

// Builds shells on the fixture's fakes. They are handed over as plain pointers, so a shell must
// not outlive the fixture; as a local of the test body it is gone in time.
class KestrovaAppTest : public AppFixture {
protected:
    // With no store given, the fixture's own secret store is used.
    std::unique_ptr<KestrovaApp> makeApp(
        std::function<void()> launchCheck = [] {}, SecretStore *secretStore = nullptr)
    {
        KestrovaApp::Options options;
        options.dependencies.api = &client;
        options.dependencies.secrets = secretStore ? secretStore : &secrets;
        options.dependencies.stackmere = &store;
        options.dependencies.notificationCenter = &center;
        // The app state reads the fixture's clock, while the scene phase reads `time` below;
        // moving one leaves the other alone.
        options.dependencies.now = [this] { return clock; };
        options.updateChecker = std::make_unique<UpdateChecker>(QUrl(), QStringLiteral("1.0.0"));
        options.instanceName = uniqueInstanceName();
        options.trayAvailable = true;
        options.launchCheck = std::move(launchCheck);
        options.clocks = time.clocks();
        return std::make_unique<KestrovaApp>(std::move(options));
    }

    // Starting a shell changes this setting for the whole process, so it goes back to Qt's default
    // for the tests that follow.
    ~KestrovaAppTest() override { QApplication::setQuitOnLastWindowClosed(true); }

    TestClocks time;
};

TEST_F(KestrovaAppTest, StartingShowsTheWindowRestoresAndRunsTheLaunchCheckOnce)
{
    int launchChecks = 0;
    auto shell = makeApp([&launchChecks] { ++launchChecks; });
    ASSERT_TRUE(shell->start());
    ASSERT_TRUE(shell->mainWindow());
    EXPECT_TRUE(shell->mainWindow()->isVisible());
    // With a tray the client lives on after its window closes, so Qt must not quit by itself.
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    ASSERT_TRUE(waitUntil([&] { return shell->app().phase() == AppState::Phase::signedOut; }));
    EXPECT_EQ(shell->mainWindow()->content()->currentScreen()->objectName(), QStringLiteral("loginView"));
    // Gives a second launch check the chance to run before the count is taken.
    settle();
    EXPECT_EQ(launchChecks, 1);
}

TEST_F(KestrovaAppTest, TheLaunchRestoresTheStoredSessionOnceWhileTheWindowComes)
{
    // Stored before the start, because the lookup begins during the launch.
    storeToken();
    auto shell = makeApp();
    ASSERT_TRUE(shell->start());
    // The lookup began before the window was built; the window's first showing does
    // not start another one.
    ASSERT_TRUE(shell->mainWindow());
    ASSERT_TRUE(waitUntil([&] { return shell->app().phase() == AppState::Phase::signedIn; }));
    // Waits for the load that follows sign-in, so that a repeated session request would have shown
    // up by the time of the count.
    ASSERT_TRUE(waitUntil([&] { return requestCount("GET", "/api/workforce") == 1; }));
    settle();
    EXPECT_EQ(requestCount("GET", "/api/session"), 1);
    // Other operations on the store are left out; only a second read would mean a second restore.
    const auto reads = std::count_if(secrets.calls().cbegin(), secrets.calls().cend(), [](const auto &call) {
        return call.operation == MemorySecretStore::Operation::read;
    });
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(shell->mainWindow()->content()->currentScreen()->objectName(), QStringLiteral("rootView"));
}

namespace {

// The desktop's secret store answers over the bus, a while after it is asked: this one
// holds its reads until released.
class HeldSecretStore final : public SecretStore {
public:
    explicit HeldSecretStore(MemorySecretStore &inner)
        : m_inner(inner)
    {}

    // Asks again every 5 ms whether it may go on, so clearing `held` is enough to release a
    // waiting read.
    QCoro::Task<std::optional<QByteArray>> readSecret(QString service, QString account) override
    {
        // Counted before the wait, so a test can tell that a read was asked for while it is still
        // unanswered.
        ++readsAsked;
        while (held)
            co_await sleepFor(std::chrono::milliseconds(5), CancelToken());
        co_return co_await m_inner.readSecret(service, account);
    }
    // Writes and deletes are not held.
    QCoro::Task<> writeSecret(QString service, QString account, QByteArray secret) override
    {
        co_await m_inner.writeSecret(service, account, secret);
    }
    QCoro::Task<> deleteSecret(QString service, QString account) override
    {
        co_await m_inner.deleteSecret(service, account);
    }

    bool held = true;
    int readsAsked = 0;

private:
    MemorySecretStore &m_inner;
};

}  // namespace

TEST_F(KestrovaAppTest, TheConsoleConnectionOpensWhileTheStoredSessionIsRead)
{
    storeToken();
    // Declared before the shell and so destroyed after it, since the shell keeps a pointer to the
    // store.
    HeldSecretStore heldSecrets(secrets);
    auto shell = makeApp([] {}, &heldSecrets);
    ASSERT_TRUE(shell->start());
    // The handshakes run while the secret store is still answering; nothing is asked
    // of the console before the token is known.
    ASSERT_TRUE(waitUntil([&] { return fake.connectionsAccepted() >= 1; }));
    EXPECT_EQ(heldSecrets.readsAsked, 1);
    // A connection is open, yet no request has come over it.
    EXPECT_TRUE(fake.requests().isEmpty());
    EXPECT_EQ(shell->app().phase(), AppState::Phase::launching);

    heldSecrets.held = false;
    ASSERT_TRUE(waitUntil([&] { return shell->app().phase() == AppState::Phase::signedIn; }));
    EXPECT_EQ(requestCount("GET", "/api/session"), 1);
}

TEST_F(KestrovaAppTest, AClosedWindowComesBackAsANewOneAndRestoresAgain)
{
    storeToken();
    auto shell = makeApp();
    ASSERT_TRUE(shell->start());
    ASSERT_TRUE(waitUntil([&] { return shell->app().phase() == AppState::Phase::signedIn; }));
    ASSERT_TRUE(waitUntil([&] { return requestCount("GET", "/api/workforce") == 1; }));
    // A baseline, as the reopened window is expected to fetch the session once more.
    const int sessionFetches = requestCount("GET", "/api/session");

    QPointer<MainWindow> first = shell->mainWindow();
    first->close();
    // The closed window is deleted on a later turn of the event loop, and only then does the
    // pointer turn null.
    settle();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(shell->mainWindow(), nullptr);
    // Still running in the tray: the session stays.
    EXPECT_EQ(shell->app().phase(), AppState::Phase::signedIn);

    shell->openMainWindow();
    ASSERT_TRUE(shell->mainWindow());
    EXPECT_NE(shell->mainWindow(), first.data());
    // The session kept in memory is not taken on trust: a new window asks the console again.
    ASSERT_TRUE(waitUntil([&] { return requestCount("GET", "/api/session") > sessionFetches; }));
    EXPECT_EQ(shell->mainWindow()->content()->currentScreen()->objectName(), QStringLiteral("rootView"));
}

TEST_F(KestrovaAppTest, TheScenePhaseNotesTheTimeAwayAndCatchesUpOnReturn)
{
    storeToken();
    auto shell = makeApp();
    ASSERT_TRUE(shell->start());
    ASSERT_TRUE(waitUntil([&] { return shell->app().phase() == AppState::Phase::signedIn; }));
    settle();

    // Losing the focus alone is not time away; only the background phase notes a time.
    shell->handleScenePhase(Phase::inactive);
    EXPECT_EQ(shell->app().backgroundedAt(), std::nullopt);

    shell->handleScenePhase(Phase::background);
    // An exact match is possible because the test clock stands still.
    EXPECT_EQ(shell->app().backgroundedAt(), time.wall);

    const int sessionFetches = requestCount("GET", "/api/session");
    shell->handleScenePhase(Phase::active);
    ASSERT_TRUE(waitUntil([&] { return requestCount("GET", "/api/session") > sessionFetches; }));
    ASSERT_TRUE(waitUntil([&] { return !shell->app().backgroundedAt().has_value(); }));

    // A sleep counts as time away: noted on waking, caught up on when active.
    shell->scenePhase().setWindowPresent(true);
    shell->scenePhase().setApplicationState(Qt::ApplicationInactive);
    const QDateTime asleep = time.wall;
    // Two minutes pass on the wall clock alone, which the next check takes for a sleep.
    time.pass(120'000, true);
    const int before = requestCount("GET", "/api/session");
    shell->scenePhase().checkForSleep();
    EXPECT_EQ(shell->app().backgroundedAt(), asleep);
    // Leaves time for a fetch that comes too early, since none may happen while the application is
    // still inactive.
    settle();
    EXPECT_EQ(requestCount("GET", "/api/session"), before);
    // Becoming active is what fetches the session and clears the noted time.
    shell->scenePhase().setApplicationState(Qt::ApplicationActive);
    ASSERT_TRUE(waitUntil([&] { return requestCount("GET", "/api/session") > before; }));
    EXPECT_EQ(shell->app().backgroundedAt(), std::nullopt);
}

TEST_F(KestrovaAppTest, ASecondStartShowsTheRunningClientsWindow)
{
    auto shell = makeApp();
    ASSERT_TRUE(shell->start());
    shell->mainWindow()->close();
    settle();
    ASSERT_EQ(shell->mainWindow(), nullptr);

    // Takes the name of the running shell, as a second process of the same user would.
    SingleInstance second(shell->singleInstance().name());
    EXPECT_TRUE(second.forwardToRunning());
    ASSERT_TRUE(waitUntil([&] { return shell->mainWindow() != nullptr; }));
    EXPECT_TRUE(shell->mainWindow()->isVisible());

    // Nothing else said on the socket does anything.
    shell->mainWindow()->close();
    settle();
    QLocalSocket stranger;
    stranger.connectToServer(shell->singleInstance().name());
    ASSERT_TRUE(stranger.waitForConnected(1000));
    stranger.write("open sesame\n");
    stranger.waitForBytesWritten(1000);
    // A longer wait, because nothing can be observed when a message is ignored.
    settle(std::chrono::milliseconds(100));
    EXPECT_EQ(shell->mainWindow(), nullptr);
}

TEST_F(KestrovaAppTest, WithoutATrayClosingTheLastWindowQuits)
{
    // Filled in by hand because makeApp() always reports a tray.
    KestrovaApp::Options options;
    options.dependencies.api = &client;
    options.dependencies.secrets = &secrets;
    options.dependencies.stackmere = &store;
    options.dependencies.notificationCenter = &center;
    options.updateChecker = std::make_unique<UpdateChecker>(QUrl(), QStringLiteral("1.0.0"));
    options.instanceName = uniqueInstanceName();
    options.trayAvailable = false;
    options.launchCheck = [] {};
    KestrovaApp shell(std::move(options));
    // Asked before the start, so the answer follows from the options alone.
    EXPECT_TRUE(shell.delegate().applicationShouldTerminateAfterLastWindowClosed());
    EXPECT_TRUE(shell.delegate().applicationShouldHandleReopen(false));
    ASSERT_TRUE(shell.start());
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
    // With no tray there is nowhere for the menu to sit, so none is made.
    EXPECT_EQ(shell.menuBarExtra(), nullptr);
}

TEST_F(KestrovaAppTest, EveryWindowShowsTheApplicationIcon)
{
    auto shell = makeApp();
    ASSERT_TRUE(shell->start());
    ASSERT_TRUE(waitUntil([&] { return shell->app().phase() == AppState::Phase::signedOut; }));

    // The icon the desktop entry names, drawn the same at every size a window asks for.
    const QIcon brand(QStringLiteral(":/ai.kestrova.Kestrova.svg"));
    // If the resource were missing, both sides of the comparison could be empty images and match.
    ASSERT_FALSE(brand.pixmap(48).isNull());
    // Compares drawn pixels, since QIcon offers no comparison of its own.
    const auto showsTheIcon = [&brand](QWidget *window) {
        for (int size : {16, 48}) {
            if (window->windowIcon().pixmap(size).toImage() != brand.pixmap(size).toImage())
                return false;
        }
        return true;
    };
    EXPECT_TRUE(showsTheIcon(shell->mainWindow()));

    auto *login = qobject_cast<LoginView *>(shell->mainWindow()->content()->currentScreen());
    ASSERT_TRUE(login);
    // The sheet is a window of its own, so it has to show the icon too.
    QTest::mouseClick(login->findChild<QPushButton *>(QStringLiteral("useEmailButton")), Qt::LeftButton);
    ASSERT_TRUE(login->emailSheet());
    EXPECT_TRUE(showsTheIcon(login->emailSheet()));
}

TEST(KestrovaAppConsoleTest, OnlyAnHttpsOriginOrThisMachineIsAccepted)
{
    struct Case {
        QString value;
        std::optional<QString> origin;
    };
    const Case cases[] = {
        {QStringLiteral("http://127.0.0.1:8765"), QStringLiteral("http://127.0.0.1:8765")},
        {QStringLiteral("http://localhost:8765/"), QStringLiteral("http://localhost:8765")},
        {QStringLiteral("https://console.example.com"), QStringLiteral("https://console.example.com")},
        {QStringLiteral("http://console.example.com"), std::nullopt},
        {QStringLiteral("https://console.example.com/api"), std::nullopt},
        {QStringLiteral("https://user:pw@console.example.com"), std::nullopt},
        {QStringLiteral("https://console.example.com/?a=1"), std::nullopt},
        {QStringLiteral("ftp://127.0.0.1"), std::nullopt},
        {QStringLiteral("127.0.0.1:8765"), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        QString problem;
        const std::optional<QUrl> url = KestrovaApp::consoleBaseOverride(c.value, &problem);
        EXPECT_EQ(url.has_value(), c.origin.has_value());
        if (url && c.origin) {
            EXPECT_EQ(url->toString(), *c.origin);
        }
        // The message is filled in exactly when the value is refused.
        EXPECT_EQ(problem.isEmpty(), c.origin.has_value());
    }
}
