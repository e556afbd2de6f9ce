/*
 * Runs the API client's transport against a scripted local HTTP server and checks what goes out,
 * what comes back and how failures are reported. A test scripts an answer with fake.on, builds a
 * Request with makeRequest, hands it to send or sendNoContent, then looks at the decoded value,
 * the error or the server's log. The two senders are compared because they differ in notices,
 * error text length and cancellation. The client, the server log and the notices counter are
 * shared within a test, so loops clear the log before they count requests, and notices is read as
 * a running total.
 */
#include "ConsoleFixture.h"

#include "api/APITransport.h"
#include "api/AccountClient.h"
#include "api/ConversationsClient.h"
#include "api/StorageClient.h"
#include "records/Session.h"

#include <QJsonDocument>

namespace {

// Has what Session needs in order to decode; the decoding test below shows that authenticated on
// its own is not enough.
const QByteArray kSessionJson = R"({"authenticated":true,"customer_id":"c1","email":"a@b.c","enterprise":false})";

class APIClientCoreTest : public ConsoleFixture {};

// Looks at the request twice, first as makeRequest built it and then as the server received it,
// since the network layer in between can add headers of its own.
TEST_F(APIClientCoreTest, RequestHeadersAndLengthFollowMethodAndBody)
{
    struct Case {
        QByteArray method;
        bool withBody;
        bool contentType;
        // QByteArray compares null and empty as equal, so a {} row accepts a header that is absent
        // as well as one with an empty value.
        QByteArray contentLength;  // null: no length header set by the client
    };
    // A POST without a body is the one row where the client states a length, "0". A PUT without a
    // body gets none, and with a body the length is left to the network layer. Content-Type
    // depends on the body alone, not on the method.
    const Case cases[] = {
        {"GET", false, false, {}},    {"POST", false, false, "0"}, {"PUT", false, false, {}},
        {"DELETE", false, false, {}}, {"POST", true, true, {}},    {"PUT", true, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.method + (c.withBody ? " with body" : " without body")).toStdString());
        // Both arms need a common type. A bare QJsonObject and std::nullopt have none, so the
        // first arm is wrapped in the optional explicitly.
        const auto body = c.withBody ? std::optional<QJsonObject>(QJsonObject{{"k", "v"}}) : std::nullopt;
        const APITransport::Request r = client->transport().makeRequest(QStringLiteral("/api/x?y=1"), c.method, body);
        EXPECT_EQ(r.url(), fake.url("/api/x?y=1"));
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.header("Accept"), "application/json");
        EXPECT_EQ(r.header("X-Kestrova-Client-Caps"), "totp");
        // No token has been set in this test, so the header has to be missing altogether rather
        // than sent as a bare "Bearer ".
        EXPECT_FALSE(r.request.hasRawHeader("Authorization"));
        EXPECT_EQ(r.request.hasRawHeader("Content-Type"), c.contentType);
        if (c.contentType) {
            EXPECT_EQ(r.header("Content-Type"), "application/json");
        }
        EXPECT_EQ(r.header("Content-Length"), c.contentLength);
        // The body is compact JSON without spaces, so it can be compared byte for byte; without a
        // body it is empty.
        EXPECT_EQ(r.body, c.withBody ? QByteArray(R"({"k":"v"})") : QByteArray());
        // This is the default, as the test leaves timeouts() alone. The value travels on the
        // request itself.
        EXPECT_EQ(r.timeout, 60s);

        // And on the wire.
        fake.clearLog();
        // The answer is scripted per method and path, query included. The log was cleared just
        // before so that onlyRequest() sees this row's request and not those of earlier rows.
        fake.on(c.method, "/api/x?y=1").status(204);
        runSync(client->transport().sendNoContent(r));
        const FakeRequest &sent = onlyRequest();
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(sent.header("Accept"), "application/json");
        EXPECT_EQ(sent.header("X-Kestrova-Client-Caps"), "totp");
        EXPECT_FALSE(sent.hasHeader("Authorization"));
        EXPECT_FALSE(sent.hasHeader("Cookie"));
        EXPECT_EQ(sent.hasHeader("Content-Type"), c.contentType);
        if (c.withBody) {
            // Compared as parsed JSON, so this check does not depend on spacing or key order; the
            // exact bytes were checked on the built request.
            EXPECT_EQ(sent.json(), QJsonObject({{"k", "v"}}));
        }
        // The length is compared on the wire just for the row where the client sets it itself.
        if (c.method == "POST" && !c.withBody) {
            EXPECT_EQ(sent.header("Content-Length"), "0");
        }
    }
}

