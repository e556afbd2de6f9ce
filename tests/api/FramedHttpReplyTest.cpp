/*
 * Drives the framed HTTP reply, the reader chosen by a request's exactFraming flag, against a fake
 * console on the loopback interface. Raw answers go out byte for byte, and the tests check that a
 * body ends exactly where its framing says, that cut or malformed answers fail with the right
 * error, and that callers see what the network access manager would give them. Others cover the
 * bytes sent, TLS trust, cancellation, memory use under a slow reader, and proxies. Most transfers
 * run through framed() and fetch(), or through urlErrorOf() where a failure is expected. Guards
 * restore the process-wide TLS and proxy settings that some tests change.
 */
#include "ConsoleFixture.h"

#include "api/APITransport.h"
#include "api/AccountClient.h"
#include "api/FramedHttpReply.h"
#include "api/SSELineDelegate.h"
#include "base/NetworkWait.h"
#include "support/ReservedPort.h"

#include <QFile>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer's allocator (GCC installs no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <algorithm>

namespace {

// Heap bytes in use. Everything of a transfer (the reply, its socket, the fake's
// side) is allocated on the main thread, so the main arena sees it all.
qint64 heapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    // uordblks leaves out the large blocks that malloc maps separately; hblkhd adds them, so big
    // body buffers are counted as well.
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#endif
}

// Ends after the blank line of the head, so that tests can append chunks to it, whole or broken.
const QByteArray kChunkedHead
    = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";

// What a reader sees of one answer.
struct Seen {
    int status = 0;
    QString reason;
    QList<QNetworkReply::RawHeaderPair> headers;
    QByteArray tags;
    QByteArray cookies;
    // Kept as a QVariant so that a missing length, or one of another type, shows up as a
    // difference.
    QVariant length;
    QByteArray body;
};

// The request is taken by value because it has to live in the coroutine's frame: a reference could
// dangle after the first suspension.
QCoro::Task<Seen> look(APIClient *client, APITransport::Request request)
{
    QNetworkReply *reply = co_await client->transport().open(client->transport().session(), std::move(request), {});
    co_await awaitReply(reply, {});
    // Deletion waits for the event loop and nothing below suspends, so the reply can still be read
    // until the coroutine returns.
    reply->deleteLater();
    Seen seen;
    seen.status = httpStatusOf(reply);
    seen.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    seen.headers = reply->rawHeaderPairs();
    seen.tags = reply->rawHeader("x-tag");
    seen.cookies = reply->rawHeader("Set-Cookie");
    seen.length = reply->header(QNetworkRequest::ContentLengthHeader);
    seen.body = reply->readAll();
    co_return seen;
}

class FramedReplyTest : public ConsoleFixture {
protected:
    // A console request read by the framed reply (or, with `exact` false, by the
    // network access manager).
    APITransport::Request framed(const QByteArray &target, const QByteArray &method = "GET", bool exact = true)
    {
        APITransport::Request request = client->transport().makeRequest(QString::fromLatin1(target), method);
        request.exactFraming = exact;
        return request;
    }

    // Redirects are followed on the way, so the answer and its url belong to the last request
    // made.
    APITransport::Answer fetch(const APITransport::Request &request, APITransport::Progress progress = {})
    {
        return runSync(client->transport().transfer(client->transport().session(), request, {}, std::move(progress)));
    }
};

