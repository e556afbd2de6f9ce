/*
 * Tests the fake server that other tests rely on: scripted answers, the request log, streams, TLS,
 * redirects, upload parts and outages. Where exact bytes matter, a test writes to a raw socket,
 * and RawClient splits the answers; elsewhere requests go through QNetworkAccessManager as a real
 * client's would. Client and fake run on the same event loop, so tests wait with waitUntil, which
 * keeps that loop turning, and look at replies and log only afterwards. FakeOutageTest reuses the
 * same fixture to lay faults over routes that are already scripted.
 */
#include "support/Async.h"
#include "fake/FakeConsole.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

// One HTTP answer read off a raw connection.
struct RawAnswer {
    // Status line and headers, each with its line end, without the empty line that closes them.
    QByteArray head;
    QByteArray body;
};

// Reads answers with a Content-Length off `socket`, in order.
class RawClient {
public:
    // Keeps only a reference, so the socket has to live longer than the client.
    explicit RawClient(QTcpSocket &socket)
        : m_socket(socket)
    {}

    // Takes the next complete answer off the connection, or returns nothing when none is complete
    // before the wait runs out.
    std::optional<RawAnswer> next()
    {
        std::optional<RawAnswer> answer;
        waitUntil([&] {
            // Bytes may arrive in any portions, so they are collected and the whole buffer is
            // looked at again on each turn.
            m_buffer += m_socket.readAll();
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return false;
            // The two extra bytes keep the last header's line end, so a test can search for
            // "\r\nName: value\r\n" wherever the header stands.
            const QByteArray head = m_buffer.left(end + 2);
            // Stays zero when no length is announced, and the answer then ends with its head.
            qint64 length = 0;
            for (const QByteArray &line : head.split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            // The 4 is the line end and the empty line behind the head. With end at 40 and a
            // length of 14, the answer is complete at 58 bytes.
            if (m_buffer.size() < end + 4 + length)
                return false;
            answer = RawAnswer{head, m_buffer.mid(end + 4, length)};
            // Removes this answer only; what follows belongs to the next pipelined one.
            m_buffer.remove(0, end + 4 + length);
            return true;
        });
        return answer;
    }

private:
    QTcpSocket &m_socket;
    // Keeps what was read beyond the last answer until the next call.
    QByteArray m_buffer;
};

class FakeConsoleTest : public ::testing::Test {
protected:
    QNetworkReply *send(const QByteArray &method, const QUrl &url, const QByteArray &body = {},
                        const FakeHeaders &headers = {})
    {
        QNetworkRequest request(url);
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        QNetworkReply *reply = nam.sendCustomRequest(request, method, body);
        // The manager owns the reply, so tests can leave replies behind without deleting them.
        reply->setParent(&nam);
        return reply;
    }

    static bool finished(QNetworkReply *reply)
    {
        return waitUntil([reply] { return reply->isFinished(); });
    }

    // Gives 0 when no answer arrived, because the attribute is then unset. The outage cases use
    // that for a closed connection.
    static int statusOf(QNetworkReply *reply)
    {
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    // Declared before the manager and so destroyed after it: the replies go first, while the fake
    // still exists.
    FakeConsole fake;
    QNetworkAccessManager nam;
};

TEST_F(FakeConsoleTest, ScriptedAnswerKeepsRepeatedHeadersAndUnscriptedRequestsGet404)
{
    fake.on("GET", "/api/session")
        .reply(FakeAnswer::json(200, R"({"user":"ana"})").header("Set-Cookie", "a=1").header("Set-Cookie", "b=2"));

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, fake.port(FakeConsole::Scheme::http));
    // The socket keeps these bytes until it is connected. Both requests go out together, so the
    // fake also has to answer them in order.
    socket.write("GET /api/session HTTP/1.1\r\nHost: localhost\r\n\r\n"
                 "GET /api/nowhere HTTP/1.1\r\nHost: localhost\r\n\r\n");
    RawClient client(socket);

    const std::optional<RawAnswer> session = client.next();
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->head.startsWith("HTTP/1.1 200 OK\r\n"));
    // The two cookies must stay separate lines in the order they were added; joined into one
    // header they would mean something else.
    EXPECT_TRUE(session->head.contains("\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n"));
    EXPECT_TRUE(session->head.contains("\r\nContent-Type: application/json\r\n"));
    EXPECT_EQ(session->body, R"({"user":"ana"})");

