#include "app/MainWindow.h"

#include "activity/Updater.h"
#include "session/AlwaysOnTopSetting.h"
#include "app/ContentView.h"
#include "base/Notices.h"
#include "ui/KeyboardFocus.h"
#include "ui/WindowFit.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>

MainWindow::MainWindow(AppState &app, Updater &updater, QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("main"));
    KeyboardFocus::install();
    setWindowTitle(QStringLiteral("Kestrova"));
    setMinimumSize(920, 600);
    resize(1160, 760);

    m_content = new ContentView(app, this);
    setCentralWidget(m_content);

    QMenu *appMenu = menuBar()->addMenu(QStringLiteral("&Kestrova"));
    appMenu->setObjectName(QStringLiteral("appMenu"));
    m_checkForUpdates = appMenu->addAction(QStringLiteral("Check for Updates…"));
    m_checkForUpdates->setObjectName(QStringLiteral("checkForUpdatesAction"));
    m_checkForUpdates->setMenuRole(QAction::ApplicationSpecificRole);
    m_checkForUpdates->setEnabled(updater.canCheck());
    connect(&updater, &Updater::canCheckChanged, m_checkForUpdates,
            [this, &updater] { m_checkForUpdates->setEnabled(updater.canCheck()); });
    connect(m_checkForUpdates, &QAction::triggered, &updater, &Updater::checkForUpdates);
    appMenu->addSeparator();
    m_quit = appMenu->addAction(QStringLiteral("Quit Kestrova"));
    m_quit->setObjectName(QStringLiteral("quitAction"));
    // Spelled out: the standard key has no binding under some platform themes.
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // From any window of the client, the sheets included.
    m_quit->setShortcutContext(Qt::ApplicationShortcut);
    m_quit->setMenuRole(QAction::QuitRole);
    connect(m_quit, &QAction::triggered, qApp, &QApplication::quit, Qt::QueuedConnection);

    QMenu *windowMenu = menuBar()->addMenu(QStringLiteral("&Window"));
    windowMenu->setObjectName(QStringLiteral("windowMenu"));
    m_alwaysOnTop = windowMenu->addAction(QStringLiteral("Always on Top"));
    m_alwaysOnTop->setObjectName(QStringLiteral("alwaysOnTopAction"));
    m_alwaysOnTop->setCheckable(true);
    // Not Ctrl+Alt+T, which GNOME, KDE and Xfce keep for opening a terminal.
    m_alwaysOnTop->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T));
    m_alwaysOnTop->setShortcutContext(Qt::ApplicationShortcut);
    AlwaysOnTopSetting &setting = AlwaysOnTopSetting::shared();
    m_alwaysOnTop->setChecked(setting.value());
    connect(m_alwaysOnTop, &QAction::toggled, &setting, &AlwaysOnTopSetting::setValue);
    connect(&setting, &AlwaysOnTopSetting::changed, this, [this](bool on) {
        m_alwaysOnTop->setChecked(on);
        applyWindowLevel(on);
    });
    applyWindowLevel(setting.value());

    // What a sheet over this window borrows: the commands with shortcuts, and a key
    // for each menu that opens it where it stands.
    m_lent = {m_quit, m_alwaysOnTop, menuKey(appMenu), menuKey(windowMenu)};

    // Answered only while this window exists.
    connect(&Notices::shared(), &Notices::kvtOpenMainWindow, this, &MainWindow::activate);
}

MainWindow::~MainWindow() = default;

void MainWindow::activate()
{
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

QAction *MainWindow::menuKey(QMenu *menu)
{
    auto *key = new QAction(menu->title(), this);
    const QString title = menu->title();
    const qsizetype amp = title.indexOf(QLatin1Char('&'));
    if (amp >= 0 && amp + 1 < title.size())
        key->setShortcut(QKeySequence(QKeyCombination(Qt::AltModifier, Qt::Key(title.at(amp + 1).toUpper().unicode()))));
    // Only ever added to the sheets, so it answers only while one is open.
    key->setShortcutContext(Qt::ApplicationShortcut);
    connect(key, &QAction::triggered, menu, [this, menu] {
        // A popup is never blocked by the sheet, unlike the menu bar it belongs to.
        const QRect entry = menuBar()->actionGeometry(menu->menuAction());
        menu->popup(menuBar()->mapToGlobal(entry.bottomLeft()));
    });
    return key;
}

bool MainWindow::event(QEvent *event)
{
    if (event->type() == QEvent::WindowBlocked)
        lendCommandsToBlockingDialog();
    return QMainWindow::event(event);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // A dialog over the sheet (the passkey chooser) borrows them in turn.
    if (event->type() == QEvent::WindowBlocked)
        lendCommandsToBlockingDialog();
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::lendCommandsToBlockingDialog()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || modal == this || modal->actions().contains(m_quit))
        return;
    modal->addActions(m_lent);
    modal->installEventFilter(this);
}

void MainWindow::applyWindowLevel(bool onTop)
{
    // After the current update, once the window is in place.
    QTimer::singleShot(0, this, [this, onTop] {
        if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop)
            return;
        const bool visible = isVisible();
        // The keyboard stays where it was: the window comes back active, with the same
        // control focused.
        const bool active = isActiveWindow();
        QPointer<QWidget> focus = focusWidget();
        // Changing the flags hides the window for a moment; that is no change of presence.
        m_changingLevel = true;
        setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
        if (visible) {
            show();
            // Once the window system has taken the hide and the show in, the window
            // is made active again and the control gets the keyboard back.
            QTimer::singleShot(0, this, [this, active, focus] {
                if (active) {
                    raise();
                    activateWindow();
                }
                if (focus && isAncestorOf(focus))
                    focus->setFocus(Qt::OtherFocusReason);
            });
        }
        m_changingLevel = false;
    });
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        // The opening size and the minimum shrink where a scaled screen is smaller.
        WindowFit::fitToScreen(this);
        emit contentShown();
    }
    if (!m_changingLevel)
        emit presenceChanged(!isMinimized());
}

void MainWindow::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    if (!m_changingLevel)
        emit presenceChanged(false);
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        emit presenceChanged(isVisible() && !isMinimized());
}
