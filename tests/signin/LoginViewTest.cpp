/*
 * Drives the signed-out login screen through its widgets and through the app model, and checks
 * that the two stay in step. The fixture brings the model to signed out before the view is built;
 * the tests then click, type or set model state by hand and read texts, visibility and enabled
 * states back. The e-mail sheet comes into being on a click and has to be fetched again after each
 * opening, because a cancelled sheet is not reused. Held answers let a test cancel a step before
 * its reply lands.
 */
#include "api/APITransport.h"
#include "support/AppFixture.h"
#include "support/ViewTestSupport.h"

#include "ui/BusyIndicator.h"
#include "signin/EmailLoginView.h"
#include "signin/LoginView.h"
#include "ui/PrimaryButton.h"

#include <QDialog>
#include <QPushButton>

using namespace app_test;
using namespace view_test;
using Phase = AppState::Phase;
using Step = AppState::LoginStep;
using Modal = AppState::PostLoginModal;

class LoginViewTest : public AppFixture {
protected:
    LoginViewTest()
    {
        // The restore has to finish before the view is built, so that the view starts on a settled
        // model. The log is cleared after it, so request counts in the tests begin at zero.
        runSync(app->restoreSession());
        EXPECT_EQ(app->phase(), Phase::signedOut);
        fake.clearLog();
        window.resize(1000, 700);
        view = new LoginView(*app, &window);
        view->resize(window.size());
        window.show();
    }
    // Runs before the window member is destroyed: the view detaches itself from its parent, so the
    // window has no child left to delete a second time.
    ~LoginViewTest() override { delete view; }

    template<typename T = QWidget>
    T *w(const char *name) const
    {
        return find<T>(view, name);
    }

    QWidget window;
    LoginView *view = nullptr;
};

TEST_F(LoginViewTest, APasskeyFailureShowsAboveTheButtonUntilTheSheetOpens)
{
    auto *error = w<QLabel>("loginError");
    EXPECT_FALSE(shown(error, view));

    app->setErrorMessage(QStringLiteral("No passkey found"));
    EXPECT_TRUE(shown(error, view));
    EXPECT_EQ(error->text(), QStringLiteral("No passkey found"));
    // Both corners are mapped into the view first, because y() is relative to a widget's own
    // parent and the two may have different parents.
    EXPECT_LT(error->mapTo(view, QPoint()).y(), w("passkeySignInButton")->mapTo(view, QPoint()).y());

    click(w<QPushButton>("useEmailButton"));
    EXPECT_EQ(app->errorMessage(), std::nullopt);
    EXPECT_FALSE(shown(error, view));
    ASSERT_TRUE(view->showEmail());
    EmailLoginView *sheet = view->emailSheet();
    ASSERT_TRUE(sheet && sheet->isVisible());
    EXPECT_TRUE(shown(find(sheet, "credentialsPage"), sheet));
}

TEST_F(LoginViewTest, CancellingTheSheetStartsSignInOver)
{
    click(w<QPushButton>("useEmailButton"));
    EmailLoginView *sheet = view->emailSheet();
    ASSERT_TRUE(sheet);
    typeInto(find<QLineEdit>(sheet, "emailField"), QStringLiteral("ada@example.com"));
    // The model is moved to the code step by hand, without a request, so that cancelling has both
    // a step and an address to undo.
    app->setPendingEmail(QStringLiteral("ada@example.com"));
    app->setLoginStep(Step::awaitingCode);

    click(find<QPushButton>(sheet, "cancelButton"));
    EXPECT_FALSE(view->showEmail());
    EXPECT_EQ(app->loginStep(), Step::credentials);
    EXPECT_TRUE(app->pendingEmail().isEmpty());

    click(w<QPushButton>("useEmailButton"));
    EmailLoginView *again = view->emailSheet();
    ASSERT_TRUE(again);
    EXPECT_NE(again, sheet);
    EXPECT_TRUE(shown(find(again, "credentialsPage"), again));
    EXPECT_TRUE(find<QLineEdit>(again, "emailField")->text().isEmpty());
}

