#include "support/AppFixture.h"
#include "support/ViewTestSupport.h"

#include "api/APITransport.h"
#include "app/ContentView.h"
#include "signin/EmailLoginView.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace app_test;
using namespace view_test;
using Phase = AppState::Phase;
using Modal = AppState::PostLoginModal;

// The whole road through the widgets: landing view, e-mail, code, signed in.
class SignInEndToEndTest : public AppFixture {};

TEST_F(SignInEndToEndTest, EmailThenCodeReachesTheSignedInWindow)
{
    QWidget window;
    window.resize(1000, 700);
    auto *layout = new QVBoxLayout(&window);
    auto *content = new ContentView(*app, &window);
    layout->addWidget(content);
    window.show();
    EXPECT_EQ(content->currentScreen()->objectName(), QStringLiteral("launchingView"));

    runSync(app->restoreSession());
    ASSERT_TRUE(waitUntil([&] { return content->currentScreen()->objectName() == QLatin1String("loginView"); }));

    fake.on("POST", "/api/login").json(200, R"({"success":true,"requires_2fa":true})");
    fake.on("POST", "/api/verify-2fa").reply(signInAnswer(200, R"({"success":true})", "tok-e2e"));
    fake.on("GET", "/api/session").json(200, sessionJson({true, customer, QStringLiteral("Ada"), false}));

    click(find<QPushButton>(content, "useEmailButton"));
    auto *sheet = topLevel<EmailLoginView>("emailLoginSheet");
    ASSERT_TRUE(sheet);
    typeInto(find<QLineEdit>(sheet, "emailField"), QStringLiteral("ada@example.com"));
    click(find<QPushButton>(sheet, "continueButton"));
    ASSERT_TRUE(waitUntil([&] { return shown(find(sheet, "codePage"), sheet); }));
    EXPECT_EQ(find<QLabel>(sheet, "sheetTitle")->text(), QStringLiteral("Verify"));

    typeInto(find<QLineEdit>(sheet, "digitCodeField"), QStringLiteral("123456"));
    click(find<QPushButton>(sheet, "verifyCodeButton"));
    ASSERT_TRUE(waitUntil([&] { return app->phase() == Phase::signedIn; }));
    settle();

    EXPECT_EQ(content->currentScreen()->objectName(), QStringLiteral("rootView"));
    EXPECT_EQ(topLevel<EmailLoginView>("emailLoginSheet"), nullptr);
    const QList<FakeRequest> verify = fake.requestsTo("POST", "/api/verify-2fa");
    ASSERT_EQ(verify.size(), 1);
    EXPECT_EQ(verify[0].json().value("code").toString(), QStringLiteral("123456"));
    EXPECT_EQ(client.transport().token(), QStringLiteral("tok-e2e"));
    // The account has no passkey yet: the offer follows over the signed-in window,
    // once the loads after sign-in have run.
    ASSERT_TRUE(waitUntil([&] { return app->postLoginModal().has_value(); }));
    EXPECT_EQ(app->postLoginModal(), Modal::passkey);
    ASSERT_TRUE(waitUntil([] { return topLevel<QDialog>("postLoginSheet") != nullptr; }));
    EXPECT_TRUE(topLevel<QDialog>("postLoginSheet")->findChild<QWidget *>(QStringLiteral("passkeyPromptSheet")));

    // The signed-in window's own loads (files, conversations) are answered before the
    // session is torn down: a task still waiting then never ends, and the sanitized run
    // reports its frame as a leak.
    content->deleteLater();
    settle(1000ms);
}
