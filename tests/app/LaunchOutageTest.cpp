// A launch while the console is down keeps the user's sign-in: only an answer that
// says the session is gone forgets the stored token. Played against the demo console
// with its outage switches, on the path a user takes: the landing view says what
// happened, and "Try Again" signs in once the console is back.

#include "support/ViewTestSupport.h"

#include "api/APIClient.h"
#include "api/APITransport.h"
#include "api/AccountClient.h"
#include "app/ContentView.h"
#include "mainwindow/MacRootView.h"
#include "session/AppState.h"
#include "signin/LoginView.h"
#include "storage/StackmereStore.h"
#include "storage/StackmereUploader.h"
#include "support/Async.h"
#include "support/ReservedPort.h"
#include "fake/DemoConsole.h"
#include "fake/MemorySecretStore.h"
#include "ui/WrappingLabel.h"

#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;
using namespace view_test;
using Phase = AppState::Phase;

namespace {

const QString kService = QStringLiteral("ai.kestrova.console");
const QString kAccount = QStringLiteral("session_token");
const QString kEmail = QStringLiteral("rosa.outage@northwind.example");

class LaunchOutageTest : public ::testing::Test {
protected:
    LaunchOutageTest()
    {
        DemoConsole::Options options;
        options.live = false;
        options.tovrins = 2;
        demo = std::make_unique<DemoConsole>(options);
        // A session the console knows, made the way a sign-in makes it.
        APIClient signer(demo->url(), QSet<QString>{FakeConsole::localHost, FakeConsole::loopbackHost});
        EXPECT_TRUE(runSync(signer.account().login(kEmail, false)).response.success);
        token = runSync(signer.account().verifyTwoFactor(kEmail, QStringLiteral("123456")));
        EXPECT_FALSE(token.isEmpty());
        demo->clearLog();
    }
    ~LaunchOutageTest() override
    {
        app.reset();
        files.reset();
        uploader.reset();
        client.reset();
    }

    // A model at launch on `base`, with the session token stored.
    void launch(const QUrl &base, std::optional<QString> stored)
    {
        app.reset();
        files.reset();
        uploader.reset();
        client = std::make_unique<APIClient>(base, QSet<QString>{FakeConsole::localHost, FakeConsole::loopbackHost});
        client->transport().timeouts().request = 1500ms;
        uploader = std::make_unique<StackmereUploader>(client.get());
        uploader->setApplicationSupportFolder(records.path());
        files = std::make_unique<StackmereStore>(uploader.get(), client.get());
        secrets = std::make_unique<MemorySecretStore>();
        if (stored)
            secrets->put(kService, kAccount, stored->toUtf8());
        AppState::Dependencies deps;
        deps.api = client.get();
        deps.secrets = secrets.get();
        deps.stackmere = files.get();
        app = std::make_unique<AppState>(std::move(deps));
    }

    std::optional<QByteArray> storedToken() const { return secrets->entry(kService, kAccount); }

    // Sign-in requests that went out: trying again must need none.
    int signInRequests() const
    {
        int count = 0;
        for (const FakeRequest &r : demo->requests())
            if (r.method == "POST"
                && (r.path.startsWith("/api/login") || r.path == "/api/verify-2fa" || r.path.startsWith("/api/passkey")))
                ++count;
        return count;
    }

