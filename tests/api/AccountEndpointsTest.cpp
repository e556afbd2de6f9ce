/*
 * Checks the account calls (sign-in, code verification, enrolment, passkeys, session and role
 * preferences) against the scripted server. Most tests are tables that pair an answer's status,
 * body and cookie with the expected result or error. The session token comes from the Set-Cookie
 * header, not from the body, and the calls differ in what they ask for besides: login returns
 * nearly any answer, the code checks want success and a cookie, and passkeyLogin wants a success
 * status and a cookie. Refusals that these steps word themselves arrive as transport errors with
 * status 0.
 */
#include "ConsoleFixture.h"

#include "api/APITransport.h"
#include "api/AccountClient.h"
namespace {

const QByteArray kSessionJson = R"({"authenticated":true,"customer_id":"c1","email":"a@b.c","enterprise":false})";

class AccountEndpointsTest : public ConsoleFixture {
protected:
    // The body is sent as given and need not be JSON; several rows pass text such as "nope" to get
    // an unreadable answer that still sets a cookie.
    static FakeAnswer withCookie(int status, QByteArray body, QByteArray cookie)
    {
        return FakeAnswer::json(status, std::move(body)).header("Set-Cookie", cookie);
    }
};

// Uses plain TEST, without the fixture, because the parser is a static function and needs neither
// a server nor a client.
TEST(SessionTokenTest, TokenIsTheSessionCookieValueUpToTheNextSeparatorPercentDecoded)
{
    struct Case {
        // May hold several cookies joined by commas, as in the second row, where the session
        // cookie follows "theme=dark; Path=/,". A comma therefore ends a value just as a semicolon
        // does, and "a,b" gives "a".
        QString header;
        // No value means that no usable session cookie was found. A cookie with an empty value is
        // different: it gives a token that is an empty string.
        std::optional<QString> token;
    };
    // Decoding either works for the whole value or leaves it as it came: "t%2Fx%3D" becomes
    // "t/x=", while "a%zz" (bad digits) and "%FF" (not valid UTF-8) stay unchanged. A plus sign is
    // kept, since this is not form encoding. The cookie name is matched with its exact case.
    const Case cases[] = {
        {"kestrova_session=abc; Path=/; HttpOnly", QStringLiteral("abc")},
        {"theme=dark; Path=/, kestrova_session=t%2Fx%3D; Secure", QStringLiteral("t/x=")},
        {"kestrova_session=a,b", QStringLiteral("a")},
        {"kestrova_session=tail", QStringLiteral("tail")},
        {"kestrova_session=; Path=/", QString()},
        {"kestrova_session=%E2%9C%93", QStringLiteral("\u2713")},
        {"kestrova_session=a%zz", QStringLiteral("a%zz")},
        {"kestrova_session=%FF", QStringLiteral("%FF")},
        {"kestrova_session=a+b", QStringLiteral("a+b")},
        {"KESTROVA_SESSION=abc", std::nullopt},
        {"session=abc", std::nullopt},
        {"", std::nullopt},
        // A value with control characters or whitespace, decoded or as it came, is no
        // token: it would end or split the header line it is sent in.
        {"kestrova_session=a%0D%0AX-Injected:%201", std::nullopt},
        {"kestrova_session=a%0Ab", std::nullopt},
        {"kestrova_session=a%09b", std::nullopt},
        {"kestrova_session=a%00", std::nullopt},
        {"kestrova_session=%7F", std::nullopt},
        {"kestrova_session=a%C2%85", std::nullopt},
        {"kestrova_session=a%C2%A0b", std::nullopt},
        {"kestrova_session=a%E2%80%A8b", std::nullopt},
        {"kestrova_session=a%20b", std::nullopt},
        {"kestrova_session=a b; Path=/", std::nullopt},
        {"kestrova_session=%zz\tb", std::nullopt},
        {"kestrova_session= abc", std::nullopt},
        {"kestrova_session=a%21%7E", QStringLiteral("a!~")},
    };
    // The check for unusable characters has to come after decoding: "%C2%85" is harmless text
    // until it becomes U+0085. It also applies to values that could not be decoded, as in "%zz"
    // followed by a tab. A leading space is refused, not trimmed. "%21%7E" gives "!~", the first
    // and last printable ASCII characters other than space, so the neighbouring codes 0x20 and
    // 0x7F mark the limits.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header.toStdString());
        EXPECT_EQ(AccountClient::sessionTokenFromCookieHeader(c.header), c.token);
    }
}