// Whatever the timing of the close, an answer that stops before its framing says
// the body is complete is a lost connection, never a complete answer.
TEST_F(FramedReplyTest, AnswerCutBeforeItsFramingEndsAlwaysFailsWithTheLostConnection)
{
    struct Case {
        const char *name;
        QByteArray answer;
    };
    // A complete chunk: the size 5, five bytes and the line end that closes them.
    const QByteArray chunk = "5\r\nhello\r\n";
    // The chunked cases stop one step further along each time, up to the trailers, where only the
    // closing blank line is missing. In the length case 5 of the 10 announced bytes arrive.
    const Case cases[] = {
        {"chunked, before any chunk", kChunkedHead},
        {"chunked, after a whole chunk", kChunkedHead + chunk},
        {"chunked, inside a size line", kChunkedHead + chunk + "1"},
        {"chunked, after a size line", kChunkedHead + chunk + "6\r\n"},
        {"chunked, mid-chunk", kChunkedHead + chunk + "6\r\n wo"},
        {"chunked, before a chunk's line end", kChunkedHead + chunk + "6\r\n world"},
        {"chunked, inside the last chunk", kChunkedHead + chunk + "0\r\n"},
        {"chunked, inside the trailers", kChunkedHead + chunk + "0\r\nX-Digest: 1\r\n"},
        {"length, short body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello"},
        {"inside the head", "HTTP/1.1 200 OK\r\nContent-Le"},
        {"before the head", ""},
    };
    // The close can be noticed together with the last bytes or after them, and a single run would
    // meet just one of these timings. Eleven answers, two kinds of close and 25 runs make 550
    // transfers.
    constexpr int kRepetitions = 25;
    for (const Case &c : cases) {
        // An orderly close and a reset reach the socket in different ways but must give the same
        // error.
        for (const bool reset : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reset ? ", reset" : ", closed"));
            FakeAnswer answer = FakeAnswer::raw(c.answer);
            fake.on("GET", "/cut").reply(reset ? answer.thenReset() : answer.thenClose());
            int lost = 0;
            for (int i = 0; i < kRepetitions; ++i) {
                const auto error = urlErrorOf(
                    client->transport().transfer(client->transport().session(), framed("/cut"), {}));
                // Adds 1 only for the lost connection. A transfer that succeeds or fails in
                // another way leaves the count below 25, and the check after the loop shows how
                // often that happened.
                lost += error && error->code() == URLError::Code::networkConnectionLost;
            }
            EXPECT_EQ(lost, kRepetitions);
        }
    }
}

// The connection stays open after each of these answers (unless nothing else frames
// the body), so each can only end by its framing.
TEST_F(FramedReplyTest, CompleteAnswersEndByTheirFramingWithTheExactBytes)
{
    // All 256 byte values, zero included, show that the body is not treated as text. With the 7
    // bytes added below it is 263 bytes long.
    QByteArray binary;
    for (int i = 0; i < 256; ++i)
        binary.append(char(i));
    binary += "\r\n0\r\n\r\n";  // looks like the end of a chunked body, is not
    struct Case {
        const char *name;
        QByteArray method;
        FakeAnswer answer;
        int status;
        QByteArray body;
    };
    // Chunk sizes are hexadecimal: E is 14, the length of " in\r\n\r\nchunks.", so 4 + 5 + 14
    // bytes give the expected text without extensions or trailers. Chunked framing overrides the
    // length of 100. The 204, 304 and HEAD answers announce a length but send no body, and waiting
    // for those bytes on the open connection would never end.
    const Case cases[] = {
        {"length", "GET", FakeAnswer(200, binary).header("Content-Type", "application/octet-stream"), 200, binary},
        {"empty length", "GET", FakeAnswer(200), 200, ""},
        {"chunked with extensions and trailers", "GET",
         FakeAnswer::raw(kChunkedHead + "4;name=value\r\nWiki\r\n5 ; q=\"a;b\"\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n"
                         + "0\r\nX-Digest: abc\r\nX-More: 1\r\n\r\n"),
         200, "Wikipedia in\r\n\r\nchunks."},
        {"chunked decides over a length", "GET",
         FakeAnswer::raw(
             "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"),
         200, "abc"},
        {"neither: the close ends it", "GET",
         FakeAnswer::raw("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n" + binary).thenClose(), 200, binary},
        {"HTTP/1.0, the close ends it", "GET", FakeAnswer::raw("HTTP/1.0 200 OK\r\n\r\nold").thenClose(), 200, "old"},
        {"interim answers passed over", "GET",
         FakeAnswer::raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n"
                         "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok"),
         201, "ok"},
        {"204 has no body", "GET", FakeAnswer::raw("HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n"), 204, ""},
        {"304 has no body", "GET", FakeAnswer::raw("HTTP/1.1 304 Not Modified\r\nContent-Length: 7\r\n\r\n"), 304, ""},
        {"HEAD has no body", "HEAD", FakeAnswer(200, "12345678"), 200, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.on(c.method, "/whole").reply(c.answer);
        const APITransport::Answer answer = fetch(framed("/whole", c.method));
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.body);
        // The Link field came with the interim 103 answer, and fields of interim answers must not
        // leak into the final one.
        EXPECT_TRUE(answer.header("Link").isEmpty());
    }
}

