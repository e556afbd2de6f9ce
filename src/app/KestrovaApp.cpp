#include "app/KestrovaApp.h"

#include "activity/Updater.h"
#include "api/APIClient.h"
#include "api/APITransport.h"
#include "app/AppDelegate.h"
#include "app/LaunchAtLogin.h"
#include "app/MainWindow.h"
#include "app/MenuBarExtra.h"
#include "app/MoveToApplications.h"
#include "app/SingleInstance.h"
#include "base/Notices.h"
#include "base/QueuedPaints.h"
#include "platform/LoginItem.h"
#include "platform/UpdateChecker.h"
#include "ui/AppStyle.h"

#include <QApplication>
#include <QIcon>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTimer>

#include <utility>

namespace {

void runDetached(QCoro::Task<> task)
{
    QCoro::Task<> running = std::move(task);
    Q_UNUSED(running);
}

// Every window of the client, sheets included, shows the desktop entry's icon. Set
// behind the main window's first frame: reading the artwork loads the toolkit's SVG
// plugin, and a window system asks for the icon at several sizes as it is set, which
// the first frame need not wait for. Windows already open take it then.
QCoro::Task<> setApplicationIconAfterFirstFrame()
{
    co_await AfterQueuedPaints();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/ai.kestrova.Kestrova.svg")));
}

}  // namespace

KestrovaApp::KestrovaApp(Options options, QObject *parent)
    : QObject(parent)
    ,
    // The desktop is asked only when no answer is given (value_or would ask it anyway).
    m_trayAvailable(options.trayAvailable ? *options.trayAvailable : QSystemTrayIcon::isSystemTrayAvailable())
    , m_loginItem(options.loginItem ? std::move(options.loginItem) : std::function<LoginItem()>(&LoginItem::mainApp))
{
    m_delegate = std::make_unique<AppDelegate>(m_trayAvailable);
    if (options.launchCheck) {
        m_delegate->setLaunchCheck(std::move(options.launchCheck));
    } else {
        m_delegate->setLaunchCheck([this] {
            MoveToApplications::Hooks hooks;
            hooks.launch = [this](const QString &program) { return launchMovedCopy(program); };
            hooks.terminate = [] { QCoreApplication::quit(); };
            hooks.alertParent = [this]() -> QWidget * { return m_mainWindow; };
            promptMoveToApplications(AppLocation::current(), QString(), std::move(hooks));
        });
    }

    // Once per application: a second client object (tests make several) keeps it.
    if (!dynamic_cast<AppStyle *>(QApplication::style()))
        QApplication::setStyle(new AppStyle);

    m_app = std::make_unique<AppState>(std::move(options.dependencies));
    m_updater = options.updateChecker ? std::make_unique<Updater>(std::move(options.updateChecker))
                                      : std::make_unique<Updater>();
    m_updater->setAlertParent([this]() -> QWidget * {
        if (QWidget *active = QApplication::activeWindow())
            return active;
        return m_mainWindow;
    });

    m_scenePhase = std::make_unique<ScenePhaseTracker>(options.sceneTiming,
                                                       options.clocks.value_or(ScenePhaseTracker::systemClocks()));
    connect(m_scenePhase.get(), &ScenePhaseTracker::phaseChanged, this, &KestrovaApp::handleScenePhase);
    connect(m_scenePhase.get(), &ScenePhaseTracker::resumedFromSleep, this, &KestrovaApp::onResumedFromSleep);
    connect(qApp, &QGuiApplication::applicationStateChanged, m_scenePhase.get(),
            &ScenePhaseTracker::setApplicationState);
    m_scenePhase->setApplicationState(QGuiApplication::applicationState());

    m_instance = std::make_unique<SingleInstance>(options.instanceName.isEmpty() ? SingleInstance::defaultName()
                                                                                 : options.instanceName);
    connect(m_instance.get(), &SingleInstance::activationRequested, this, [this] {
        if (m_delegate->applicationShouldHandleReopen(m_mainWindow && m_mainWindow->isVisible()))
            openMainWindow();
    });
}

KestrovaApp::~KestrovaApp()
{
    if (m_mainWindow)
        delete m_mainWindow.data();
    if (m_menuBarExtra)
        MenuBarExtra::setContentFactory({});
    m_menuBarExtra.reset();
}

