/*
 * Drives the e-mail sign-in sheet through typing, clicks and keys, and compares what it shows with
 * AppState and with the requests the fake server received. Text from the fields is filtered into
 * the sheet's model and sent by the buttons; in the other direction the login step, busy flag and
 * error text in AppState choose the page, enable the buttons and fill the labels. Many tests jump
 * to a page with goTo instead of earning it from the server. Those about work in flight hold the
 * answer back, look at the sheet, then release it.
 */
#include "support/AppFixture.h"
#include "support/ViewTestSupport.h"

#include "ui/BusyIndicator.h"
#include "signin/EmailLoginView.h"
#include "ui/PrimaryButton.h"
#include "signin/QrCodeView.h"
#include "ui/WrappingLabel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>

using namespace app_test;
using namespace view_test;
using Phase = AppState::Phase;
using Step = AppState::LoginStep;

// The same typed text goes through both filters. The digit filter keeps digits and stops at six;
// the backup filter keeps letters, digits and hyphens, turns them to upper case and stops at
// sixteen characters.
TEST(EmailLoginModelTest, TheCodeFieldsKeepOnlyWhatACodeCanHold)
{
    struct Case {
        const char *name;
        QString typed;
        QString digits;
        QString backup;
    };
    // The limit applies to what is left after filtering: "12a3 45-678" holds eight digits, of
    // which the first six stay. The backup sample has 17 characters and loses its last letter.
    // Digits of another script are kept as they are, not converted, and upper-casing can lengthen
    // a text, as ß becomes SS.
    const Case cases[] = {
        {"mixed text", QStringLiteral("12a3 45-678"), QStringLiteral("123456"), QStringLiteral("12A345-678")},
        {"a backup code", QStringLiteral("abcde-12345-fghij"), QStringLiteral("12345"),
         QStringLiteral("ABCDE-12345-FGHI")},
        {"digits of another script", QStringLiteral("١٢٣٤٥٦٧"), QStringLiteral("١٢٣٤٥٦"), QStringLiteral("١٢٣٤٥٦٧")},
        {"hyphens stay where typed", QStringLiteral("--ab--"), QString(), QStringLiteral("--AB--")},
        {"spaces, punctuation and symbols go", QStringLiteral("a b_c!d€"), QString(), QStringLiteral("ABCD")},
        {"Unicode upper-casing", QStringLiteral("straße"), QString(), QStringLiteral("STRASSE")},
        {"nothing", QString(), QString(), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EmailLoginModel::filterDigitCode(c.typed), c.digits);
        EXPECT_EQ(EmailLoginModel::filterBackupCode(c.typed), c.backup);
    }
}

TEST(EmailLoginModelTest, EachStepHasItsTitle)
{
    EXPECT_EQ(EmailLoginModel::title(Step::credentials), QStringLiteral("Sign in"));
    // The passkey offer shares its title with the first page, so a title alone does not tell which
    // of the two is shown.
    EXPECT_EQ(EmailLoginModel::title(Step::passkeyAvailable), QStringLiteral("Sign in"));
    EXPECT_EQ(EmailLoginModel::title(Step::awaitingCode), QStringLiteral("Verify"));
    EXPECT_EQ(EmailLoginModel::title(Step::emailBootstrap), QStringLiteral("Verify your email"));
    EXPECT_EQ(EmailLoginModel::title(Step::enrolling), QStringLiteral("Set up 2FA"));
}

// Starts each test with a signed-out model, an empty request log and an open sheet on its first
// page.
class EmailLoginViewTest : public AppFixture {
protected:
    EmailLoginViewTest()
    {
        // The restore has to finish before the sheet is built, so that the sheet opens on a model
        // that has settled in signedOut.
        runSync(app->restoreSession());
        EXPECT_EQ(app->phase(), Phase::signedOut);
        // Drops whatever the restore asked for, so that counts in the tests begin at zero.
        fake.clearLog();
        sheet = std::make_unique<EmailLoginView>(*app);
        sheet->show();
    }
    // The sheet is built on the model that the base fixture owns, so it has to go before that
    // fixture is torn down.
    ~EmailLoginViewTest() override { sheet.reset(); }

    // Opens a page by setting the model directly, without a request. The address and the kind of
    // code are set before the step, so they are in place when the page appears.
    void goTo(Step step, bool totp = false)
    {
        app->setPendingEmail(QStringLiteral("ada@example.com"));
        app->setTotpMode(totp);
        app->setLoginStep(step);
    }

    // Finds a widget of the sheet by its name. The plain QWidget default is enough where a test
    // asks just for visibility or focus.
    template<typename T = QWidget>
    T *w(const char *name) const
    {
        return find<T>(sheet.get(), name);
    }

    QString title() const { return w<QLabel>("sheetTitle")->text(); }

    std::unique_ptr<EmailLoginView> sheet;
};

TEST_F(EmailLoginViewTest, EachStepShowsItsPageAndTitle)
{
    struct Case {
        Step step;
        const char *page;
        QString title;
    };
    // The first page comes last because the sheet already shows it at the start; this way reaching
    // it is a real change.
    const Case cases[] = {
        {Step::passkeyAvailable, "passkeyPage", QStringLiteral("Sign in")},
        {Step::awaitingCode, "codePage", QStringLiteral("Verify")},
        {Step::emailBootstrap, "verifyEmailPage", QStringLiteral("Verify your email")},
        {Step::enrolling, "enrollPage", QStringLiteral("Set up 2FA")},
        {Step::credentials, "credentialsPage", QStringLiteral("Sign in")},
    };
    const char *pages[] = {"credentialsPage", "passkeyPage", "codePage", "verifyEmailPage", "enrollPage"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.page);
        goTo(c.step);
        EXPECT_EQ(title(), c.title);
        // All five pages are checked for each step, so a page that failed to hide is caught as
        // well as one that failed to appear.
        for (const char *page : pages)
            EXPECT_EQ(shown(w(page), sheet.get()), qstrcmp(page, c.page) == 0) << page;
    }
}