// The heads cover wrong protocols, a status that is not a number, lengths that conflict or are not
// plain decimal, names without a proper colon, a field of 100,000 bytes, and stray CR or zero
// bytes. The literal with the zero byte needs its size of 51 (17 + 13 + 19 + 2), because the
// constructor would otherwise stop at the zero. The broken chunks further down come after a good
// one, so the reader already has a status and a line by then.
TEST_F(FramedReplyTest, MalformedAnswersFailAsUnreadable)
{
    // A head that can't be read: the reader never sees a status.
    const QByteArray heads[] = {
        "HTTP/2 200 OK\r\nContent-Length: 0\r\n\r\n",
        "SSH-2.0-OpenSSH_9.2\r\n\r\n",
        "HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
        "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 0x10\r\n\r\n",
        "HTTP/1.1 200 OK\r\nNo colon here\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nName : value\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nX-Long: " + QByteArray(100'000, 'a') + "\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nX-Cr: a\rSet-Cookie: b\r\nContent-Length: 0\r\n\r\n",
        QByteArray("HTTP/1.1 200 OK\r\nX-Zero: a\0b\r\nContent-Length: 0\r\n\r\n", 51),
        "HTTP/1.1 200 O\rK\r\nContent-Length: 0\r\n\r\n",
    };
    for (const QByteArray &raw : heads) {
        // Cut to 80 bytes so that the very long head does not flood the failure output.
        SCOPED_TRACE(raw.left(80).toStdString());
        fake.on("GET", "/odd").reply(FakeAnswer::raw(raw));
        const auto error = urlErrorOf(client->transport().transfer(client->transport().session(), framed("/odd"), {}));
        EXPECT_TRUE(error && error->code() == URLError::Code::badServerResponse);
    }

    // A chunked body whose framing breaks: the stream reader gets the lines before
    // the break, then the failure.
    struct Broken {
        QByteArray framing;
        QStringList lines;
    };
    const QStringList first{QStringLiteral("first")};
    // The sizes here are not hexadecimal, signed, empty, or too large for a signed 64-bit number.
    // In the last case "hello" has no newline, yet the reader hands over this unfinished line
    // before it reports the failure.
    const Broken framings[] = {
        {"zz\r\n", first},
        {"-5\r\nhello\r\n", first},
        {"\r\n", first},
        {"fffffffffffffffff\r\n", first},
        // The chunk's bytes are body; only the missing line end after them breaks it.
        {"5\r\nhelloX\r\n", {QStringLiteral("first"), QStringLiteral("hello")}},
    };
    for (const Broken &broken : framings) {
        SCOPED_TRACE(broken.framing.toStdString());
        // The good chunk holds the 6 bytes of "first" and its newline. A proper last chunk follows
        // the broken part, so the failure can't come from missing data.
        fake.on("GET", "/odd").reply(FakeAnswer::raw(kChunkedHead + "6\r\nfirst\n\r\n" + broken.framing + "0\r\n\r\n"));
        QStringList lines;
        // The coroutine reaches the locals through the lambda's captures, so the lambda has to
        // outlive it. That is why it is named and not called in place.
        auto read = [&]() -> QCoro::Task<> {
            QNetworkReply *reply = co_await client->transport().open(client->transport().session(), framed("/odd"), {});
            // Releases the reply when the coroutine ends, also when the read throws.
            const ReplyRelease release{reply};
            auto reading = readBodyLines(reply, {}, 0ms, StreamLimits{},
                                         [&lines](const QString &line) { lines.append(line); });
            co_await std::move(reading);
        };
        const auto error = urlErrorOf(read());
        EXPECT_TRUE(error && error->code() == URLError::Code::badServerResponse);
        EXPECT_EQ(lines, broken.lines);
    }
}

// A head may hold a hundred fields, as with the network access manager; one more
// fails it, however the fields are named (the same name repeated counts each time).
TEST_F(FramedReplyTest, HeadsHoldAtMostAHundredFields)
{
    // Content-Length is the first field, so the loop starts at 1 and adds one fewer: for 100
    // fields it writes numbers 1 to 99.
    const auto headWith = [](int fields, bool sameName) {
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
        for (int i = 1; i < fields; ++i)
            head += (sameName ? QByteArray("X-Same") : "X-Name-" + QByteArray::number(i)) + ": " + QByteArray::number(i)
                    + "\r\n";
        return head + "\r\nok";
    };
    for (const bool sameName : {false, true}) {
        SCOPED_TRACE(sameName ? "one name repeated" : "distinct names");
        fake.on("GET", "/fields").reply(FakeAnswer::raw(headWith(100, sameName)));
        const APITransport::Answer answer = fetch(framed("/fields"));
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "ok");
        // Repeated fields are joined in the order they came, "1, 2, ..., 99"; with distinct names
        // the last one simply holds 99.
        EXPECT_EQ(answer.header(sameName ? "X-Same" : "X-Name-99"), sameName ? [] {
            QByteArrayList values;
            for (int i = 1; i < 100; ++i)
                values.append(QByteArray::number(i));
            return values.join(", ");
        }() : QByteArray("99"));

        fake.on("GET", "/fields").reply(FakeAnswer::raw(headWith(101, sameName)));
        const auto error = urlErrorOf(
            client->transport().transfer(client->transport().session(), framed("/fields"), {}));
        EXPECT_TRUE(error && error->code() == URLError::Code::badServerResponse);
    }

    // Without a connection, through the parser alone: the same head in one delivery
    // or byte by byte reads the same.
    QList<QByteArray> bytes;
    for (const char c : headWith(100, true))
        bytes.append(QByteArray(1, c));
    // frame() takes the request's method and the body of bytes as a list of deliveries. One
    // delivery per byte puts a break inside each name, value and line end, so state lost between
    // deliveries would show.
    const FramedHttpReply::Framing whole = FramedHttpReply::frame("GET", {headWith(100, true)});
    const FramedHttpReply::Framing pieces = FramedHttpReply::frame("GET", bytes);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, "ok");
    EXPECT_EQ(whole.error, QNetworkReply::NoError);
    EXPECT_EQ(pieces.headers, whole.headers);
    EXPECT_EQ(pieces.body, whole.body);
    // This is the parser's own error for the head that reaches callers of the transport as
    // badServerResponse.
    EXPECT_EQ(FramedHttpReply::frame("GET", {headWith(101, true)}).error, QNetworkReply::ProtocolFailure);
}

