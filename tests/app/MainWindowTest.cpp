#include "AppFixture.h"
#include "ViewTestSupport.h"

#include "activity/Updater.h"
#include "app/AlwaysOnTopSetting.h"
#include "app/ContentView.h"
#include "app/MainWindow.h"
#include "base/Notices.h"

#include <QAction>
#include <QSignalSpy>

using namespace app_test;
using namespace view_test;

class MainWindowTest : public AppFixture {
protected:
    MainWindowTest()
    {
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
    EXPECT_EQ(action->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_T));
    EXPECT_FALSE(action->isChecked());
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    action->trigger();
    EXPECT_TRUE(UserDefaults::standard().value(QStringLiteral("alwaysOnTop")).toBool());
    ASSERT_TRUE(waitUntil([&] { return window.windowFlags().testFlag(Qt::WindowStaysOnTopHint); }));
    EXPECT_TRUE(window.isVisible());

    // Another control writing the same setting moves the window back.
    AlwaysOnTopSetting::shared().setValue(false);
    EXPECT_FALSE(action->isChecked());
    ASSERT_TRUE(waitUntil([&] { return !window.windowFlags().testFlag(Qt::WindowStaysOnTopHint); }));
    EXPECT_TRUE(window.isVisible());
}

TEST_F(MainWindowTest, AStoredSettingAppliesWhenTheWindowFirstShows)
{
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
    feed.on("GET", "/feed.json").json(200, R"({"version":"1.0.0","url":"https://kestrova.ai/download"})");
    auto checker = std::make_unique<UpdateChecker>(feed.url("/feed.json"), QStringLiteral("1.0.0"));
    checker->setAllowsInsecureFeedForTesting(true);
    Updater able(std::move(checker));
    MainWindow second(*app, able);
    EXPECT_TRUE(able.canCheck());
    EXPECT_TRUE(second.checkForUpdatesAction()->isEnabled());
    able.checkForUpdatesInBackground();
    EXPECT_FALSE(second.checkForUpdatesAction()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return able.canCheck(); }));
    EXPECT_TRUE(second.checkForUpdatesAction()->isEnabled());
}

TEST_F(MainWindowTest, OpenMainWindowNoticeBringsTheWindowBack)
{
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
