#include "app/MainWindow.h"

#include "activity/Updater.h"
#include "app/AlwaysOnTopSetting.h"
#include "app/ContentView.h"
#include "base/Notices.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenuBar>
#include <QTimer>

MainWindow::MainWindow(AppState &app, Updater &updater, QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Kestrova"));
    setMinimumSize(920, 600);
    resize(1160, 760);

    m_content = new ContentView(app, this);
    setCentralWidget(m_content);

    QMenu *appMenu = menuBar()->addMenu(QStringLiteral("&Kestrova"));
    m_checkForUpdates = appMenu->addAction(QStringLiteral("Check for Updates…"));
    m_checkForUpdates->setObjectName(QStringLiteral("checkForUpdatesAction"));
    m_checkForUpdates->setMenuRole(QAction::ApplicationSpecificRole);
    m_checkForUpdates->setEnabled(updater.canCheck());
    connect(&updater, &Updater::canCheckChanged, m_checkForUpdates,
            [this, &updater] { m_checkForUpdates->setEnabled(updater.canCheck()); });
    connect(m_checkForUpdates, &QAction::triggered, &updater, &Updater::checkForUpdates);
    appMenu->addSeparator();
    QAction *quit = appMenu->addAction(QStringLiteral("Quit Kestrova"));
    quit->setObjectName(QStringLiteral("quitAction"));
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, qApp, &QApplication::quit, Qt::QueuedConnection);

    QMenu *windowMenu = menuBar()->addMenu(QStringLiteral("&Window"));
    m_alwaysOnTop = windowMenu->addAction(QStringLiteral("Always on Top"));
    m_alwaysOnTop->setObjectName(QStringLiteral("alwaysOnTopAction"));
    m_alwaysOnTop->setCheckable(true);
    m_alwaysOnTop->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_T));
    m_alwaysOnTop->setShortcutContext(Qt::ApplicationShortcut);
    AlwaysOnTopSetting &setting = AlwaysOnTopSetting::shared();
    m_alwaysOnTop->setChecked(setting.value());
    connect(m_alwaysOnTop, &QAction::toggled, &setting, &AlwaysOnTopSetting::setValue);
    connect(&setting, &AlwaysOnTopSetting::changed, this, [this](bool on) {
        m_alwaysOnTop->setChecked(on);
        applyWindowLevel(on);
    });
    applyWindowLevel(setting.value());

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

void MainWindow::applyWindowLevel(bool onTop)
{
    // After the current update, once the window is in place.
    QTimer::singleShot(0, this, [this, onTop] {
        if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop)
            return;
        const bool visible = isVisible();
        // Changing the flags hides the window for a moment; that is no change of presence.
        m_changingLevel = true;
        setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
        if (visible)
            show();
        m_changingLevel = false;
    });
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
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
