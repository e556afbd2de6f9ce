/*
 * Drives the app's sign-in steps against a scripted fake server and checks what they leave behind:
 * step, address, error text, phase, busy flag, stored token and requests sent. Tests with a table
 * call startOver before a case, script the answers with fake.on, then run one step through
 * runSync. Tests about overlap mark an answer as held, start a step without waiting, act while it
 * hangs and let it finish with releaseHeld. Signing in takes a session cookie in the answer and
 * then a good GET /api/session, and the tests break that path at different points.
 */
#include "support/AppFixture.h"

#include "base/URLError.h"

#include <QSignalSpy>

using namespace app_test;
using Phase = AppState::Phase;
using Step = AppState::LoginStep;
using Modal = AppState::PostLoginModal;

namespace {

const QString ada = QStringLiteral("ada@example.com");

// The secret stands both alone and inside the URI. The app must take each from its own field, and
// the tests compare both unchanged.
const QByteArray enrollBegun
    = R"({"success":true,"secret":"JBSWY3DPEHPK3PXP","otpauth_uri":"otpauth://totp/Kestrova:ada?secret=JBSWY3DPEHPK3PXP"})";

}  // namespace

class SignInFlowsTest : public AppFixture {
protected:
    SignInFlowsTest()
    {
        // No stored token: the sheet starts signed out.
        runSync(app->restoreSession());
        // EXPECT because a fatal ASSERT returns from the function with a void value, which does
        // not compile in a constructor.
        EXPECT_EQ(app->phase(), Phase::signedOut);
        // Drops whatever restoring sent, so request counts in the tests start at zero.
        fake.clearLog();
    }

    // The sign-in requests sent so far, with the session fetch of a completion.
    QStringList signInRequests() const
    {
        QStringList sent;
        for (const FakeRequest &r : fake.requests()) {
            // The /api/login prefix takes in the enrolment paths as well. Other requests the app
            // may send once signed in are left out, so that they cannot upset the exact lists
            // compared.
            if (r.path.startsWith("/api/login") || r.path == "/api/verify-2fa" || r.path.startsWith("/api/passkey")
                || r.path == "/api/session")
                sent.append(QString::fromLatin1(r.method + ' ' + r.path));
        }
        return sent;
    }

    // Back to a signed-out sheet with no text, between the cases of a table.
    void startOver()
    {
        // Signing out comes first and clearing the log last, so that requests caused by the
        // sign-out are not counted for the next case.
        if (app->phase() == Phase::signedIn)
            app->signOut();
        app->resetLogin();
        // Puts the good session answer back, since a case may have replaced it with a failure.
        fake.on("GET", "/api/session").json(200, sessionJson());
        fake.clearLog();
    }
};