// Code written against the network access manager's replies reads the framed reply
// the same way: headers joined alike, the same attributes, the same redirects.
TEST_F(FramedReplyTest, ReadersSeeWhatTheNetworkAccessManagerGives)
{
    // The head mixes what readers could treat differently: a name repeated in another case, two
    // cookies, two locations, a folded line, an empty value and an unusual reason phrase.
    fake.on("GET", "/headers")
        .reply(FakeAnswer::raw("HTTP/1.1 200 Fine Thanks\r\nX-Tag: one\r\nSet-Cookie: theme=dark; Path=/\r\n"
                               "x-tag: two\r\nSet-Cookie: kestrova_session=s1; HttpOnly\r\nLocation: /first\r\n"
                               "Location: /second\r\nX-Folded: a\r\n  b\r\nX-Empty:\r\nContent-Length: 4\r\n\r\nbody"));
    // The expected values are taken from the manager at run time, so the two readers are compared
    // with each other and not with a fixed list.
    const Seen viaManager = runSync(look(client.get(), framed("/headers", "GET", false)));
    const Seen viaFramed = runSync(look(client.get(), framed("/headers")));
    EXPECT_EQ(viaFramed.status, viaManager.status);
    EXPECT_EQ(viaFramed.reason, viaManager.reason);
    EXPECT_EQ(viaFramed.headers, viaManager.headers);
    EXPECT_EQ(viaFramed.tags, viaManager.tags);
    EXPECT_EQ(viaFramed.cookies, viaManager.cookies);
    EXPECT_EQ(viaFramed.length, viaManager.length);
    EXPECT_EQ(viaFramed.body, "body");
    EXPECT_EQ(viaFramed.tags, "one, two");
    // The session cookie is still found among several "Set-Cookie" headers.
    EXPECT_EQ(AccountClient::sessionToken(fetch(framed("/headers"))), QStringLiteral("s1"));

    // Redirects through open(): the same next request, whatever the "Location" holds.
    const QByteArray locations[] = {
        "/next?x=%20y",
        "next?relative=1",
        "../up",
        "/n%C3%A4chst?q=a b",
        "/n\xC3\xA4"
        "chst",
        "/next#part",
        fake.url("/absolute?a=1").toEncoded(),
    };
    // The targets cover absolute and relative paths, a step up, escaped and raw non-ASCII bytes, a
    // bare space, a fragment and a full URL. One literal is split because the hex escape \xA4
    // would otherwise take in the "c" of "chst".
    for (const QByteArray &location : locations) {
        SCOPED_TRACE(location.toStdString());
        fake.on("GET", "/dir/from").reply(FakeAnswer(302).header("Location", location));
        // Empties the log so that the indices below hold: 0 and 1 are the manager's request and
        // its redirect, 2 and 3 those of the framed reply.
        fake.clearLog();
        fetch(framed("/dir/from", "GET", false));
        fetch(framed("/dir/from"));
        // Stops the test here if a redirect was not followed, because at(3) needs four entries.
        ASSERT_EQ(fake.requests().size(), 4);
        EXPECT_EQ(fake.requests().at(3).target, fake.requests().at(1).target);
        EXPECT_EQ(fake.requests().at(3).host, fake.requests().at(1).host);
    }

    // A POST answered with 303 continues as a GET without its body.
    fake.on("POST", "/dir/post").reply(FakeAnswer(303).header("Location", "/dir/after"));
    fake.on("GET", "/dir/after").json(200, "{}");
    fake.clearLog();
    APITransport::Request post = client->transport().makeRequest(QStringLiteral("/dir/post"), "POST",
                                                                 QJsonObject{{"a", 1}});
    post.exactFraming = true;
    EXPECT_EQ(fetch(post).url, fake.url("/dir/after"));
    ASSERT_EQ(fake.requests().size(), 2);
    // The method changes, and the body goes together with the Content-Type that described it.
    EXPECT_EQ(fake.requests().at(1).method, "GET");
    EXPECT_TRUE(fake.requests().at(1).body.isEmpty());
    EXPECT_FALSE(fake.requests().at(1).hasHeader("Content-Type"));
}

