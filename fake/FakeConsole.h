#pragma once

// FakeConsole: the console server (and the object store behind presigned part
// uploads) as an in-process fake for tests and local trial runs.
//
// It listens on loopback ports chosen by the system and runs in the caller's own
// event loop, so nothing happens while the test does not spin it: a test scripts
// answers, starts the client, and waits with `waitUntil` (support/Async.h).
//
//     FakeConsole fake;
//     fake.on("GET", "/api/session").json(200, R"({"user":"ana"})");
//     fake.on("POST", "/api/chat").stream();
//     APIClient client(fake.url());
//     ...
//     FakeStream *chat = fake.waitForStream();
//     chat->write("data: {\"chunk\":\"h\xC3");      // split inside "é"
//     chat->write("\xA9\"}\r\n");
//     chat->finish();
//     EXPECT_EQ(fake.requests().at(0).header("Authorization"), "Bearer t");
//
// Listeners. A plain and an https listener answer on 127.0.0.1 (also reached as
// "localhost"); a second pair answers on 127.0.0.2, so that a test can tell the
// service's own host from a foreign one while both stay on this machine. All four
// share the routes and the request log; each logged request says where it arrived.
// The https listeners use one self-signed certificate per process (SANs
// localhost, 127.0.0.1, 127.0.0.2); `trustCertificate()` makes the client side
// trust it.
//
// Routes. `on(method, target)` scripts a route. The target is the path, matched
// byte for byte against the path as sent (percent-encoding intact), optionally
// followed by "?query": such a route matches only requests with exactly that
// query text, and wins over a route for the bare path. A route answers with its
// steps in order, one per request, the last one repeating; `on` again for the same
// method and target replaces its steps (the next request gets the first new one;
// its record of requests stays). A route without steps answers 200 with an empty
// body. Requests without a route get 404 with a JSON body naming method and path.
//
// Answers are written as raw HTTP/1.1 on keep-alive connections, so a test decides
// every header (several of one name included), the body, when it arrives (delay,
// held until released, streamed at the test's pace) and whether the connection
// breaks. Answers on one connection are written in the order the test releases
// them; the client under test does not pipeline, so that is the request order.

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QHttpServerRequest;
class QTcpSocket;
class QTcpServer;
class FakeConsole;

// Header lines in order, names as written; several of one name stay separate.
using FakeHeaders = QList<QPair<QByteArray, QByteArray>>;

// One request as it arrived.
struct FakeRequest {
    int index = -1;     // position in the console's log
    QByteArray method;  // "GET", "PUT", …
    QByteArray target;  // the request target exactly as sent, e.g. "/a%2Fb?x=1%20y"
    QByteArray path;    // the target before "?", percent-encoding intact
    QByteArray query;   // the target after "?", percent-encoding intact; empty without one
    bool hasQuery = false;
    FakeHeaders headers;  // every header line, in order
    QByteArray body;      // the body, with any chunked framing removed
    bool secure = false;  // arrived over TLS
    QString host;         // the "Host" header without the port, lower case
    quint16 port = 0;     // the listener's port

    // First value of a header (names compare case-insensitively); null when absent.
    QByteArray header(const QByteArray &name) const;
    QList<QByteArray> headerValues(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    QString decodedPath() const;
    QUrlQuery queryItems() const;
    // The body parsed as a JSON object; empty when it is not one.
    QJsonObject json() const;
};

// A scripted answer: a value built fluently, e.g.
//     FakeAnswer::json(200, "{}").header("Set-Cookie", "a=1").header("Set-Cookie", "b=2")
struct FakeAnswer {
    enum class Kind {
        normal,           // status line, headers, body
        stall,            // never answers; the connection stays open
        closeConnection,  // closes the connection without writing anything
        raw,              // the bytes exactly as given, nothing added
    };
    // How the connection ends once the answer is written.
    enum class Ending {
        keepOpen,  // open for the next request (or closed after a cut)
        close,     // closed normally: the client reads to the end, then sees it close
        reset,     // reset: the client's connection fails
    };

    explicit FakeAnswer(int status = 200, QByteArray body = {});
    static FakeAnswer json(int status, QByteArray body);
    static FakeAnswer text(int status, QByteArray body, QByteArray contentType = "text/plain; charset=utf-8");
    static FakeAnswer redirect(int status, const QUrl &location);
    static FakeAnswer stall();
    static FakeAnswer closeConnection();
    // Written exactly as given (status line, headers, body: nothing is added), for
    // answers the builder does not make: interim answers, framing of the test's choice.
    static FakeAnswer raw(QByteArray bytes);

