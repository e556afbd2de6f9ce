// The signed-in window on a 1400 × 900 screen at a 1.5 scale factor (this suite's
// screen): the title bar's buttons are whole and inside the window, and the sheets
// open below the window's menu bar.

#include "SignedInWindowFixture.h"

#include "activity/Updater.h"
#include "app/MainWindow.h"
#include "platform/UpdateChecker.h"

#include <QMenuBar>
#include <QScreen>

using namespace a11y_test;

namespace {

// Adds a geometry check to the signed-in fixture. The test builds its own MainWindow and does not
// call open(), so the fixture's `window` stays null and its destructor has no chat model to retire
// or wait for.
class ScaledScreenTest : public SignedInWindowFixture {
protected:
    // Every button shown in `bar` lies wholly inside it and inside its window.
    static void expectButtonsInside(QWidget *bar)
    {
        QWidget *window = bar->window();
        // A bar with no visible button would pass the loop untested, so the count has to end above
        // zero.
        int shown = 0;
        for (QAbstractButton *button : bar->findChildren<QAbstractButton *>()) {
            if (!button->isVisible())
                continue;
            ++shown;
            // mapTo gives the button's corner in the ancestor's coordinates, so a button nested in
            // an inner container is still compared with the bar's own rect.
            const QRect inBar(button->mapTo(bar, QPoint(0, 0)), button->size());
            const QRect inWindow(button->mapTo(window, QPoint(0, 0)), button->size());
            EXPECT_TRUE(bar->rect().contains(inBar)) << button->objectName().toStdString();
            EXPECT_TRUE(window->rect().contains(inWindow)) << button->objectName().toStdString();
            // A layout can keep a button inside the bar by squeezing it; comparing with the
            // minimum size hint catches that.
            EXPECT_GE(button->width(), button->minimumSizeHint().width()) << button->objectName().toStdString();
        }
        EXPECT_GT(shown, 0);
    }
};

}  // namespace

TEST_F(ScaledScreenTest, TheTitleBarsButtonsFitAndSheetsOpenBelowTheMenuBar)
{
    // A Tovrin with a long name: its title gives way to the buttons.
    fake.on("GET", "/api/workforce")
        .json(200, jsonOf({{"roles", QJsonArray{QJsonObject{{"role_id", "role-1"},
                                                            {"name", "Ledger of the quarterly accounts and every "
                                                                     "reconciliation that goes with them"},
                                                            {"packs", QJsonArray()}}}}}));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Geometry is in device-independent pixels: 900 at 1.5 is at most 600, under the 760 that
    // open() gives its window. On a taller screen the checks below could hold without saying
    // anything about a tight fit, so the test stops here.
    ASSERT_LT(screen.height(), 760) << "the suite runs on a small scaled screen";
    Updater updater(std::make_unique<UpdateChecker>(QUrl(), QStringLiteral("1.0.0")));
    MainWindow main(*app, updater);
    main.show();
    QApplication::setActiveWindow(&main);
    runSync(app->restoreSession());
    ChatView *view = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (view = main.findChild<ChatView *>()) && view->isVisible(); }));
    settle();

    QWidget *toolbar = main.findChild<QWidget *>(QStringLiteral("chatToolbar"));
    ASSERT_TRUE(toolbar);
    expectButtonsInside(toolbar);
    // Still so in the narrowest window the screen allows.
    main.resize(main.minimumSize());
    settle();
    expectButtonsInside(toolbar);

    QMenuBar *menu = main.menuBar();
    ASSERT_TRUE(menu->isVisible());
    // Taken in global coordinates to match frameGeometry() of a top-level sheet, and after the
    // resize, so that one value serves both sheets.
    const int menuBottom = menu->mapToGlobal(QPoint(0, menu->height())).y();
    MacRootView *rootView = main.findChild<MacRootView *>();
    const auto expectBelowMenu = [&](QWidget *sheet) {
        // A failed ASSERT returns from the lambda, not from the test.
        ASSERT_TRUE(sheet);
        EXPECT_GE(sheet->frameGeometry().top(), menuBottom) << sheet->objectName().toStdString();
        EXPECT_TRUE(screen.contains(sheet->frameGeometry())) << sheet->objectName().toStdString();
    };
    rootView->setShowFiles(true);
    ASSERT_TRUE(waitUntil([&] { return rootView->filesSheet() && rootView->filesSheet()->isVisible(); }));
    settle();
    expectBelowMenu(rootView->filesSheet());
    // The button serves to find its bar: the parent widget is what gets checked.
    QWidget *storageToolbar = rootView->filesSheet()->findChild<QWidget *>(QStringLiteral("doneButton"));
    ASSERT_TRUE(storageToolbar);
    expectButtonsInside(storageToolbar->parentWidget());
    rootView->setShowFiles(false);
    rootView->setShowWork(true);
    ASSERT_TRUE(waitUntil([&] { return rootView->workSheet() && rootView->workSheet()->isVisible(); }));
    settle();
    expectBelowMenu(rootView->workSheet());
    rootView->setShowWork(false);
    settle();
}