TEST_F(FramedReplyTest, RequestGoesOutAsBuilt)
{
    client->transport().setToken(QStringLiteral("tok"));
    // The route is written with "~" because the request's %7E is sent decoded, while %2F keeps its
    // escape and so does not become a path separator.
    fake.on("POST", "/api/a%2Fb/~x").json(200, "{}");
    APITransport::Request request = client->transport().makeRequest(QStringLiteral(
                                                                        "/api/a%2Fb/%7Ex?q=a%2Bb&s=%20+z&e=&u=%C3%BC"),
                                                                    "POST", QJsonObject{{"k", "v"}});
    request.exactFraming = true;
    fetch(request);
    const FakeRequest &sent = onlyRequest();
    EXPECT_EQ(sent.method, "POST");
    // In the query %2B and "+" stay distinct, as do %20 and the empty values; decoding them would
    // change what the server reads.
    EXPECT_EQ(sent.target, "/api/a%2Fb/~x?q=a%2Bb&s=%20+z&e=&u=%C3%BC");
    EXPECT_EQ(sent.header("Host"), "127.0.0.1:" + QByteArray::number(fake.port(FakeConsole::Scheme::http)));
    EXPECT_EQ(sent.header("Authorization"), "Bearer tok");
    EXPECT_EQ(sent.header("Accept"), "application/json");
    EXPECT_EQ(sent.header("X-Kestrova-Client-Caps"), "totp");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    // {"k":"v"} is 9 bytes long. Comparing the list of values also shows that the field is sent
    // once.
    EXPECT_EQ(sent.headerValues("Content-Length"), QList<QByteArray>{"9"});
    EXPECT_EQ(sent.body, R"({"k":"v"})");
    // Identity bodies, no cookies, and a connection the server keeps open.
    for (const QByteArray name : {"Accept-Encoding", "Cookie", "Connection"})
        EXPECT_FALSE(sent.hasHeader(name)) << name.toStdString();

    // Without a body: the bodiless POST's "Content-Length: 0", nothing for a GET.
    fake.clearLog();
    APITransport::Request empty = client->transport().makeRequest(QStringLiteral("/api/empty"), "POST");
    empty.exactFraming = true;
    fetch(empty);
    fetch(framed("/api/get"));
    ASSERT_EQ(fake.requests().size(), 2);
    // The zero tells the server that no body follows the POST; a GET needs no such field.
    EXPECT_EQ(fake.requests().at(0).headerValues("Content-Length"), QList<QByteArray>{"0"});
    EXPECT_FALSE(fake.requests().at(1).hasHeader("Content-Length"));

    // A body file is streamed after the head, over either scheme, and its progress
    // reported up to its size.
    FakeConsole::trustCertificate();
    QTemporaryDir folder;
    // 3 MiB is a multiple of 4, so the fill below, which works in 32-bit words, covers the whole
    // uninitialised buffer.
    QByteArray bytes(3 << 20, Qt::Uninitialized);
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    QFile file(folder.filePath(QStringLiteral("part")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // The transport opens the file by its name, so the bytes have to be flushed to disk first.
    file.close();
    fake.on("PUT", "/api/file").status(200);
    for (const auto scheme : {FakeConsole::Scheme::http, FakeConsole::Scheme::https}) {
        SCOPED_TRACE(scheme == FakeConsole::Scheme::https ? "https" : "http");
        fake.clearLog();
        APITransport::Request put = framed("/api/file", "PUT");
        // framed() builds a URL for the default address; this one picks the scheme under test.
        put.request.setUrl(fake.url(scheme, FakeConsole::loopbackHost, "/api/file"));
        put.bodyFile = file.fileName();
        QList<qint64> sentSoFar;
        EXPECT_EQ(fetch(put, {{}, [&](qint64 sentBytes) { sentSoFar.append(sentBytes); }}).status, 200);
        ASSERT_EQ(fake.requests().size(), 1);
        EXPECT_EQ(fake.requests().at(0).body, bytes);
        ASSERT_FALSE(sentSoFar.isEmpty());
        EXPECT_EQ(sentSoFar.last(), bytes.size());
        // Progress may repeat a value but must not go back, and it has to end at the full size.
        EXPECT_TRUE(std::is_sorted(sentSoFar.cbegin(), sentSoFar.cend()));
    }
}

// Puts the system's default TLS settings back when the test ends.
class DefaultTlsGuard {
public:
    ~DefaultTlsGuard() { QSslConfiguration::setDefaultConfiguration(m_saved); }

private:
    // Copied when the guard is constructed, so the guard has to be declared before the settings
    // are changed.
    QSslConfiguration m_saved = QSslConfiguration::defaultConfiguration();
};

// The first fetch proves that the certificate works while it is trusted, so the later failure can
// only come from removing it.
TEST_F(FramedReplyTest, HttpsTrustsOnlyTheDefaultConfigurationsAuthorities)
{
    FakeConsole::trustCertificate();
    fake.on("GET", "/secure").json(200, R"({"ok":true})");
    APITransport::Request request = framed("/secure");
    request.request.setUrl(fake.url(FakeConsole::Scheme::https, FakeConsole::localHost, "/secure"));
    EXPECT_EQ(fetch(request).body, R"({"ok":true})");
    ASSERT_EQ(fake.requests().size(), 1);
    EXPECT_TRUE(fake.requests().at(0).secure);

    // The same certificate, no longer trusted: the handshake fails, nothing is sent.
    const DefaultTlsGuard restore;
    QSslConfiguration untrusting = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> authorities = untrusting.caCertificates();
    // Takes out just the fake's certificate; the other authorities stay, which keeps the change to
    // the one thing under test.
    authorities.removeAll(FakeConsole::certificate());
    untrusting.setCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(untrusting);
    const auto error = urlErrorOf(client->transport().transfer(client->transport().session(), request, {}));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), URLError::Code::secureConnectionFailed);
    // Still the one request from before: neither a new request nor a reused connection got
    // through.
    EXPECT_EQ(fake.requests().size(), 1);
}

