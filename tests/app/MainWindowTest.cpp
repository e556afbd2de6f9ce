/*
 * Drives the main window and checks its size, its menu actions with their shortcuts, and how it
 * answers changes made elsewhere. The always-on-top state lives in the action, the window flag,
 * AlwaysOnTopSetting and the stored "alwaysOnTop" value, and the tests change it from different
 * ends to see the others follow. They let the event loop run before they look at the window flag
 * or at the effect of a notice.
 */
#include "support/AppFixture.h"
#include "support/ViewTestSupport.h"

#include "activity/Updater.h"
#include "session/AlwaysOnTopSetting.h"
#include "app/ContentView.h"
#include "signin/EmailLoginView.h"
#include "signin/LoginView.h"
#include "app/MainWindow.h"
#include "base/Notices.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>

using namespace app_test;
using namespace view_test;

class MainWindowTest : public AppFixture {
protected:
    MainWindowTest()
    {
        // The setting is shared by the whole process, so it is put to off before a test and again
        // after it. Otherwise the value one test leaves behind would shape the next window.
        AlwaysOnTopSetting::shared().setValue(false);
        // No feed: the checker can never check.
        updater = std::make_unique<Updater>(std::make_unique<UpdateChecker>(QUrl(), QStringLiteral("1.0.0")));
    }
    ~MainWindowTest() override { AlwaysOnTopSetting::shared().setValue(false); }

    std::unique_ptr<Updater> updater;
};

TEST_F(MainWindowTest, HasTheGivenSizesAndShowsTheContent)
{
    MainWindow window(*app, *updater);
    EXPECT_EQ(window.objectName(), QStringLiteral("main"));
    EXPECT_EQ(window.size(), QSize(1160, 760));
    EXPECT_EQ(window.minimumSize(), QSize(920, 600));
    EXPECT_EQ(window.centralWidget(), window.content());

    // The spy has to be connected before the first show(), or the single signal would be missed.
    QSignalSpy shownSpy(&window, &MainWindow::contentShown);
    window.show();
    window.hide();
    window.show();
    // Once per window: a window opened anew is a new window.
    EXPECT_EQ(shownSpy.size(), 1);
}

TEST_F(MainWindowTest, AlwaysOnTopFollowsTheSettingBothWays)
{
    MainWindow window(*app, *updater);
    window.show();
    settle();
    QAction *action = window.alwaysOnTopAction();
    EXPECT_EQ(action->text(), QStringLiteral("Always on Top"));
    // Not Ctrl+Alt+T: GNOME, KDE and Xfce open a terminal with it.
    EXPECT_EQ(action->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T));
    EXPECT_FALSE(action->isChecked());
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    action->trigger();
    EXPECT_TRUE(UserDefaults::standard().value(QStringLiteral("alwaysOnTop")).toBool());
    ASSERT_TRUE(waitUntil([&] { return window.windowFlags().testFlag(Qt::WindowStaysOnTopHint); }));
    // Changing window flags in Qt hides a widget that was showing, so being visible here means it
    // was shown again after the change.
    EXPECT_TRUE(window.isVisible());

    // Another control writing the same setting moves the window back.
    AlwaysOnTopSetting::shared().setValue(false);
    EXPECT_FALSE(action->isChecked());
    ASSERT_TRUE(waitUntil([&] { return !window.windowFlags().testFlag(Qt::WindowStaysOnTopHint); }));
    EXPECT_TRUE(window.isVisible());
}

TEST_F(MainWindowTest, AStoredSettingAppliesWhenTheWindowFirstShows)
{
    // Written straight to the store instead of through AlwaysOnTopSetting, and before the window
    // exists. The action must be checked right after construction, while the flag is only awaited
    // after show().
    UserDefaults::standard().setValue(QStringLiteral("alwaysOnTop"), true);
    MainWindow window(*app, *updater);
    EXPECT_TRUE(window.alwaysOnTopAction()->isChecked());
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.windowFlags().testFlag(Qt::WindowStaysOnTopHint); }));
}