TEST_F(EmailLoginViewTest, TypedAndPastedCodesAreFiltered)
{
    goTo(Step::awaitingCode);
    auto *digits = w<QLineEdit>("digitCodeField");
    typeInto(digits, QStringLiteral("12a3 45-678"));
    EXPECT_EQ(digits->text(), QStringLiteral("123456"));
    // The field and the model must agree on the filtered text, since the model's code is what the
    // rest of the sheet works with.
    EXPECT_EQ(sheet->model().code(), QStringLiteral("123456"));

    // The switch to a backup code is offered in authenticator mode alone, so that mode has to be
    // set to reach the field.
    goTo(Step::awaitingCode, true);
    click(w<QPushButton>("backupToggle"));
    auto *backup = w<QLineEdit>("backupCodeField");
    ASSERT_TRUE(shown(backup, sheet.get()));
    // Pasting brings all 17 characters in one edit, so the filter has to work on the whole text
    // and not just on single keys.
    QGuiApplication::clipboard()->setText(QStringLiteral("abcde-12345-fghij"));
    backup->setFocus();
    backup->paste();
    EXPECT_EQ(backup->text(), QStringLiteral("ABCDE-12345-FGHI"));
    EXPECT_EQ(sheet->model().code(), QStringLiteral("ABCDE-12345-FGHI"));
}