    // Adds a header line; call again with the same name for several lines. Without
    // "Content-Length" or "Transfer-Encoding" among them, "Content-Length" is added
    // (except for 1xx, 204 and 304).
    FakeAnswer &header(const QByteArray &name, const QByteArray &value);
    FakeAnswer &withBody(QByteArray bytes);
    // Written this long after the request arrived (or after its release), on a timer.
    FakeAnswer &after(std::chrono::milliseconds delay);
    // Kept back until the test calls `FakeRoute::release()` or `FakeConsole::releaseHeld()`.
    FakeAnswer &held();
    // Announces the whole body's length but sends only its first `bytes`, then
    // closes the connection: the client sees the body end early. Of a raw answer,
    // the first `bytes` of it are sent.
    FakeAnswer &cutAfter(qint64 bytes);
    // Closes the connection after the answer (a body framed by nothing else ends there).
    FakeAnswer &thenClose();
    // Resets the connection after the answer, or after the bytes kept by `cutAfter`.
    FakeAnswer &thenReset();

    Kind kind = Kind::normal;
    int status = 200;
    FakeHeaders headers;
    QByteArray body;
    std::chrono::milliseconds delay{0};
    bool hold = false;
    std::optional<qint64> cutAt;
    Ending ending = Ending::keepOpen;
};

// A streamed answer, written at the test's pace with chunked transfer encoding.
// The console makes one when a request reaches a `stream()` step and owns it.
// Until `finish()` or `drop()` the answer stays open, however long the test waits.
class FakeStream : public QObject {
    Q_OBJECT

public:
    FakeStream(QTcpSocket *socket, FakeRequest request);
    ~FakeStream() override;

    const FakeRequest &request() const { return m_request; }

    // Status line and headers, with "Transfer-Encoding: chunked" added. `write`
    // calls it with the defaults when the test has not.
    void begin(int status = 200, const FakeHeaders &headers = {{"Content-Type", "text/event-stream"}});
    // Sends `bytes` as one chunk, exactly as given: a chunk may end inside a UTF-8
    // character, carry "\r\n" line ends or a last line without a line feed. Empty
    // bytes send nothing (an empty chunk would end the body).
    void write(const QByteArray &bytes);
    // The terminating chunk: the body ends normally; the connection stays open.
    void finish();
    // Closes the connection mid-body, after the bytes written so far.
    void drop();
    // Sends `bytes` exactly as given, without chunk framing: a test that writes the
    // framing itself can end the stream anywhere inside it.
    void writeRaw(const QByteArray &bytes);
    // Resets the connection after the bytes written so far (an abortive close).
    void reset();
    // Bytes written but not yet handed to the system, for a test that paces a
    // large body.
    qint64 bytesToWrite() const;
    // Starts one more chunk, sends only `partial` of it and closes the connection:
    // the body is cut inside a chunk, so it can never read as complete.
    void dropInsideChunk(const QByteArray &partial);

    bool hasBegun() const { return m_begun; }
    bool isFinished() const { return m_finished; }
    // The client closed its connection before the stream was finished or dropped.
    bool clientClosed() const { return m_clientClosed; }

Q_SIGNALS:
    void clientClosedConnection();

private:
    void send(const QByteArray &bytes);

    QPointer<QTcpSocket> m_socket;
    FakeRequest m_request;
    bool m_begun = false;
    bool m_finished = false;
    bool m_dropped = false;
    bool m_clientClosed = false;
};

// A fault played for a whole family of endpoints, whatever their routes script: the
// real world's outages. A family is a path prefix ("/api/session", "/api/stackmere",
// "/api"), matched at a "/" boundary.
struct FakeOutage {
    enum class Kind {
        status,    // answers `status` with a short JSON error body (5xx, 429, 408, …)
        htmlPage,  // answers `status` with a proxy's HTML error page
        cut,       // closes the connection without answering (a dead upstream)
        delay,     // answers as usual, `delay` later (a slow service)
    };