    const std::optional<RawAnswer> missing = client.next();
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->head.startsWith("HTTP/1.1 404 Not Found\r\n"));
    // The 404 names the path that had no route, which shows what a failing test asked for.
    EXPECT_EQ(QJsonDocument::fromJson(missing->body).object().value("path").toString(), "/api/nowhere");
}

TEST_F(FakeConsoleTest, RequestLogKeepsTheTargetAsSentAndEveryHeader)
{
    // Three requests on one connection, cut at awkward places: a body split
    // across reads, a chunked body and a pipelined request behind it.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, fake.port(FakeConsole::Scheme::http));
    socket.write("PUT /a%2Fb/%7e%c3%bc?x=a%2Bb&y=%20+z HTTP/1.1\r\nHost: LocalHost:80\r\n"
                 "X-Tag: one\r\nx-tag: two\r\nContent-Length: 5\r\n\r\nhello"
                 "POST /second HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Enc");
    // Waiting here makes the fake read the first request, and with it the start of the second,
    // before the rest of the cut header name is sent.
    ASSERT_TRUE(fake.waitForRequests(1));
    // Completes the header name and announces a chunk of three bytes, of which only two are sent.
    socket.write("oding: chunked\r\n\r\n3\r\nab");
    socket.flush();
    // Brings the chunk's last byte and the closing chunk, with the third request directly behind
    // them in the same write.
    socket.write("c\r\n0\r\n\r\nGET /third%7E HTTP/1.1\r\nHost: 127.0.0.2\r\n\r\n");
    ASSERT_TRUE(fake.waitForRequests(3));

    const FakeRequest &first = fake.requests().at(0);
    EXPECT_EQ(first.method, "PUT");
    // The target is kept byte for byte: neither the escapes nor the case of their digits may
    // change.
    EXPECT_EQ(first.target, "/a%2Fb/%7e%c3%bc?x=a%2Bb&y=%20+z");
    EXPECT_EQ(first.path, "/a%2Fb/%7e%c3%bc");
    EXPECT_EQ(first.query, "x=a%2Bb&y=%20+z");
    // Only this form is decoded: %2F becomes a slash, %7e a tilde, and %c3%bc together one
    // character.
    EXPECT_EQ(first.decodedPath(), QStringLiteral("/a/b/~\u00FC"));
    EXPECT_EQ(first.queryItems().queryItemValue("x", QUrl::FullyDecoded), "a+b");
    // Names are looked up without regard to case, and both values come back in the order sent.
    EXPECT_EQ(first.headerValues("X-TAG"), (QList<QByteArray>{"one", "two"}));
    // The list itself keeps each name as the client spelled it; index 0 is the Host header.
    EXPECT_EQ(first.headers.at(1), (QPair<QByteArray, QByteArray>("X-Tag", "one")));
    EXPECT_EQ(first.body, "hello");
    // "LocalHost:80" is logged in lower case and without the port.
    EXPECT_EQ(first.host, "localhost");
    EXPECT_FALSE(first.secure);

    EXPECT_EQ(fake.requests().at(1).target, "/second");
    EXPECT_EQ(fake.requests().at(1).body, "abc");
    EXPECT_FALSE(fake.requests().at(1).hasQuery);
    EXPECT_EQ(fake.requests().at(2).target, "/third%7E");
    EXPECT_EQ(fake.requestsTo("GET", "/third%7E").size(), 1);
}

TEST_F(FakeConsoleTest, RouteAnswersInTurnWithTheLastRepeating)
{
    // The answers are used up one by one: 500, 503, 200, and from then on 200 again, which the
    // fourth request below checks.
    fake.on("GET", "/api/runs").json(500, "{}").status(503).json(200, R"({"n":1})");
    // A route with a query takes the requests with exactly that query, before the route for the
    // bare path.
    fake.on("GET", "/api/runs?page=2").status(204);
    fake.on("POST", "/api/echo").handle([](const FakeRequest &request) {
        return FakeAnswer::json(201, request.body).header("X-Seen", request.header("X-Kestrova-Client-Caps"));
    });

    const int expected[] = {500, 503, 200, 200};
    for (const int status : expected) {
        QNetworkReply *reply = send("GET", fake.url("/api/runs"));
        ASSERT_TRUE(finished(reply));
        EXPECT_EQ(statusOf(reply), status);
    }
    QNetworkReply *paged = send("GET", fake.url("/api/runs?page=2"));
    QNetworkReply *echo = send("POST", fake.url("/api/echo"), R"({"a":1})",
                               {{"X-Kestrova-Client-Caps", "totp"}, {"Content-Type", "application/json"}});
    ASSERT_TRUE(finished(paged) && finished(echo));
    EXPECT_EQ(statusOf(paged), 204);
    EXPECT_EQ(statusOf(echo), 201);
    EXPECT_EQ(echo->readAll(), R"({"a":1})");
    EXPECT_EQ(echo->rawHeader("X-Seen"), "totp");
    // Index 5 is the sixth request, after the four runs and the paged one.
    EXPECT_EQ(fake.requests().at(5).json().value("a").toInt(), 1);
}

