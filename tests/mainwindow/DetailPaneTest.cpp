/*
 * Drives a MacChatDetail with the fixture's app state, file store and fake network, and checks
 * what shows in it: which widgets are visible, which chat screen is current, and how preview
 * results surface. A test prepares state, calls open() to build and show the pane, then changes
 * state and looks again, so both the first draw and later updates are covered. Plain state changes
 * are checked straight after the call, while results that depend on a request are awaited with
 * waitUntil.
 */
#include "files/StackmerePreviewWindow.h"
#include "support/MainWindowFixture.h"

#include "chat/ChatStore.h"
#include "mainwindow/MacChatDetail.h"
#include "mainwindow/MacRecentFilesBar.h"
#include "files/StackmereFailureAlert.h"
#include "files/StackmereFileHelpers.h"
#include "files/StackmerePreviewer.h"
#include "files/StackmereToastModifier.h"

#include <QLabel>
#include <QMessageBox>
#include <QToolButton>

using namespace mainwindow_test;

// The pane is not built in a constructor, so a test can choose the state that the first draw sees.
class DetailPaneTest : public MainWindowFixture {
protected:
    // The pane pointer is null until this runs, so it has to come before any use of it. Showing
    // matters too: Qt reports the children of a window that was never shown as not visible, and
    // the tests look widgets up by visibility.
    void open()
    {
        pane = std::make_unique<MacChatDetail>(*app, [this] { ++filesOpened; });
        pane->resize(800, 600);
        pane->show();
    }
    // The pane was built on *app and its callback writes filesOpened, so it is destroyed first,
    // while both still exist.
    ~DetailPaneTest() override { pane.reset(); }

    QWidget *visible(const char *name) { return findVisible<QWidget>(pane.get(), QString::fromLatin1(name)); }

    std::unique_ptr<MacChatDetail> pane;
    int filesOpened = 0;
};

TEST_F(DetailPaneTest, LoadingAndNoTovrinsShowNoToolbarOrStrip)
{
    // Set before open(), so the very first draw already happens in the loading state.
    app->setIsLoadingRoles(true);
    open();
    EXPECT_TRUE(visible("rolesLoading"));
    EXPECT_FALSE(visible("noTovrins"));
    EXPECT_FALSE(visible("chatToolbar"));
    EXPECT_FALSE(visible("recentFilesBar"));
    EXPECT_FALSE(pane->chatScreen());

    // The pane is open by now, so from here on the test checks that it follows changes. Loading
    // has ended with no Tovrins there, which swaps the loading notice for the empty one.
    app->setIsLoadingRoles(false);
    EXPECT_FALSE(visible("rolesLoading"));
    ASSERT_TRUE(visible("noTovrins"));
    EXPECT_FALSE(visible("chatToolbar"));

    bind();
    EXPECT_TRUE(visible("chatToolbar"));
    EXPECT_TRUE(visible("recentFilesBar"));
    EXPECT_FALSE(visible("noTovrins"));
    EXPECT_EQ(findVisible<QLabel>(pane.get(), "chatTitle")->text(), oneLine("Ledger"));
}

TEST_F(DetailPaneTest, TheChatIdentityKeepsOrReplacesTheChatScreen)
{
    bind();
    open();
    // The identity is the role id followed by a number that startNewChat raises: role-1-0 becomes
    // role-1-1 below, while role-2 still begins at 0.
    EXPECT_EQ(pane->chatIdentity(), "role-1-0");
    // A QPointer turns null when its widget is destroyed, which tells a deleted screen from one
    // that was merely swapped out or hidden.
    QPointer<QWidget> first = pane->chatScreen();
    ASSERT_TRUE(first);

    // Redraws with the same identity keep the screen.
    app->setRoles(app->roles());
    app->setIsLoadingRoles(true);
    app->setIsLoadingRoles(false);
    EXPECT_EQ(pane->chatScreen(), first.data());

    // A new chat for the same Tovrin is a new screen.
    app->chatStore().startNewChat(app->roles()[0]);
    EXPECT_EQ(pane->chatIdentity(), "role-1-1");
    QPointer<QWidget> second = pane->chatScreen();
    EXPECT_NE(second.data(), first.data());
    // A widget released with deleteLater() goes away when its DeferredDelete event is delivered.
    // No event loop runs here, so the test delivers those events itself, for all receivers.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());

    select(QStringLiteral("role-2"));
    EXPECT_EQ(pane->chatIdentity(), "role-2-0");
    EXPECT_NE(pane->chatScreen(), second.data());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull());
    // The shown chat's Clear Conversation sits in the toolbar, once: the replaced
    // screens took theirs with them.
    const auto *toolbar = pane->findChild<QWidget *>(QStringLiteral("chatToolbar"));
    ASSERT_TRUE(toolbar);
    // findChildren also returns hidden buttons, so one left behind by either earlier screen would
    // push the count above 1.
    const QList<QToolButton *> clears = toolbar->findChildren<QToolButton *>(QStringLiteral("clearButton"));
    ASSERT_EQ(clears.size(), 1);
    EXPECT_TRUE(clears.front()->isVisible());
    EXPECT_EQ(findVisible<QLabel>(pane.get(), "chatTitle")->text(), oneLine("Scout"));
    // The toolbar shows the Tovrin's own name, not a private nickname.
    app->setRolePref("role-2", RolePref{QStringLiteral("Nick"), std::nullopt, std::nullopt});
    EXPECT_EQ(findVisible<QLabel>(pane.get(), "chatTitle")->text(), oneLine("Scout"));
}

