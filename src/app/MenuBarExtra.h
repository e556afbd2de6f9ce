#pragma once

#include "app/MenuBarView.h"
#include "app/MenuBarLabel.h"

#include <QObject>
#include <QPoint>
#include <QPointer>

#include <functional>
#include <memory>

class AppState;
class QMenu;
class QPalette;
class QSystemTrayIcon;
class QWidget;

// The client's presence in the desktop's tray: an icon (MenuBarLabel) that opens a
// small popup window under it. The popup's content is built anew each time it
// opens: the installed factory's (the activity panel, `activityPanel`), else a
// stand-in with "Open Kestrova" and "Quit". The icon's context menu offers the same
// two commands for trays that only show menus.
//
// Object names: the popup "menuBarPopup"; the stand-in content "menuBarPlaceholder"
// with "openKestrovaButton" and "quitButton".
class MenuBarExtra : public QObject {
    Q_OBJECT
public:
    // What the popup's content may use.
    struct Context {
        // The login item is registered, read as the content is built.
        bool launchAtLogin = false;
        // Registers or unregisters the login item; answers whether it is registered.
        std::function<bool(bool)> setLaunchAtLogin;
        std::function<void()> openMainWindow;
        std::function<void()> quit;
        // Closes the popup.
        std::function<void()> dismiss;
    };
    using ContentFactory = std::function<QWidget *(AppState &, const Context &, QWidget *parent)>;

    // Installs the popup's content for the whole process (the activity summary
    // does this); an empty factory brings back the stand-in.
    static void setContentFactory(ContentFactory factory);

    struct Actions {
        std::function<void()> openMainWindow;
        std::function<void()> quit;
        std::function<bool()> launchAtLogin;
        std::function<bool(bool)> setLaunchAtLogin;
    };

    // The activity panel (MenuBarView) as the popup's content, following the
    // application's phase, the activity feed and the notification manager.
    static QWidget *activityPanel(AppState &app, const Context &context, QWidget *parent);
    // The panel's look, from the application's theme: its one place of styling.
    static MenuBarView::Look panelLook(const QPalette &palette);

    MenuBarExtra(AppState &app, Actions actions, QObject *parent = nullptr);
    ~MenuBarExtra() override;

    MenuBarLabel &label() { return m_label; }
    QSystemTrayIcon &trayIcon() const { return *m_tray; }
    QWidget *popup() const { return m_popup; }

    void show();
    // Opens the popup at `anchor` (screen coordinates), or closes it when open.
    void togglePopup(QPoint anchor);
    void openPopup(QPoint anchor);
    void closePopup();

private:
    QPoint anchorPoint() const;

    AppState &m_app;
    Actions m_actions;
    MenuBarLabel m_label;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<QMenu> m_menu;
    QPointer<QWidget> m_popup;
};
