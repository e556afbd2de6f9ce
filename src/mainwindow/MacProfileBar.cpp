/*
 * Shows the signed-in user and offers the account's actions. The constructor builds the widgets
 * once; sync then fills them from AppState and runs again at each sessionChanged. sync ends in
 * rebuildMenu, which also runs just before the menu opens, so the entries match the session of
 * that moment. Nothing about the user is kept here beyond what the widgets show, and AppState is
 * held by reference, so it must outlive the bar.
 */
#include "mainwindow/MacProfileBar.h"

#include "session/AppState.h"
#include "base/TaskHandle.h"
#include "mainwindow/MacAvatar.h"
#include "files/StackmereFileHelpers.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

MacProfileBar::MacProfileBar(AppState &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
{
    setObjectName(QStringLiteral("profileBar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 9, 12, 9);
    row->setSpacing(9);
    m_avatar = new MacAvatar(QString(), this);
    row->addWidget(m_avatar, 0, Qt::AlignVCenter);

    auto *text = new QVBoxLayout;
    text->setSpacing(1);
    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("profileName"));
    m_name->setTextFormat(Qt::PlainText);
    m_name->setFont(Theme::font(Theme::TextStyle::subheadline, QFont::Medium));
    // Ignored keeps a long name from widening the sidebar: the label takes the width the row
    // leaves it, whatever its text would need.
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_email = new QLabel(this);
    m_email->setObjectName(QStringLiteral("profileEmail"));
    m_email->setTextFormat(Qt::PlainText);
    m_email->setFont(Theme::font(Theme::TextStyle::caption2));
    m_email->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    Theme::setTextColor(m_email, Theme::secondary(palette()));
    text->addWidget(m_name);
    text->addWidget(m_email);
    row->addLayout(text, 1);

    m_button = new QToolButton(this);
    m_button->setObjectName(QStringLiteral("accountMenuButton"));
    m_button->setAutoRaise(true);
    m_button->setIcon(Symbols::icon(QStringLiteral("ellipsis"), Theme::secondary(palette())));
    m_button->setPopupMode(QToolButton::InstantPopup);
    m_button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    m_button->setToolTip(QStringLiteral("Account"));
    m_button->setAccessibleName(QStringLiteral("Account menu"));
    m_menu = new QMenu(m_button);
    m_menu->setObjectName(QStringLiteral("accountMenu"));
    m_button->setMenu(m_menu);
    connect(m_menu, &QMenu::aboutToShow, this, &MacProfileBar::rebuildMenu);
    row->addWidget(m_button, 0, Qt::AlignVCenter);

    connect(&m_app, &AppState::sessionChanged, this, &MacProfileBar::sync);
    sync();
}

void MacProfileBar::sync()
{
    const QString name = m_app.profileName();
    m_avatar->setName(name);
    m_name->setText(oneLine(name));
    // The session is optional, so it is tested before its e-mail is read. Signed out, the line is
    // hidden and its text emptied, so no earlier address stays in the label.
    m_email->setVisible(m_app.session().has_value());
    m_email->setText(m_app.session() ? oneLine(m_app.session()->email) : QString());
    rebuildMenu();
}

void MacProfileBar::rebuildMenu()
{
    // Clearing deletes the actions the menu owns, and their connections go with them, so repeated
    // rebuilds never leave an entry connected twice.
    m_menu->clear();
    const std::optional<Session> &session = m_app.session();
    if (session && session->companyName && !session->companyName->isEmpty()) {
        QAction *company = m_menu->addAction(oneLine(*session->companyName));
        company->setObjectName(QStringLiteral("companyAction"));
        company->setEnabled(false);
    }
    // An account that does not say whether it has a passkey counts as having none, so the entry is
    // left out only when hasPasskey is known to be true.
    if (!(session && session->hasPasskey.value_or(false))) {
        QAction *passkey = m_menu->addAction(QStringLiteral("Set up a passkey"));
        passkey->setObjectName(QStringLiteral("passkeyAction"));
        connect(passkey, &QAction::triggered, this, [this] {
            // The outcome shows through the application's own error text.
            detach(m_app.registerPasskey());
        });
    }
    QAction *signOut = m_menu->addAction(QStringLiteral("Sign Out"));
    signOut->setObjectName(QStringLiteral("signOutAction"));
    connect(signOut, &QAction::triggered, this, [this] { m_app.signOut(); });
}