TEST_F(DetailPaneTest, ThePinFlipsTheSettingAndFollowsIt)
{
    bind();
    open();
    auto *pin = findVisible<QToolButton>(pane.get(), "pinButton");
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin->property("symbol").toString(), "pin");
    EXPECT_EQ(pin->toolTip(), MacChatDetail::pinOffHelp);

    // By the time click() returns, the shared setting, its stored value and the pin's own symbol
    // and tooltip have all changed, so nothing is awaited.
    pin->click();
    EXPECT_TRUE(AlwaysOnTopSetting::shared().value());
    EXPECT_TRUE(UserDefaults::standard().value(AlwaysOnTopSetting::key).toBool());
    EXPECT_EQ(pin->property("symbol").toString(), "pin.fill");
    EXPECT_EQ(pin->toolTip(), QStringLiteral("Always on Top \u2014 on (Ctrl+Shift+T)"));

    // The application's command writes the same setting; the pin follows.
    AlwaysOnTopSetting::shared().setValue(false);
    EXPECT_EQ(pin->property("symbol").toString(), "pin");

    findVisible<QToolButton>(pane.get(), "filesButton")->click();
    EXPECT_EQ(filesOpened, 1);
}

TEST_F(DetailPaneTest, APreviewOpensItsWindowAndEachLaterOneReusesIt)
{
    fake.on("GET", kDownload).reply(FakeAnswer(200, "hello"));
    bind();
    open();
    StackmerePreviewer &previewer = pane->previewer();
    for (const QString &name : {QStringLiteral("a.txt"), QStringLiteral("b.txt")}) {
        previewer.open(storedFile(name), scopeOf());
        // The window may not exist before the first preview, hence the null test ahead of
        // isVisible().
        ASSERT_TRUE(waitUntil([&] { return pane->previewWindow() && pane->previewWindow()->isVisible(); }))
            << name.toStdString();
        // On the second pass the window already exists and may still hold a.txt, so the path is
        // awaited as well as the visibility.
        ASSERT_TRUE(waitUntil([&] { return pane->previewWindow()->shownPath().endsWith(name); }))
            << pane->previewWindow()->shownPath().toStdString();
        EXPECT_EQ(pane->previewWindow()->shownKind(), StackmerePreviewWindow::Kind::text);
        EXPECT_EQ(pane->findChildren<StackmerePreviewWindow *>().size(), 1);
        pane->previewWindow()->accept();
        // Closing must hide the window without destroying it: it is dereferenced here with no null
        // test, and the next pass expects the same single window.
        ASSERT_TRUE(waitUntil([&] { return !pane->previewWindow()->isVisible(); }));
    }
}

TEST_F(DetailPaneTest, PreviewFailuresBecomeAlertsWhoseRetryRepeatsTheRequest)
{
    // The download answers 503, so the first open and its retry both end in a failure.
    fake.on("GET", kDownload).status(503);
    bind();
    open();
    StackmerePreviewer &previewer = pane->previewer();
    previewer.open(storedFile(QStringLiteral("a.pdf")), scopeOf());
    ASSERT_TRUE(waitUntil([&] { return pane->fileFailure().has_value(); }));
    const QString firstTitle = pane->fileFailure()->title;
    EXPECT_TRUE(firstTitle.contains(QStringLiteral("a.pdf"))) << firstTitle.toStdString();
    // Taken over: the previewer's own error is clear again.
    EXPECT_FALSE(previewer.error());
    ASSERT_TRUE(pane->failureAlert());
    const QUuid firstId = pane->fileFailure()->id;

    // Its retry repeats the last request; the second failure is a second alert.
    ASSERT_TRUE(pane->fileFailure()->retry);
    pane->fileFailure()->retry();
    // The first failure may still be set while the retry runs, so a failure being present proves
    // nothing. The wait asks for a second request and an id that differs from the first.
    ASSERT_TRUE(waitUntil([&] {
        return requestCount("GET", kDownload) == 2 && pane->fileFailure() && pane->fileFailure()->id != firstId;
    }));

    // A cancelled open shows nothing.
    pane->failureAlert()->close();
    ASSERT_TRUE(waitUntil([&] { return !pane->fileFailure(); }));
    // The error is set directly on the previewer, with no request involved. The pane had no
    // failure before it, so one appearing could come from nowhere else.
    previewer.setError(StackmereError::cancelled());
    EXPECT_FALSE(pane->fileFailure());
}

TEST_F(DetailPaneTest, PreviewNoticesBecomeTheToast)
{
    bind();
    open();
    pane->previewer().setToast(QStringLiteral("Showing the original."));
    EXPECT_EQ(pane->fileToast(), "Showing the original.");
    // As with errors, the pane takes the notice over and leaves the previewer's own copy empty.
    EXPECT_FALSE(pane->previewer().toast());
    auto *toast = pane->findChild<StackmereToastModifier *>(QStringLiteral("toast"));
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->shownText(), "Showing the original.");
}

TEST_F(DetailPaneTest, RefreshAfterAFailureNeedsAScope)
{
    // Roles are set without binding the store, so a Tovrin is there but no scope is.
    app->setRoles({tovrin("role-1", "Ledger")});
    open();
    const int before = requestCount("GET", kConfig);
    pane->refreshAfterFailure();
    // Gives a request that was merely queued the chance to go out before the count is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(requestCount("GET", kConfig), before);

    store.bind(QStringLiteral("acct-1"), QStringLiteral("cust-1"));
    // Binding starts a load of its own. Waiting for it to finish keeps its requests out of the
    // count taken next.
    ASSERT_TRUE(waitUntil([&] { return !store.state(scopeOf()).isLoading && requestCount("GET", kConfig) > before; }));
    const int loaded = requestCount("GET", kConfig);
    pane->refreshAfterFailure();
    // Exactly one more request is expected, so a refresh that loaded twice at once could step past
    // this value.
    ASSERT_TRUE(waitUntil([&] { return requestCount("GET", kConfig) == loaded + 1; }));
}
