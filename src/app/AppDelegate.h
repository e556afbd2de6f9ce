#pragma once

#include "app/MoveToApplications.h"

#include <QObject>

#include <functional>

// The application's answers to the desktop: what happens when launching has
// finished, when the last window closes, and when the user starts the client again
// while it runs.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // `trayAvailable`: the desktop shows the client's tray icon, so the client can
    // keep running without a window.
    explicit AppDelegate(bool trayAvailable, QObject *parent = nullptr);

    // The location check (the move offer for an application image); replaceable
    // so that a client under test is never offered a move.
    void setLaunchCheck(std::function<void()> check) { m_launchCheck = std::move(check); }

    // Runs the move-to-Applications check and nothing else.
    void applicationDidFinishLaunching();
    // Closing the last window keeps the client in the tray; without a tray there
    // would be no way back, so then it quits.
    bool applicationShouldTerminateAfterLastWindowClosed() const { return !m_trayAvailable; }
    // A second start brings back the main window, whether or not one is visible.
    bool applicationShouldHandleReopen(bool hasVisibleWindows) const;

private:
    bool m_trayAvailable;
    std::function<void()> m_launchCheck;
};