TEST_F(EmailLoginViewTest, PrimaryButtonsAreEnabledOnlyForCompleteInput)
{
    // One row describes a page, what is typed there and the expected button. A null field means
    // that the page has nothing to type into.
    struct Case {
        const char *name;
        Step step;
        bool totp;
        bool backup;
        const char *field;
        QString typed;
        bool busy;
        const char *button;
        bool enabled;
    };
    // The address is checked for being non-empty and no more, so spaces alone enable the button. A
    // backup code needs eight letters and digits, with hyphens not counted: "ABCD-EFG--" has ten
    // characters but only seven that count, while "ABCD-EFGH" has eight.
    const Case cases[] = {
        {"empty e-mail", Step::credentials, false, false, "emailField", QString(), false, "continueButton", false},
        {"spaces only", Step::credentials, false, false, "emailField", QStringLiteral("   "), false, "continueButton",
         true},
        {"e-mail while busy", Step::credentials, false, false, "emailField", QStringLiteral("a@b.c"), true,
         "continueButton", false},
        {"five digits", Step::awaitingCode, false, false, "digitCodeField", QStringLiteral("12345"), false,
         "verifyCodeButton", false},
        {"six digits", Step::awaitingCode, false, false, "digitCodeField", QStringLiteral("123456"), false,
         "verifyCodeButton", true},
        {"six digits while busy", Step::awaitingCode, false, false, "digitCodeField", QStringLiteral("123456"), true,
         "verifyCodeButton", false},
        {"authenticator code", Step::awaitingCode, true, false, "digitCodeField", QStringLiteral("654321"), false,
         "verifyCodeButton", true},
        {"backup: 7 letters and digits", Step::awaitingCode, true, true, "backupCodeField",
         QStringLiteral("ABCD-EFG--"), false, "verifyCodeButton", false},
        {"backup: 8 with a hyphen", Step::awaitingCode, true, true, "backupCodeField", QStringLiteral("ABCD-EFGH"),
         false, "verifyCodeButton", true},
        {"backup: 8 without hyphens", Step::awaitingCode, true, true, "backupCodeField", QStringLiteral("abcd1234"),
         false, "verifyCodeButton", true},
        {"e-mail check, five", Step::emailBootstrap, false, false, "verifyEmailCodeField", QStringLiteral("12345"),
         false, "verifyEmailButton", false},
        {"e-mail check, six", Step::emailBootstrap, false, false, "verifyEmailCodeField", QStringLiteral("123456"),
         false, "verifyEmailButton", true},
        {"enrolment, six while busy", Step::enrolling, false, false, "enrollCodeField", QStringLiteral("123456"), true,
         "verifyEnrollmentButton", false},
        {"enrolment, six", Step::enrolling, false, false, "enrollCodeField", QStringLiteral("123456"), false,
         "verifyEnrollmentButton", true},
        {"passkey offer", Step::passkeyAvailable, false, false, nullptr, QString(), false, "passkeyButton", true},
        {"passkey offer while busy", Step::passkeyAvailable, false, false, nullptr, QString(), true, "passkeyButton",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        app->setIsAuthenticating(false);
        // Neighbouring rows often share a step. Going through the first page makes the sheet
        // forget the code and the backup choice of the row before.
        goTo(Step::credentials);
        goTo(c.step, c.totp);
        if (c.backup)
            click(w<QPushButton>("backupToggle"));
        if (c.field)
            typeInto(w<QLineEdit>(c.field), c.typed);
        // The busy flag is raised after the typing and the click, so that the input is complete
        // and the flag alone decides whether the button is off.
        app->setIsAuthenticating(c.busy);
        auto *button = w<PrimaryButton>(c.button);
        EXPECT_EQ(button->isEnabled(), c.enabled);
        // The busy look follows the flag and not the input.
        EXPECT_EQ(button->isBusy(), c.busy);
    }
    app->setIsAuthenticating(false);
}

TEST_F(EmailLoginViewTest, BusyButtonsReadTheirBusyText)
{
    goTo(Step::awaitingCode);
    auto *verify = w<PrimaryButton>("verifyCodeButton");
    EXPECT_EQ(verify->labelText(), QStringLiteral("Verify"));
    app->setIsAuthenticating(true);
    EXPECT_EQ(verify->labelText(), QStringLiteral("Verifying…"));
    // Asks whether the indicator would show inside its button, whatever the state of the widgets
    // around it.
    EXPECT_TRUE(verify->indicator()->isVisibleTo(verify));
    // This button is on a hidden page and still changes, because the primary buttons follow the
    // one busy flag and not the step that was started.
    EXPECT_EQ(w<PrimaryButton>("continueButton")->labelText(), QStringLiteral("Signing in…"));
    // Link buttons never wait.
    EXPECT_TRUE(w<QPushButton>("codeDifferentAccount")->isEnabled());
    EXPECT_TRUE(w<QPushButton>("resendCodeButton")->isEnabled());
    app->setIsAuthenticating(false);
    EXPECT_EQ(verify->labelText(), QStringLiteral("Verify"));
}

TEST_F(EmailLoginViewTest, TheBackupCodeSwitchIsForAuthenticatorCodesOnly)
{
    goTo(Step::awaitingCode, false);
    EXPECT_FALSE(shown(w("backupToggle"), sheet.get()));
    EXPECT_EQ(w<QLabel>("codeHeadline")->text(), QStringLiteral("Enter the 6-digit code"));
    EXPECT_EQ(w<QLabel>("codeDetail")->text(), QStringLiteral("Sent to ada@example.com"));

    // Leaving by way of the first page makes the second visit a fresh one, now in authenticator
    // mode.
    goTo(Step::credentials);
    goTo(Step::awaitingCode, true);
    auto *toggle = w<QPushButton>("backupToggle");
    ASSERT_TRUE(shown(toggle, sheet.get()));
    EXPECT_EQ(toggle->text(), QStringLiteral("Can't access your authenticator? Use a backup code"));
    EXPECT_EQ(w<QLabel>("codeHeadline")->text(), QStringLiteral("Enter the code from your authenticator app"));
    EXPECT_FALSE(shown(w("codeDetail"), sheet.get()));

    // A half-typed code and an error are put in place so that the switch has something to clear.
    // Both belong to the kind of code being left.
    typeInto(w<QLineEdit>("digitCodeField"), QStringLiteral("123"));
    app->setErrorMessage(QStringLiteral("Invalid code"));
    click(toggle);
    EXPECT_EQ(toggle->text(), QStringLiteral("Use your authenticator instead"));
    EXPECT_EQ(w<QLabel>("codeHeadline")->text(), QStringLiteral("Enter a backup code"));
    EXPECT_EQ(w<QLabel>("codeDetail")->text(),
              QStringLiteral("Use one of the one-time backup codes you saved when you set up 2FA."));
    EXPECT_TRUE(shown(w("backupCodeField"), sheet.get()));
    EXPECT_FALSE(shown(w("digitCodeField"), sheet.get()));
    EXPECT_EQ(app->errorMessage(), std::nullopt);
    EXPECT_TRUE(w<QLineEdit>("backupCodeField")->text().isEmpty());

    typeInto(w<QLineEdit>("backupCodeField"), QStringLiteral("ABC"));
    click(toggle);
    // Switching back clears as well: "ABC" must not turn up in the digit field.
    EXPECT_FALSE(sheet->model().useBackupCode());
    EXPECT_TRUE(shown(w("digitCodeField"), sheet.get()));
    EXPECT_TRUE(w<QLineEdit>("digitCodeField")->text().isEmpty());
    EXPECT_EQ(app->errorMessage(), std::nullopt);
}

TEST_F(EmailLoginViewTest, TheSheetFitsItsPageAsPartsComeAndGo)
{
    // The height the sheet needs once every pending layout request has run.
    const auto settledHeight = [this] {
        settle();
        return sheet->sizeHint().height();
    };
    goTo(Step::awaitingCode, true);
    EXPECT_EQ(sheet->height(), settledHeight());
    const int authenticator = sheet->height();

    // The backup variant adds a detail text and swaps the field: the sheet fits at once.
    auto *toggle = w<QPushButton>("backupToggle");
    click(toggle);
    // Read before settledHeight runs, so this is the height that the click itself left behind and
    // not one corrected later by the event loop.
    const int backup = sheet->height();
    EXPECT_NE(backup, authenticator);
    EXPECT_EQ(backup, settledHeight());
    click(toggle);
    // Coming back gives exactly the first height, which shows that the hidden backup parts keep no
    // space.
    EXPECT_EQ(sheet->height(), authenticator);

    app->setErrorMessage(QStringLiteral("That code didn't work."));
    EXPECT_EQ(sheet->height(), settledHeight());
    // The error text needs room of its own, so the sheet has to grow beyond the plain page.
    EXPECT_GT(sheet->height(), authenticator);
}

TEST_F(EmailLoginViewTest, LeavingTheCodePageForgetsTheCodeAndTheBackupChoice)
{
    goTo(Step::awaitingCode, true);
    click(w<QPushButton>("backupToggle"));
    typeInto(w<QLineEdit>("backupCodeField"), QStringLiteral("ABCDE"));

    // The pages with a code field share the model's code, so without the reset the letters typed
    // here could follow the user to the enrolment field.
    goTo(Step::enrolling);
    EXPECT_TRUE(w<QLineEdit>("enrollCodeField")->text().isEmpty());
    // The return visit starts with the digit field, although the backup field was in use when the
    // page was left.
    goTo(Step::awaitingCode, true);
    EXPECT_TRUE(shown(w("digitCodeField"), sheet.get()));
    EXPECT_FALSE(shown(w("backupCodeField"), sheet.get()));
    EXPECT_TRUE(w<QLineEdit>("digitCodeField")->text().isEmpty());
    EXPECT_TRUE(sheet->model().code().isEmpty());
}

TEST_F(EmailLoginViewTest, UseADifferentAccountGoesBackToTheStart)
{
    goTo(Step::awaitingCode, true);
    click(w<QPushButton>("backupToggle"));
    typeInto(w<QLineEdit>("backupCodeField"), QStringLiteral("ABCDE"));
    // The link undoes the whole attempt: the step, the pending address, the typed code and the
    // backup choice all go back to their starting values.
    click(w<QPushButton>("codeDifferentAccount"));
    EXPECT_EQ(app->loginStep(), Step::credentials);
    EXPECT_TRUE(app->pendingEmail().isEmpty());
    EXPECT_FALSE(sheet->model().useBackupCode());
    EXPECT_TRUE(sheet->model().code().isEmpty());
    EXPECT_EQ(title(), QStringLiteral("Sign in"));
}

TEST_F(EmailLoginViewTest, UseADifferentAccountCancelsTheStepInFlight)
{
    // The answer is a failure and is held back, so that it can arrive after the user has left the
    // page.
    fake.on("POST", "/api/verify-2fa").reply(signInAnswer(200, R"({"success":false,"error":"Invalid code"})").held());
    goTo(Step::awaitingCode);
    typeInto(w<QLineEdit>("digitCodeField"), QStringLiteral("123456"));
    click(w<QPushButton>("verifyCodeButton"));
    // The request must be on its way before the link is clicked, or there would be nothing in
    // flight to cancel.
    ASSERT_TRUE(waitUntil([this] { return requestCount("POST", "/api/verify-2fa") == 1; }));
    EXPECT_EQ(w<PrimaryButton>("verifyCodeButton")->labelText(), QStringLiteral("Verifying…"));

    click(w<QPushButton>("codeDifferentAccount"));
    // The first page's button was not pressed: it reads "Continue", not "Signing in…".
    EXPECT_FALSE(app->isAuthenticating());
    EXPECT_EQ(w<PrimaryButton>("continueButton")->labelText(), QStringLiteral("Continue"));
    typeInto(w<QLineEdit>("emailField"), QStringLiteral("bob@example.com"));
    // The busy flag drops with the click, not with the late answer, so another address can be
    // entered straight away.
    EXPECT_TRUE(w<PrimaryButton>("continueButton")->isEnabled());

    // The answer to the abandoned step now arrives. It must be dropped: the first page shows no
    // "Invalid code" and the step does not move.
    fake.releaseHeld();
    settle(std::chrono::milliseconds(100));
    EXPECT_FALSE(app->errorMessage());
    EXPECT_EQ(app->loginStep(), Step::credentials);
    EXPECT_FALSE(shown(w("errorLabel"), sheet.get()));
}

TEST_F(EmailLoginViewTest, TheErrorShowsUnderEveryPage)
{
    app->setErrorMessage(QStringLiteral("Sign-in failed"));
    for (Step step :
         {Step::credentials, Step::passkeyAvailable, Step::awaitingCode, Step::emailBootstrap, Step::enrolling}) {
        // The text is set once, before the loop, so this also shows that a change of step through
        // the setter leaves the error in place.
        app->setLoginStep(step);
        auto *error = w<QLabel>("errorLabel");
        EXPECT_TRUE(shown(error, sheet.get()));
        EXPECT_EQ(error->text(), QStringLiteral("Sign-in failed"));
    }
    app->setErrorMessage(std::nullopt);
    EXPECT_FALSE(shown(w("errorLabel"), sheet.get()));
}

TEST_F(EmailLoginViewTest, TheEnrolmentPageShowsTheCodeOnlyWithAnAddress)
{
    // With the secret but no otpauth address there is nothing to draw as a QR code. The key to
    // type by hand and the code field still let the user finish.
    app->setEnrollSecret(QStringLiteral("JBFHX9CSUMMI2IFV"));
    goTo(Step::enrolling);
    EXPECT_FALSE(shown(w("qrCode"), sheet.get()));
    EXPECT_TRUE(shown(w("manualKey"), sheet.get()));
    EXPECT_EQ(w<QLabel>("manualKey")->text(), QStringLiteral("JBFHX9CSUMMI2IFV"));
    EXPECT_TRUE(shown(w("enrollCodeField"), sheet.get()));

    // The address arrives while the page is already open, so the page has to follow the change and
    // not just read the value on entry.
    app->setEnrollOtpauthURI(QStringLiteral("otpauth://totp/Kestrova:ada?secret=JBFHX9CSUMMI2IFV&issuer=Kestrova"));
    auto *qr = w<QrCodeView>("qrCode");
    EXPECT_TRUE(shown(qr, sheet.get()));
    // The view could also show a fallback; here the address must have been turned into a real QR
    // code.
    EXPECT_FALSE(qr->showsFallback());
    EXPECT_EQ(qr->text(), app->enrollOtpauthURI());
}

TEST_F(EmailLoginViewTest, TheDetailTextsNameThePendingAddress)
{
    goTo(Step::passkeyAvailable);
    EXPECT_EQ(w<QLabel>("passkeyDetail")->text(),
              QStringLiteral("Use the passkey saved on this computer for ada@example.com."));
    goTo(Step::emailBootstrap);
    EXPECT_EQ(w<QLabel>("verifyEmailDetail")->text(),
              QStringLiteral("Enter the 6-digit code we sent to ada@example.com."));
}

TEST_F(EmailLoginViewTest, LongAddressesWrapOrShortenAndNeverWidenThePage)
{
    // A row names a caption and the fixed texts on both sides of the address, so the full sentence
    // can be put together for addresses of different lengths.
    struct Case {
        Step step;
        bool totp;
        const char *page;
        const char *label;
        QString before;
        QString after;
    };
    const Case cases[] = {
        {Step::passkeyAvailable, false, "passkeyPage", "passkeyDetail",
         QStringLiteral("Use the passkey saved on this computer for "), QStringLiteral(".")},
        {Step::awaitingCode, false, "codePage", "codeDetail", QStringLiteral("Sent to "), QString()},
        {Step::emailBootstrap, false, "verifyEmailPage", "verifyEmailDetail",
         QStringLiteral("Enter the 6-digit code we sent to "), QStringLiteral(".")},
    };
    // No space and no hyphen anywhere: nothing to break at but between letters.
    const QString unbroken = QString(56, QLatin1Char('a')) + QStringLiteral("@example.com");
    // That is 56 letters and the 12 characters from the @ sign onwards.
    ASSERT_EQ(unbroken.size(), 68);
    QString huge;
    // Each of the 500 rounds adds a letter and a digit five times, ten characters, for 5000 in
    // all. Cutting 12 off makes room for the domain, so the final length is 5000 again.
    for (int i = 0; i < 5000 / 10; ++i)
        huge += QStringLiteral("b%1").arg(i % 10).repeated(5);
    huge.truncate(5000 - 12);
    huge += QStringLiteral("@example.com");
    ASSERT_EQ(huge.size(), 5000);

    auto *scroll = w<QScrollArea>("emailLoginScroll");
    // Positions are mapped to the viewport because the widgets sit at different depths. QRect's
    // right edge is left + width - 1, so a widget that fills a viewport 300 wide ends at 299, and
    // the comparison has to be strict.
    const auto withinTheSheet = [&](QWidget *widget) {
        const QRect onViewport(widget->mapTo(scroll->viewport(), QPoint()), widget->size());
        return onViewport.left() >= 0 && onViewport.right() < scroll->viewport()->width();
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        goTo(Step::credentials);
        // Set after goTo, which would otherwise put its own short address back. The step is
        // changed last, so the page opens with the long one.
        app->setPendingEmail(unbroken);
        app->setTotpMode(c.totp);
        app->setLoginStep(c.step);
        // Wrapping depends on the final width, so the pending layout has to run before anything is
        // measured.
        settle();
        auto *caption = w<WrappingLabel>(c.label);
        ASSERT_TRUE(caption);
        // The label's text stays complete in any case. What is really displayed is in shownText,
        // which may be shortened.
        EXPECT_EQ(caption->text(), c.before + unbroken + c.after);
        // Shown whole, on more than one line, inside the page inside the sheet.
        EXPECT_EQ(caption->shownText(), c.before + unbroken + c.after);
        // One and a half line heights tell one line from two: with a spacing of 20 the limit is
        // 30, which a single line misses and two lines pass.
        EXPECT_GT(caption->height(), QFontMetrics(caption->font()).lineSpacing() * 3 / 2);
        // Content no wider than the viewport means that there is nothing to scroll sideways.
        EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
        EXPECT_TRUE(withinTheSheet(w(c.page)));
        EXPECT_TRUE(withinTheSheet(caption));

        // A 5,000-character address loses its middle and still fits.
        app->setPendingEmail(huge);
        settle();
        // This local name hides the shown() helper for the rest of the loop body.
        const QString shown = caption->shownText();
        // Both ends of the address survive, the first ten characters and the domain, with an
        // ellipsis between them. These are the parts by which a user recognises it.
        EXPECT_TRUE(shown.startsWith(c.before + huge.left(10))) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(QStringLiteral("example.com") + c.after)) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QChar(0x2026)));
        EXPECT_LT(shown.size(), 400);
        // At most three lines, with two pixels to spare for rounding.
        EXPECT_LE(caption->height(), QFontMetrics(caption->font()).lineSpacing() * 3 + 2);
        EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
        EXPECT_TRUE(withinTheSheet(w(c.page)));
        // Without the shortening, thousands of characters would wrap into a very tall sheet.
        EXPECT_LT(sheet->sizeHint().height(), 700);
    }

    // A failure text without a place to break wraps too.
    app->setErrorMessage(QStringLiteral("No account for ") + unbroken + unbroken);
    settle();
    EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
    EXPECT_TRUE(withinTheSheet(w("errorLabel")));
}