TEST_F(LoginViewTest, ClosingTheSheetCancelsTheStepInFlight)
{
    // Held back so that the step is still in flight when the sheet is cancelled; the refusal is
    // let go only after a second address has been typed.
    fake.on("POST", "/api/login")
        .reply(signInAnswer(200, R"({"success":false,"error":"No account for ada@example.com"})").held());
    click(w<QPushButton>("useEmailButton"));
    EmailLoginView *sheet = view->emailSheet();
    ASSERT_TRUE(sheet);
    typeInto(find<QLineEdit>(sheet, "emailField"), QStringLiteral("ada@example.com"));
    click(find<QPushButton>(sheet, "continueButton"));
    ASSERT_TRUE(waitUntil([this] { return requestCount("POST", "/api/login") == 1; }));
    auto *passkey = w<PrimaryButton>("passkeySignInButton");
    // The passkey button is busy although the e-mail step is running: it follows the model's
    // isAuthenticating flag, whoever raised it.
    EXPECT_TRUE(passkey->isBusy());

    click(find<QPushButton>(sheet, "cancelButton"));
    // Nobody pressed the passkey button: it does not wait for the cancelled step.
    EXPECT_FALSE(app->isAuthenticating());
    EXPECT_FALSE(passkey->isBusy());
    EXPECT_EQ(passkey->labelText(), QStringLiteral("Sign in with passkey"));
    EXPECT_TRUE(passkey->isEnabled());

    // Another address is typed; the first one's answer arrives and is dropped.
    click(w<QPushButton>("useEmailButton"));
    EmailLoginView *again = view->emailSheet();
    ASSERT_TRUE(again);
    typeInto(find<QLineEdit>(again, "emailField"), QStringLiteral("bob@example.com"));
    EXPECT_EQ(find<PrimaryButton>(again, "continueButton")->labelText(), QStringLiteral("Continue"));
    fake.releaseHeld();
    // That something does not happen cannot be waited for by a condition, so the late answer gets
    // a fixed 100 ms to do damage.
    settle(std::chrono::milliseconds(100));
    EXPECT_FALSE(app->errorMessage());
    EXPECT_FALSE(shown(find(again, "errorLabel"), again));
    EXPECT_FALSE(shown(w("loginError"), view));
    EXPECT_TRUE(find<PrimaryButton>(again, "continueButton")->isEnabled());
}

TEST_F(LoginViewTest, ReturnPressesTheFocusedButton)
{
    auto *useEmail = w<QPushButton>("useEmailButton");
    useEmail->setFocus();
    QTest::keyClick(useEmail, Qt::Key_Return);
    ASSERT_TRUE(view->showEmail());
    ASSERT_TRUE(view->emailSheet());
}

TEST_F(LoginViewTest, TheSignInSheetIsASheetOfTheWindow)
{
    click(w<QPushButton>("useEmailButton"));
    expectSheetOf(view->emailSheet(), &window);
    EXPECT_TRUE(view->showEmail());
}

TEST_F(LoginViewTest, WhileSigningInThePasskeyButtonWaits)
{
    auto *passkey = w<PrimaryButton>("passkeySignInButton");
    EXPECT_EQ(passkey->labelText(), QStringLiteral("Sign in with passkey"));
    EXPECT_TRUE(passkey->isEnabled());

    app->setIsAuthenticating(true);
    EXPECT_EQ(passkey->labelText(), QStringLiteral("Signing in…"));
    // isVisibleTo() asks about the indicator relative to the button, so the result does not depend
    // on what is on screen.
    EXPECT_TRUE(passkey->indicator()->isVisibleTo(passkey));
    EXPECT_FALSE(passkey->isEnabled());
    // The e-mail way stays open.
    EXPECT_TRUE(w<QPushButton>("useEmailButton")->isEnabled());

    app->setIsAuthenticating(false);
    EXPECT_EQ(passkey->labelText(), QStringLiteral("Sign in with passkey"));
    EXPECT_FALSE(passkey->indicator()->isVisibleTo(passkey));
}
