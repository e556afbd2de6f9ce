#pragma once

#include <QWidget>

class AppState;
class MacAvatar;
class QLabel;
class QMenu;
class QToolButton;

// The foot of the sidebar: the signed-in user's initials, name and e-mail, and the
// account menu (the company, "Set up a passkey" unless the account has one, and
// "Sign Out"). It follows the session.
//
// Object names: "profileBar", "profileName", "profileEmail", "accountMenuButton",
// menu "accountMenu" with "companyAction", "passkeyAction", "signOutAction".
class MacProfileBar : public QWidget {
    Q_OBJECT
public:
    explicit MacProfileBar(AppState &app, QWidget *parent = nullptr);

    QMenu *accountMenu() const { return m_menu; }
    // Fills the menu for the current session (also done before it opens).
    void rebuildMenu();

private:
    void sync();

    AppState &m_app;
    MacAvatar *m_avatar;
    QLabel *m_name;
    QLabel *m_email;
    QToolButton *m_button;
    QMenu *m_menu;
};