TEST_F(FakeConsoleTest, HeldAnswerWaitsForReleaseAndDelayedAnswerForItsTimer)
{
    FakeRoute &held = fake.on("GET", "/api/held").reply(FakeAnswer::json(200, R"({"late":true})").held());
    fake.on("GET", "/api/slow").reply(FakeAnswer::json(200, "{}").after(40ms));

    QNetworkReply *reply = send("GET", fake.url("/api/held"));
    // A held answer shows that the request has arrived, so the reply that stays open below is
    // waiting for the release and not for the network.
    ASSERT_TRUE(waitUntil([&] { return held.heldCount() == 1; }));
    // Here the wait is meant to run out: 50 ms pass and the reply is still open.
    EXPECT_FALSE(waitUntil([&] { return reply->isFinished(); }, 50ms));
    // Returns how many answers were let go.
    EXPECT_EQ(held.release(), 1);
    ASSERT_TRUE(finished(reply));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
    EXPECT_EQ(reply->readAll(), R"({"late":true})");

    QElapsedTimer clock;
    // Started before the request is sent, so the measured time includes the whole delay.
    clock.start();
    QNetworkReply *slow = send("GET", fake.url("/api/slow"));
    ASSERT_TRUE(finished(slow));
    EXPECT_GE(clock.elapsed(), 40);
    EXPECT_EQ(statusOf(slow), 200);
}

TEST_F(FakeConsoleTest, StreamedChunksSplitInsideACharacterArriveIntact)
{
    fake.on("POST", "/api/chat").stream();
    QNetworkReply *reply = send("POST", fake.url("/api/chat"), R"({"message":"hi"})");
    FakeStream *stream = fake.waitForStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->request().body, R"({"message":"hi"})");

    // "é" is C3 A9: the first write ends between its two bytes.
    stream->write("data: {\"chunk\":\"caf\xC3");
    // The first part has to be read before the second is written; otherwise both could arrive as
    // one and the split would go untested.
    ASSERT_TRUE(waitUntil([&] { return reply->bytesAvailable() > 0; }));
    QByteArray received = reply->readAll();
    EXPECT_TRUE(received.endsWith('\xC3'));
    EXPECT_FALSE(reply->isFinished());

    // Starts with the character's second byte and ends without a line end, which must reach the
    // client just as written.
    stream->write("\xA9\"}\r\n\r\ndata: [DONE]");
    stream->finish();
    ASSERT_TRUE(finished(reply));
    received += reply->readAll();
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
    EXPECT_EQ(reply->rawHeader("Content-Type"), "text/event-stream");
    EXPECT_EQ(received, "data: {\"chunk\":\"caf\xC3\xA9\"}\r\n\r\ndata: [DONE]");
    EXPECT_TRUE(QString::fromUtf8(received).contains(QStringLiteral("caf\u00E9")));
    // The fake ended this stream itself, and that must not count as the client leaving.
    EXPECT_FALSE(stream->clientClosed());
}

