#pragma once

#include <QMainWindow>

class AppState;
class ContentView;
class QAction;
class Updater;

// The main window "main": ContentView in a window of 1160 × 760 (at least
// 920 × 600), with the commands "Check for Updates…" (enabled while the updater can
// check) and "Always on Top" (Ctrl+Alt+T, the setting "alwaysOnTop"). While the
// setting is on the window stays above other windows. While open it answers
// "kvtOpenMainWindow" by coming to the front.
//
// Object names: "main"; actions "checkForUpdatesAction", "alwaysOnTopAction",
// "quitAction".
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(AppState &app, Updater &updater, QWidget *parent = nullptr);
    ~MainWindow() override;

    ContentView *content() const { return m_content; }
    QAction *checkForUpdatesAction() const { return m_checkForUpdates; }
    QAction *alwaysOnTopAction() const { return m_alwaysOnTop; }

    // Brings the window to the front of all others.
    void activate();

signals:
    // The content came on screen for the first time in this window (the session
    // restore and a background update check follow).
    void contentShown();
    // On screen and not minimised, or not.
    void presenceChanged(bool present);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyWindowLevel(bool onTop);

    ContentView *m_content;
    QAction *m_checkForUpdates;
    QAction *m_alwaysOnTop;
    bool m_shownOnce = false;
    bool m_changingLevel = false;
};