TEST_F(FramedReplyTest, AbortMidBodyFinishesAtOnceAndTheWaitingReaderSeesCancellation)
{
    fake.on("GET", "/stream").stream([](FakeStream &s) { s.write("first"); });
    CancelToken token;
    QNetworkReply *reply = runSync(client->transport().open(client->transport().session(), framed("/stream"), token));
    // Gone, without another signal, whatever way the test ends.
    const std::unique_ptr<QNetworkReply> owned(reply);
    int finishedSignals = 0;
    QObject::connect(reply, &QNetworkReply::finished, [&] { ++finishedSignals; });
    // Waits for all 5 bytes, so that the read below empties the reply and the coroutine has
    // nothing to read when it starts.
    ASSERT_TRUE(waitUntil([&] { return reply->bytesAvailable() == 5; }));
    EXPECT_EQ(reply->readAll(), "first");

    auto cancelled = std::make_shared<bool>(false);
    // Everything is passed as a parameter, which the coroutine's frame copies. The shared flag
    // therefore stays valid even if the coroutine outlives this scope.
    auto read = [](QNetworkReply *source, CancelToken stop, std::shared_ptr<bool> sawCancel) -> QCoro::Task<> {
        try {
            co_await awaitReadable(source, stop);
        } catch (const CancellationError &) {
            *sawCancel = true;
        }
    };
    // The task runs at once up to its wait, and it is kept in a variable while it is suspended
    // there.
    auto reading = read(reply, token, cancelled);
    ASSERT_FALSE(*cancelled);
    token.cancel();
    // No event loop turn in between: abort() has emitted finished and resumed the reader.
    EXPECT_TRUE(*cancelled);
    EXPECT_EQ(finishedSignals, 1);
    EXPECT_TRUE(reply->isFinished());
    EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
    EXPECT_FALSE(reply->isOpen());
    // A second abort on a finished reply must not emit finished again.
    reply->abort();
    EXPECT_EQ(finishedSignals, 1);

    FakeStream *stream = fake.streams().value(0);
    ASSERT_TRUE(stream);
    EXPECT_TRUE(waitUntil([&] { return stream->clientClosed(); }));
    // Written after the client has gone: late data must not wake or finish the reply once more.
    stream->write("too late");
    EXPECT_EQ(finishedSignals, 1);
}