TEST_F(APIClientCoreTest, TokenGoesIntoTheBearerHeaderWhenHeld)
{
    client->transport().setToken(QStringLiteral("tok-1"));
    EXPECT_EQ(client->transport().makeRequest(QStringLiteral("/a"), "GET").header("Authorization"), "Bearer tok-1");
    // An empty string is still a held token: the optional has a value, so the header goes out with
    // nothing after the space. Setting nullopt is what drops the header.
    client->transport().setToken(QString());
    EXPECT_EQ(client->transport().makeRequest(QStringLiteral("/a"), "GET").header("Authorization"), "Bearer ");
    client->transport().setToken(std::nullopt);
    EXPECT_FALSE(client->transport().makeRequest(QStringLiteral("/a"), "GET").request.hasRawHeader("Authorization"));

    // A request reads the token when it is built.
    client->transport().setToken(QStringLiteral("old"));
    // Built while "old" is held and sent after the change to "new". Code that keeps a request
    // across a sign-in or sign-out therefore sends the token from the time of building.
    const auto request = client->transport().makeRequest(QStringLiteral("/api/session"), "GET");
    client->transport().setToken(QStringLiteral("new"));
    fake.on("GET", "/api/session").json(200, kSessionJson);
    runSync(client->transport().send<Session>(request));
    EXPECT_EQ(onlyRequest().header("Authorization"), "Bearer old");
}

// A held token that could end or split a header line (the secret store may hand
// back anything) is never sent, on console and on file-storage requests alike.
TEST_F(APIClientCoreTest, TokenWithControlCharactersOrWhitespaceIsNeverSent)
{
    // The list goes past ASCII on purpose: besides CR, LF, tab, space, NUL and DEL it has a C1
    // control (U+0085) and Unicode spaces and separators, so a check for codes below 0x20 would
    // not do. QStringLiteral takes its length from the literal, which keeps the trailing U+0000 in
    // the string.
    const QString unusable[] = {
        QStringLiteral("t\r\nX-Injected: 1"),
        QStringLiteral("t\n"),
        QStringLiteral("\tt"),
        QStringLiteral("t t"),
        QStringLiteral("t\u0000"),
        QStringLiteral("t\u007F"),
        QStringLiteral("t\u0085"),
        QStringLiteral("t\u00A0"),
        QStringLiteral("t\u2028"),
        QStringLiteral("t\u3000"),
    };
    // Scripted once for the whole loop: clearLog() empties the log but leaves the scripted answers
    // in place.
    fake.on("GET", "/api/session").json(200, kSessionJson);
    for (const QString &token : unusable) {
        SCOPED_TRACE(token.toStdString());
        client->transport().setToken(token);
        // An unusable token drops the whole header. It is not trimmed or escaped, so no part of it
        // goes out.
        EXPECT_FALSE(client->transport().makeRequest(QStringLiteral("/a"), "GET").request.hasRawHeader("Authorization"));
        // Storage requests are built by a method of their own, which has to apply the same rule; a
        // change to the token check must cover both builders.
        EXPECT_FALSE(client->storage()
                         .storageRequest(client->storage().storageURL(QStringLiteral("/api/stackmere/quota")), "GET")
                         .request.hasRawHeader("Authorization"));
        fake.clearLog();
        // An unusable token is no error. setToken accepts it and the call still completes, just
        // without a credential.
        runSync(client->account().fetchSession());
        EXPECT_FALSE(onlyRequest().hasHeader("Authorization"));
        // The first token in the list would produce this header if its CR LF reached the wire.
        EXPECT_FALSE(onlyRequest().hasHeader("X-Injected"));
        EXPECT_EQ(onlyRequest().header("Accept"), "application/json");
    }
    // Other characters pass as they are; an empty token still sends "Bearer ".
    client->transport().setToken(QStringLiteral("a.b-c_d~e+f/g=\u00E9"));
    // The token is written as UTF-8, so U+00E9 becomes the two bytes C3 A9.
    EXPECT_EQ(client->transport().makeRequest(QStringLiteral("/a"), "GET").header("Authorization"),
              "Bearer a.b-c_d~e+f/g=\xC3\xA9");
    client->transport().setToken(QString());
    EXPECT_EQ(client->storage().storageRequest(fake.url(), "GET").header("Authorization"), "Bearer ");
}