    static FakeOutage withStatus(int status) { return {Kind::status, status, {}}; }
    static FakeOutage htmlPage(int status = 502) { return {Kind::htmlPage, status, {}}; }
    static FakeOutage cut() { return {Kind::cut, 0, {}}; }
    static FakeOutage delayed(std::chrono::milliseconds by) { return {Kind::delay, 0, by}; }
    // "503", "html", "html:504", "cut", "delay:3000"; none when the text is none of these.
    static std::optional<FakeOutage> parse(const QString &text);
    // The answer this fault gives in place of the route's (not for `delay`).
    FakeAnswer answer() const;

    Kind kind = Kind::status;
    int status = 503;
    std::chrono::milliseconds delay{0};
};

// One scripted route. Every scripting call appends a step; the route answers
// request n with step n, and every request after the last step with the last step.
class FakeRoute {
public:
    using Handler = std::function<FakeAnswer(const FakeRequest &)>;
    using StreamOpened = std::function<void(FakeStream &)>;

    virtual ~FakeRoute() = default;

    FakeRoute &reply(FakeAnswer answer);
    FakeRoute &json(int status, QByteArray body) { return reply(FakeAnswer::json(status, std::move(body))); }
    FakeRoute &status(int status) { return reply(FakeAnswer(status)); }
    // Builds the answer from the request when it arrives.
    FakeRoute &handle(Handler build);
    // Answers with a `FakeStream` (see `FakeConsole::waitForStream`); `opened`, if
    // given, runs as soon as the request has arrived.
    FakeRoute &stream(StreamOpened opened = {});

    const QByteArray &method() const { return m_method; }
    const QByteArray &target() const { return m_target; }
    // The requests this route has answered (or is holding), in order.
    const QList<FakeRequest> &requests() const { return m_requests; }
    int hits() const { return int(m_requests.size()); }
    int heldCount() const { return int(m_held.size()); }
    // Writes every held answer of this route; returns how many there were.
    int release();

protected:
    FakeRoute(FakeConsole *console, QByteArray method, QByteArray target);
    // Drops the steps; the next request gets the first step scripted after this.
    void restart();

private:
    friend class FakeConsole;

    struct Step {
        FakeAnswer answer;
        Handler build;
        StreamOpened opened;
        bool streams = false;
    };
    struct Held {
        QPointer<QTcpSocket> socket;
        FakeRequest request;
        FakeAnswer answer;
    };

    FakeConsole *m_console;
    QByteArray m_method;
    QByteArray m_target;
    QByteArray m_path;
    QByteArray m_query;
    bool m_hasQuery = false;
    QList<Step> m_steps;
    qsizetype m_cursor = 0;
    QList<FakeRequest> m_requests;
    QList<Held> m_held;
};

// A presigned part-upload address: a PUT route whose target looks like a signed
// URL of the object store (a path for the upload and part, and a query with an
// expiry, a credential holding "%2F" and a signature). It records every try
// (`requests()`: headers and body bytes) and answers 200 with an "ETag" header
// (the quoted MD5 of the body received) unless scripted otherwise.
class FakePresignedPart : public FakeRoute {
public:
    // In a status sequence: a try that is never answered.
    static constexpr int stall = -1;

    QUrl url() const;
    // One answer per try, the last repeating: e.g. {500, 500, 200}, {403},
    // {429}, {stall, 200}. A 2xx answer carries the ETag; others an empty body.
    FakePresignedPart &statuses(const QList<int> &sequence);
    // The ETag answered for a body.
    static QByteArray etagFor(const QByteArray &body);

private:
    friend class FakeConsole;
    FakePresignedPart(FakeConsole *console, QByteArray target, QUrl url);
    QUrl m_url;
};

class FakeConsole : public QAbstractHttpServer {
    Q_OBJECT

public:
    enum class Scheme { http, https };

    // Host names that reach the listeners: the own ones answer on 127.0.0.1 and
    // as "localhost", the foreign ones on 127.0.0.2.
    static inline const QString localHost = QStringLiteral("localhost");
    static inline const QString loopbackHost = QStringLiteral("127.0.0.1");
    static inline const QString foreignHost = QStringLiteral("127.0.0.2");

    // `plainPort`: the port of the plain listener on 127.0.0.1 (0: chosen by the
    // system), for a fake that others reach at a fixed address (dev/fake-console).
    explicit FakeConsole(QObject *parent = nullptr, quint16 plainPort = 0);
    ~FakeConsole() override;