    std::unique_ptr<DemoConsole> demo;
    QString token;
    QTemporaryDir records;
    std::unique_ptr<APIClient> client;
    std::unique_ptr<StackmereUploader> uploader;
    std::unique_ptr<StackmereStore> files;
    std::unique_ptr<MemorySecretStore> secrets;
    std::unique_ptr<AppState> app;
};

TEST_F(LaunchOutageTest, OnlyAnAnswerThatTheSessionIsGoneForgetsTheToken)
{
    struct Case {
        const char *name;
        std::optional<FakeOutage> outage;  // played on the session endpoint
        bool kept;
        QUrl base = {};                                // another address than the console's own
        std::optional<QString> stored = std::nullopt;  // another token than the live one
    };
    const ReservedPort refusing;
    ASSERT_NE(refusing.port(), 0);
    const quint16 refusedPort = refusing.port();
    const Case cases[] = {
        {"500", FakeOutage::withStatus(500), true},
        {"503", FakeOutage::withStatus(503), true},
        {"502 page of a proxy", FakeOutage::htmlPage(502), true},
        {"504 page of a proxy", FakeOutage::htmlPage(504), true},
        {"429", FakeOutage::withStatus(429), true},
        {"408", FakeOutage::withStatus(408), true},
        {"cut connection", FakeOutage::cut(), true},
        {"timeout", FakeOutage::delayed(20s), true},
        {"not a session record (a portal's page)", FakeOutage::htmlPage(200), true},
        {"refused connection", std::nullopt, true, QUrl(QStringLiteral("http://127.0.0.1:%1").arg(refusedPort))},
        // TLS spoken to a listener that does not: the handshake fails.
        {"TLS failure", std::nullopt, true,
         QUrl(QStringLiteral("https://127.0.0.1:%1").arg(demo->port(FakeConsole::Scheme::http)))},
        {"401", FakeOutage::withStatus(401), false},
        {"403", FakeOutage::withStatus(403), false},
        {"not authenticated", std::nullopt, false, {}, QStringLiteral("a-token-the-console-never-issued")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        demo->endOutages();
        if (c.outage)
            demo->playOutage("/api/session", *c.outage);
        const QString stored = c.stored.value_or(token);
        launch(c.base.isEmpty() ? demo->url() : c.base, stored);
        demo->clearLog();

        runSync(app->restoreSession(), 10s);

        EXPECT_EQ(app->phase(), Phase::signedOut);
        EXPECT_FALSE(app->session());
        EXPECT_FALSE(client->transport().token());
        EXPECT_FALSE(app->isRestoring());
        // A restore shows no sign-in error of its own.
        EXPECT_FALSE(app->errorMessage());
        if (!c.kept) {
            // The delete is issued without waiting for the store.
            EXPECT_TRUE(waitUntil([&] { return !storedToken(); }));
            EXPECT_FALSE(app->consoleUnreachable());
            continue;
        }
        EXPECT_EQ(storedToken(), stored.toUtf8());
        EXPECT_TRUE(app->consoleUnreachable());
        if (!c.base.isEmpty())
            continue;

        // The console is back: trying again signs in with the kept token alone.
        demo->endOutages();
        runSync(app->restoreSession(), 10s);
        EXPECT_EQ(app->phase(), Phase::signedIn);
        ASSERT_TRUE(app->session());
        EXPECT_EQ(app->session()->customerId, DemoConsole::customerIdFor(kEmail));
        EXPECT_FALSE(app->consoleUnreachable());
        EXPECT_EQ(storedToken(), stored.toUtf8());
        EXPECT_EQ(signInRequests(), 0);
    }
}

TEST_F(LaunchOutageTest, TheLandingViewSaysTheConsoleIsUnreachableAndTriesAgain)
{
    demo->playOutage("/api/session", FakeOutage::htmlPage(503));
    launch(demo->url(), token);
    {
        QWidget window;
        window.resize(1000, 700);
        ContentView content(*app, &window);
        content.resize(window.size());
        window.show();

        runSync(app->restoreSession(), 10s);
        auto *login = qobject_cast<LoginView *>(content.currentScreen());
        ASSERT_TRUE(login);
        auto *notice = find<WrappingLabel>(login, "unreachableNotice");
        auto *tryAgain = find<QPushButton>(login, "tryAgainButton");
        ASSERT_TRUE(notice && tryAgain);
        EXPECT_TRUE(notice->isVisible());
        EXPECT_EQ(notice->text(), AppState::consoleUnreachableMessage);
        EXPECT_TRUE(tryAgain->isVisible());
        // The notice stands above the sign-in buttons.
        EXPECT_LT(notice->mapTo(login, QPoint()).y(), find(login, "passkeySignInButton")->mapTo(login, QPoint()).y());

        // Still down: the answer is held, so the attempt is seen under way.
        demo->playOutage("/api/session", FakeOutage::delayed(20s));
        click(tryAgain);
        ASSERT_TRUE(waitUntil([&] { return demo->requestsTo("GET", "/api/session").size() == 2; }));
        EXPECT_TRUE(app->isRestoring());
        EXPECT_FALSE(tryAgain->isEnabled());
        EXPECT_EQ(tryAgain->text(), QStringLiteral("Trying Again\u2026"));
        ASSERT_TRUE(waitUntil([&] { return !app->isRestoring(); }, 10s));
        EXPECT_EQ(content.currentScreen(), login);
        EXPECT_TRUE(notice->isVisible());
        EXPECT_TRUE(tryAgain->isEnabled());
        EXPECT_EQ(storedToken(), token.toUtf8());

        // Back: one more press signs in, with no sign-in asked of the user.
        demo->endOutages();
        click(tryAgain);
        ASSERT_TRUE(waitUntil([&] { return app->phase() == Phase::signedIn; }, 10s));
        EXPECT_TRUE(qobject_cast<MacRootView *>(content.currentScreen()));
        EXPECT_EQ(signInRequests(), 0);
        EXPECT_EQ(storedToken(), token.toUtf8());
        settle();
    }
}

TEST_F(LaunchOutageTest, ASignedOutLandingSaysNothingOfAnOutage)
{
    // No token, and a refusal: the plain landing view, no offer to try again.
    for (const std::optional<QString> &stored :
         {std::optional<QString>(), std::optional<QString>(QStringLiteral("stale"))}) {
        launch(demo->url(), stored);
        QWidget window;
        ContentView content(*app, &window);
        window.show();
        runSync(app->restoreSession(), 10s);
        auto *login = qobject_cast<LoginView *>(content.currentScreen());
        ASSERT_TRUE(login);
        EXPECT_FALSE(find(login, "unreachableNotice")->isVisible());
        EXPECT_FALSE(find(login, "tryAgainButton")->isVisible());
        EXPECT_TRUE(waitUntil([&] { return !storedToken(); }));
    }
}

}  // namespace