TEST_F(EmailLoginViewTest, TheSecondClickOfADoubleClickNeverPressesAButtonOfTheNextPage)
{
    fake.on("POST", "/api/login").json(200, R"({"success":true,"passkey_available":true})");
    // The second click of a double-click reaches a widget as a double-click event and
    // its release.
    const auto secondClick = [](QWidget *widget) {
        QTest::mouseDClick(widget, Qt::LeftButton);
        QTest::mouseRelease(widget, Qt::LeftButton);
    };
    // The three buttons of the passkey page are each tried, since which of them comes to lie under
    // the pointer depends on the layout.
    for (const char *button : {"passkeyButton", "useCodeInsteadButton", "passkeyDifferentAccount"}) {
        SCOPED_TRACE(button);
        goTo(Step::credentials);
        typeInto(w<QLineEdit>("emailField"), QStringLiteral("ada@example.com"));
        // The first half of the double-click, sent as a real mouse click. Its answer brings the
        // next page.
        QTest::mouseClick(w<QPushButton>("continueButton"), Qt::LeftButton);
        ASSERT_TRUE(
            waitUntil([this] { return app->loginStep() == Step::passkeyAvailable && !app->isAuthenticating(); }));
        // Removes the login request, so that the log stays empty unless the second click starts
        // something.
        fake.clearLog();

        // The offer came while the user was still double-clicking "Continue".
        secondClick(w(button));
        // The stray click was swallowed: no step began and the page did not change.
        EXPECT_FALSE(app->isAuthenticating());
        EXPECT_EQ(app->loginStep(), Step::passkeyAvailable);
        settle();
        EXPECT_TRUE(fake.requests().isEmpty());
    }

    // A double-click that starts on the page acts as before, and so does a click.
    secondClick(w(("passkeyDifferentAccount")));
    // The page was already settled, so here the double-click event does press the button.
    EXPECT_EQ(app->loginStep(), Step::credentials);
    goTo(Step::passkeyAvailable);
    click(w<QPushButton>("useCodeInsteadButton"));
    EXPECT_TRUE(app->isAuthenticating());
    // The step just started is allowed to end before the fixture goes away.
    ASSERT_TRUE(waitUntil([this] { return !app->isAuthenticating(); }));
}