// On a base that is not one of the trusted https hosts (a local trial on
// http://127.0.0.1:port), its own origin still counts as the service's.
TEST_F(APIClientCoreTest, RequestWithABodyFollowsRedirectsWithinTheBasesOrigin)
{
    // Status 307 keeps the method and the body, so the second address has to be scripted for POST
    // as well.
    fake.on("POST", "/api/chat/approve").reply(FakeAnswer::redirect(307, fake.url("/api/chat/approve-v2")));
    fake.on("POST", "/api/chat/approve-v2").json(200, R"({"success":true,"message":"Sent."})");
    EXPECT_EQ(runSync(client->conversations().approveTool("t", "{}", "s", "r", {}, {}, {}, {})),
              QStringLiteral("Sent."));
    // One request for the original address and one for the redirect target. This must hold before
    // at(1) is read.
    ASSERT_EQ(fake.requests().size(), 2);
    // Shows that the body was sent again after the redirect, not just the method.
    EXPECT_EQ(fake.requests().at(1).json().value("tool_name"), QStringLiteral("t"));

    // The same port under another name, or the same name on another port, is another origin.
    const QUrl elsewhere[] = {
        fake.url(FakeConsole::Scheme::http, FakeConsole::localHost, "/api/chat/approve-v2"),
        fake.url(FakeConsole::Scheme::https, FakeConsole::loopbackHost, "/api/chat/approve-v2"),
    };
    // The first target differs from the base in host name, the second in scheme and port. The
    // answer at approve-v2 is still scripted, so a redirect followed by mistake would succeed and
    // show up as a second logged request.
    for (const QUrl &target : elsewhere) {
        SCOPED_TRACE(target.toString().toStdString());
        fake.clearLog();
        fake.on("POST", "/api/chat/approve").reply(FakeAnswer::redirect(308, target));
        // approveTool lets the URLError through as it is, whereas the transport's own senders turn
        // such a failure into an APIError of kind transport.
        EXPECT_TRUE(urlErrorOf(client->conversations().approveTool("t", "{}", "s", "r", {}, {}, {}, {})));
        EXPECT_EQ(fake.requests().size(), 1);
    }
}