TEST_F(MainWindowTest, CheckForUpdatesIsEnabledOnlyWhileTheUpdaterCan)
{
    MainWindow window(*app, *updater);
    QAction *check = window.checkForUpdatesAction();
    EXPECT_EQ(check->text(), QStringLiteral("Check for Updates…"));
    EXPECT_FALSE(updater->canCheck());
    EXPECT_FALSE(check->isEnabled());

    FakeConsole feed;
    // The feed names the same version the checker is given, 1.0.0, so the check has nothing newer
    // to find.
    feed.on("GET", "/feed.json").json(200, R"({"version":"1.0.0","url":"https://kestrova.ai/download"})");
    auto checker = std::make_unique<UpdateChecker>(feed.url("/feed.json"), QStringLiteral("1.0.0"));
    checker->setAllowsInsecureFeedForTesting(true);
    Updater able(std::move(checker));
    MainWindow second(*app, able);
    EXPECT_TRUE(able.canCheck());
    EXPECT_TRUE(second.checkForUpdatesAction()->isEnabled());
    // A check under way makes canCheck() false, so the action is disabled at once and comes back
    // when the check ends.
    able.checkForUpdatesInBackground();
    EXPECT_FALSE(second.checkForUpdatesAction()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return able.canCheck(); }));
    EXPECT_TRUE(second.checkForUpdatesAction()->isEnabled());
}

TEST_F(MainWindowTest, OpenMainWindowNoticeBringsTheWindowBack)
{
    // Made on the heap so that it can be deleted before the last notice is posted, which must then
    // not reach a dead window.
    auto *window = new MainWindow(*app, *updater);
    window->show();
    window->showMinimized();
    settle();
    Notices::shared().postOpenMainWindow();
    settle();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    delete window;
    // Nobody answers once the window is gone.
    Notices::shared().postOpenMainWindow();
}

TEST_F(MainWindowTest, TheWindowsCommandsWorkWhileASheetIsOpen)
{
    // The restore runs first because the test expects the login view as the current screen.
    runSync(app->restoreSession());
    MainWindow window(*app, *updater);
    window.show();
    auto *login = qobject_cast<LoginView *>(window.content()->currentScreen());
    ASSERT_TRUE(login);
    click(find<QPushButton>(login, "useEmailButton"));
    EmailLoginView *sheet = login->emailSheet();
    ASSERT_TRUE(sheet && sheet->isVisible());
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    // The keys below go to the sheet's focused widget, not to the main window, so each command has
    // to work from there.
    QWidget *focus = sheet->focusWidget();
    ASSERT_TRUE(focus);

    // The menus open from the sheet with their keys.
    for (const char *name : {"appMenu", "windowMenu"}) {
        SCOPED_TRACE(name);
        auto *menu = window.findChild<QMenu *>(QString::fromLatin1(name));
        ASSERT_TRUE(menu);
        // The character after the ampersand is the mnemonic: a title "&Window" would give W, hence
        // Alt+W. For Latin letters the Qt key code equals the upper-case character code, which is
        // what makes the cast to Qt::Key work.
        const QChar mnemonic = menu->title().at(menu->title().indexOf(QLatin1Char('&')) + 1);
        QTest::keyClick(focus, Qt::Key(mnemonic.toUpper().unicode()), Qt::AltModifier);
        EXPECT_TRUE(waitUntil([menu] { return menu->isVisible(); }));
        menu->close();
        // The window system gives the keyboard back to the sheet.
        sheet->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    }

    // "Always on Top" by its shortcut, and back.
    QTest::keyClick(focus, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(window.alwaysOnTopAction()->isChecked());
    // The shortcut must change the shared setting as well as the action's check mark; the second
    // press takes it back.
    EXPECT_TRUE(AlwaysOnTopSetting::shared().value());
    QTest::keyClick(focus, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(AlwaysOnTopSetting::shared().value());

    // Ctrl+Q quits.
    auto *quit = window.findChild<QAction *>(QStringLiteral("quitAction"));
    ASSERT_TRUE(quit);
    // Counting the action's own signal shows that one key press triggers it exactly once.
    QSignalSpy quitting(quit, &QAction::triggered);
    QTest::keyClick(focus, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quitting.size(), 1);
}