TEST_F(FramedReplyTest, LargeBodyStreamsWithoutBeingHeldWhole)
{
    // 64 MiB go out in 256 pieces of 256 KiB, far more than the memory limit checked at the end.
    constexpr qint64 kTotal = qint64(64) << 20;
    const QByteArray piece(256 << 10, 'x');
    fake.on("GET", "/large").stream([](FakeStream &s) {
        s.begin(200, {{"Content-Type", "application/octet-stream"}});
    });
    QNetworkReply *reply = runSync(client->transport().open(client->transport().session(), framed("/large"), {}));
    FakeStream *stream = fake.streams().value(0);
    ASSERT_TRUE(stream);

    // A reader slower than the network: one piece of the body per turn of the event
    // loop, so that the reply has to hold the server back.
    struct Drained {
        qint64 received = 0;
        bool ended = false;
    };
    auto out = std::make_shared<Drained>();
    auto drain = [](QNetworkReply *source, std::shared_ptr<Drained> into) -> QCoro::Task<> {
        // The reply can be deleted while the coroutine is suspended. The guard then turns null and
        // the loop ends without touching it.
        const QPointer<QNetworkReply> guard(source);
        while (guard) {
            // Bytes are looked at before the finished state, because a finished reply can still
            // hold unread data; the other order would lose the tail.
            if (source->bytesAvailable() > 0) {
                into->received += source->read(64 << 10).size();
                // Goes back to the event loop after at most 64 KiB, which makes this reader slower
                // than the sender.
                co_await sleepFor(0ms, {});
            } else if (source->isFinished()) {
                break;
            } else {
                co_await awaitReadable(source, {});
            }
        }
        into->ended = true;
    };
    auto draining = drain(reply, out);

    // Taken once the transfer is open and the reader has started, so the peak counts only what the
    // body adds.
    const qint64 baseline = heapInUse();
    qint64 peak = 0;
    const auto sample = [&] { peak = std::max(peak, heapInUse() - baseline); };
    // A piece is queued only when less than one is left, so the fake holds under 512 KiB. If the
    // reply stops reading, the queue stays full and the loop waits.
    for (qint64 sent = 0; sent < kTotal; sent += piece.size()) {
        // The fake hands the piece on before the next: its own memory stays small.
        ASSERT_TRUE(waitUntil([&] {
            sample();
            return stream->bytesToWrite() < piece.size();
        }));
        stream->write(piece);
    }
    stream->finish();
    ASSERT_TRUE(waitUntil([&] {
        // Sampled here too, since the remaining data is still draining after the last write.
        sample();
        return out->ended;
    }));
    EXPECT_EQ(out->received, kTotal);
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
    // A reply that kept the whole body would need about 64 MiB. The limit of 16 MiB leaves room
    // for socket buffers on both sides, which live in this process.
    EXPECT_LT(peak, qint64(16) << 20);
    reply->deleteLater();
}

TEST_F(FramedReplyTest, TransportFailuresMapToTheirURLErrors)
{
    // Lives to the end of the test, so the port stays reserved while the connection to it is
    // refused.
    const ReservedPort refusing;
    ASSERT_NE(refusing.port(), 0);
    APITransport::Request refused = framed("/x");
    refused.request.setUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(refusing.port())));
    auto error = urlErrorOf(client->transport().transfer(client->transport().session(), refused, {}));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), URLError::Code::cannotConnectToHost);

    // The connection ends without a byte of an answer, which counts as lost and not as a malformed
    // answer.
    fake.on("GET", "/broken").reply(FakeAnswer::closeConnection());
    error = urlErrorOf(client->transport().transfer(client->transport().session(), framed("/broken"), {}));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), URLError::Code::networkConnectionLost);

    // The idle time-out of the waits aborts a silent answer.
    fake.on("GET", "/silent").stream([](FakeStream &s) { s.write("some"); });
    APITransport::Request silent = framed("/silent");
    // The stream sends four bytes and then falls silent, so the wait runs out. The abort that
    // follows must show as a time-out and not as a cancellation.
    silent.timeout = 200ms;
    error = urlErrorOf(client->transport().transfer(client->transport().session(), silent, {}));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), URLError::Code::timedOut);
}