    // "http://127.0.0.1:<port>" followed by `target` (a path, maybe with a query,
    // kept as written). Without a target: the origin, without a trailing slash.
    QUrl url(const QByteArray &target = {}) const;
    // The same on a chosen listener: `host` picks the own listeners or, for
    // `foreignHost`, the foreign ones, and is written into the URL as given.
    QUrl url(Scheme scheme, const QString &host, const QByteArray &target = {}) const;
    quint16 port(Scheme scheme, const QString &host = loopbackHost) const;

    // The certificate of the https listeners (one per process).
    static QSslCertificate certificate();
    // Adds that certificate to the CA certificates of
    // `QSslConfiguration::defaultConfiguration()`, so that every client made
    // afterwards trusts the fake's https listeners. Idempotent.
    static void trustCertificate();

    // Scripts the route for `method` and `target` ("/path" or "/path?query"),
    // replacing its steps when it exists. The reference stays valid as long as the console.
    FakeRoute &on(const QByteArray &method, const QByteArray &target);
    // The presigned address of one part of an upload; asked again, its script goes
    // back to the default answer.
    FakePresignedPart &presignedPart(int partNumber, const QString &uploadId = QStringLiteral("upload-1"));

    // Every request so far, in arrival order.
    const QList<FakeRequest> &requests() const { return m_log; }
    QList<FakeRequest> requestsTo(const QByteArray &method, const QByteArray &path) const;
    // Spins the event loop until at least `count` requests have arrived.
    bool waitForRequests(int count, std::chrono::milliseconds limit = std::chrono::seconds(20));
    void clearLog();
    // Whether requests are kept in the log and in their routes' `requests()` (on by
    // default). A console that runs for hours (dev/fake-console) keeps none.
    void setKeepsHistory(bool keep) { m_keepsHistory = keep; }

    // Streams opened so far, in order; the console owns them.
    QList<FakeStream *> streams() const;
    // Spins the event loop until stream `index` (0 for the first) is open; null on time-out.
    FakeStream *waitForStream(int index = 0, std::chrono::milliseconds limit = std::chrono::seconds(20));

    // Writes every held answer of every route; returns how many there were.
    int releaseHeld();

    // Connections accepted so far, plain and TLS, whether or not a request came on them.
    int connectionsAccepted() const { return m_connectionsAccepted; }

    // Plays `outage` for every request under the path prefix `family` until it is
    // ended; a second outage for the same family replaces the first. Where families
    // nest, the longest one that matches decides. Requests still arrive in the log.
    void playOutage(const QByteArray &family, FakeOutage outage);
    void endOutage(const QByteArray &family);
    void endOutages();
    // The outage that a request to `path` meets, if any.
    std::optional<FakeOutage> outageFor(const QByteArray &path) const;

Q_SIGNALS:
    // Emitted as each request is logged, before it is answered.
    void requestLogged(const FakeRequest &request);
    void streamOpened(FakeStream *stream);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    friend class FakeRoute;

    // Routes one logged request and answers it (after an outage's delay, if any).
    void dispatch(QTcpSocket *socket, const FakeRequest &entry);
    void listenOn(const QString &address, quint16 *plainPort, quint16 *securePort, quint16 wantedPlainPort = 0);
    void trackSocket(QTcpSocket *socket);
    void tapSecureSockets();
    FakeRequest describe(const QHttpServerRequest &request, QTcpSocket *socket) const;
    FakeRoute *match(const FakeRequest &request) const;
    void deliver(FakeRoute *route, QTcpSocket *socket, const FakeRequest &request, FakeAnswer answer);
    void write(QTcpSocket *socket, const FakeRequest &request, const FakeAnswer &answer);

    quint16 m_plainPort = 0;
    quint16 m_securePort = 0;
    quint16 m_foreignPlainPort = 0;
    quint16 m_foreignSecurePort = 0;
    std::vector<std::unique_ptr<FakeRoute>> m_routes;
    std::vector<std::unique_ptr<FakeStream>> m_streams;
    QList<FakeRequest> m_log;
    QList<QPointer<QTcpSocket>> m_sockets;
    int m_connectionsAccepted = 0;
    bool m_keepsHistory = true;
    QList<QPair<QByteArray, FakeOutage>> m_outages;
};