std::optional<QUrl> KestrovaApp::consoleBaseOverride(const QString &value, QString *problem)
{
    const auto fail = [problem, &value](const QString &why) -> std::optional<QUrl> {
        if (problem)
            *problem = QStringLiteral("KESTROVA_CONSOLE_BASE “%1”: %2").arg(value, why);
        return std::nullopt;
    };
    const QUrl url(value.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return fail(QStringLiteral("not an address with a host."));
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()
        || !(url.path().isEmpty() || url.path() == QStringLiteral("/")))
        return fail(QStringLiteral("give the origin only, such as https://console.example.com."));
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    const bool local = host == QStringLiteral("127.0.0.1") || host == QStringLiteral("localhost")
                       || host == QStringLiteral("::1");
    // The session token travels with every request: in the clear only on this machine.
    if (scheme != QStringLiteral("https") && !(scheme == QStringLiteral("http") && local))
        return fail(QStringLiteral("use https, or http on this machine (127.0.0.1, localhost)."));
    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(url.host());
    origin.setPort(url.port());
    return origin;
}

bool KestrovaApp::start()
{
    if (m_instance->forwardToRunning())
        return false;
    m_instance->listen();

    QApplication::setQuitOnLastWindowClosed(m_delegate->applicationShouldTerminateAfterLastWindowClosed());

    if (m_trayAvailable) {
        MenuBarExtra::Actions actions;
        actions.openMainWindow = [this] { openMainWindow(); };
        actions.quit = [] { QCoreApplication::quit(); };
        actions.launchAtLogin = [this] { return loginItemEnabled(); };
        actions.setLaunchAtLogin = [this](bool enabled) { return setLaunchAtLogin(enabled, m_loginItem()); };
        MenuBarExtra::setContentFactory(&MenuBarExtra::activityPanel);
        m_menuBarExtra = std::make_unique<MenuBarExtra>(*m_app, std::move(actions));
        m_menuBarExtra->show();
    }

    // A click on one of the client's desktop notifications activates the client; with
    // its window closed to the tray that brings the window back (an open one comes
    // forward by itself).
    connect(&Notices::shared(), &Notices::kvtOpenMainWindow, this, [this] {
        if (!m_mainWindow)
            openMainWindow();
    });

    // The stored session is looked up before the window is built: the secret store
    // and the console answer while the window is made and first painted, instead of
    // after. The window's first showing then does not start a second restore.
    m_restoreStartedAtLaunch = true;
    runDetached(m_app->restoreSession());
    m_app->api().transport().preconnect();

    openMainWindow();
    runDetached(setApplicationIconAfterFirstFrame());
    QTimer::singleShot(0, m_delegate.get(), &AppDelegate::applicationDidFinishLaunching);
    return true;
}

void KestrovaApp::openMainWindow()
{
    if (m_mainWindow) {
        m_mainWindow->activate();
        return;
    }
    auto *window = new MainWindow(*m_app, *m_updater);
    window->setAttribute(Qt::WA_DeleteOnClose);
    connect(window, &MainWindow::contentShown, this, &KestrovaApp::onContentShown);
    connect(window, &MainWindow::presenceChanged, m_scenePhase.get(), &ScenePhaseTracker::setWindowPresent);
    connect(window, &QObject::destroyed, m_scenePhase.get(), [this] { m_scenePhase->setWindowPresent(false); });
    m_mainWindow = window;
    window->show();
    window->activate();
}

void KestrovaApp::onContentShown()
{
    // Each time the window's content appears: restore the session (already under way
    // for the window opened at launch), look for updates.
    if (!std::exchange(m_restoreStartedAtLaunch, false))
        runDetached(m_app->restoreSession());
    m_updater->checkForUpdatesInBackground();
}

void KestrovaApp::handleScenePhase(ScenePhaseTracker::Phase phase)
{
    switch (phase) {
    case ScenePhaseTracker::Phase::background:
        m_app->setBackgroundedAt(m_scenePhase->now());
        break;
    case ScenePhaseTracker::Phase::active:
        runDetached(m_app->handleForeground());
        break;
    case ScenePhaseTracker::Phase::inactive:
        break;
    }
}

void KestrovaApp::onResumedFromSleep(const QDateTime &since)
{
    // Asleep counts as away; an earlier time in the background stays the start.
    if (!m_app->backgroundedAt() || *m_app->backgroundedAt() > since)
        m_app->setBackgroundedAt(since);
    if (m_scenePhase->phase() == ScenePhaseTracker::Phase::active)
        runDetached(m_app->handleForeground());
}

bool KestrovaApp::loginItemEnabled() const
{
    return m_loginItem().status() == LoginItem::Status::enabled;
}

bool KestrovaApp::launchMovedCopy(const QString &program)
{
    // The copy must find no running client, or it would hand over to this one and end.
    m_instance->stop();
    if (QProcess::startDetached(program, {}))
        return true;
    m_instance->listen();
    return false;
}
