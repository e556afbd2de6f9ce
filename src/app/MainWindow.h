#pragma once

#include <QMainWindow>

class AppState;
class ContentView;
class QAction;
class QMenu;
class Updater;

// The main window "main": ContentView in a window of 1160 × 760 (at least
// 920 × 600), with the commands "Check for Updates…" (enabled while the updater can
// check), "Quit Kestrova" (Ctrl+Q) and "Always on Top" (Ctrl+Shift+T, the setting
// "alwaysOnTop"). While the setting is on the window stays above other windows
// (where the window system allows it). While open it answers "kvtOpenMainWindow"
// by coming to the front.
//
// A sheet blocks the window and its menu bar; the commands' shortcuts and the menus'
// keys (Alt+K, Alt+W) keep working from the sheet.
//
// Object names: "main"; menus "appMenu", "windowMenu"; actions
// "checkForUpdatesAction", "alwaysOnTopAction", "quitAction".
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
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyWindowLevel(bool onTop);
    // Gives the dialog that now blocks this window the window's commands.
    void lendCommandsToBlockingDialog();
    QAction *menuKey(QMenu *menu);

    ContentView *m_content;
    QAction *m_checkForUpdates;
    QAction *m_alwaysOnTop;
    QAction *m_quit;
    QList<QAction *> m_lent;
    bool m_shownOnce = false;
    bool m_changingLevel = false;
};
