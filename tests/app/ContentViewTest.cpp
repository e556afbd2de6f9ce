/*
 * Drives the main content view through the phases of the app state and checks which screen it
 * shows, that the screen is built anew each time, and that sheets open above it. The last test
 * follows the scrim that covers the window while a sheet is open. Screens change at once, but old
 * ones are deleted, sheets open and the scrim fades on later turns of the event loop, hence the
 * waits.
 */
#include "support/AppFixture.h"
#include "support/ViewTestSupport.h"

#include "app/ContentView.h"
#include "mainwindow/MacRootView.h"
#include "signin/EmailLoginView.h"
#include "signin/LoginView.h"
#include "ui/ModalScrim.h"

#include <QPointer>
#include <QPushButton>

using namespace app_test;
using namespace view_test;
using Phase = AppState::Phase;

TEST_F(AppFixture, ContentViewShowsOneScreenPerPhase)
{
    QWidget window;
    window.resize(1000, 700);
    ContentView content(*app, &window);
    window.show();
    EXPECT_EQ(content.shownPhase(), Phase::launching);
    EXPECT_EQ(content.currentScreen()->objectName(), QStringLiteral("launchingView"));
    EXPECT_TRUE(content.currentScreen()->findChild<QWidget *>(QStringLiteral("busyIndicator")));

    struct Step {
        Phase phase;
        const char *screen;
    };
    // Signed out comes twice, so a screen kept from the first time would be noticed.
    const Step steps[] = {
        {Phase::signedOut, "loginView"},
        {Phase::signedIn, "rootView"},
        {Phase::signedOut, "loginView"},
    };
    // A QPointer turns null when its widget is deleted, so it proves that the old screen is gone
    // and not just hidden.
    QPointer<QWidget> previous = content.currentScreen();
    for (const Step &step : steps) {
        SCOPED_TRACE(step.screen);
        app->setPhase(step.phase);
        // Checked before settle(), so the new screen has to be in place when setPhase returns.
        EXPECT_EQ(content.currentScreen()->objectName(), QLatin1String(step.screen));
        EXPECT_TRUE(content.currentScreen()->isVisible());
        settle();
        // Each phase builds its screen anew; the old one goes.
        EXPECT_TRUE(previous.isNull());
        previous = content.currentScreen();
    }
    // A landing view made anew starts with its sheet closed.
    auto *login = qobject_cast<LoginView *>(content.currentScreen());
    ASSERT_TRUE(login);
    EXPECT_FALSE(login->showEmail());
}

TEST_F(AppFixture, TheSignedInScreenIsTheSignedInWindowWithThePostSignInSheets)
{
    QWidget window;
    window.resize(1000, 700);
    ContentView content(*app, &window);
    window.show();
    app->setPhase(Phase::signedIn);
    ASSERT_TRUE(qobject_cast<MacRootView *>(content.currentScreen()));
    // The sheets after sign-in open over it.
    app->setPostLoginModal(AppState::PostLoginModal::recovery);
    ASSERT_TRUE(waitUntil([] { return topLevel<QDialog>("postLoginSheet") != nullptr; }));
    // Clearing the state is what closes the sheet; the test never touches the dialog itself.
    app->setPostLoginModal(std::nullopt);
    ASSERT_TRUE(waitUntil([] { return topLevel<QDialog>("postLoginSheet") == nullptr; }));
}

TEST_F(AppFixture, TheWindowStepsBackWhileASheetIsOpen)
{
    QWidget window;
    window.resize(1000, 700);
    ContentView content(*app, &window);
    content.resize(window.size());
    window.show();
    app->setPhase(Phase::signedOut);
    auto *login = qobject_cast<LoginView *>(content.currentScreen());
    ASSERT_TRUE(login);
    auto *scrim = find<ModalScrim>(&window, "modalScrim");
    ASSERT_TRUE(scrim);
    EXPECT_FALSE(scrim->isVisible());

    click(find<QPushButton>(login, "useEmailButton"));
    ASSERT_TRUE(login->emailSheet());
    EXPECT_TRUE(scrim->isVisible());
    EXPECT_EQ(scrim->geometry(), window.rect());
    // The scrim is visible at once, but its level still has to climb to 1.0.
    EXPECT_TRUE(waitUntil([scrim] { return scrim->level() == 1.0; }));
    // It only paints: the landing view keeps its widgets and the mouse passes through.
    EXPECT_TRUE(scrim->testAttribute(Qt::WA_TransparentForMouseEvents));

    // Resized while the sheet is open, since the scrim must go on covering the whole window.
    window.resize(1100, 760);
    EXPECT_EQ(scrim->geometry(), window.rect());

    click(find<QPushButton>(login->emailSheet(), "cancelButton"));
    EXPECT_TRUE(waitUntil([scrim] { return !scrim->isVisible(); }));
    // The level has to be back at zero by the time the scrim hides.
    EXPECT_EQ(scrim->level(), 0.0);
}