TEST_F(AccountEndpointsTest, SessionCookieIsFoundAmongSeveralSetCookieHeaders)
{
    struct Case {
        // A list of pairs, because the same header name has to appear more than once and in a
        // given order.
        FakeHeaders cookies;
        std::optional<QString> token;
    };
    // The session cookie is found whether it comes last or first, and a header name in lower case
    // beside it does no harm.
    const Case cases[] = {
        {{{"Set-Cookie", "theme=dark; Path=/"}, {"Set-Cookie", "kestrova_session=s1; Path=/; HttpOnly"}}, "s1"},
        {{{"Set-Cookie", "kestrova_session=s2"}, {"set-cookie", "theme=dark"}}, "s2"},
        {{{"Set-Cookie", "theme=dark"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case &c : cases) {
        // Made anew for each row, since header() adds to the answer and cookies from earlier rows
        // would otherwise pile up.
        FakeAnswer answer = FakeAnswer::json(200, R"({"success":true})");
        for (const auto &[name, value] : c.cookies)
            answer.header(name, value);
        fake.on("POST", "/api/login").reply(answer);
        const auto result = runSync(client->account().login(QStringLiteral("a@b.c"), false));
        // A missing cookie does not make login fail; the caller gets the answer with no token in
        // it.
        EXPECT_EQ(result.token, c.token);
    }
}

// The session cookie counts only in an answer from the service's own hosts: a
// sign-in step sent on (without its body) to another host gets no session there.
TEST_F(AccountEndpointsTest, SessionCookieIsReadOnlyFromTheServicesOwnHosts)
{
    // Needed for the rows that land on https; otherwise the connection would fail on the fake
    // server's certificate.
    FakeConsole::trustCertificate();
    using Scheme = FakeConsole::Scheme;
    struct Case {
        const char *name;
        QUrl landing;
        std::optional<QString> token;
    };
    // Two rows land on plain http but differ in outcome: the first is the base's own origin, which
    // counts as the service, while the third has another host name and would count only over
    // https.
    const Case cases[] = {
        {"the base's origin", fake.url("/landing"), QStringLiteral("k")},
        {"own host over https", fake.url(Scheme::https, FakeConsole::localHost, "/landing"), QStringLiteral("k")},
        {"own host over http", fake.url(Scheme::http, FakeConsole::localHost, "/landing"), std::nullopt},
        {"foreign host", fake.url(Scheme::https, FakeConsole::foreignHost, "/landing"), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The sign-in step is answered "see other" on the base; that step, without a
        // body, is sent on to the landing page, which sets the cookie.
        fake.on("POST", "/api/login").reply(FakeAnswer::redirect(303, fake.url("/step")));
        // The extra hop matters. A sign-in POST with its body would be refused at a foreign host,
        // but the 303 before this step has already made it a GET without a body, and such a
        // request may be sent on anywhere.
        fake.on("GET", "/step").reply(FakeAnswer::redirect(302, c.landing));
        fake.on("GET", "/landing").reply(withCookie(200, R"({"success":true})", "kestrova_session=k"));
        // Sends the code check through the same two hops, so both ways of obtaining a token are
        // tested with the same landing page.
        fake.on("POST", "/api/verify-2fa").reply(FakeAnswer::redirect(303, fake.url("/step")));
        fake.clearLog();
        const auto login = runSync(client->account().login(QStringLiteral("a@b.c"), false));
        // The body of the landing page is used wherever it came from; the host decides just
        // whether its cookie counts.
        EXPECT_TRUE(login.response.success);
        EXPECT_EQ(login.token, c.token);
        // The POST, the intermediate step and the landing page. This also makes sure that the call
        // really got as far as the row's host.
        ASSERT_EQ(fake.requests().size(), 3);
        EXPECT_EQ(fake.requests().at(2).path, "/landing");
        if (c.token) {
            EXPECT_EQ(runSync(client->account().verifyTwoFactor("a@b.c", "1")), *c.token);
        } else {
            // The answer says success, but its cookie was ignored, so the code check ends as it
            // would with no cookie at all.
            expectAPIError(apiErrorOf(client->account().verifyTwoFactor("a@b.c", "1")), APIError::Kind::transport, 0,
                           "Verification failed");
        }
    }
}

TEST_F(AccountEndpointsTest, SessionAndWorkforceAreStandardRequestsWithEncodedIdentifiers)
{
    client->transport().setToken(QStringLiteral("tok"));
    fake.on("GET", "/api/session").json(200, kSessionJson);
    EXPECT_EQ(runSync(client->account().fetchSession()).customerId, QStringLiteral("c1"));
    EXPECT_EQ(onlyRequest().header("Authorization"), "Bearer tok");

    // Every reserved character in the identifier has to be encoded: a bare "&" would start another
    // parameter and a bare "#" would cut off the rest of the query.
    fake.on("GET", "/api/workforce?customer_id=a%2Fb%26c%3Dd%20e%3Ff%23g")
        .json(200, R"({"roles":[{"role_id":"r1","name":"Ada","packs":[]}],"role_prefs":{}})");
    const WorkforceResponse workforce = runSync(client->account().fetchWorkforce(QStringLiteral("a/b&c=d e?f#g")));
    ASSERT_EQ(workforce.roles.size(), 1);
    // Decoding the query must give back the identifier that was passed in, which shows that it was
    // encoded once and not twice.
    EXPECT_EQ(fake.requests().back().queryItems().queryItemValue("customer_id", QUrl::FullyDecoded),
              QStringLiteral("a/b&c=d e?f#g"));

    fake.on("GET", "/api/session").json(401, "{}");
    expectAPIError(apiErrorOf(client->account().fetchSession()), APIError::Kind::badStatus, 401, "{}");
    // An expired session met by fetchSession posts a notice, the same as a 401 through the
    // transport's send.
    EXPECT_EQ(notices, 1);
}

TEST_F(AccountEndpointsTest, PreferenceUpdateSendsOnlyTheGivenValues)
{
    struct Case {
        std::optional<QString> nickname;
        std::optional<bool> starred;
        std::optional<QString> icon;
        QJsonObject body;
    };
    // A value that is not given leaves its key out, whereas an empty nickname is sent as "", so
    // "leave alone" and "clear" stay distinct. Starred set to false is sent too; it does not count
    // as missing.
    const Case cases[] = {
        {std::nullopt, true, std::nullopt, {{"starred", true}}},
        {std::nullopt, std::nullopt, std::nullopt, {}},
        {QString(), false, QStringLiteral("bolt"), {{"nickname", ""}, {"starred", false}, {"icon", "bolt"}}},
    };
    // The slash in the role id is encoded as %2F, so "r/1 x" remains a single path segment and
    // does not address a deeper path.
    fake.on("PUT", "/api/workforce/role-prefs/r%2F1%20x").json(200, R"({"ok":true,"pref":{"starred":true}})");
    for (const Case &c : cases) {
        const auto pref = runSync(
            client->account().updateRolePref(QStringLiteral("r/1 x"), c.nickname, c.starred, c.icon));
        // The result is the preference in the server's answer, not an echo of what was sent, so it
        // is the same for all three rows.
        EXPECT_EQ(pref, RolePref({std::nullopt, true, std::nullopt}));
        EXPECT_EQ(fake.requests().back().json(), c.body);
        // With nothing to change the body is still the object {} and not an empty one.
        EXPECT_EQ(fake.requests().back().body.isEmpty(), false);
    }
    fake.on("PUT", "/api/workforce/role-prefs/r%2F1%20x").json(200, R"({"ok":true})");
    // An answer without "pref" is no failure; the call just returns no preference, and the caller
    // has to allow for that.
    EXPECT_FALSE(runSync(client->account().updateRolePref(QStringLiteral("r/1 x"), std::nullopt, true, std::nullopt)));
}

TEST_F(AccountEndpointsTest, LoginReadsAnyAnswerAndKeepsItsCookie)
{
    fake.on("POST", "/api/login").json(200, R"({"success":true,"requires_2fa":true})");
    auto result = runSync(client->account().login(QStringLiteral(" A@b.c"), false));
    EXPECT_TRUE(result.response.success);
    EXPECT_EQ(result.response.requires2fa, true);
    EXPECT_FALSE(result.token);
    // The address goes out exactly as typed, with its leading space and capital letter, so any
    // tidying is up to the caller. The skip_passkey key is left out when the flag is false.
    EXPECT_EQ(fake.requests().back().json(), QJsonObject({{"email", " A@b.c"}, {"turnstile", ""}}));

    runSync(client->account().login(QStringLiteral("a@b.c"), true));
    EXPECT_EQ(fake.requests().back().json(),
              QJsonObject({{"email", "a@b.c"}, {"turnstile", ""}, {"skip_passkey", true}}));

    // An error status with a readable body is returned like any answer, without notice.
    fake.on("POST", "/api/login").json(401, R"({"success":false,"error":"Unknown account"})");
    result = runSync(client->account().login(QStringLiteral("a@b.c"), false));
    EXPECT_FALSE(result.response.success);
    EXPECT_EQ(result.response.error, QStringLiteral("Unknown account"));
    // Login reads the 401 as the answer to a sign-in attempt, so it does not announce a lost
    // session.
    EXPECT_EQ(notices, 0);

    // An unreadable body becomes a failed answer, with any cookie the answer set.
    fake.on("POST", "/api/login").reply(FakeAnswer::text(502, "<html>").header("Set-Cookie", "kestrova_session=k"));
    // Even a 502 with HTML does not throw. Callers must look at success and not rely on an
    // exception to learn that sign-in failed.
    result = runSync(client->account().login(QStringLiteral("a@b.c"), false));
    EXPECT_FALSE(result.response.success);
    EXPECT_EQ(result.response.error, QStringLiteral("Bad response"));
    EXPECT_FALSE(result.response.requires2fa);
    EXPECT_EQ(result.token, QStringLiteral("k"));

    // A failed transfer comes as the transfer's own error.
    fake.on("POST", "/api/login").reply(FakeAnswer::closeConnection());
    // The transfer error is not wrapped in an APIError, so code that calls login has to handle
    // both error types.
    EXPECT_TRUE(urlErrorOf(client->account().login(QStringLiteral("a@b.c"), false)));
}

TEST_F(AccountEndpointsTest, CodeVerificationNeedsSuccessAndASessionCookie)
{
    struct Case {
        const char *name;
        FakeAnswer answer;
        std::optional<QString> token;  // none: fails with `error`
        QString error;
    };
    // Neither success nor a cookie is enough alone: the refused row sets a cookie and still fails.
    // The error text is the answer's own where there is one, "Bad response" when the body cannot
    // be read, and "Verification failed" otherwise. A cookie whose decoded value contains CR LF
    // counts as no cookie.
    const Case cases[] = {
        {"success with cookie", withCookie(200, R"({"success":true})", "kestrova_session=v1; Path=/"), "v1", {}},
        {"success without cookie", FakeAnswer::json(200, R"({"success":true})"), std::nullopt, "Verification failed"},
        {"success without cookie, with text", FakeAnswer::json(200, R"({"success":true,"error":"No session"})"),
         std::nullopt, "No session"},
        {"refused with cookie", withCookie(400, R"({"success":false,"error":"Wrong code"})", "kestrova_session=v"),
         std::nullopt, "Wrong code"},
        {"unreadable", withCookie(200, "nope", "kestrova_session=v"), std::nullopt, "Bad response"},
        {"success with a cookie that is no token",
         withCookie(200, R"({"success":true})", "kestrova_session=v%0D%0AX-Injected:%201"), std::nullopt,
         "Verification failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.on("POST", "/api/verify-2fa").reply(c.answer);
        // Both endpoints get the same answer because the two calls follow the same rules.
        fake.on("POST", "/api/login/enroll-verify").reply(c.answer);
        if (c.token) {
            EXPECT_EQ(runSync(client->account().verifyTwoFactor("a@b.c", "123456")), *c.token);
            // verifyTwoFactor returns the bare token, while verifyEnroll returns it beside the
            // decoded answer, which also carries the recovery codes.
            EXPECT_EQ(runSync(client->account().verifyEnroll("a@b.c", "123456")).token, *c.token);
        } else {
            expectAPIError(apiErrorOf(client->account().verifyTwoFactor("a@b.c", "123456")), APIError::Kind::transport,
                           0, c.error);
            expectAPIError(apiErrorOf(client->account().verifyEnroll("a@b.c", "123456")), APIError::Kind::transport, 0,
                           c.error);
        }
    }
    EXPECT_EQ(fake.requestsTo("POST", "/api/verify-2fa").back().json(),
              QJsonObject({{"email", "a@b.c"}, {"code", "123456"}}));

    fake.on("POST", "/api/login/enroll-verify")
        .reply(withCookie(200, R"({"success":true,"recovery_codes":["r1","r2"]})", "kestrova_session=e"));
    const auto enrolled = runSync(client->account().verifyEnroll("a@b.c", "1"));
    EXPECT_EQ(enrolled.response.recovery, QStringList({"r1", "r2"}));
    EXPECT_EQ(notices, 0);
}

TEST_F(AccountEndpointsTest, EmailVerificationReadsALooseAnswer)
{
    struct Case {
        const char *name;
        FakeAnswer answer;
        // When verified is false the token is empty as well, even if the answer set a cookie.
        std::optional<AccountClient::EnrollEmailResult> result;  // none: fails with `error`
        QString error;
    };
    // An address counts as verified when skipped_enroll is true or customer_id is a string; the
    // number 5 does not qualify, and the cookie "z" is then left out of the result. Success has to
    // be a JSON boolean: the text "true" makes the answer unreadable, which is reported by its
    // status as "Server 200".
    const Case cases[] = {
        {"skipped enrolment",
         withCookie(200, R"({"success":true,"skipped_enroll":true})", "kestrova_session=z"),
         AccountClient::EnrollEmailResult{true, "z"},
         {}},
        {"customer id, no cookie",
         FakeAnswer::json(200, R"({"success":true,"customer_id":"c"})"),
         AccountClient::EnrollEmailResult{true, std::nullopt},
         {}},
        {"neither",
         withCookie(200, R"({"success":true,"customer_id":5})", "kestrova_session=z"),
         AccountClient::EnrollEmailResult{false, std::nullopt},
         {}},
        {"success as text", FakeAnswer::json(200, R"({"success":"true"})"), std::nullopt, "Server 200"},
        {"not JSON", FakeAnswer::text(500, "down"), std::nullopt, "Server 500"},
        {"refused with text", FakeAnswer::json(400, R"({"success":false,"error":"Expired code"})"), std::nullopt,
         "Expired code"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.on("POST", "/api/login/verify-enroll-email").reply(c.answer);
        if (c.result) {
            // The cookie is optional here, unlike in the code checks: the second row is verified
            // without a token.
            const auto result = runSync(client->account().verifyEnrollEmail("a@b.c", "9"));
            EXPECT_EQ(result.verified, c.result->verified);
            EXPECT_EQ(result.token, c.result->token);
        } else {
            expectAPIError(apiErrorOf(client->account().verifyEnrollEmail("a@b.c", "9")), APIError::Kind::transport, 0,
                           c.error);
        }
    }
}

TEST_F(AccountEndpointsTest, EnrolmentStartAndResend)
{
    fake.on("POST", "/api/login/enroll-begin")
        .json(200, R"({"success":true,"secret":"S3CR","otpauth_uri":"otpauth://totp/x"})");
    const auto begun = runSync(client->account().beginEnroll("a@b.c"));
    EXPECT_EQ(begun.secret, QStringLiteral("S3CR"));
    EXPECT_EQ(begun.otpauthUri, QStringLiteral("otpauth://totp/x"));

    // Lacks otpauth_uri. Success alone is not enough, since setup cannot go on without both
    // values, so the call fails with its general text.
    fake.on("POST", "/api/login/enroll-begin").json(200, R"({"success":true,"secret":"S"})");
    expectAPIError(apiErrorOf(client->account().beginEnroll("a@b.c")), APIError::Kind::transport, 0,
                   "Could not start authenticator setup");
    fake.on("POST", "/api/login/enroll-begin").json(200, R"({"success":false,"error":"Locked"})");
    expectAPIError(apiErrorOf(client->account().beginEnroll("a@b.c")), APIError::Kind::transport, 0, "Locked");
    fake.on("POST", "/api/login/enroll-begin").json(401, "{}");
    apiErrorOf(client->account().beginEnroll("a@b.c"));
    // Unlike login, starting the enrolment does post a notice on a 401, although it is part of
    // signing in.
    EXPECT_EQ(notices, 1);

    // An empty 200 is enough, because resending returns nothing and no body has to be decoded.
    fake.on("POST", "/api/login/enroll-email-resend").status(200);
    EXPECT_EQ(failureOf(client->account().resendEnrollEmail("a@b.c")), nullptr);
    EXPECT_EQ(fake.requests().back().json(), QJsonObject({{"email", "a@b.c"}}));
    fake.on("POST", "/api/login/enroll-email-resend").reply(FakeAnswer::text(401, QByteArray(500, 'e')));
    // The 500-byte body is cut to 300 and no notice is added, which matches how sendNoContent
    // treats a refusal.
    expectAPIError(apiErrorOf(client->account().resendEnrollEmail("a@b.c")), APIError::Kind::badStatus, 401,
                   QString(300, 'e'));
    EXPECT_EQ(notices, 1);
}

TEST_F(AccountEndpointsTest, PasskeySignIn)
{
    fake.on("POST", "/api/passkey/login-options").json(200, R"({"challenge":"Y2g","rpId":"kestrova.ai"})");
    EXPECT_EQ(runSync(client->account().passkeyLoginOptions()).challenge, QStringLiteral("Y2g"));
    // A POST without a body states its zero length explicitly.
    EXPECT_EQ(fake.requests().back().header("Content-Length"), "0");
    EXPECT_TRUE(fake.requests().back().body.isEmpty());

    const QJsonObject credential{{"id", "cred"}, {"response", QJsonObject{{"signature", "sig"}}}};
    struct Case {
        const char *name;
        FakeAnswer answer;
        std::optional<QString> token;  // none: fails
        // Used just for rows without a token, so successful rows leave the kind as {} and the
        // status as 0.
        APIError::Kind kind;
        int status;
        QString text;
        bool success;
    };
    // A success status is checked first: the 401 row fails despite its cookie, with its 450-byte
    // body cut to 400. After that the cookie decides, not the body, so an answer that says false
    // or cannot be read still signs in when it sets a session. Without a cookie even success true
    // fails.
    const Case cases[] = {
        {"signed in", withCookie(200, R"({"success":true,"email":"a@b.c"})", "kestrova_session=p"), "p", {}, 0, {}, true},
        {"answer says no but set a session",
         withCookie(200, R"({"success":false})", "kestrova_session=p"),
         "p",
         {},
         0,
         {},
         false},
        {"unreadable with a session", withCookie(200, "x", "kestrova_session=p"), "p", {}, 0, "Bad response", false},
        {"no session", FakeAnswer::json(200, R"({"success":false,"error":"Unknown key"})"), std::nullopt,
         APIError::Kind::transport, 0, "Unknown key", false},
        {"no session, no text", FakeAnswer::json(200, R"({"success":true})"), std::nullopt, APIError::Kind::transport,
         0, "Login did not return a session.", false},
        {"unreadable without session", FakeAnswer::text(200, "x"), std::nullopt, APIError::Kind::transport, 0,
         "Bad response", false},
        {"refused", withCookie(401, QByteArray(450, 'r'), "kestrova_session=p"), std::nullopt,
         APIError::Kind::badStatus, 401, QString(400, 'r'), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.on("POST", "/api/passkey/login").reply(c.answer);
        if (c.token) {
            const auto outcome = runSync(client->account().passkeyLogin(credential));
            EXPECT_EQ(outcome.token, *c.token);
            EXPECT_EQ(outcome.result.success, c.success);
            // Rows that leave the text empty do not check the error of a successful sign-in.
            if (!c.text.isEmpty()) {
                EXPECT_EQ(outcome.result.error, c.text);
            }
        } else {
            expectAPIError(apiErrorOf(client->account().passkeyLogin(credential)), c.kind, c.status, c.text);
        }
    }
    // The credential is wrapped under a "credential" key and its nested parts are passed on
    // unchanged.
    EXPECT_EQ(fake.requests().back().json(), QJsonObject({{"credential", credential}}));
    // The table includes a 401, so this shows that a refused passkey posts no notice.
    EXPECT_EQ(notices, 0);
}

TEST_F(AccountEndpointsTest, PasskeyRegistrationNeedsASuccessStatusAndVerifiedTrue)
{
    fake.on("POST", "/api/passkey/register-options").json(200, R"({"challenge":"Yw","user":{"id":"dQ","name":"a@b.c"}})");
    EXPECT_EQ(runSync(client->account().passkeyRegisterOptions()).user.name, QStringLiteral("a@b.c"));

    // Registration sends this object as the whole body, without the wrapper that passkeyLogin
    // adds.
    const QJsonObject body{{"id", "new"}, {"type", "public-key"}};
    struct Case {
        FakeAnswer answer;
        QString error;  // empty: succeeds
    };
    // Both conditions are needed: verified true under status 500 fails, and so does false under
    // 200. The text "true" is not accepted for the boolean. The answer's own error is used where
    // there is one, otherwise the general text, which also covers a body that is not JSON.
    const Case cases[] = {
        {FakeAnswer::json(200, R"({"verified":true})"), {}},
        {FakeAnswer::json(200, R"({"verified":false})"), "Could not register passkey"},
        {FakeAnswer::json(200, R"({"verified":"true"})"), "Could not register passkey"},
        {FakeAnswer::json(500, R"({"verified":true})"), "Could not register passkey"},
        {FakeAnswer::json(400, R"({"verified":false,"error":"Already registered"})"), "Already registered"},
        {FakeAnswer::text(200, "ok"), "Could not register passkey"},
    };
    for (const Case &c : cases) {
        fake.on("POST", "/api/passkey/register").reply(c.answer);
        if (c.error.isEmpty())
            EXPECT_EQ(failureOf(client->account().registerPasskey(body)), nullptr);
        else
            expectAPIError(apiErrorOf(client->account().registerPasskey(body)), APIError::Kind::transport, 0, c.error);
        // Checked for failing rows too, so the body is the same whatever the server answers.
        EXPECT_EQ(fake.requests().back().json(), body);
    }
}

}  // namespace
