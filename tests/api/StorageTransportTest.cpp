/*
 * Checks the layer beneath the storage calls: how URLs and headers are built, how answers become
 * records or StackmereErrors, when an expired session is announced, and what survives a redirect.
 * Requests go through a real client to the fake console, whose log shows what arrived on the wire;
 * a few tests call a rule directly instead. The fixture counts kvtUnauthorized notices in
 * unauthorizedNotices, which keeps adding up within a test unless it is reset. The last test
 * covers the progress callbacks without any network.
 */
#include "StorageFixture.h"

#include "api/APITransport.h"
#include "api/StorageClient.h"
#include "api/SMTransferProgress.h"

#include <QJsonDocument>

namespace {

class StorageTransportTest : public StorageTest {};

// Tests below rely on these numbers: 10 shows that an answer was decoded, and 100 that a
// redirected one arrived.
const QByteArray kQuota = R"({"used_bytes": 10, "limit_bytes": 100})";

TEST_F(StorageTransportTest, QueryIsEncodedStrictlyOnTheWire)
{
    fake.on("GET", "/api/stackmere/quota").json(200, kQuota);
    // Each item covers one encoding rule. A plus becomes %2B, because servers commonly read a bare
    // plus as a space. The two UTF-8 bytes C3 BC become %C3%BC, separators inside a value are
    // escaped, and a slash stays as it is. An item with a null value keeps its equals sign, and
    // repeated names stay in the given order.
    const StorageClient::StorageQuery query{
        {QStringLiteral("key"), QStringLiteral("reports/Q1 plan+notes")},
        {QStringLiteral("u"), QString::fromUtf8("\xC3\xBC")},
        {QStringLiteral("odd"), QStringLiteral("a&b=c?d:e#f%g")},
        {QStringLiteral("safe"), QStringLiteral("AZaz09-._~/")},
        {QStringLiteral("na me"), QString()},
        {QStringLiteral("dup"), QStringLiteral("1")},
        {QStringLiteral("dup"), QStringLiteral("2")},
    };
    const QUrl url = client->storage().storageURL(QStringLiteral("/api/stackmere/quota"), query);
    runSync(client->storage().sendStorage<SMQuota>(client->storage().storageRequest(url, "GET")));

    ASSERT_EQ(fake.requests().size(), 1);
    // The query is compared as it arrived, undecoded, since decoding would hide which characters
    // were escaped.
    EXPECT_EQ(fake.requests().at(0).query,
              "key=reports/Q1%20plan%2Bnotes&u=%C3%BC&odd=a%26b%3Dc%3Fd%3Ae%23f%25g&safe=AZaz09-._~/"
              "&na%20me=&dup=1&dup=2");
}

TEST_F(StorageTransportTest, URLReplacesTheBasePathAndHasNoQueryWithoutItems)
{
    // The base has a path of its own to show that storage paths start at the root: /console/v2 is
    // dropped, not put in front.
    APIClient withPath(fake.url("/console/v2"), {});
    const QUrl bare = withPath.storage().storageURL(QStringLiteral("/api/stackmere/config"));
    EXPECT_EQ(bare.path(), QStringLiteral("/api/stackmere/config"));
    // Without items there must not even be a trailing question mark.
    EXPECT_FALSE(bare.toString().contains(QLatin1Char('?')));
    const QUrl withQuery = withPath.storage().storageURL(QStringLiteral("/api/stackmere/config"),
                                                         {{QStringLiteral("customer_id"), QStringLiteral("c")}});
    EXPECT_EQ(withQuery.toString(QUrl::FullyEncoded), fake.url("/api/stackmere/config?customer_id=c").toString());
}

TEST_F(StorageTransportTest, RequestsCarryTheConsoleHeaders)
{
    fake.on("GET", "/api/stackmere/quota").json(200, kQuota);
    fake.on("POST", "/api/stackmere/personal/upload/status").json(200, R"({"upload_id":"u","state":"queued"})");
    fake.on("POST", "/api/stackmere/personal/upload/abort").json(200, R"({"upload_id":"u","state":"aborted"})");

    runSync(client->storage().fetchQuota(QStringLiteral("c"), QStringLiteral("r")));
    // A POST without a body says so.
    auto noBody = client->storage().storageRequest(client->storage().storageURL(
                                                       QStringLiteral("/api/stackmere/personal/upload/status")),
                                                   "POST");
    runSync(client->storage().sendStorage<SMUploadReceipt>(noBody));
    // Removing the token now affects only the abort that follows; the two requests before it were
    // sent with "tok".
    client->transport().setToken(std::nullopt);
    runSync(client->storage().abortUpload(QStringLiteral("c"), QStringLiteral("r"), QStringLiteral("u")));

    ASSERT_EQ(fake.requests().size(), 3);
    const FakeRequest &get = fake.requests().at(0);
    EXPECT_EQ(get.header("Accept"), "application/json");
    EXPECT_EQ(get.header("X-Kestrova-Client-Caps"), "totp");
    EXPECT_EQ(get.header("Authorization"), "Bearer tok");
    // A GET has no body, so it announces neither a length nor a type.
    EXPECT_FALSE(get.hasHeader("Content-Length"));
    EXPECT_FALSE(get.hasHeader("Content-Type"));
    EXPECT_FALSE(get.hasHeader("Cookie"));

    const FakeRequest &post = fake.requests().at(1);
    // The length is stated as 0 even though there is nothing to send, while no content type is
    // claimed for the missing body.
    EXPECT_EQ(post.header("Content-Length"), "0");
    EXPECT_FALSE(post.hasHeader("Content-Type"));

    const FakeRequest &anonymous = fake.requests().at(2);
    // Without a token the header is left out altogether, and the request is still sent.
    EXPECT_FALSE(anonymous.hasHeader("Authorization"));
    EXPECT_EQ(anonymous.header("Content-Type"), "application/json");
    EXPECT_EQ(anonymous.json(),
              QJsonDocument::fromJson(R"({"customer_id":"c","role_id":"r","upload_id":"u"})").object());
    // This request is only built, never sent: the timeout and the cache rule can't be read from
    // the fake's log. AlwaysNetwork keeps Qt from answering out of a cache.
    const auto built = client->storage().storageRequest(fake.url(), "GET");
    EXPECT_EQ(built.timeout, 60'000ms);
    EXPECT_EQ(built.request.attribute(QNetworkRequest::CacheLoadControlAttribute).toInt(),
              int(QNetworkRequest::AlwaysNetwork));
}

TEST_F(StorageTransportTest, AnswersMapToRecordsOrErrors)
{
    struct Case {
        const char *name;
        int status;
        QByteArray body;
        std::optional<StackmereError> error;  // none: decodes
    };
    // The same call meets every answer, so only status and body decide the outcome. The 409
    // without text gets the default conflict, the quota numbers are carried along, and the text of
    // the 500 is dropped so that internals such as a traceback never reach the user.
    const QList<Case> cases{
        {"2xx decodes", 200, kQuota, std::nullopt},
        {"2xx empty body", 200, "", StackmereError::decoding(QString())},
        {"2xx wrong shape", 200, R"({"used_bytes":"many","limit_bytes":1})", StackmereError::decoding(QString())},
        {"404 with message", 404, R"({"error":"No such file"})",
         StackmereError::notFound(QStringLiteral("No such file"))},
        {"409 without text", 409, "", StackmereError::conflict()},
        {"413 quota", 413, R"({"quota_exceeded":true,"used_bytes":5,"limit_bytes":10})",
         StackmereError::quotaExceeded(5, 10, std::nullopt)},
        {"500 leaky", 500, R"({"error":"Traceback at /usr/lib"})", StackmereError::unavailable()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.on("GET", "/api/stackmere/quota").json(c.status, c.body);
        // The task is moved into exactly one of runSync and errorOf below, depending on the case.
        auto task = client->storage().fetchQuota(QStringLiteral("c"), QStringLiteral("r"));
        if (!c.error) {
            const SMQuota quota = runSync(std::move(task));
            EXPECT_EQ(quota.usedBytes, 10);
            continue;
        }
        const StackmereError error = errorOf(std::move(task));
        EXPECT_EQ(error.kind(), c.error->kind());
        // The wording of a decoding error isn't fixed here, so only its kind is compared.
        if (c.error->kind() != StackmereError::Kind::decoding) {
            EXPECT_EQ(error, *c.error);
        }
    }
    // None of these statuses, failures included, may count as an expired session.
    EXPECT_EQ(unauthorizedNotices, 0);
}

TEST_F(StorageTransportTest, ReceiptFormReturnsTheStatus)
{
    fake.on("POST", "/api/stackmere/personal/upload/complete").json(202, R"({"upload_id":"u","state":"sealing"})");
    // This form of the call returns the status next to the decoded receipt, so a caller can tell a
    // 202 from a 200.
    const auto answer = runSync(
        client->storage().completeUpload(QStringLiteral("c"), QStringLiteral("r"), QStringLiteral("u")));
    EXPECT_EQ(answer.status, 202);
    EXPECT_EQ(answer.value.uploadId, QStringLiteral("u"));
    EXPECT_EQ(answer.value.state, QStringLiteral("sealing"));
}

TEST_F(StorageTransportTest, SessionExpiryRule)
{
    struct Case {
        int status;
        QByteArray body;
        int notices;
    };
    // A 401 counts whatever its body says. A 403 counts only when "error" is a string that matches
    // one of two texts, ignoring case but nothing else: "UNAUTHORIZED" counts, " unauthorized"
    // with its leading space doesn't, and "authentication required" lacks the full stop. Other
    // statuses never count here, even with a matching text.
    const QList<Case> cases{
        {401, "", 1},
        {401, R"({"error":"whatever"})", 1},
        {403, R"({"error":"unauthorized"})", 1},
        {403, R"({"error":"Authentication Required."})", 1},
        {403, R"({"error":"UNAUTHORIZED"})", 1},
        {403, R"({"error":" unauthorized"})", 0},
        {403, R"({"error":"authentication required"})", 0},
        {403, R"({"error":"forbidden"})", 0},
        {403, R"({"error":true})", 0},
        {403, R"({"message":"unauthorized"})", 0},
        {403, R"(["unauthorized"])", 0},
        {403, "unauthorized", 0},
        {403, "", 0},
        {200, R"({"error":"unauthorized"})", 0},
        {404, R"({"error":"unauthorized"})", 0},
        {0, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.status).arg(QString::fromUtf8(c.body)).toStdString());
        // Reset for each case, so that the count belongs to the single call below.
        unauthorizedNotices = 0;
        // The rule is called directly, without a request. The notice has to arrive before the call
        // returns, because the count is read straight away.
        StorageClient::noticeSessionExpiry(c.status, c.body);
        EXPECT_EQ(unauthorizedNotices, c.notices);
    }
}

TEST_F(StorageTransportTest, ExpiredSessionAnswersPostOnceThenFail)
{
    fake.on("GET", "/api/stackmere/quota").json(401, R"({"error":"nope"})");
    EXPECT_EQ(errorOf(client->storage().fetchQuota(QStringLiteral("c"), QStringLiteral("r"))),
              StackmereError::unauthorized());
    // The count isn't reset in this test, so it reads 1, then 2, then still 2 after the plain
    // refusal.
    EXPECT_EQ(unauthorizedNotices, 1);

    fake.on("GET", "/api/stackmere/quota").json(403, R"({"error":"Authentication required."})");
    // The notice doesn't change the error: an expired session reported with 403 still ends as
    // forbidden, with the server's text.
    EXPECT_EQ(errorOf(client->storage().fetchQuota(QStringLiteral("c"), QStringLiteral("r"))),
              StackmereError::forbidden(QStringLiteral("Authentication required.")));
    EXPECT_EQ(unauthorizedNotices, 2);

    fake.on("GET", "/api/stackmere/quota").json(403, R"({"error":"Not your file"})");
    EXPECT_EQ(errorOf(client->storage().fetchQuota(QStringLiteral("c"), QStringLiteral("r"))),
              StackmereError::forbidden(QStringLiteral("Not your file")));
    EXPECT_EQ(unauthorizedNotices, 2);
}

TEST_F(StorageTransportTest, TransferFailuresAndCancellationAreConverted)
{
    fake.on("GET", "/api/stackmere/quota").reply(FakeAnswer::closeConnection());
    const StackmereError lost = errorOf(client->storage().fetchQuota(QStringLiteral("c"), QStringLiteral("r")));
    EXPECT_EQ(lost.kind(), StackmereError::Kind::transport);

    // Shortened so that the stalled answer runs into the limit quickly. The timeout has its own
    // message, unlike the closed connection above.
    client->transport().timeouts().request = 200ms;
    fake.on("GET", "/api/stackmere/quota").reply(FakeAnswer::stall());
    EXPECT_EQ(errorOf(client->storage().fetchQuota(QStringLiteral("c"), QStringLiteral("r"))),
              StackmereError::unavailable(QStringLiteral("The file service took too long to respond. Try again.")));

    // Put back before the next step, which must end by cancellation; with 200ms left in place the
    // timeout could get there first.
    client->transport().timeouts().request = 60s;
    fake.on("GET", "/api/stackmere/quota").reply(FakeAnswer::json(200, kQuota).held());
    // The two earlier requests would otherwise satisfy waitForRequests(1) before the new one has
    // arrived.
    fake.clearLog();
    CancelToken token;
    // The task starts running when it is created, before anything awaits it. That is why the
    // request can be waited for first and cancelled while its answer is held back.
    auto task = client->storage().fetchQuota(QStringLiteral("c"), QStringLiteral("r"), token);
    ASSERT_TRUE(fake.waitForRequests(1));
    token.cancel();
    EXPECT_EQ(errorOf(std::move(task)), StackmereError::cancelled());
    // Neither a lost connection, a timeout nor a cancellation may look like an expired session.
    EXPECT_EQ(unauthorizedNotices, 0);
}

// Which of our headers reach the target of a redirect.
TEST_F(StorageTransportTest, RedirectGuardKeepsCredentialsOnTheServicesHostsOverHttps)
{
    // Has to come before the https targets are contacted, or the TLS handshake with the fake would
    // fail.
    FakeConsole::trustCertificate();
    struct Case {
        const char *name;
        QUrl target;
        bool keepsCredentials;
    };
    // Credentials survive only when both conditions hold: https and one of the service's hosts.
    // The host is compared without regard to case, and the same host over plain http already loses
    // them.
    const QList<Case> cases{
        {"own host, https", fake.url(FakeConsole::Scheme::https, FakeConsole::localHost, "/landing"), true},
        {"own host in capitals, https", fake.url(FakeConsole::Scheme::https, QStringLiteral("LOCALHOST"), "/landing"),
         true},
        {"own host, http", fake.url(FakeConsole::Scheme::http, FakeConsole::localHost, "/landing"), false},
        {"foreign host, https", fake.url(FakeConsole::Scheme::https, FakeConsole::foreignHost, "/landing"), false},
    };
    fake.on("GET", "/landing").json(200, kQuota);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.clearLog();
        // The route includes the query, so this redirect answers exactly the request built below.
        fake.on("GET", "/api/stackmere/quota?customer_id=c&role_id=r").reply(FakeAnswer::redirect(302, c.target));
        auto request = client->storage().storageRequest(client->storage().storageURL(QStringLiteral(
                                                                                         "/api/stackmere/quota"),
                                                                                     {{QStringLiteral("customer_id"),
                                                                                       QStringLiteral("c")},
                                                                                      {QStringLiteral("role_id"),
                                                                                       QStringLiteral("r")}}),
                                                        "GET");
        // The cookie is set by hand and must be treated as a credential. X-Other stands for
        // ordinary headers and shows that the guard removes particular ones, not everything.
        request.setHeader("Cookie", "kestrova_session=s");
        request.setHeader("X-Other", "kept");
        const SMQuota quota = runSync(client->storage().sendStorage<SMQuota>(request));
        EXPECT_EQ(quota.limitBytes, 100);

        ASSERT_EQ(fake.requests().size(), 2);
        const FakeRequest &first = fake.requests().at(0);
        // The first request carries the token in every case, so its absence after the redirect is
        // the guard's doing.
        EXPECT_EQ(first.header("Authorization"), "Bearer tok");
        const FakeRequest &landed = fake.requests().at(1);
        EXPECT_EQ(landed.path, "/landing");
        // Confirms that the landing request really used the target's scheme and wasn't served over
        // the other one.
        EXPECT_EQ(landed.secure, c.target.scheme() == QLatin1String("https"));
        EXPECT_EQ(landed.hasHeader("Authorization"), c.keepsCredentials);
        EXPECT_EQ(landed.hasHeader("X-Kestrova-Client-Caps"), c.keepsCredentials);
        EXPECT_EQ(landed.hasHeader("Cookie"), c.keepsCredentials);
        EXPECT_EQ(landed.header("X-Other"), "kept");
        EXPECT_EQ(landed.header("Accept"), "application/json");
    }
}

// A storage request with a body follows a redirect within the service only.
TEST_F(StorageTransportTest, RequestWithABodyIsNotRedirectedAwayFromTheService)
{
    FakeConsole::trustCertificate();
    const QByteArray receipt = R"({"upload_id":"u","state":"sealing"})";
    fake.on("POST", "/elsewhere/complete").json(200, receipt);
    // Status 307, like 308 below, tells the client to repeat the method and the body, so following
    // it would hand the body to the foreign host.
    fake.on("POST", "/api/stackmere/personal/upload/complete")
        .reply(FakeAnswer::redirect(307, fake.url(FakeConsole::Scheme::https, FakeConsole::foreignHost,
                                                  "/elsewhere/complete")));
    const StackmereError refused = errorOf(
        client->storage().completeUpload(QStringLiteral("c"), QStringLiteral("r"), QStringLiteral("u")));
    EXPECT_EQ(refused.kind(), StackmereError::Kind::transport);
    // The error alone wouldn't prove this: the body must not have been sent before the call
    // failed.
    EXPECT_TRUE(fake.requestsTo("POST", "/elsewhere/complete").isEmpty());

    // The same landing path, now on the fake's own host, so the host is what decides between
    // refusing and following.
    fake.on("POST", "/api/stackmere/personal/upload/complete")
        .reply(FakeAnswer::redirect(308, fake.url("/elsewhere/complete")));
    EXPECT_EQ(runSync(client->storage().completeUpload(QStringLiteral("c"), QStringLiteral("r"), QStringLiteral("u")))
                  .status,
              200);
    // The log still covers the refused attempt, so a size of 1 counts both calls together. The
    // upload id shows that the body came along.
    const auto followed = fake.requestsTo("POST", "/elsewhere/complete");
    ASSERT_EQ(followed.size(), 1);
    EXPECT_EQ(followed[0].json().value("upload_id"), QStringLiteral("u"));
    EXPECT_EQ(unauthorizedNotices, 0);
}

TEST_F(StorageTransportTest, TrustedHostTest)
{
    struct Case {
        std::optional<QUrl> url;
        bool trusted;
    };
    // Scheme and host decide: https is required, and the host must equal a listed one apart from
    // its case. Port, path, query and user info don't matter. A subdomain or a neighbouring
    // address is no match, and a bare "localhost" parses as a relative path without a host.
    const QList<Case> cases{
        {std::nullopt, false},
        {QUrl(QStringLiteral("https://localhost/x")), true},
        {QUrl(QStringLiteral("HTTPS://LocalHost:8443/any/path?q=1")), true},
        {QUrl(QStringLiteral("https://user:pw@127.0.0.1/")), true},
        {QUrl(QStringLiteral("http://localhost/x")), false},
        {QUrl(QStringLiteral("https://127.0.0.2/x")), false},
        {QUrl(QStringLiteral("https://evil.localhost/x")), false},
        {QUrl(QStringLiteral("/api/stackmere/download")), false},
        {QUrl(QStringLiteral("localhost")), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url ? c.url->toString().toStdString() : "none");
        EXPECT_EQ(client->transport().isTrustedHost(c.url), c.trusted);
    }
}

TEST(SMTransferProgressTest, ReportsAFractionOnlyWithAnnouncedLengthAndNeverAboveOne)
{
    QList<double> fractions;
    QList<qint64> sent;
    // Received bytes are reported as a fraction, sent bytes as the plain number passed in.
    const SMTransferProgress progress([&](double f) { fractions.append(f); }, [&](qint64 n) { sent.append(n); });
    // A total of 0 or -1 means that no length is known, so nothing is reported and a division by
    // zero is avoided. Then 25 of 100 gives 0.25, and 150 of 100 would give 1.5 but is capped at
    // 1.0.
    progress.didWriteData(10, 0);
    progress.didWriteData(10, -1);
    progress.didWriteData(25, 100);
    progress.didWriteData(150, 100);
    progress.didSendBodyData(4096);
    EXPECT_EQ(fractions, (QList<double>{0.25, 1.0}));
    EXPECT_EQ(sent, (QList<qint64>{4096}));

    // Absent callbacks are simply not called.
    const SMTransferProgress silent({}, {});
    silent.didWriteData(1, 2);
    silent.didSendBodyData(1);
    // An empty std::function converts to false, so callers can see that nobody is listening.
    EXPECT_FALSE(silent.progress().onReceived);
    EXPECT_FALSE(silent.progress().onSent);
}

}  // namespace
