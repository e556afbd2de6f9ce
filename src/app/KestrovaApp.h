#pragma once

#include "session/AppState.h"
#include "app/MainWindow.h"
#include "app/ScenePhaseTracker.h"
#include "platform/LoginItem.h"
#include "platform/UpdateChecker.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class AppDelegate;

class MenuBarExtra;
class SingleInstance;
class Updater;

// The application: owns the one AppState and the one Updater for the life of the
// process, the main window "main" (made anew each time it is opened after being
// closed), the tray presence, the application delegate and the scene phase.
class KestrovaApp : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Empty fields are the process-wide services.
        AppState::Dependencies dependencies;
        // None: the checker of the built-in feed.
        std::unique_ptr<UpdateChecker> updateChecker;
        // The single-instance socket; empty: SingleInstance::defaultName().
        QString instanceName;
        // None: whatever the desktop offers.
        std::optional<bool> trayAvailable;
        // The login item whose status the tray content shows; none: this application's.
        std::function<LoginItem()> loginItem;
        // The launch check of the application delegate; none: the move offer.
        std::function<void()> launchCheck;
        ScenePhaseTracker::Timing sceneTiming;
        std::optional<ScenePhaseTracker::Clocks> clocks;
    };

    explicit KestrovaApp(Options options = {}, QObject *parent = nullptr);
    ~KestrovaApp() override;

    // The console address from "KESTROVA_CONSOLE_BASE": an https origin, or http
    // on this machine (127.0.0.1, localhost, ::1) for a local fake. None with the
    // reason in `problem` when the value is anything else.
    static std::optional<QUrl> consoleBaseOverride(const QString &value, QString *problem);

    // Becomes the running client: claims the single-instance socket, shows the tray
    // icon and the main window, then runs the launch check. False when another
    // client already runs; it was asked to show its main window instead.
    bool start();

    AppState &app() const { return *m_app; }
    Updater &updater() const { return *m_updater; }
    AppDelegate &delegate() const { return *m_delegate; }
    ScenePhaseTracker &scenePhase() const { return *m_scenePhase; }
    MainWindow *mainWindow() const { return m_mainWindow; }
    MenuBarExtra *menuBarExtra() const { return m_menuBarExtra.get(); }
    SingleInstance &singleInstance() const { return *m_instance; }
    bool trayAvailable() const { return m_trayAvailable; }

    // Shows the main window, making a new one when it was closed.
    void openMainWindow();
    // The reaction to the scene phase: background notes the time, active catches up.
    void handleScenePhase(ScenePhaseTracker::Phase phase);

private:
    void onContentShown();
    void onResumedFromSleep(const QDateTime &since);
    bool loginItemEnabled() const;
    bool launchMovedCopy(const QString &program);

    bool m_trayAvailable;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<AppState> m_app;
    std::unique_ptr<Updater> m_updater;
    std::unique_ptr<ScenePhaseTracker> m_scenePhase;
    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<MenuBarExtra> m_menuBarExtra;
    std::function<LoginItem()> m_loginItem;
    QPointer<MainWindow> m_mainWindow;
    // The launch's restore is running; the first window's showing skips its own.
    bool m_restoreStartedAtLaunch = false;
};