TEST_F(SignInFlowsTest, TheLoginAnswerDecidesTheNextStep)
{
    struct Case {
        const char *name;
        FakeAnswer login;
        // When absent, the endpoint answers 404, so an enrolment that starts unasked cannot
        // succeed by accident.
        std::optional<FakeAnswer> enrollBegin;
        // When absent, the good session answer from startOver stays in place.
        std::optional<FakeAnswer> session;
        // Totp mode before the call. It is true for the e-mailed code, so the answer has to switch
        // it off and not merely leave it alone.
        bool totpBefore;
        Step step;
        QString pendingEmail;
        bool totpMode;
        std::optional<QString> error;
        Phase phase;
        std::optional<QStringList> sent;  // none: not checked
    };
    const QStringList loginOnly{"POST /api/login"};
    const QStringList withEnrolment{"POST /api/login", "POST /api/login/enroll-begin"};
    const QStringList withSession{"POST /api/login", "GET /api/session"};
    // Together the rows fix which answer wins: a passkey offer over a code and a cookie, enrolment
    // over the authenticator code, and email_first holds enrolment back. A cookie with none of
    // these flags signs in. The address stays pending when a further step needs it, and also when
    // enrolment could not start; a refusal leaves it empty.
    const Case cases[] = {
        {"a passkey offer wins over a code, and its cookie is not used",
         signInAnswer(200, R"({"success":true,"passkey_available":true,"requires_2fa":true,"totp":true})", "tok-x"),
         {},
         {},
         false,
         Step::passkeyAvailable,
         ada,
         false,
         {},
         Phase::signedOut,
         loginOnly},
        {"authenticator code",
         signInAnswer(200, R"({"success":true,"requires_2fa":true,"totp":true})"),
         {},
         {},
         false,
         Step::awaitingCode,
         ada,
         true,
         {},
         Phase::signedOut,
         loginOnly},
        {"e-mailed code",
         signInAnswer(200, R"({"success":true,"requires_2fa":true})"),
         {},
         {},
         true,
         Step::awaitingCode,
         ada,
         false,
         {},
         Phase::signedOut,
         loginOnly},
        {"enrolment starts at once and wins over the authenticator code",
         signInAnswer(200, R"({"success":true,"requires_2fa":true,"enroll":true,"totp":true})"),
         FakeAnswer::json(200, enrollBegun),
         {},
         false,
         Step::enrolling,
         ada,
         false,
         {},
         Phase::signedOut,
         withEnrolment},
        {"enrolment after the address is verified, nothing more sent",
         signInAnswer(200, R"({"success":true,"requires_2fa":true,"enroll":true,"email_first":true})"),
         {},
         {},
         false,
         Step::emailBootstrap,
         ada,
         false,
         {},
         Phase::signedOut,
         loginOnly},
        {"enrolment that cannot start keeps the step",
         signInAnswer(200, R"({"success":true,"requires_2fa":true,"enroll":true})"),
         FakeAnswer::json(200, R"({"success":false})"),
         {},
         false,
         Step::credentials,
         ada,
         false,
         QStringLiteral("Could not start authenticator setup"),
         Phase::signedOut,
         withEnrolment},
        {"session straight away",
         signInAnswer(200, R"({"success":true})", "tok-new"),
         {},
         {},
         false,
         Step::credentials,
         QString(),
         false,
         {},
         Phase::signedIn,
         withSession},
        {"success without anything to do",
         signInAnswer(200, R"({"success":true})"),
         {},
         {},
         false,
         Step::credentials,
         QString(),
         false,
         QStringLiteral("No session returned"),
         Phase::signedOut,
         loginOnly},
        {"refused without a reason",
         signInAnswer(200, R"({"success":false})"),
         {},
         {},
         false,
         Step::credentials,
         QString(),
         false,
         QStringLiteral("Sign-in failed"),
         Phase::signedOut,
         loginOnly},
        {"refused with the service's reason",
         signInAnswer(403, R"({"success":false,"error":"This address is not invited."})"),
         {},
         {},
         false,
         Step::credentials,
         QString(),
         false,
         QStringLiteral("This address is not invited."),
         Phase::signedOut,
         loginOnly},
        {"an answer that is not JSON",
         FakeAnswer::text(502, "<html>Bad gateway</html>", "text/html"),
         {},
         {},
         false,
         Step::credentials,
         QString(),
         false,
         QStringLiteral("Bad response"),
         Phase::signedOut,
         loginOnly},
        {"the session cannot be fetched",
         signInAnswer(200, R"({"success":true})", "tok-new"),
         {},
         FakeAnswer::json(500, R"({"error":"unavailable"})"),
         false,
         Step::credentials,
         QString(),
         false,
         QStringLiteral("Server 500: {\"error\":\"unavailable\"}"),
         Phase::signedOut,
         withSession},
        // Qt sends a request once more by itself when a kept-alive connection closes.
        {"the connection breaks",
         FakeAnswer::closeConnection(),
         {},
         {},
         false,
         Step::credentials,
         QString(),
         false,
         URLError::defaultDescription(URLError::Code::networkConnectionLost),
         Phase::signedOut,
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        fake.on("POST", "/api/login").reply(c.login);
        fake.on("POST", "/api/login/enroll-begin").reply(c.enrollBegin.value_or(FakeAnswer::json(404, "{}")));
        if (c.session)
            fake.on("GET", "/api/session").reply(*c.session);
        // Set after startOver, because resetLogin inside it clears both of these again.
        app->setTotpMode(c.totpBefore);
        // Rows that expect no error also prove that login clears the old text.
        app->setErrorMessage(QStringLiteral("Earlier text"));

        runSync(app->login(ada));

        EXPECT_EQ(app->loginStep(), c.step);
        EXPECT_EQ(app->pendingEmail(), c.pendingEmail);
        EXPECT_EQ(app->totpMode(), c.totpMode);
        EXPECT_EQ(app->errorMessage(), c.error);
        EXPECT_EQ(app->phase(), c.phase);
        EXPECT_FALSE(app->isAuthenticating());
        if (c.sent) {
            EXPECT_EQ(signInRequests(), *c.sent);
        }
        if (c.step == Step::enrolling) {
            EXPECT_EQ(app->enrollSecret(), QStringLiteral("JBFHX9CSUMMI2IFV"));
            EXPECT_EQ(app->enrollOtpauthURI(), QStringLiteral("otpauth://totp/Kestrova:ada?secret=JBFHX9CSUMMI2IFV"));
            // Enrolment starts with the address alone; the login's other field, turnstile, is not
            // repeated.
            EXPECT_EQ(fake.requestsTo("POST", "/api/login/enroll-begin").front().json(), (QJsonObject{{"email", ada}}));
        }
        // A sign-in without enrolment has no recovery codes to show, so the passkey offer is the
        // first sheet.
        if (c.phase == Phase::signedIn) {
            EXPECT_EQ(storedToken(), QByteArray("tok-new"));
            EXPECT_EQ(app->postLoginModal(), Modal::passkey);
        }
        // Only the row with the failing fetch sets a session, so this checks the token of a
        // sign-in that did not complete.
        if (c.session) {
            // A completion that failed keeps the new token for the next launch.
            EXPECT_EQ(storedToken(), QByteArray("tok-new"));
        }
    }
}

TEST_F(SignInFlowsTest, AskingForACodeInsteadOfThePasskeySkipsTheOffer)
{
    // The two answers are used in turn: the first login gets the passkey offer, the second the
    // code.
    fake.on("POST", "/api/login")
        .reply(signInAnswer(200, R"({"success":true,"passkey_available":true})"))
        .reply(signInAnswer(200, R"({"success":true,"requires_2fa":true})"));

    runSync(app->login(ada));
    // Fatal, because the second login reads the pending address that the first one has to leave
    // behind.
    ASSERT_EQ(app->loginStep(), Step::passkeyAvailable);
    runSync(app->login(app->pendingEmail(), true));

    EXPECT_EQ(app->loginStep(), Step::awaitingCode);
    const QList<FakeRequest> sent = fake.requestsTo("POST", "/api/login");
    ASSERT_EQ(sent.size(), 2);
    // Without the flag, skip_passkey is missing from the body altogether and is not sent as false.
    // Comparing the whole object catches either form.
    EXPECT_EQ(sent[0].json(), (QJsonObject{{"email", ada}, {"turnstile", ""}}));
    EXPECT_EQ(sent[1].json(), (QJsonObject{{"email", ada}, {"turnstile", ""}, {"skip_passkey", true}}));
}

TEST_F(SignInFlowsTest, AGuardedStepWhileAnotherRunsDoesNothingAndSendsNothing)
{
    fake.on("POST", "/api/login").reply(signInAnswer(200, R"({"success":true,"requires_2fa":true})").held());
    QCoro::Task<> first = app->login(ada);
    // Waits until the server has the request, so that the login is really in flight when the other
    // steps are tried.
    ASSERT_TRUE(waitUntil([this] { return requestCount("POST", "/api/login") == 1; }));
    ASSERT_TRUE(app->isAuthenticating());

    // Fields as a later step would find them; none of these may change or be sent.
    app->setPendingEmail(ada);
    app->setErrorMessage(QStringLiteral("Typed meanwhile"));
    // Counts changes, since a flag switched off and on again would look untouched at the end.
    QSignalSpy busy(app.get(), &AppState::isAuthenticatingChanged);
    // The address set above matters here: the verify steps also do nothing when there is no
    // address, and then the guard would go untested.
    runSync(app->login(QStringLiteral("bob@example.com")));
    runSync(app->verifyCode(QStringLiteral("123456")));
    runSync(app->verifyEnrollEmail(QStringLiteral("123456")));
    runSync(app->verifyEnrollment(QStringLiteral("123456")));
    runSync(app->signInWithPasskey());
    runSync(app->registerPasskey());
    // Gives a request sent by mistake time to arrive before the count. The one expected below is
    // the held login.
    settle(100ms);

    EXPECT_EQ(fake.requests().size(), 1);
    EXPECT_EQ(app->errorMessage(), QStringLiteral("Typed meanwhile"));
    EXPECT_EQ(app->pendingEmail(), ada);
    EXPECT_TRUE(app->isAuthenticating());
    EXPECT_EQ(busy.count(), 0);

    // Going back cancels nothing: the answer still lands when it comes.
    app->resetLogin();
    EXPECT_EQ(app->pendingEmail(), QString());
    EXPECT_TRUE(app->isAuthenticating());
    fake.releaseHeld();
    runSync(std::move(first));

    // The late answer sets the step and puts back the address that resetLogin had emptied.
    // Dropping an answer takes cancelSignIn, as the next test shows.
    EXPECT_EQ(app->loginStep(), Step::awaitingCode);
    EXPECT_EQ(app->pendingEmail(), ada);
    EXPECT_FALSE(app->isAuthenticating());
    EXPECT_FALSE(app->errorMessage());
}

TEST_F(SignInFlowsTest, CancellingEndsTheStepInFlightAndItsGuardAndDropsItsAnswer)
{
    const QString bob = QStringLiteral("bob@example.com");
    struct Case {
        const char *name;
        QByteArray path;
        QByteArray answer;
        // A function and not a task, because a QCoro::Task starts when it is called and would send
        // its request while the table is being built.
        std::function<QCoro::Task<>()> start;
        // Whether the step raises the busy flag. Resending and starting enrolment do not, yet
        // cancelling must drop their answers too.
        bool guarded;
    };
    // The answers are chosen to leave a trace if they land: a refusal sets an error text, and a
    // success sets a secret or sends the enrolment request.
    const Case cases[] = {
        {"e-mail step", "/api/login", R"({"success":false,"error":"No account for ada@example.com"})",
         [this] { return app->login(ada); }, true},
        {"e-mail step that leads to enrolment", "/api/login", R"({"success":true,"requires_2fa":true,"enroll":true})",
         [this] { return app->login(ada); }, true},
        {"code", "/api/verify-2fa", R"({"success":false,"error":"Invalid code"})",
         [this] { return app->verifyCode(QStringLiteral("123456")); }, true},
        {"address check", "/api/login/verify-enroll-email", R"({"success":false,"error":"Invalid code"})",
         [this] { return app->verifyEnrollEmail(QStringLiteral("123456")); }, true},
        {"authenticator check", "/api/login/enroll-verify", R"({"success":false,"error":"Invalid code"})",
         [this] { return app->verifyEnrollment(QStringLiteral("123456")); }, true},
        {"resend", "/api/login/enroll-email-resend", R"({"success":false,"error":"Too many requests"})",
         [this] { return app->resendEnrollEmail(); }, false},
        {"enrolment start", "/api/login/enroll-begin", enrollBegun, [this] { return app->beginEnrollment(); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        app->setPendingEmail(ada);
        // Scripted before the case's own path, because in the last row both are the same endpoint
        // and the held answer has to win.
        fake.on("POST", "/api/login/enroll-begin").json(200, enrollBegun);
        fake.on("POST", c.path).reply(signInAnswer(200, c.answer).held());
        QCoro::Task<> running = c.start();
        ASSERT_TRUE(waitUntil([&] { return requestCount("POST", c.path) == 1; }));
        // Read while the request hangs, so it shows the flag of the running step and not of a
        // finished one.
        EXPECT_EQ(app->isAuthenticating(), c.guarded);

        // The sheet closes: at once nothing is busy any more.
        app->cancelSignIn();
        EXPECT_FALSE(app->isAuthenticating());
        app->resetLogin();
        // Another address is put in place, so a late answer that restored the first one would be
        // seen.
        app->setPendingEmail(bob);

        // The answer comes late and lands nowhere, under the next address least of all.
        fake.releaseHeld();
        runSync(std::move(running));
        // Leaves time for follow-up work that a dropped answer might still start, such as the
        // enrolment request counted below.
        settle(50ms);
        EXPECT_FALSE(app->errorMessage());
        EXPECT_EQ(app->pendingEmail(), bob);
        EXPECT_EQ(app->loginStep(), Step::credentials);
        EXPECT_EQ(app->enrollSecret(), QString());
        EXPECT_FALSE(app->isAuthenticating());
        // Only the row that starts enrolment itself may have sent this request, once. For the
        // login row with "enroll" the count must be 0, as its answer was dropped before it could
        // lead on.
        EXPECT_EQ(requestCount("POST", "/api/login/enroll-begin"), c.path == "/api/login/enroll-begin" ? 1 : 0);
    }

    // The next step starts at once and runs as usual.
    startOver();
    fake.on("POST", "/api/login").reply(signInAnswer(200, R"({"success":true,"requires_2fa":true})").held());
    QCoro::Task<> first = app->login(ada);
    ASSERT_TRUE(waitUntil([&] { return requestCount("POST", "/api/login") == 1; }));
    app->cancelSignIn();
    // Differs from the held answer by "totp", so the two can be told apart: if the cancelled one
    // landed last, totp mode would be off and the first address back.
    fake.on("POST", "/api/login").json(200, R"({"success":true,"requires_2fa":true,"totp":true})");
    runSync(app->login(bob));
    // Two requests show that cancelling released the guard while the first answer was still held;
    // a guarded login would have sent nothing.
    EXPECT_EQ(requestCount("POST", "/api/login"), 2);
    EXPECT_EQ(app->loginStep(), Step::awaitingCode);
    EXPECT_EQ(app->pendingEmail(), bob);
    EXPECT_TRUE(app->totpMode());
    fake.releaseHeld();
    runSync(std::move(first));
    settle(50ms);
    // Checked again after the release: the cancelled login must not overwrite the result of the
    // one that followed it.
    EXPECT_EQ(app->pendingEmail(), bob);
    EXPECT_TRUE(app->totpMode());
}

TEST_F(SignInFlowsTest, StepsThatNeedAnAddressSendNothingWithoutOne)
{
    app->setErrorMessage(QStringLiteral("Earlier text"));
    QSignalSpy busy(app.get(), &AppState::isAuthenticatingChanged);
    // With no signal at all, the steps must stop before they clear the old text or raise the flag,
    // not undo it afterwards. login is not among them, as it brings its own address.
    QSignalSpy error(app.get(), &AppState::errorMessageChanged);

    runSync(app->verifyCode(QStringLiteral("123456")));
    runSync(app->verifyEnrollEmail(QStringLiteral("123456")));
    runSync(app->verifyEnrollment(QStringLiteral("123456")));
    runSync(app->resendEnrollEmail());
    runSync(app->beginEnrollment());
    settle(100ms);

    EXPECT_TRUE(fake.requests().isEmpty());
    EXPECT_EQ(app->errorMessage(), QStringLiteral("Earlier text"));
    EXPECT_EQ(busy.count(), 0);
    EXPECT_EQ(error.count(), 0);
    EXPECT_EQ(app->loginStep(), Step::credentials);
}

TEST_F(SignInFlowsTest, TheCodeStepSignsInOrShowsWhyNot)
{
    struct Case {
        const char *name;
        FakeAnswer verify;
        std::optional<QString> error;
        Phase phase;
    };
    // An accepted code without a cookie is still a failure. Its text here is "Verification
    // failed", where the first step says "No session returned" for the same lack.
    const Case cases[] = {
        {"accepted", signInAnswer(200, R"({"success":true})", "tok-new"), {}, Phase::signedIn},
        {"refused with a reason", signInAnswer(200, R"({"success":false,"error":"That code has expired."})"),
         QStringLiteral("That code has expired."), Phase::signedOut},
        {"accepted but no session cookie", signInAnswer(200, R"({"success":true})"),
         QStringLiteral("Verification failed"), Phase::signedOut},
        {"an answer that is not JSON", FakeAnswer::text(500, "oops"), QStringLiteral("Bad response"), Phase::signedOut},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        fake.on("POST", "/api/verify-2fa").reply(c.verify);
        // The state of the code step is set by hand, so no login request is needed to get there.
        // It has to follow startOver, which clears it.
        app->setPendingEmail(ada);
        app->setTotpMode(true);
        app->setLoginStep(Step::awaitingCode);

        runSync(app->verifyCode(QStringLiteral("123 456")));

        EXPECT_EQ(app->errorMessage(), c.error);
        EXPECT_EQ(app->phase(), c.phase);
        EXPECT_FALSE(app->isAuthenticating());
        // Fatal, because front() below needs a list that is not empty.
        ASSERT_EQ(fake.requestsTo("POST", "/api/verify-2fa").size(), 1);
        // The code goes out exactly as typed.
        EXPECT_EQ(fake.requestsTo("POST", "/api/verify-2fa").front().json(),
                  (QJsonObject{{"email", ada}, {"code", "123 456"}}));
        if (c.phase == Phase::signedIn) {
            // The steps are cleared only once signed in, so that a later sign-in starts from the
            // first step with no address.
            EXPECT_EQ(app->loginStep(), Step::credentials);
            EXPECT_EQ(app->pendingEmail(), QString());
            EXPECT_FALSE(app->totpMode());
        } else {
            // Everything stays for another try.
            EXPECT_EQ(app->loginStep(), Step::awaitingCode);
            EXPECT_EQ(app->pendingEmail(), ada);
            EXPECT_TRUE(app->totpMode());
        }
    }
}

TEST_F(SignInFlowsTest, VerifyingTheAddressSignsInOrMovesOnToEnrolment)
{
    struct Case {
        const char *name;
        FakeAnswer verify;
        Step step;
        std::optional<QString> error;
        Phase phase;
        QStringList sent;
    };
    const QStringList verifyOnly{"POST /api/login/verify-enroll-email"};
    // Success alone does not mean signed in. With no cookie and neither customer_id nor
    // skipped_enroll in the answer, the step moves on to enrolment; with skipped_enroll and no
    // cookie it stays and reports an error. A refusal without a reason falls back to the status,
    // as in "Server 500".
    const Case cases[] = {
        {"customer identified",
         signInAnswer(200, R"({"success":true,"customer_id":"cust-1"})", "tok-new"),
         Step::credentials,
         {},
         Phase::signedIn,
         {"POST /api/login/verify-enroll-email", "GET /api/session"}},
        {"enrolment skipped but no session", signInAnswer(200, R"({"success":true,"skipped_enroll":true})"),
         Step::emailBootstrap, QStringLiteral("No session returned"), Phase::signedOut, verifyOnly},
        {"verified, authenticator still needed",
         signInAnswer(200, R"({"success":true})"),
         Step::enrolling,
         {},
         Phase::signedOut,
         {"POST /api/login/verify-enroll-email", "POST /api/login/enroll-begin"}},
        {"refused with a reason", signInAnswer(400, R"({"success":false,"error":"Wrong code."})"), Step::emailBootstrap,
         QStringLiteral("Wrong code."), Phase::signedOut, verifyOnly},
        {"refused without a reason", signInAnswer(500, "{}"), Step::emailBootstrap, QStringLiteral("Server 500"),
         Phase::signedOut, verifyOnly},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        fake.on("POST", "/api/login/verify-enroll-email").reply(c.verify);
        // Answered for every row, so a row that must not enrol is caught by its list of requests
        // and not by a failing endpoint.
        fake.on("POST", "/api/login/enroll-begin").json(200, enrollBegun);
        app->setPendingEmail(ada);
        app->setLoginStep(Step::emailBootstrap);

        runSync(app->verifyEnrollEmail(QStringLiteral("654321")));

        EXPECT_EQ(app->loginStep(), c.step);
        EXPECT_EQ(app->errorMessage(), c.error);
        EXPECT_EQ(app->phase(), c.phase);
        EXPECT_FALSE(app->isAuthenticating());
        // The list is ordered: the address check comes first, then either the session or the
        // enrolment.
        EXPECT_EQ(signInRequests(), c.sent);
        EXPECT_EQ(fake.requestsTo("POST", "/api/login/verify-enroll-email").front().json(),
                  (QJsonObject{{"email", ada}, {"code", "654321"}}));
    }
}

TEST_F(SignInFlowsTest, ResendingTheCodeIsNotGuardedAndOnlyReportsFailure)
{
    app->setPendingEmail(ada);
    app->setLoginStep(Step::emailBootstrap);
    // Even while another step is busy, and twice at once.
    app->setIsAuthenticating(true);
    app->setErrorMessage(QStringLiteral("Earlier text"));
    // Held so that both resends are in flight together; a guard on the first would keep the count
    // at one.
    fake.on("POST", "/api/login/enroll-email-resend").reply(FakeAnswer::json(200, "{}").held());
    QCoro::Task<> one = app->resendEnrollEmail();
    QCoro::Task<> two = app->resendEnrollEmail();
    ASSERT_TRUE(waitUntil([this] { return requestCount("POST", "/api/login/enroll-email-resend") == 2; }));
    // The old text goes when the request is sent, not when the answer comes: both answers are
    // still held here.
    EXPECT_FALSE(app->errorMessage());
    fake.releaseHeld();
    runSync(std::move(one));
    runSync(std::move(two));

    EXPECT_FALSE(app->errorMessage());
    // The flag belongs to the other step, so a finished resend must leave it raised.
    EXPECT_TRUE(app->isAuthenticating());
    EXPECT_EQ(app->loginStep(), Step::emailBootstrap);
    EXPECT_EQ(fake.requestsTo("POST", "/api/login/enroll-email-resend").front().json(), (QJsonObject{{"email", ada}}));

    fake.on("POST", "/api/login/enroll-email-resend").json(429, "Slow down");
    runSync(app->resendEnrollEmail());
    // The text is made of the status and the raw body, 429 and "Slow down", even though that body
    // is not valid JSON.
    EXPECT_EQ(app->errorMessage(), QStringLiteral("Server 429: Slow down"));
    EXPECT_EQ(app->loginStep(), Step::emailBootstrap);
}

TEST_F(SignInFlowsTest, EnrolmentShowsTheRecoveryCodesBeforeThePasskeyOffer)
{
    struct Case {
        const char *name;
        std::optional<bool> hasPasskey;
        // The sheet that follows the recovery codes; none means nothing more is shown.
        std::optional<Modal> afterDismiss;
    };
    // Only a reported true suppresses the offer. A session that does not mention passkeys counts
    // as having none.
    const Case cases[] = {
        {"passkey not reported", std::nullopt, Modal::passkey},
        {"no passkey yet", false, Modal::passkey},
        {"a passkey on file", true, std::nullopt},
    };
    const QStringList codes{"aaaa-1111", "bbbb-2222", "cccc-3333"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        fake.on("POST", "/api/login/enroll-verify")
            .reply(signInAnswer(200, R"({"success":true,"recovery_codes":["aaaa-1111","bbbb-2222","cccc-3333"]})",
                                "tok-new"));
        // What the model holds at the moment the session is asked for.
        auto codesAtFetch = std::make_shared<QStringList>(QStringList{"not fetched"});
        const QByteArray session = sessionJson({.hasPasskey = c.hasPasskey});
        // The codes are sampled while the session is being asked for, since a check afterwards
        // could not tell whether they were set before or after. The handler stays registered
        // beyond this round, so it holds the list by shared pointer. If no fetch happens, the list
        // still says "not fetched" and the comparison fails.
        fake.on("GET", "/api/session").handle([this, codesAtFetch, session](const FakeRequest &) {
            *codesAtFetch = app ? app->recoveryCodes() : QStringList();
            return FakeAnswer::json(200, session);
        });
        app->setPendingEmail(ada);
        app->setLoginStep(Step::enrolling);
        app->setEnrollSecret(QStringLiteral("JBFHX9CSUMMI2IFV"));

        runSync(app->verifyEnrollment(QStringLiteral("000111")));

        EXPECT_EQ(*codesAtFetch, codes);
        EXPECT_EQ(app->phase(), Phase::signedIn);
        EXPECT_EQ(app->recoveryCodes(), codes);
        // The codes come first even when a passkey offer is due; dismissing them brings up the
        // next sheet.
        EXPECT_EQ(app->postLoginModal(), Modal::recovery);
        EXPECT_EQ(app->enrollSecret(), QString());
        EXPECT_FALSE(app->errorMessage());
        EXPECT_EQ(fake.requestsTo("POST", "/api/login/enroll-verify").front().json(),
                  (QJsonObject{{"email", ada}, {"code", "000111"}}));

        // Does two things: empties the codes, then picks the next sheet from what the session said
        // about passkeys.
        app->dismissRecoveryCodes();
        EXPECT_TRUE(app->recoveryCodes().isEmpty());
        EXPECT_EQ(app->postLoginModal(), c.afterDismiss);
    }
}

TEST_F(SignInFlowsTest, AFailedEnrolmentKeepsWhatTheUserNeedsToTryAgain)
{
    app->setPendingEmail(ada);
    app->setLoginStep(Step::enrolling);
    app->setEnrollSecret(QStringLiteral("JBFHX9CSUMMI2IFV"));

    fake.on("POST", "/api/login/enroll-verify").json(200, R"({"success":false,"error":"Wrong code."})");
    runSync(app->verifyEnrollment(QStringLiteral("999999")));
    EXPECT_EQ(app->errorMessage(), QStringLiteral("Wrong code."));
    EXPECT_EQ(app->loginStep(), Step::enrolling);
    // The secret has to survive a wrong code, because the user is still setting up the
    // authenticator with it.
    EXPECT_EQ(app->enrollSecret(), QStringLiteral("JBFHX9CSUMMI2IFV"));
    EXPECT_TRUE(app->recoveryCodes().isEmpty());

    // Accepted, but the session cannot be fetched: the codes and the token stay.
    fake.on("POST", "/api/login/enroll-verify")
        .reply(signInAnswer(200, R"({"success":true,"recovery_codes":["aaaa-1111"]})", "tok-new"));
    // Replaces the good session answer, so the enrolment is accepted and only the fetch after it
    // fails.
    fake.on("GET", "/api/session").json(503, "maintenance");
    runSync(app->verifyEnrollment(QStringLiteral("000111")));
    EXPECT_EQ(app->errorMessage(), QStringLiteral("Server 503: maintenance"));
    EXPECT_EQ(app->phase(), Phase::signedOut);
    EXPECT_EQ(app->loginStep(), Step::enrolling);
    // The codes came with the accepted answer. Clearing them because a later request failed would
    // lose them before the user has seen them.
    EXPECT_EQ(app->recoveryCodes(), QStringList{"aaaa-1111"});
    EXPECT_EQ(storedToken(), QByteArray("tok-new"));
    EXPECT_FALSE(app->isAuthenticating());
}

TEST_F(SignInFlowsTest, GoingBackClearsTheStepsButNotTheSheetsOrTheBusyFlag)
{
    app->setLoginStep(Step::enrolling);
    app->setPendingEmail(ada);
    app->setTotpMode(true);
    app->setEnrollSecret(QStringLiteral("JBFHX9CSUMMI2IFV"));
    app->setEnrollOtpauthURI(QStringLiteral("otpauth://totp/Kestrova:ada"));
    app->setErrorMessage(QStringLiteral("Wrong code."));
    app->setIsAuthenticating(true);
    app->setRecoveryCodes({QStringLiteral("aaaa-1111")});
    // Every field now differs from its cleared value, so the checks below can tell what resetLogin
    // touched from what it left.
    app->setPostLoginModal(Modal::recovery);

    app->resetLogin();

    EXPECT_EQ(app->loginStep(), Step::credentials);
    EXPECT_EQ(app->pendingEmail(), QString());
    EXPECT_FALSE(app->totpMode());
    EXPECT_EQ(app->enrollSecret(), QString());
    EXPECT_EQ(app->enrollOtpauthURI(), QString());
    EXPECT_FALSE(app->errorMessage());
    // The flag belongs to a step that may still be running. Clearing it here would let a second
    // step start beside the first; cancelSignIn is the call that ends both.
    EXPECT_TRUE(app->isAuthenticating());
    EXPECT_EQ(app->recoveryCodes(), QStringList{"aaaa-1111"});
    EXPECT_EQ(app->postLoginModal(), Modal::recovery);

    // Without a session, the passkey offer follows the codes.
    app->dismissRecoveryCodes();
    // No session means nothing reports a passkey, which is treated like having none.
    EXPECT_EQ(app->postLoginModal(), Modal::passkey);
}

TEST_F(SignInFlowsTest, AModelDestroyedWhileASignInWaitsIsNeverTouchedAgain)
{
    fake.on("POST", "/api/login").reply(signInAnswer(200, R"({"success":true})", "tok-new").held());
    QCoro::Task<> signingIn = app->login(ada);
    // The request must be out before the model goes, or there would be no waiting sign-in to
    // resume.
    ASSERT_TRUE(waitUntil([this] { return requestCount("POST", "/api/login") == 1; }));

    // Destroys the model while login is suspended. The task is held by this test, so the coroutine
    // outlives the object it was called on.
    app.reset();
    fake.releaseHeld();
    // Lets the coroutine run to its end on the late answer; work that still used the model would
    // happen here.
    runSync(std::move(signingIn));
    settle(50ms);

    EXPECT_EQ(requestCount("GET", "/api/session"), 0);
    // The answer carried a cookie, so a sign-in that went on would have stored a token and fetched
    // the session. Neither may happen.
    EXPECT_FALSE(storedToken());
}