TEST_F(EmailLoginViewTest, EachPageTakesTheKeyboardAtItsFirstField)
{
    // Opened: the address field.
    EXPECT_EQ(sheet->focusWidget(), w("emailField"));

    struct Case {
        Step step;
        bool totp;
        bool backup;
        const char *focused;
    };
    // The passkey page has no field to type in, so its main button takes the keyboard instead.
    const Case cases[] = {
        {Step::passkeyAvailable, false, false, "passkeyButton"},
        {Step::awaitingCode, false, false, "digitCodeField"},
        {Step::awaitingCode, true, true, "backupCodeField"},
        {Step::emailBootstrap, false, false, "verifyEmailCodeField"},
        {Step::enrolling, false, false, "enrollCodeField"},
        {Step::credentials, false, false, "emailField"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.focused);
        // Focus is first moved to a button that is on every page, so the new page has to take it
        // and cannot pass by having kept it.
        w("cancelButton")->setFocus();
        goTo(c.step, c.totp);
        if (c.backup)
            click(w<QPushButton>("backupToggle"));
        // For a window, focusWidget() names the child that holds or would get the focus, so the
        // check does not need the window to be active.
        EXPECT_EQ(sheet->focusWidget(), w(c.focused));
    }
}

TEST_F(EmailLoginViewTest, APageReachedByAStepTakesTheKeyboardOnceTheStepEnds)
{
    // The new page arrives while the step still runs, when its buttons are disabled;
    // the keyboard must not stay with whatever took it from the pressed button.
    struct Case {
        const char *name;
        const char *answer;
        const char *focused;
    };
    const Case cases[] = {
        {"passkey", R"({"success":true,"passkey_available":true})", "passkeyButton"},
        {"code", R"({"success":true,"requires_2fa":true})", "digitCodeField"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Brings the second round back to the first page; clearing the log afterwards lets the
        // count of 1 below hold in both rounds.
        app->resetLogin();
        settle();
        fake.clearLog();
        // Held so that the step is still running when the test looks for its request, and ends at
        // a moment of the test's choosing.
        fake.on("POST", "/api/login").reply(signInAnswer(200, c.answer).held());
        typeInto(w<QLineEdit>("emailField"), QStringLiteral("ada@example.com"));
        auto *next = w<QPushButton>("continueButton");
        next->setFocus();
        // Pressed by key, with the focus on the button, because a button that becomes disabled
        // loses the focus. That is the situation the page has to repair.
        QTest::keyClick(next, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([this] { return requestCount("POST", "/api/login") == 1; }));
        fake.releaseHeld();
        ASSERT_TRUE(waitUntil([this] { return !app->isAuthenticating(); }));
        EXPECT_EQ(sheet->focusWidget(), w(c.focused));
    }
}

TEST_F(EmailLoginViewTest, AFailedVerifyGivesTheKeyboardBackToTheCode)
{
    fake.on("POST", "/api/verify-2fa").reply(signInAnswer(200, R"({"success":false,"error":"Invalid code"})").held());
    goTo(Step::awaitingCode);
    auto *field = w<QLineEdit>("digitCodeField");
    typeInto(field, QStringLiteral("123456"));
    auto *verify = w<QPushButton>("verifyCodeButton");
    // The focus starts on the button, not in the field, so finding it in the field afterwards is
    // the sheet's doing.
    verify->setFocus();
    QTest::keyClick(verify, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([this] { return requestCount("POST", "/api/verify-2fa") == 1; }));
    EXPECT_TRUE(app->isAuthenticating());

    fake.releaseHeld();
    ASSERT_TRUE(waitUntil([this] { return !app->isAuthenticating(); }));
    EXPECT_EQ(app->errorMessage(), QStringLiteral("Invalid code"));
    // After a failure the user will want to type another code, so the field and not the button
    // gets the keyboard.
    EXPECT_EQ(sheet->focusWidget(), field);
    // Selected, so the next code simply replaces it.
    EXPECT_EQ(field->selectedText(), QStringLiteral("123456"));
}

TEST_F(EmailLoginViewTest, TheErrorAboutACodeGoesWhenTheCodeChanges)
{
    fake.on("POST", "/api/verify-2fa").reply(signInAnswer(200, R"({"success":false,"error":"That code didn't work."})"));
    // Both rows use the same field and button. They differ in the kind of code, so the rule is
    // checked for e-mailed and for authenticator codes.
    const struct {
        Step step;
        bool totp;
        const char *field;
        const char *button;
    } pages[] = {
        {Step::awaitingCode, false, "digitCodeField", "verifyCodeButton"},
        {Step::awaitingCode, true, "digitCodeField", "verifyCodeButton"},
    };
    for (const auto &page : pages) {
        SCOPED_TRACE(page.totp ? "authenticator" : "e-mail");
        goTo(page.step, page.totp);
        auto *field = w<QLineEdit>(page.field);
        typeInto(field, QStringLiteral("000000"));
        click(w<QPushButton>(page.button));
        // Waits for the end of the step as well as the error, since the keys below have to reach
        // an enabled page.
        ASSERT_TRUE(waitUntil([this] { return !app->isAuthenticating() && app->errorMessage(); }));
        auto *error = w<QLabel>("errorLabel");
        EXPECT_TRUE(shown(error, sheet.get()));

        // Keys that leave the code as it is keep the error; the first real change takes it away.
        field->setFocus();
        QTest::keyClick(field, Qt::Key_End);
        QTest::keyClick(field, Qt::Key_X);
        QTest::keyClick(field, Qt::Key_7);  // a seventh digit is not kept
        // End moves the cursor, X is filtered out and the 7 exceeds six digits, so the code is the
        // same after all three. The error hangs on the code and not on key presses.
        EXPECT_EQ(sheet->model().code(), QStringLiteral("000000"));
        EXPECT_TRUE(app->errorMessage());
        EXPECT_TRUE(shown(error, sheet.get()));
        // Puts the cursor behind the last digit again, wherever the rejected keys left it, so that
        // Backspace has a digit to remove.
        QTest::keyClick(field, Qt::Key_End);
        QTest::keyClick(field, Qt::Key_Backspace);
        EXPECT_EQ(sheet->model().code(), QStringLiteral("00000"));
        EXPECT_FALSE(app->errorMessage());
        EXPECT_FALSE(shown(error, sheet.get()));
        // The next row starts from a clean login, without this row's code.
        app->resetLogin();
    }
}

TEST_F(EmailLoginViewTest, ReturnAndEnterPressTheFocusedButtonButNeverSubmitAField)
{
    fake.on("POST", "/api/login").json(200, R"({"success":true,"requires_2fa":true})");
    auto *email = w<QLineEdit>("emailField");
    typeInto(email, QStringLiteral("ada@example.com"));
    // In the field, Return and Enter do nothing.
    for (int key : {Qt::Key_Return, Qt::Key_Enter})
        QTest::keyClick(email, Qt::Key(key));
    // A wrongly started login would need a turn of the event loop to reach the server, so the loop
    // runs before the count is checked. QDialog by habit passes Return in a field on to a default
    // button, which the sheet must prevent.
    settle();
    EXPECT_EQ(requestCount("POST", "/api/login"), 0);
    EXPECT_EQ(app->loginStep(), Step::credentials);

    // On the focused button they press it, as Space does.
    struct Case {
        Qt::Key key;
        const char *button;
        // Tells that the press took effect, which shows differently for each button: a request for
        // one, a change of step for the other.
        std::function<bool()> pressed;
    };
    // The order matters. The first press leads to the code page, where the button of the second
    // row is found.
    const Case cases[] = {
        {Qt::Key_Return, "continueButton", [this] { return requestCount("POST", "/api/login") == 1; }},
        {Qt::Key_Enter, "codeDifferentAccount", [this] { return app->loginStep() == Step::credentials; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        // The second button can be pressed once the answer to the first has opened its page and
        // the step has ended.
        if (qstrcmp(c.button, "codeDifferentAccount") == 0) {
            ASSERT_TRUE(
                waitUntil([this] { return app->loginStep() == Step::awaitingCode && !app->isAuthenticating(); }));
        }
        auto *button = w<QPushButton>(c.button);
        button->setFocus();
        QTest::keyClick(button, c.key);
        EXPECT_TRUE(waitUntil(c.pressed));
    }

    QSignalSpy closed(sheet.get(), &QDialog::finished);
    w("cancelButton")->setFocus();
    QTest::keyClick(w("cancelButton"), Qt::Key_Return);
    // Return on the focused Cancel closes the dialog once and is not taken for a press of the
    // page's main button.
    EXPECT_EQ(closed.size(), 1);
}

TEST_F(EmailLoginViewTest, ResendCodeSaysThatItSentOne)
{
    goTo(Step::emailBootstrap);
    auto *note = w<QLabel>("resendNote");
    EXPECT_FALSE(shown(note, sheet.get()));

    // Refused: the error says so and the note stays away.
    fake.on("POST", "/api/login/enroll-email-resend").json(429, R"({"error":"Too many requests"})");
    click(w<QPushButton>("resendCodeButton"));
    // A refusal has no other visible end than its error text, so that is what the test waits for.
    ASSERT_TRUE(waitUntil([this] { return app->errorMessage().has_value(); }));
    EXPECT_FALSE(shown(note, sheet.get()));

    // Sent: a short note under the link, and the old error goes.
    fake.on("POST", "/api/login/enroll-email-resend").reply(signInAnswer(200, R"({"success":true})").held());
    click(w<QPushButton>("resendCodeButton"));
    // The old error goes with the click, before the new answer is known.
    EXPECT_FALSE(app->errorMessage());
    // The count includes the refused attempt, hence 2.
    ASSERT_TRUE(waitUntil([this] { return requestCount("POST", "/api/login/enroll-email-resend") == 2; }));
    // The note reports a sent code and not a pressed link, so it has to wait for the answer, which
    // is still held.
    EXPECT_FALSE(shown(note, sheet.get()));
    fake.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return shown(note, sheet.get()); }));
    EXPECT_FALSE(note->text().isEmpty());
    // Both positions are mapped to the sheet so that they can be compared; the larger y lies
    // lower.
    EXPECT_GT(note->mapTo(sheet.get(), QPoint()).y(), w("resendCodeButton")->mapTo(sheet.get(), QPoint()).y());

    // Another page, or another address, starts without it.
    goTo(Step::enrolling);
    // Leaving and coming back is enough to drop the note, so it cannot speak for a code of an
    // earlier visit.
    goTo(Step::emailBootstrap);
    EXPECT_FALSE(shown(note, sheet.get()));
}

TEST_F(EmailLoginViewTest, ControlsCallTheirSignInSteps)
{
    fake.on("POST", "/api/login").json(200, R"({"success":true,"requires_2fa":true})");
    // The spaces around the address show whether the sheet changes the text before sending it.
    typeInto(w<QLineEdit>("emailField"), QStringLiteral(" ada@example.com "));
    click(w<QPushButton>("continueButton"));
    ASSERT_TRUE(waitUntil([this] { return app->loginStep() == Step::awaitingCode; }));
    const QList<FakeRequest> logins = fake.requestsTo("POST", "/api/login");
    ASSERT_EQ(logins.size(), 1);
    // Sent as typed, spaces and all, and without skipping the passkey.
    EXPECT_EQ(logins[0].json().value("email").toString(), QStringLiteral(" ada@example.com "));
    EXPECT_FALSE(logins[0].json().value("skip_passkey").toBool());

    // From the passkey offer, "Use a code instead" asks again, skipping the passkey.
    goTo(Step::passkeyAvailable);
    // Clears the first login from the log, so that the single request found below is the one that
    // skips the passkey.
    fake.clearLog();
    click(w<QPushButton>("useCodeInsteadButton"));
    ASSERT_TRUE(waitUntil([this] { return app->loginStep() == Step::awaitingCode && !app->isAuthenticating(); }));
    const QList<FakeRequest> again = fake.requestsTo("POST", "/api/login");
    ASSERT_EQ(again.size(), 1);
    // The address is the pending one that goTo set, without spaces, and not the text still typed
    // on the first page.
    EXPECT_EQ(again[0].json().value("email").toString(), QStringLiteral("ada@example.com"));
    EXPECT_TRUE(again[0].json().value("skip_passkey").toBool());

    // "Resend code" on the e-mail check.
    goTo(Step::emailBootstrap);
    fake.on("POST", "/api/login/enroll-email-resend").json(200, R"({"success":true})");
    // The log is not cleared this time, so the new request is recognised by the count going up by
    // one.
    const int before = int(fake.requests().size());
    click(w<QPushButton>("resendCodeButton"));
    EXPECT_TRUE(fake.waitForRequests(before + 1));
    EXPECT_EQ(fake.requests().last().path, QByteArray("/api/login/enroll-email-resend"));
}

TEST_F(EmailLoginViewTest, CancelAndCompletedSignInCloseTheSheet)
{
    QSignalSpy closed(sheet.get(), &QDialog::finished);
    click(w<QPushButton>("cancelButton"));
    // Cancelling emits finished once. The sheet object lives on and is shown again below.
    EXPECT_EQ(closed.size(), 1);
    EXPECT_FALSE(sheet->isVisible());

    sheet->show();
    // The answer asks for neither a passkey nor a code, so this one request completes the sign-in.
    fake.on("POST", "/api/login").reply(signInAnswer(200, R"({"success":true})", "tok-9"));
    typeInto(w<QLineEdit>("emailField"), QStringLiteral("ada@example.com"));
    click(w<QPushButton>("continueButton"));
    ASSERT_TRUE(waitUntil([this] { return app->phase() == Phase::signedIn; }));
    // The second signal comes from the sheet closing itself when the phase becomes signedIn;
    // nobody pressed Cancel.
    EXPECT_EQ(closed.size(), 2);
    EXPECT_FALSE(sheet->isVisible());
}