// A tunnelling proxy: answers CONNECT by connecting to the fake console's plain
// port, whatever host the request names, then copies bytes both ways.
class TunnelProxy : public QTcpServer {
public:
    explicit TunnelProxy(quint16 upstreamPort)
        : m_upstreamPort(upstreamPort)
    {
        // The listening socket must not be set up through a proxy itself.
        setProxy(QNetworkProxy::NoProxy);
        listen(QHostAddress::LocalHost);
    }

    QList<QByteArray> requestLines;

protected:
    // Takes the raw descriptor so that both sockets of a tunnel are created and wired here. They
    // are children of the server and live at most as long as it does.
    void incomingConnection(qintptr descriptor) override
    {
        auto *downstream = new QTcpSocket(this);
        downstream->setSocketDescriptor(descriptor);
        auto *upstream = new QTcpSocket(this);
        // The application-wide proxy is this very server during the test; without this line the
        // upstream connection would come back to it.
        upstream->setProxy(QNetworkProxy::NoProxy);
        // Shared by the handlers below, which outlive this call. It collects the CONNECT request,
        // which may arrive in several parts.
        auto head = std::make_shared<QByteArray>();
        connect(downstream, &QIODevice::readyRead, this, [=, this] {
            // The upstream socket leaves the unconnected state as soon as connectToHost is called.
            // From then on the client's bytes belong to the tunnel and are passed on unread.
            if (upstream->state() != QAbstractSocket::UnconnectedState) {
                upstream->write(downstream->readAll());
                return;
            }
            *head += downstream->readAll();
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            requestLines.append(head->left(head->indexOf("\r\n")));
            upstream->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
        });
        connect(upstream, &QAbstractSocket::connected, this, [=] {
            // Sent only once the upstream connection stands, because the client may start its own
            // request right after this answer.
            downstream->write("HTTP/1.1 200 Connection established\r\n\r\n");
            // Passes on whatever came behind the blank line of the CONNECT request; the 4 skips
            // that blank line's "\r\n\r\n".
            upstream->write(head->mid(head->indexOf("\r\n\r\n") + 4));
        });
        connect(upstream, &QIODevice::readyRead, this, [=] { downstream->write(upstream->readAll()); });
        // Either side closing closes the other. disconnectFromHost first writes out what is still
        // buffered, so the end of an answer is not lost.
        connect(upstream, &QAbstractSocket::disconnected, downstream, &QAbstractSocket::disconnectFromHost);
        connect(downstream, &QAbstractSocket::disconnected, upstream, &QAbstractSocket::disconnectFromHost);
    }

private:
    quint16 m_upstreamPort;
};

class ApplicationProxyGuard {
public:
    explicit ApplicationProxyGuard(const QNetworkProxy &proxy) { QNetworkProxy::setApplicationProxy(proxy); }
    ~ApplicationProxyGuard() { QNetworkProxy::setApplicationProxy(m_saved); }

private:
    // Member initialisers run before the constructor's body, so this holds the earlier proxy and
    // not the new one.
    QNetworkProxy m_saved = QNetworkProxy::applicationProxy();
};

TEST_F(FramedReplyTest, GoesThroughTheProxyTheSystemNames)
{
    // Declared before the guard and so destroyed after it: the application proxy is reset while
    // the server still exists.
    TunnelProxy proxy(fake.port(FakeConsole::Scheme::http));
    ASSERT_TRUE(proxy.isListening());
    const ApplicationProxyGuard useProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.serverPort()));
    fake.on("GET", "/via").json(200, R"({"via":"proxy"})");
    // A name only the proxy resolves (loopback addresses never go through a proxy).
    const QByteArray authority = "console.kestrova.test:" + QByteArray::number(fake.port(FakeConsole::Scheme::http));
    APITransport::Request request = framed("/via");
    request.request.setUrl(QUrl(QString::fromLatin1("http://" + authority + "/via")));
    EXPECT_EQ(fetch(request).body, R"({"via":"proxy"})");
    // Even a plain http request goes through a CONNECT tunnel, and just one is opened. The proxy
    // is given the name unresolved.
    EXPECT_EQ(proxy.requestLines, QList<QByteArray>{"CONNECT " + authority + " HTTP/1.1"});
    // The console sees the host the request named, not the address of the proxy or of the port
    // behind it.
    EXPECT_EQ(onlyRequest().header("Host"), authority);
}

}  // namespace
