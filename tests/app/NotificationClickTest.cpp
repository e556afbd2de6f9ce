// A click on a desktop notification while the client lives in the tray.
#include "support/AppFixture.h"
#include "support/ViewTestSupport.h"

#include "app/KestrovaApp.h"
#include "app/MainWindow.h"
#include "platform/UpdateChecker.h"

#include <QPointer>
#include <QTemporaryDir>
#include <QUuid>

using namespace app_test;
using namespace view_test;

TEST_F(AppFixture, AClickOnANotificationBringsBackTheClosedWindowAndRaisesAnOpenOne)
{
    // Static, so the folder outlives the shell that keeps its socket there.
    static QTemporaryDir sockets;
    KestrovaApp::Options options;
    // These are pointers to the fixture's own members, so the shell must be gone before the
    // fixture is.
    options.dependencies.api = &client;
    options.dependencies.secrets = &secrets;
    options.dependencies.stackmere = &store;
    options.dependencies.notificationCenter = &center;
    options.dependencies.now = [this] { return clock; };
    options.updateChecker = std::make_unique<UpdateChecker>(QUrl(), QStringLiteral("1.0.0"));
    // A new name for each run keeps instances apart, and eight characters keep it short, since
    // Unix limits the length of socket paths.
    options.instanceName = QDir(sockets.path())
                               .filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).left(8) + ".sock");
    options.trayAvailable = true;
    options.launchCheck = [] {};
    auto shell = std::make_unique<KestrovaApp>(std::move(options));
    ASSERT_TRUE(shell->start());
    QPointer<MainWindow> first = shell->mainWindow();
    ASSERT_TRUE(first);

    // Open: the same window answers.
    ASSERT_TRUE(center.delegate());
    center.delegate()->didReceiveResponse(QStringLiteral("kvt-n1"), QStringLiteral("default"));
    settle();
    EXPECT_EQ(shell->mainWindow(), first.data());

    // Closed to the tray: the click brings a window back.
    first->close();
    ASSERT_TRUE(waitUntil([&] {
        // Deferred deletions can stay pending while a test only polls, so they are delivered by
        // hand; otherwise the closed window might never go away.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !shell->mainWindow();
    }));
    // Another action identifier than the first click, with the same effect on the window.
    center.delegate()->didReceiveResponse(QStringLiteral("kvt-agent-a-error"), QStringLiteral("KVT_OPEN"));
    ASSERT_TRUE(waitUntil([&] { return shell->mainWindow() && shell->mainWindow()->isVisible(); }));

    shell.reset();
    // This setting belongs to the whole application, so Qt's default is put back for the tests
    // that follow.
    QApplication::setQuitOnLastWindowClosed(true);
}