TEST_F(FakeConsoleTest, ClientClosingAStreamIsSeen)
{
    fake.on("GET", "/api/events").stream([](FakeStream &stream) { stream.write(": hello\n"); });
    QNetworkReply *reply = send("GET", fake.url("/api/events"));
    FakeStream *stream = fake.waitForStream();
    ASSERT_NE(stream, nullptr);
    // Set up before the abort, because a spy records only the signals sent after it was made.
    QSignalSpy closed(stream, &FakeStream::clientClosedConnection);
    // Bytes at the client show that the stream is really open before it is broken off.
    ASSERT_TRUE(waitUntil([&] { return reply->bytesAvailable() > 0; }));

    reply->abort();
    ASSERT_TRUE(waitUntil([&] { return stream->clientClosed(); }));
    // The signal comes once for a closed connection, not again for later events on the socket.
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(FakeConsoleTest, BodyCutMidwayIsAnErrorForTheClient)
{
    fake.on("GET", "/api/events").stream([](FakeStream &stream) {
        stream.write("data: {\"chunk\":\"part");
        stream.drop();
    });
    // Announces 1,000 bytes and sends 100. The stream above has no announced length, so the loop
    // covers both ways in which a client can notice a missing end.
    fake.on("GET", "/download").reply(FakeAnswer(200, QByteArray(1000, 'x')).cutAfter(100));

    for (const QByteArray path : {"/api/events", "/download"}) {
        SCOPED_TRACE(path.constData());
        QNetworkReply *reply = send("GET", fake.url(path));
        ASSERT_TRUE(finished(reply));
        EXPECT_EQ(reply->error(), QNetworkReply::RemoteHostClosedError);
    }
    // The connection was dropped by the fake, so the client isn't reported as having closed it.
    EXPECT_FALSE(fake.streams().at(0)->clientClosed());
}

TEST_F(FakeConsoleTest, HttpsListenersAnswerUnderEveryNameWithTheTrustedCertificate)
{
    // Has to come before the first HTTPS request, or the client would refuse the fake's
    // certificate.
    FakeConsole::trustCertificate();
    fake.on("GET", "/api/session").json(200, "{}");

    const QString hosts[] = {FakeConsole::localHost, FakeConsole::loopbackHost, FakeConsole::foreignHost};
    for (const QString &host : hosts) {
        SCOPED_TRACE(host.toStdString());
        QNetworkReply *reply = send("GET", fake.url(FakeConsole::Scheme::https, host, "/api/session"));
        ASSERT_TRUE(finished(reply));
        EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
        EXPECT_TRUE(fake.requests().last().secure);
        // All names lead to the same fake, and the log tells them apart by the host the client
        // asked for.
        EXPECT_EQ(fake.requests().last().host, host);
    }

    // The log reads the raw target over TLS as well.
    QSslSocket socket;
    // A raw socket again, because QUrl may rewrite an escape such as %7e before the request is
    // sent.
    socket.connectToHostEncrypted(FakeConsole::localHost, fake.port(FakeConsole::Scheme::https));
    ASSERT_TRUE(waitUntil([&] { return socket.isEncrypted(); }));
    socket.write("GET /api/x%7e HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // Three requests from the loop and this one.
    ASSERT_TRUE(fake.waitForRequests(4));
    EXPECT_EQ(fake.requests().last().target, "/api/x%7e");
}

TEST_F(FakeConsoleTest, RedirectTargetLogsTheHeadersThatFollowed)
{
    FakeConsole::trustCertificate();
    // Another host than the first request's, so the test covers a redirect that leaves the host.
    const QUrl target = fake.url(FakeConsole::Scheme::https, FakeConsole::foreignHost, "/files/moved?sig=1");
    fake.on("GET", "/files/report").reply(FakeAnswer::redirect(307, target));
    fake.on("GET", "/files/moved?sig=1").json(200, "{}");

    QNetworkReply *reply = send("GET", fake.url(FakeConsole::Scheme::https, FakeConsole::localHost, "/files/report"),
                                {}, {{"X-Kestrova-Client-Caps", "totp"}});
    ASSERT_TRUE(finished(reply));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);

    // Asked for by path alone, the log also returns the request that carried a query.
    const QList<FakeRequest> arrived = fake.requestsTo("GET", "/files/moved");
    ASSERT_EQ(arrived.size(), 1);
    EXPECT_EQ(arrived.at(0).host, FakeConsole::foreignHost);
    EXPECT_TRUE(arrived.at(0).secure);
    // The client sends its own header on to the new host as well, and the log makes that visible.
    EXPECT_EQ(arrived.at(0).header("X-Kestrova-Client-Caps"), "totp");
}

TEST_F(FakeConsoleTest, PresignedPartsRecordTriesAndFollowTheirStatusSequence)
{
    // Each part has a list of statuses, one for each try, whose last entry repeats. A stall takes
    // a try without answering it.
    FakePresignedPart &retried = fake.presignedPart(1).statuses({500, 500, 200});
    FakePresignedPart &expired = fake.presignedPart(2).statuses({403});
    FakePresignedPart &stalled = fake.presignedPart(3).statuses({FakePresignedPart::stall, 200});
    // The escaped slash has to stay escaped, because the address is compared as sent.
    EXPECT_TRUE(retried.url().toEncoded().contains("%2F"));

    // The bytes count up and start again after 255, so the part cut from position 100 holds the
    // values 100 to 199, many of them beyond ASCII. Any shift or conversion would change it.
    QByteArray source;
    for (int i = 0; i < 300; ++i)
        source += char(i);
    const QByteArray part = source.mid(100, 100);

    const int expected[] = {500, 500, 200, 200};
    for (const int status : expected) {
        QNetworkReply *reply = send("PUT", retried.url(), part);
        ASSERT_TRUE(finished(reply));
        EXPECT_EQ(statusOf(reply), status);
        if (status == 200) {
            // The tag is worked out from the bytes sent, so a client can check that its part
            // arrived whole.
            EXPECT_EQ(reply->rawHeader("ETag"), FakePresignedPart::etagFor(part));
        }
    }
    // Failed tries count too.
    ASSERT_EQ(retried.hits(), 4);
    EXPECT_EQ(retried.requests().at(2).body, part);
    EXPECT_EQ(retried.requests().at(2).header("Content-Length"), "100");
    // Without scheme and host, the URL has to equal the logged target, escapes included.
    EXPECT_EQ(retried.requests().at(2).target, retried.url().toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority));

    for (int i = 0; i < 2; ++i) {
        QNetworkReply *reply = send("PUT", expired.url(), part);
        ASSERT_TRUE(finished(reply));
        EXPECT_EQ(statusOf(reply), 403);
    }

    QNetworkRequest stalling(stalled.url());
    // Ends the stalled try after 100 ms. Qt reports such a time-out as a cancelled operation,
    // which is the error expected below.
    stalling.setTransferTimeout(100);
    QNetworkReply *first = nam.put(stalling, part);
    ASSERT_TRUE(finished(first));
    EXPECT_EQ(first->error(), QNetworkReply::OperationCanceledError);
    QNetworkReply *second = send("PUT", stalled.url(), part);
    ASSERT_TRUE(finished(second));
    EXPECT_EQ(statusOf(second), 200);
    // The stalled try used up the first entry, so the second try got the 200.
    EXPECT_EQ(stalled.hits(), 2);

    // The signed query is part of the address: another one finds nothing.
    QUrl forged = retried.url();
    forged.setQuery(QStringLiteral("partNumber=1"));
    QNetworkReply *rejected = send("PUT", forged, part);
    ASSERT_TRUE(finished(rejected));
    EXPECT_EQ(statusOf(rejected), 404);
}

}  // namespace