TEST_F(APIClientCoreTest, PathThatMakesNoURLFailsBeforeSending)
{
    // makeRequest throws while it builds the request, before there is a pending call to hand to
    // apiErrorOf, so a plain try block is used.
    try {
        client->transport().makeRequest(QStringLiteral("/api/a b"), "GET");
        // Without this line the test would pass when nothing is thrown.
        ADD_FAILURE() << "expected a failure";
    } catch (const APIError &e) {
        // The space is refused, not percent-encoded, so callers must encode a path before they
        // pass it in. The status is 0 because no answer was received.
        expectAPIError(e, APIError::Kind::transport, 0, QStringLiteral("Bad URL: /api/a b"));
    }
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST_F(APIClientCoreTest, UnauthorizedPostsOneNoticeFromSendAndNoneFromSendNoContent)
{
    fake.on("GET", "/api/session").json(401, R"({"error":"unauthorized"})");
    const auto sendError = apiErrorOf(
        client->transport().send<Session>(client->transport().makeRequest("/api/session", "GET")));
    expectAPIError(sendError, APIError::Kind::badStatus, 401, QStringLiteral(R"({"error":"unauthorized"})"));
    // The counter is not reset in this test. It has to reach 1 here and stay at 1 through the
    // calls below.
    EXPECT_EQ(notices, 1);

    const auto noContentError = apiErrorOf(
        client->transport().sendNoContent(client->transport().makeRequest("/api/session", "GET")));
    expectAPIError(noContentError, APIError::Kind::badStatus, 401, QStringLiteral(R"({"error":"unauthorized"})"));
    // Still 1: sendNoContent reports the same error for a 401 but adds no notice.
    EXPECT_EQ(notices, 1);

    // Other refusals post nothing.
    fake.on("GET", "/api/session").json(403, "{}");
    apiErrorOf(client->transport().send<Session>(client->transport().makeRequest("/api/session", "GET")));
    EXPECT_EQ(notices, 1);
}

TEST_F(APIClientCoreTest, ErrorBodiesAreCutToTheirFirstBytesAndEmptyWhenTheCutSplitsACharacter)
{
    const QByteArray ascii(1000, 'x');
    // "é" is two bytes; starting at byte 399 it straddles the 400-byte cut.
    const QByteArray splitAt400 = QByteArray(399, 'a') + "\xC3\xA9" + QByteArray(600, 'b');
    const QByteArray splitAt300 = QByteArray(299, 'a') + "\xC3\xA9" + QByteArray(700, 'b');
    // The cuts differ by sender, 400 bytes through send and 300 through sendNoContent, so a row
    // gives an expected text for both.
    struct Case {
        const char *name;
        QByteArray body;
        QString viaSend;
        QString viaNoContent;
    };
    // The limits count bytes, not characters. In splitAt400 the "é" fills bytes 399 and 400, so
    // the first 400 bytes end on a lone C3, which is not valid UTF-8, and the text is empty; the
    // first 300 bytes are all 'a'. In splitAt300 the 400-byte cut holds 299 'a', the two bytes of
    // "é" and 99 'b', which makes 399 characters, while the 300-byte cut splits the "é".
    const Case cases[] = {
        {"ascii", ascii, QString(400, 'x'), QString(300, 'x')},
        {"split at 400", splitAt400, QString(), QString(300, 'a')},
        {"split at 300", splitAt300, QString(299, 'a') + QChar(0xE9) + QString(99, 'b'), QString()},
        {"short", "oops", QStringLiteral("oops"), QStringLiteral("oops")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.on("GET", "/api/session").reply(FakeAnswer::text(500, c.body));
        expectAPIError(apiErrorOf(
                           client->transport().send<Session>(client->transport().makeRequest("/api/session", "GET"))),
                       APIError::Kind::badStatus, 500, c.viaSend);
        expectAPIError(apiErrorOf(
                           client->transport().sendNoContent(client->transport().makeRequest("/api/session", "GET"))),
                       APIError::Kind::badStatus, 500, c.viaNoContent);
    }
}

TEST_F(APIClientCoreTest, EmptyOr204AnswerFailsDecodingButSatisfiesSendNoContent)
{
    fake.on("POST", "/api/x").status(204);
    const auto error = apiErrorOf(client->transport().send<Session>(client->transport().makeRequest("/api/x", "POST")));
    // Asserted, not just expected, because the next lines dereference the error.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), APIError::Kind::decoding);
    // Just the prefix is compared; what follows it is the detail of the failure.
    EXPECT_TRUE(error->errorDescription()->startsWith(QStringLiteral("Decode failed: ")));
    // A null exception pointer means the call ended without throwing. The same 204 that send
    // cannot decode is a success here, as no record is wanted.
    EXPECT_EQ(failureOf(client->transport().sendNoContent(client->transport().makeRequest("/api/x", "POST"))), nullptr);

    // A 2xx body that is not the record fails too; one that is, decodes.
    fake.on("GET", "/api/session").json(200, R"({"authenticated":true})");
    EXPECT_EQ(apiErrorOf(client->transport().send<Session>(client->transport().makeRequest("/api/session", "GET")))
                  ->kind(),
              APIError::Kind::decoding);
    // Replaces the answer scripted for this method and path a few lines up, so the same request
    // now gets the complete record.
    fake.on("GET", "/api/session").json(200, kSessionJson);
    const Session session = runSync(
        client->transport().send<Session>(client->transport().makeRequest("/api/session", "GET")));
    EXPECT_EQ(session.customerId, QStringLiteral("c1"));
}

TEST_F(APIClientCoreTest, CancellationIsCancelledFromSendAndATransportFailureFromSendNoContent)
{
    fake.on("GET", "/api/slow").reply(FakeAnswer::stall());
    CancelToken token;
    // Cancels once the server has logged the request, so the call is interrupted in flight and not
    // before it starts. The token is captured by reference, so this one connection also serves the
    // second call after the token is replaced.
    QObject::connect(&fake, &FakeConsole::requestLogged, &fake, [&token] { token.cancel(); });
    const auto viaSend = apiErrorOf(
        client->transport().send<Session>(client->transport().makeRequest("/api/slow", "GET"), token));
    ASSERT_TRUE(viaSend);
    EXPECT_EQ(viaSend->kind(), APIError::Kind::cancelled);
    // A cancelled call has no description, so a caller must be ready for an error without text to
    // show.
    EXPECT_FALSE(viaSend->errorDescription().has_value());

    // The first token is already cancelled; reusing it would end the second call before the
    // request was in flight.
    token = CancelToken();
    const auto viaNoContent = apiErrorOf(
        client->transport().sendNoContent(client->transport().makeRequest("/api/slow", "GET"), token));
    // sendNoContent has no separate outcome for cancellation. A caller that must tell it from a
    // real network failure cannot go by the kind.
    expectAPIError(viaNoContent, APIError::Kind::transport, 0,
                   URLError(URLError::Code::cancelled).localizedDescription());
    EXPECT_EQ(notices, 0);
}

TEST_F(APIClientCoreTest, SilentServerTimesOutAsATransportFailure)
{
    // Set before makeRequest is called, because the timeout is carried by the request.
    client->transport().timeouts().request = 200ms;
    fake.on("GET", "/api/slow").reply(FakeAnswer::stall());
    const auto error = apiErrorOf(
        client->transport().send<Session>(client->transport().makeRequest("/api/slow", "GET")));
    // The expected text comes from URLError itself, so the test pins which failure is reported and
    // not its wording.
    expectAPIError(error, APIError::Kind::transport, 0, URLError(URLError::Code::timedOut).localizedDescription());

    // A connection that breaks before an answer is a transport failure too.
    fake.on("GET", "/api/broken").reply(FakeAnswer::closeConnection());
    EXPECT_EQ(apiErrorOf(client->transport().sendNoContent(client->transport().makeRequest("/api/broken", "GET")))
                  ->kind(),
              APIError::Kind::transport);
}

// Credentials follow a redirect only to the service's own hosts over https.
class RedirectGuardTest : public ConsoleFixture {
protected:
    // Replaces the client with one whose base is https and whose set of own hosts is given
    // explicitly, and gives it a token so that there is a credential to lose. The certificate has
    // to be trusted before the first https request.
    void SetUp() override
    {
        FakeConsole::trustCertificate();
        client = std::make_unique<APIClient>(fake.url(FakeConsole::Scheme::https, FakeConsole::localHost),
                                             QSet<QString>{FakeConsole::localHost});
        client->transport().setToken(QStringLiteral("secret"));
    }
};

TEST_F(RedirectGuardTest, CredentialsReachOnlyTrustedHttpsHosts)
{
    using Scheme = FakeConsole::Scheme;
    struct Case {
        const char *name;
        QUrl target;
        bool keepsCredentials;
    };
    // The host comparison ignores case, as host names do. The right host over plain http still
    // loses the credentials, because they would travel unencrypted.
    const Case cases[] = {
        {"own host over https", fake.url(Scheme::https, FakeConsole::localHost, "/next"), true},
        {"own host in capitals", fake.url(Scheme::https, QStringLiteral("LOCALHOST"), "/next"), true},
        {"own host over http", fake.url(Scheme::http, FakeConsole::localHost, "/next"), false},
        {"foreign host over https", fake.url(Scheme::https, FakeConsole::foreignHost, "/next"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.clearLog();
        fake.on("GET", "/api/session").reply(FakeAnswer::redirect(302, c.target));
        fake.on("GET", "/next").json(200, kSessionJson);
        APITransport::Request request = client->transport().makeRequest(QStringLiteral("/api/session"), "GET");
        // Set by hand on the built request, to show that a header added by the caller is dropped
        // along with those the client adds.
        request.setHeader("Cookie", "a=1");
        // The call succeeds in each row: without a body the redirect is followed even to a foreign
        // host, and what changes is the set of headers that goes along.
        runSync(client->transport().send<Session>(request));
        const auto followed = fake.requestsTo("GET", "/next");
        ASSERT_EQ(followed.size(), 1);
        EXPECT_EQ(followed[0].hasHeader("Authorization"), c.keepsCredentials);
        // The capabilities header is meant for the service too, so it is kept or dropped together
        // with the credentials.
        EXPECT_EQ(followed[0].hasHeader("X-Kestrova-Client-Caps"), c.keepsCredentials);
        EXPECT_EQ(followed[0].hasHeader("Cookie"), c.keepsCredentials);
        if (c.keepsCredentials) {
            EXPECT_EQ(followed[0].header("Authorization"), "Bearer secret");
        }
        // Accept is kept on every target, so the headers are dropped selectively and not
        // wholesale.
        EXPECT_EQ(followed[0].header("Accept"), "application/json");
    }
}

// A request that carries a body (a sign-in step's e-mail, code or passkey assertion)
// follows a redirect only to the service's own hosts; elsewhere it fails, and
// nothing reaches the other host, whatever the redirect would do with the body.
TEST_F(RedirectGuardTest, RequestWithABodyFollowsRedirectsOnlyToTheServicesHosts)
{
    using Scheme = FakeConsole::Scheme;
    struct Case {
        const char *name;
        int status;
        QUrl target;
        bool followed;
    };
    // The 303 and 302 rows would turn the POST into a GET without a body, yet they are refused as
    // well: what counts is that the original request had a body, not what would be left of it.
    const Case cases[] = {
        {"307 to own host over https", 307, fake.url(Scheme::https, FakeConsole::localHost, "/next"), true},
        {"308 to own host in capitals", 308, fake.url(Scheme::https, QStringLiteral("LOCALHOST"), "/next"), true},
        {"307 to foreign host", 307, fake.url(Scheme::https, FakeConsole::foreignHost, "/next"), false},
        {"308 to foreign host", 308, fake.url(Scheme::https, FakeConsole::foreignHost, "/next"), false},
        {"307 to own host over http", 307, fake.url(Scheme::http, FakeConsole::localHost, "/next"), false},
        {"303 to foreign host", 303, fake.url(Scheme::https, FakeConsole::foreignHost, "/next"), false},
        {"302 to foreign host", 302, fake.url(Scheme::https, FakeConsole::foreignHost, "/next"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.clearLog();
        fake.on("POST", "/api/login").reply(FakeAnswer::redirect(c.status, c.target));
        // The target is scripted for POST here and for GET below, so a redirect followed by
        // mistake would succeed with either method and be caught by the check for a failure.
        fake.on("POST", "/next").json(200, R"({"success":true})");
        fake.on("GET", "/next").json(200, R"({"success":true})");
        const auto outcome = failureOf(client->account().login(QStringLiteral("a@b.c"), false));
        if (c.followed) {
            EXPECT_FALSE(outcome);
            ASSERT_EQ(fake.requests().size(), 2);
            // Reading the address from the second request shows that the 307 and 308 redirects
            // carried the body along.
            EXPECT_EQ(fake.requests().at(1).json().value("email"), QStringLiteral("a@b.c"));
            continue;
        }
        ASSERT_TRUE(outcome);
        try {
            // An exception pointer can be examined only by throwing it again. The second handler
            // turns another exception type into a readable test failure.
            std::rethrow_exception(outcome);
        } catch (const URLError &e) {
            EXPECT_EQ(e.code(), URLError::Code::badServerResponse);
            EXPECT_EQ(e.localizedDescription(),
                      QStringLiteral("The server redirected the request to a host outside the service."));
        } catch (const std::exception &e) {
            ADD_FAILURE() << "ended with " << e.what();
        }
        // The server logs requests for its foreign host too, so a count of one means that nothing
        // went out after the redirect.
        EXPECT_EQ(fake.requests().size(), 1);
    }

    // Through the console sender the refusal is a transport error; a request without
    // a body still follows anywhere (without our credentials).
    fake.clearLog();
    fake.on("POST", "/api/x")
        .reply(FakeAnswer::redirect(307, fake.url(Scheme::https, FakeConsole::foreignHost, "/next")));
    expectAPIError(apiErrorOf(client->transport().sendNoContent(
                       client->transport().makeRequest(QStringLiteral("/api/x"), "POST", QJsonObject{{"a", 1}}))),
                   APIError::Kind::transport, 0,
                   QStringLiteral("The server redirected the request to a host outside the service."));
    // The same 307 is still scripted and keeps the method, so this goes on as a POST to the
    // foreign host, where the loop's answer for POST /next is still in place.
    runSync(client->transport().sendNoContent(client->transport().makeRequest(QStringLiteral("/api/x"), "POST")));
    // One request for the refused call and two for this one, its original and its continuation.
    ASSERT_EQ(fake.requests().size(), 3);
    EXPECT_EQ(fake.requests().at(2).host, FakeConsole::foreignHost);
    EXPECT_FALSE(fake.requests().at(2).hasHeader("Authorization"));
}

TEST_F(RedirectGuardTest, SeeOtherTurnsAPostIntoAGetWithoutBody)
{
    // The target is the service's own host over https, so the redirect guard lets the request pass
    // despite its body.
    fake.on("POST", "/api/x")
        .reply(FakeAnswer::redirect(303, fake.url(FakeConsole::Scheme::https, FakeConsole::localHost, "/done")));
    fake.on("GET", "/done").status(204);
    runSync(client->transport().sendNoContent(
        client->transport().makeRequest(QStringLiteral("/api/x"), "POST", QJsonObject{{"a", 1}})));
    const auto followed = fake.requestsTo("GET", "/done");
    ASSERT_EQ(followed.size(), 1);
    EXPECT_TRUE(followed[0].body.isEmpty());
    // The header has to go together with the body it describes.
    EXPECT_FALSE(followed[0].hasHeader("Content-Type"));
}

}  // namespace