namespace {

class FakeOutageTest : public FakeConsoleTest {};

TEST_F(FakeOutageTest, AnOutageAnswersItsFamilyAndEndsCleanly)
{
    fake.on("GET", "/api/stackmere/personal/config").json(200, R"({"files":[]})");
    fake.on("GET", "/api/stackmere").json(200, R"({"root":true})");
    fake.on("GET", "/api/stackmereish").json(200, "{}");
    fake.on("GET", "/api/session").json(200, R"({"authenticated":true})");
    fake.on("GET", "/api/events").stream();

    struct Case {
        const char *name;
        FakeOutage outage;
        // Expected status.
        int status;  // 0: the connection closes without an answer
        QByteArray contentType;
        QByteArray bodyPart;
    };
    const Case cases[] = {
        {"status", FakeOutage::withStatus(503), 503, "application/json", "\"error\""},
        {"429", FakeOutage::withStatus(429), 429, "application/json", "\"error\""},
        {"proxy page", FakeOutage::htmlPage(502), 502, "text/html", "<h1>502 Bad Gateway</h1>"},
        {"cut", FakeOutage::cut(), 0, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case takes the place of the one before on the same path, so the last one, the cut,
        // is still playing after the loop.
        fake.playOutage("/api/stackmere", c.outage);
        for (const QByteArray path : {"/api/stackmere", "/api/stackmere/personal/config"}) {
            SCOPED_TRACE(path.constData());
            QNetworkReply *reply = send("GET", fake.url(path));
            ASSERT_TRUE(finished(reply));
            EXPECT_EQ(statusOf(reply), c.status);
            if (c.status == 0) {
                EXPECT_NE(reply->error(), QNetworkReply::NoError);
                // A closed connection leaves no headers or body to check.
                continue;
            }
            EXPECT_TRUE(reply->header(QNetworkRequest::ContentTypeHeader).toByteArray().startsWith(c.contentType));
            EXPECT_TRUE(reply->readAll().contains(c.bodyPart));
            // Only these two statuses ask the client to come back later, here after 30 seconds.
            if (c.status == 429 || c.status == 503) {
                EXPECT_EQ(reply->rawHeader("Retry-After"), "30");
            }
        }
        // Outside the family (a longer name is not under it), and streams, answer as scripted.
        for (const QByteArray path : {"/api/stackmereish", "/api/session"}) {
            QNetworkReply *reply = send("GET", fake.url(path));
            ASSERT_TRUE(finished(reply));
            EXPECT_EQ(statusOf(reply), 200) << path.constData();
        }
    }
    // The requests an outage answered are still in the log.
    EXPECT_GE(fake.requestsTo("GET", "/api/stackmere/personal/config").size(), 4);

    // The narrower family decides where two nest; ending one leaves the other.
    fake.playOutage("/api", FakeOutage::withStatus(500));
    fake.playOutage("/api/session", FakeOutage::withStatus(504));
    EXPECT_EQ(fake.outageFor("/api/session")->status, 504);
    EXPECT_EQ(fake.outageFor("/api/workforce")->status, 500);
    // The cut left over from the loop is narrower than "/api" and so decides here.
    EXPECT_EQ(fake.outageFor("/api/stackmere/x")->kind, FakeOutage::Kind::cut);
    // No outage covers this path, so the result is empty.
    EXPECT_FALSE(fake.outageFor("/download"));
    fake.endOutage("/api/session");
    EXPECT_EQ(fake.outageFor("/api/session")->status, 500);
    fake.endOutages();
    // Outages only lay over the routes: once they end, the answer scripted at the start is back.
    QNetworkReply *back = send("GET", fake.url("/api/stackmere/personal/config"));
    ASSERT_TRUE(finished(back));
    EXPECT_EQ(statusOf(back), 200);
    EXPECT_EQ(back->readAll(), R"({"files":[]})");
}

TEST_F(FakeOutageTest, ADelayAnswersAsScriptedOnlyLater)
{
    fake.on("GET", "/api/session").json(200, R"({"late":true})");
    fake.on("GET", "/api/events").stream([](FakeStream &stream) { stream.write("data: {}\n\n"); });
    fake.playOutage("/api", FakeOutage::delayed(300ms));

    QNetworkReply *reply = send("GET", fake.url("/api/session"));
    // The request is logged when it arrives, not when its answer goes out after the delay.
    ASSERT_TRUE(waitUntil([&] { return fake.requests().size() == 1; }));
    // Well within the 300 ms, so the reply must still be open.
    EXPECT_FALSE(waitUntil([&] { return reply->isFinished(); }, 100ms));
    ASSERT_TRUE(finished(reply));
    EXPECT_EQ(statusOf(reply), 200);
    EXPECT_EQ(reply->readAll(), R"({"late":true})");

    // A stream opens late too.
    send("GET", fake.url("/api/events"));
    ASSERT_TRUE(waitUntil([&] { return fake.requests().size() == 2; }));
    // The request is in the log but its stream doesn't exist yet; the wait below then sees it
    // open.
    EXPECT_TRUE(fake.streams().isEmpty());
    EXPECT_TRUE(fake.waitForStream(0, 5s));
}

TEST_F(FakeOutageTest, FaultsAreReadFromTheirWrittenForm)
{
    struct Case {
        const char *text;
        // Empty when the text must be refused.
        std::optional<FakeOutage::Kind> kind;
        int status = 0;
        std::chrono::milliseconds delay{0};
    };
    // "html" alone stands for a 502 page, and a number behind the colon replaces that. Refused are
    // a status that is no failure, a missing, negative or unreadable number, a number where none
    // belongs, and unknown or empty text.
    const Case cases[] = {
        {"503", FakeOutage::Kind::status, 503},
        {"429", FakeOutage::Kind::status, 429},
        {"html", FakeOutage::Kind::htmlPage, 502},
        {"html:504", FakeOutage::Kind::htmlPage, 504},
        {"cut", FakeOutage::Kind::cut},
        {"delay:2500", FakeOutage::Kind::delay, 0, 2500ms},
        {"200", std::nullopt},
        {"html:abc", std::nullopt},
        {"delay", std::nullopt},
        {"delay:-5", std::nullopt},
        {"cut:3", std::nullopt},
        {"", std::nullopt},
        {"down", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<FakeOutage> parsed = FakeOutage::parse(QString::fromLatin1(c.text));
        // Has to stop the test on a mismatch, because the lines below read both values.
        ASSERT_EQ(parsed.has_value(), c.kind.has_value());
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->kind, *c.kind);
        // A zero means the case sets no expectation, so the status of a cut or a delay is left
        // open.
        if (c.status) {
            EXPECT_EQ(parsed->status, c.status);
        }
        EXPECT_EQ(parsed->delay, c.delay);
    }
}

}  // namespace
