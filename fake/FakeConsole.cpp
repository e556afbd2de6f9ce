/*
 * Answers HTTP and HTTPS requests on two addresses with scripted replies and records what each
 * client sent. A connection gets a RawTap before the server reads from it; handleRequest() then
 * builds a FakeRequest from the tapped head, logs and announces it, lets an active outage step in,
 * and otherwise passes it to dispatch(). There the matching FakeRoute supplies its next step,
 * which becomes a FakeStream or a FakeAnswer that deliver() holds, delays or hands to write().
 * Routes, outages, streams and tracked sockets live in the FakeConsole, and socket pointers kept
 * across a wait are checked before use, since the client may have left.
 */
#include "fake/FakeConsole.h"

#include "fake/Async.h"
#include "fake/FakeConsoleTls.h"

#include <QCryptographicHash>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <utility>

#include <sys/socket.h>

namespace {

// A request head exactly as the bytes came in.
struct RawHead {
    QByteArray method;
    QByteArray target;
    FakeHeaders headers;
};

bool sameName(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Qt's request object rebuilds the target through QUrl (which rewrites "%7e" as
// "~", for one) and is all a QAbstractHttpServer hands over. To log the target as
// sent, every connection is tapped: a slot that runs before the server's reading
// slot copies the bytes that are new since the last time, and a slot after it
// notes how many the server left unread. The copy is split into requests here
// (heads kept, bodies skipped) and matched, in order, with the parsed requests.
class RawTap : public QObject {
public:
    // Doubles as the object name, which is how tapOf() finds the tap among a socket's direct
    // children.
    static constexpr const char *name = "FakeConsoleRawTap";

    // The socket is the parent, so the tap is deleted with it. The tap must be built before the
    // server connects its own readyRead slot: Qt calls slots in the order they were connected, and
    // before() has to see the bytes while they are still in the socket.
    explicit RawTap(QTcpSocket *socket)
        : QObject(socket)
        , m_socket(socket)
    {
        setObjectName(QLatin1String(name));
        connect(socket, &QIODevice::readyRead, this, &RawTap::before);
    }

    // Connected once the server has connected its own reading slot.
    void installAfter()
    {
        // Asking twice is harmless. A second connection would only run after() twice per signal.
        if (m_hasAfter)
            return;
        m_hasAfter = true;
        connect(m_socket, &QIODevice::readyRead, this, &RawTap::after);
    }
    bool hasAfter() const { return m_hasAfter; }

    // Heads come out oldest first, one per request, so a caller must take one for each parsed
    // request or later requests would be paired with earlier heads. Returns nothing when no
    // complete head has been seen.
    std::optional<RawHead> takeHead()
    {
        if (m_heads.isEmpty())
            return std::nullopt;
        return m_heads.takeFirst();
    }

private:
    // What the next bytes in m_stream belong to. A plain request goes from head to body and back
    // to head; a chunked one goes through chunkSize and chunkData in turn, then trailers, then
    // head. Nothing leads out of broken.
    enum class State { head, body, chunkSize, chunkData, trailers, broken };

    void before()
    {
        const qint64 available = m_socket->bytesAvailable();
        // Bytes the server left unread last time are still counted as available but were already
        // copied. With 10 left over and 25 available now, fresh is 15 and only the last 15 bytes
        // are appended.
        const qint64 fresh = available - m_unread;
        if (fresh > 0) {
            // Peeking leaves the bytes in the socket, so the server still reads the whole request
            // afterwards.
            m_stream += m_socket->peek(available).right(fresh);
            parse();
        }
        // Holds until after() corrects it. If the server reads nothing, or after() is not
        // connected yet, the bytes just copied are not copied again on the next signal.
        m_unread = available;
    }

    void after() { m_unread = m_socket->bytesAvailable(); }

    // Consumes as much of m_stream as it can and returns as soon as a state needs more bytes.
    // State and leftover bytes stay in the members, so a head split over several reads is picked
    // up where it stopped, and several pipelined requests in one read are all handled.
    void parse()
    {
        for (;;) {
            switch (m_state) {
            case State::head: {
                // Empty lines ahead of a request line are skipped; otherwise they would be taken
                // for the start of a head.
                while (m_stream.startsWith("\r\n"))
                    m_stream.remove(0, 2);
                const qsizetype end = m_stream.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QByteArray head = m_stream.left(end);
                // The four bytes are the blank line that ends the head. What remains is the body
                // or the next request, depending on the state readHead() sets.
                m_stream.remove(0, end + 4);
                if (!readHead(head)) {
                    m_state = State::broken;
                    return;
                }
                break;
            }
            case State::body:
            case State::chunkData: {
                // The body may arrive in pieces. With m_left at 100 and 30 bytes buffered, 30 are
                // thrown away and 70 stay due; bytes beyond m_left are kept, as they belong to the
                // next chunk or request.
                const qint64 n = std::min<qint64>(m_left, m_stream.size());
                m_stream.remove(0, n);
                m_left -= n;
                if (m_left > 0)
                    return;
                m_state = m_state == State::body ? State::head : State::chunkSize;
                break;
            }
            case State::chunkSize: {
                const qsizetype eol = m_stream.indexOf("\r\n");
                if (eol < 0)
                    return;
                QByteArray line = m_stream.left(eol);
                m_stream.remove(0, eol + 2);
                // A chunk extension after the semicolon is not part of the size: "1a;x=y" is read
                // as hexadecimal 1a, so 26 bytes of data and an m_left of 28.
                if (const qsizetype semicolon = line.indexOf(';'); semicolon >= 0)
                    line.truncate(semicolon);
                bool ok = false;
                const qint64 size = line.trimmed().toLongLong(&ok, 16);
                if (!ok || size < 0) {
                    m_state = State::broken;
                    return;
                }
                if (size == 0) {
                    // A zero size is the last chunk and has no data, so what follows is trailer
                    // lines up to an empty one.
                    m_state = State::trailers;
                } else {
                    m_left = size + 2;  // the data and its CRLF
                    m_state = State::chunkData;
                }
                break;
            }
            case State::trailers: {
                const qsizetype eol = m_stream.indexOf("\r\n");
                if (eol < 0)
                    return;
                m_stream.remove(0, eol + 2);
                // An empty line ends the trailers and the request. Other lines are dropped unread,
                // so trailer fields do not reach the logged headers.
                if (eol == 0)
                    m_state = State::head;
                break;
            }
            case State::broken:
                // Once the framing is lost, the start of the next request cannot be found. The
                // rest of the connection is discarded so the buffer does not grow, and describe()
                // falls back to Qt's view of its requests.
                m_stream.clear();
                return;
            }
        }
    }

    // Splits a head into request line and fields, queues it, and sets the state that skips the
    // body. Returns false, queuing nothing, when the request line does not have exactly three
    // parts or a line has no field name before a colon.
    bool readHead(const QByteArray &head)
    {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> start = lines.first().trimmed().split(' ');
        if (start.size() != 3)
            return false;
        RawHead raw{start.at(0), start.at(1), {}};
        qint64 length = 0;
        bool chunked = false;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            QByteArray line = lines.at(i);
            // The last line has no carriage return, because parse() cut the head off before the
            // final CRLF pair, so the chop is conditional.
            if (line.endsWith('\r'))
                line.chop(1);
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                return false;
            const QByteArray field = line.left(colon);
            const QByteArray value = line.mid(colon + 1).trimmed();
            // Order, spelling and repeated names are kept; only the space around the value is
            // trimmed.
            raw.headers.append({field, value});
            if (sameName(field, "Content-Length"))
                length = value.toLongLong();
            else if (sameName(field, "Transfer-Encoding"))
                chunked = value.toLower().endsWith("chunked");
        }
        m_heads.append(std::move(raw));
        // Chunked framing wins over a Content-Length when both are present, as HTTP/1.1
        // prescribes. With neither, or a length of zero, the state stays at head and the next
        // bytes are read as a new request.
        if (chunked) {
            m_state = State::chunkSize;
        } else if (length > 0) {
            m_left = length;
            m_state = State::body;
        }
        return true;
    }

    QTcpSocket *m_socket;
    bool m_hasAfter = false;
    // Bytes in the socket that have already been copied to m_stream but not yet read by the
    // server.
    qint64 m_unread = 0;
    // Copied bytes that parse() has not consumed yet.
    QByteArray m_stream;
    State m_state = State::head;
    // Bytes still to skip in the current body or chunk; for a chunk this includes its closing
    // CRLF.
    qint64 m_left = 0;
    QList<RawHead> m_heads;
};

RawTap *tapOf(QTcpSocket *socket)
{
    // The tap has no meta-object of its own, so it is found by name.
    QObject *tap = socket ? socket->findChild<QObject *>(QLatin1String(RawTap::name), Qt::FindDirectChildrenOnly)
                          : nullptr;
    // The static cast relies on the object name being used by RawTap alone among the socket's
    // direct children. A null socket, or one without a tap, gives null.
    return static_cast<RawTap *>(tap);
}

// The plain listener: taps each connection before handing it to the server.
class TapServer : public QTcpServer {
public:
    using QTcpServer::QTcpServer;
    // Called once per accepted connection, after the server has taken it. May be left empty.
    std::function<void(QTcpSocket *)> onAccepted;

protected:
    // The order here carries the whole tap: the RawTap is created first, so before() runs ahead of
    // the server's slot, then the socket is handed over, and only then is after() connected, so it
    // runs behind that slot.
    void incomingConnection(qintptr handle) override
    {
        auto *socket = new QTcpSocket(this);
        // A descriptor that cannot be adopted is dropped without a tap, and onAccepted does not
        // hear of it.
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            return;
        }
        auto *tap = new RawTap(socket);
        // The server takes the connection (and connects its reading slot) inside this call.
        addPendingConnection(socket);
        tap->installAfter();
        if (onAccepted)
            onAccepted(socket);
    }
};

// Gives the wire spelling of Qt's method value. An empty result means Qt has no name listed here
// for it, and describe() then accepts the method from the raw head.
QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Connect:
        return "CONNECT";
    case QHttpServerRequest::Method::Trace:
        return "TRACE";
    default:
        return {};
    }
}

// The raw target names the resource that Qt parsed (same method, path and query
// once both went through QUrl).
bool sameResource(const QByteArray &target, const QUrl &parsed)
{
    // Passing the raw target through QUrl gives it the same rewriting Qt applied, so "/a%7eb" and
    // "/a~b" compare equal. Scheme and host are left out of the comparison.
    const QUrl raw = QUrl::fromEncoded(target);
    return raw.path(QUrl::FullyEncoded) == parsed.path(QUrl::FullyEncoded)
           && raw.query(QUrl::FullyEncoded) == parsed.query(QUrl::FullyEncoded);
}

// Strips the port and lowers the case: "Example.test:8080" gives "example.test" and "[::1]:8080"
// gives "::1". The bracket case comes first because an IPv6 address has colons of its own. An
// opening bracket without a closing one leaves the text whole.
QString hostOf(const QByteArray &hostHeader)
{
    QByteArray host = hostHeader.trimmed();
    if (host.startsWith('[')) {
        const qsizetype close = host.indexOf(']');
        host = close > 0 ? host.mid(1, close - 1) : host;
    } else if (const qsizetype colon = host.lastIndexOf(':'); colon >= 0) {
        host.truncate(colon);
    }
    return QString::fromLatin1(host).toLower();
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 413:
        return "Content Too Large";
    case 422:
        return "Unprocessable Content";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        // A status missing from the table still gets a non-empty phrase, so the status line stays
        // well formed.
        return "Status";
    }
}

// An abortive close: what was written so far goes out, then the connection is
// reset instead of closed, as when a server or a middlebox gives up on it.
void resetConnection(QTcpSocket *socket)
{
    // Has to come before abort(), which throws away whatever is still in Qt's write buffer.
    socket->flush();
    if (const qintptr fd = socket->socketDescriptor(); fd != -1) {
        // Lingering switched on with a timeout of zero makes the system send a reset when the
        // descriptor is closed, instead of the usual orderly end.
        const linger abortive{1, 0};
        ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }
    socket->abort();
}

// Splits at the first question mark and decodes nothing. "/a?" has a query that is empty while
// "/a" has none; hasQuery keeps the two apart, and match() depends on that.
void splitTarget(FakeRequest &request)
{
    const qsizetype mark = request.target.indexOf('?');
    request.hasQuery = mark >= 0;
    request.path = request.hasQuery ? request.target.left(mark) : request.target;
    request.query = request.hasQuery ? request.target.mid(mark + 1) : QByteArray();
}

}  // namespace

// ---- FakeRequest

QByteArray FakeRequest::header(const QByteArray &name) const
{
    // The first line with that name wins. A missing header and one with an empty value both give
    // an empty result; hasHeader() tells them apart, and headerValues() returns repeated lines.
    for (const auto &[key, value] : headers) {
        if (sameName(key, name))
            return value;
    }
    return {};
}

QList<QByteArray> FakeRequest::headerValues(const QByteArray &name) const
{
    QList<QByteArray> values;
    for (const auto &[key, value] : headers) {
        if (sameName(key, name))
            values.append(value);
    }
    return values;
}

bool FakeRequest::hasHeader(const QByteArray &name) const
{
    return std::any_of(headers.cbegin(), headers.cend(), [&](const auto &line) { return sameName(line.first, name); });
}

QString FakeRequest::decodedPath() const
{
    return QUrl::fromPercentEncoding(path);
}

QUrlQuery FakeRequest::queryItems() const
{
    return QUrlQuery(QString::fromLatin1(query));
}

QJsonObject FakeRequest::json() const
{
    // A body that is not valid JSON, or whose top level is not an object, gives an empty object
    // rather than an error.
    return QJsonDocument::fromJson(body).object();
}

// ---- FakeAnswer

FakeAnswer::FakeAnswer(int code, QByteArray content)
    : status(code)
    , body(std::move(content))
{}

FakeAnswer FakeAnswer::json(int status, QByteArray body)
{
    return FakeAnswer(status, std::move(body)).header("Content-Type", "application/json");
}

FakeAnswer FakeAnswer::text(int status, QByteArray body, QByteArray contentType)
{
    return FakeAnswer(status, std::move(body)).header("Content-Type", contentType);
}

FakeAnswer FakeAnswer::redirect(int status, const QUrl &location)
{
    return FakeAnswer(status).header("Location", location.toEncoded());
}

// The status of 0 here and in the next two factories is not sent: write() looks at the kind first
// and returns before it builds a status line.
FakeAnswer FakeAnswer::stall()
{
    FakeAnswer answer(0);
    answer.kind = Kind::stall;
    return answer;
}

FakeAnswer FakeAnswer::closeConnection()
{
    FakeAnswer answer(0);
    answer.kind = Kind::closeConnection;
    return answer;
}

FakeAnswer FakeAnswer::raw(QByteArray bytes)
{
    FakeAnswer answer(0, std::move(bytes));
    answer.kind = Kind::raw;
    return answer;
}

// Appends without replacing, so setting a name twice sends two lines. Like the other modifiers it
// returns the answer itself, so calls can be chained.
FakeAnswer &FakeAnswer::header(const QByteArray &name, const QByteArray &value)
{
    headers.append({name, value});
    return *this;
}

FakeAnswer &FakeAnswer::withBody(QByteArray bytes)
{
    body = std::move(bytes);
    return *this;
}

// The wait is counted from deliver(). For an answer that is also held, it starts at the release,
// not at the request.
FakeAnswer &FakeAnswer::after(std::chrono::milliseconds wait)
{
    delay = wait;
    return *this;
}

FakeAnswer &FakeAnswer::held()
{
    hold = true;
    return *this;
}

// Sends at most this many body bytes and then closes. Negative values become 0, which still counts
// as a cut: the head goes out, no body follows, and the connection ends.
FakeAnswer &FakeAnswer::cutAfter(qint64 bytes)
{
    cutAt = std::max<qint64>(0, bytes);
    return *this;
}

FakeAnswer &FakeAnswer::thenClose()
{
    ending = Ending::close;
    return *this;
}

FakeAnswer &FakeAnswer::thenReset()
{
    ending = Ending::reset;
    return *this;
}

// ---- FakeStream

FakeStream::FakeStream(QTcpSocket *socket, FakeRequest request)
    : m_socket(socket)
    , m_request(std::move(request))
{
    // A client that left before the stream was opened is marked as closed at once, without a
    // signal, since nobody can be connected to it yet.
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
        m_clientClosed = true;
        return;
    }
    connect(socket, &QAbstractSocket::disconnected, this, [this] {
        // Only a disconnect that the stream did not bring about, before it ended, is reported, and
        // at most once.
        if (m_finished || m_dropped || m_clientClosed)
            return;
        m_clientClosed = true;
        Q_EMIT clientClosedConnection();
    });
}

FakeStream::~FakeStream() = default;

void FakeStream::begin(int status, const FakeHeaders &headers)
{
    // Only the first call sends a head. The writing methods call begin() themselves, so a caller
    // needs it explicitly only to choose the status or headers, and then before the first write.
    if (m_begun)
        return;
    m_begun = true;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto &[name, value] : headers)
        head += name + ": " + value + "\r\n";
    head += "Transfer-Encoding: chunked\r\n\r\n";
    send(head);
}

void FakeStream::write(const QByteArray &bytes)
{
    // An empty write must be skipped: a chunk of size zero would tell the client that the body is
    // complete.
    if (bytes.isEmpty() || m_finished || m_dropped)
        return;
    begin();
    // One chunk per call, with its size in hexadecimal: 26 bytes go out as "1a", CRLF, the data,
    // CRLF.
    send(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
}

void FakeStream::finish()
{
    if (m_finished || m_dropped)
        return;
    begin();
    // The zero-size chunk and the empty line end the body properly. The connection stays open, and
    // later calls to write or drop do nothing.
    send("0\r\n\r\n");
    m_finished = true;
}

void FakeStream::drop()
{
    if (m_finished || m_dropped)
        return;
    // Set before disconnecting, so that the resulting disconnected signal is not taken for the
    // client leaving. reset() does the same.
    m_dropped = true;
    if (m_socket)
        m_socket->disconnectFromHost();
}

// Sends the bytes after the head with no chunk size around them, so the caller decides what the
// client finds in place of valid chunks.
void FakeStream::writeRaw(const QByteArray &bytes)
{
    if (m_finished || m_dropped)
        return;
    begin();
    send(bytes);
}

void FakeStream::reset()
{
    if (m_finished || m_dropped)
        return;
    m_dropped = true;
    if (m_socket)
        resetConnection(m_socket);
}

qint64 FakeStream::bytesToWrite() const
{
    return m_socket ? m_socket->bytesToWrite() : 0;
}

// Ends the connection in the middle of a chunk. With 10 bytes in partial, the size line says 74
// (hexadecimal 4a), so the client is still waiting for 64 bytes when the connection closes.
void FakeStream::dropInsideChunk(const QByteArray &partial)
{
    if (m_finished || m_dropped)
        return;
    begin();
    // The size announces more than follows.
    send(QByteArray::number(partial.size() + 64, 16) + "\r\n" + partial);
    drop();
}

void FakeStream::send(const QByteArray &bytes)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    m_socket->write(bytes);
    // Out now, so that each write reaches the client on its own as far as TCP allows.
    m_socket->flush();
}

// ---- FakeRoute

FakeRoute::FakeRoute(FakeConsole *console, QByteArray method, QByteArray target)
    : m_console(console)
    , m_method(std::move(method))
    , m_target(std::move(target))
{
    // A temporary request is used so that routes and incoming requests are split by the same code
    // and their parts compare byte for byte.
    FakeRequest split;
    split.target = m_target;
    splitTarget(split);
    m_path = split.path;
    m_query = split.query;
    m_hasQuery = split.hasQuery;
}

// Clears the script and goes back to its start. Recorded requests and answers already held stay,
// so release() can still send those.
void FakeRoute::restart()
{
    m_steps.clear();
    m_cursor = 0;
}

FakeRoute &FakeRoute::reply(FakeAnswer answer)
{
    Step step;
    step.answer = std::move(answer);
    m_steps.append(std::move(step));
    return *this;
}

// The callback runs when a request reaches this step, so the answer can depend on that request.
FakeRoute &FakeRoute::handle(Handler build)
{
    Step step;
    step.build = std::move(build);
    m_steps.append(std::move(step));
    return *this;
}

FakeRoute &FakeRoute::stream(StreamOpened opened)
{
    Step step;
    step.streams = true;
    step.opened = std::move(opened);
    m_steps.append(std::move(step));
    return *this;
}

int FakeRoute::release()
{
    // The list is emptied before anything is sent, so a second release does not send the same
    // answers again. The hold flag was cleared when each was stored, so deliver() now moves on to
    // the delay or the write.
    const QList<Held> held = std::exchange(m_held, {});
    for (const Held &entry : held)
        m_console->deliver(this, entry.socket.data(), entry.request, entry.answer);
    // Counts entries taken off the list, including those whose client has since disconnected and
    // gets nothing.
    return int(held.size());
}

// ---- FakePresignedPart

FakePresignedPart::FakePresignedPart(FakeConsole *console, QByteArray target, QUrl url)
    : FakeRoute(console, "PUT", std::move(target))
    , m_url(std::move(url))
{
    statuses({200});
}

QUrl FakePresignedPart::url() const
{
    return m_url;
}

FakePresignedPart &FakePresignedPart::statuses(const QList<int> &sequence)
{
    // The new sequence replaces the old one. Each upload attempt uses the next entry and the last
    // one repeats: {500, 200} fails once and succeeds from then on.
    restart();
    for (const int status : sequence) {
        if (status == stall) {
            reply(FakeAnswer::stall());
        } else if (status >= 200 && status < 300) {
            // Successful replies are built per request because the ETag is the hash of the body
            // actually uploaded.
            handle([status](const FakeRequest &request) {
                return FakeAnswer(status).header("ETag", etagFor(request.body));
            });
        } else {
            reply(FakeAnswer(status));
        }
    }
    return *this;
}

QByteArray FakePresignedPart::etagFor(const QByteArray &body)
{
    // The MD5 digest in hexadecimal, with the double quotes as part of the value.
    return '"' + QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex() + '"';
}

// ---- FakeConsole

FakeConsole::FakeConsole(QObject *parent, quint16 plainPort)
    : QAbstractHttpServer(parent)
{
    listenOn(loopbackHost, &m_plainPort, &m_securePort, plainPort);
    listenOn(foreignHost, &m_foreignPlainPort, &m_foreignSecurePort);
}

FakeConsole::~FakeConsole()
{
    // The base class closes the connections after this object is gone; nothing of
    // ours may hear of it.
    m_streams.clear();
    for (const QPointer<QTcpSocket> &socket : std::as_const(m_sockets)) {
        if (socket)
            QObject::disconnect(socket, nullptr, this, nullptr);
    }
    for (QTcpServer *server : servers())
        QObject::disconnect(server, nullptr, this, nullptr);
}

void FakeConsole::listenOn(const QString &address, quint16 *plainPort, quint16 *securePort, quint16 wantedPlainPort)
{
    const QHostAddress host(address);

    auto *plain = new TapServer(this);
    plain->onAccepted = [this](QTcpSocket *socket) { trackSocket(socket); };
    // A failed listen is only logged. The port is then not assigned, and the https listener is
    // still tried.
    if (plain->listen(host, wantedPlainPort)) {
        bind(plain);
        *plainPort = plain->serverPort();
    } else {
        qWarning("FakeConsole: cannot listen on %s: %s", qPrintable(address), qPrintable(plain->errorString()));
        delete plain;
    }

    const FakeTlsIdentity &identity = fakeTlsIdentity();
    if (identity.certificate.isNull()) {
        qWarning("FakeConsole: no TLS certificate; the https listeners stay closed");
        return;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(identity.certificate);
    tls.setPrivateKey(identity.key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    auto *secure = new QSslServer(this);
    secure->setSslConfiguration(tls);
    // The tap is attached when the handshake starts, before the server has the socket. The second
    // half, after(), has to wait for tapSecureSockets().
    connect(secure, &QSslServer::startedEncryptionHandshake, this, [this](QSslSocket *socket) {
        new RawTap(socket);
        trackSocket(socket);
    });
    // Port 0 lets the system choose a free port, which is read back below.
    if (!secure->listen(host, 0)) {
        qWarning("FakeConsole: cannot listen (https) on %s: %s", qPrintable(address), qPrintable(secure->errorString()));
        delete secure;
        return;
    }
    bind(secure);
    // Connected after bind(), so it runs after the server has taken the new
    // connections and connected its reading slot.
    connect(secure, &QTcpServer::pendingConnectionAvailable, this, &FakeConsole::tapSecureSockets);
    *securePort = secure->serverPort();
}

void FakeConsole::trackSocket(QTcpSocket *socket)
{
    // Entries of deleted sockets have turned null by now; removing them keeps the list from
    // growing with each connection.
    m_sockets.removeAll(nullptr);
    m_sockets.append(socket);
    // An https connection is counted when its handshake starts, so one whose handshake fails
    // counts too.
    ++m_connectionsAccepted;
}

void FakeConsole::tapSecureSockets()
{
    // The signal does not say which socket is ready, so all tracked ones are looked at. Plain
    // sockets fall out at the cast. One still in its handshake is left for a later signal, since
    // the server has not connected its slot to it yet.
    for (const QPointer<QTcpSocket> &socket : std::as_const(m_sockets)) {
        auto *tls = qobject_cast<QSslSocket *>(socket.data());
        RawTap *tap = tapOf(tls);
        if (tap && !tap->hasAfter() && tls->isEncrypted())
            tap->installAfter();
    }
}

QUrl FakeConsole::url(const QByteArray &target) const
{
    return url(Scheme::http, loopbackHost, target);
}

QUrl FakeConsole::url(Scheme scheme, const QString &host, const QByteArray &target) const
{
    const QByteArray origin = (scheme == Scheme::https ? "https://" : "http://") + host.toUtf8() + ':'
                              + QByteArray::number(port(scheme, host));
    // The target is appended in its encoded form, so the caller must already have escaped it.
    return QUrl::fromEncoded(origin + target, QUrl::StrictMode);
}

quint16 FakeConsole::port(Scheme scheme, const QString &host) const
{
    // Any host other than foreignHost gets the ports of the loopback listeners.
    const bool foreign = host == foreignHost;
    if (scheme == Scheme::https)
        return foreign ? m_foreignSecurePort : m_securePort;
    return foreign ? m_foreignPlainPort : m_plainPort;
}

QSslCertificate FakeConsole::certificate()
{
    return fakeTlsIdentity().certificate;
}

void FakeConsole::trustCertificate()
{
    const QSslCertificate cert = certificate();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Makes repeated calls harmless. The change below is to the default configuration of the whole
    // process, not to one connection.
    if (cert.isNull() || config.caCertificates().contains(cert))
        return;
    config.addCaCertificate(cert);
    QSslConfiguration::setDefaultConfiguration(config);
}

// Asking again for the same method and target returns the same route with its script emptied, so
// earlier references to it stay valid but lose their steps. Targets are compared as bytes, query
// included.
FakeRoute &FakeConsole::on(const QByteArray &method, const QByteArray &target)
{
    for (const auto &route : m_routes) {
        if (route->m_method == method && route->m_target == target) {
            route->restart();
            return *route;
        }
    }
    m_routes.push_back(std::unique_ptr<FakeRoute>(new FakeRoute(this, method, target)));
    return *m_routes.back();
}

FakePresignedPart &FakeConsole::presignedPart(int partNumber, const QString &uploadId)
{
    const QByteArray number = QByteArray::number(partNumber);
    // Derived from the upload and part number alone, so the same arguments give the same target.
    // That is what lets the loop below find an existing part and reset it to a plain 200.
    const QByteArray signature = QCryptographicHash::hash(uploadId.toUtf8() + '/' + number, QCryptographicHash::Sha256)
                                     .toHex();
    const QByteArray target = "/store/" + QUrl::toPercentEncoding(uploadId) + "/part-" + number
                              + "?partNumber=" + number + "&X-Sig-Credential=fake%2F20250101%2Fstore"
                              + "&X-Sig-Expires=900&X-Sig-Signature=" + signature;
    for (const auto &route : m_routes) {
        if (auto *part = dynamic_cast<FakePresignedPart *>(route.get()); part && part->m_target == target)
            return part->statuses({200});
    }
    auto *part = new FakePresignedPart(this, target, url(target));
    m_routes.push_back(std::unique_ptr<FakeRoute>(part));
    return *part;
}

QList<FakeRequest> FakeConsole::requestsTo(const QByteArray &method, const QByteArray &path) const
{
    QList<FakeRequest> found;
    for (const FakeRequest &request : m_log) {
        // The path is compared in its encoded form and without the query; the method is
        // case-sensitive.
        if (request.method == method && request.path == path)
            found.append(request);
    }
    return found;
}

bool FakeConsole::waitForRequests(int count, std::chrono::milliseconds limit)
{
    // Counts all entries in the log, including those from before the call. While history is not
    // being kept the log does not grow, so waiting for more requests cannot succeed.
    return waitUntil([&] { return m_log.size() >= count; }, limit);
}

void FakeConsole::clearLog()
{
    m_log.clear();
}

QList<FakeStream *> FakeConsole::streams() const
{
    QList<FakeStream *> all;
    for (const auto &stream : m_streams)
        all.append(stream.get());
    return all;
}

FakeStream *FakeConsole::waitForStream(int index, std::chrono::milliseconds limit)
{
    // The index counts from zero in the order the streams were opened, so index 0 needs one
    // stream.
    if (!waitUntil([&] { return qsizetype(m_streams.size()) > index; }, limit))
        return nullptr;
    return m_streams.at(std::size_t(index)).get();
}

int FakeConsole::releaseHeld()
{
    int released = 0;
    for (const auto &route : m_routes)
        released += route->release();
    return released;
}

bool FakeConsole::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // Comes first because it takes the tapped head off the queue, which must happen for each
    // request whatever the answer will be.
    FakeRequest entry = describe(request, socket);
    entry.index = int(m_log.size());
    if (m_keepsHistory)
        m_log.append(entry);
    Q_EMIT requestLogged(entry);

    if (const std::optional<FakeOutage> outage = outageFor(entry.path)) {
        // A failing outage answers in place of the route: the request is in the log, but the route
        // does not record it and its script does not advance.
        if (outage->kind != FakeOutage::Kind::delay) {
            write(socket, entry, outage->answer());
            return true;
        }
        // A delay only postpones the normal handling. The route is looked up and its step used
        // when the timer fires, and a client gone by then uses none.
        QTimer::singleShot(outage->delay, this, [this, socket = QPointer<QTcpSocket>(socket), entry] {
            if (socket)
                dispatch(socket, entry);
        });
        return true;
    }
    dispatch(socket, entry);
    return true;
}

void FakeConsole::dispatch(QTcpSocket *socket, const FakeRequest &entry)
{
    FakeRoute *route = match(entry);
    if (!route) {
        QJsonObject body{{QStringLiteral("error"), QStringLiteral("not found")},
                         {QStringLiteral("method"), QString::fromLatin1(entry.method)},
                         {QStringLiteral("path"), QString::fromLatin1(entry.path)}};
        write(socket, entry, FakeAnswer::json(404, QJsonDocument(body).toJson(QJsonDocument::Compact)));
        return;
    }

    if (m_keepsHistory)
        route->m_requests.append(entry);
    // A route without a script answers 200 with an empty body.
    if (route->m_steps.isEmpty()) {
        write(socket, entry, FakeAnswer(200));
        return;
    }
    // A copy: the step's callback may script this route again.
    const FakeRoute::Step step = route->m_steps.at(std::min(route->m_cursor, route->m_steps.size() - 1));
    // Advanced before any callback runs, so a callback that restarts the route leaves the cursor
    // at 0. The choice above stops at the last step: with two steps, three requests get steps 0, 1
    // and 1.
    ++route->m_cursor;
    if (step.streams) {
        m_streams.push_back(std::make_unique<FakeStream>(socket, entry));
        // The stream is held by pointer, so this stays valid even if the callbacks below cause
        // more streams to be added.
        FakeStream *stream = m_streams.back().get();
        Q_EMIT streamOpened(stream);
        if (step.opened)
            step.opened(*stream);
    } else if (step.build) {
        deliver(route, socket, entry, step.build(entry));
    } else {
        deliver(route, socket, entry, step.answer);
    }
    return;
}

void FakeConsole::playOutage(const QByteArray &family, FakeOutage outage)
{
    // Keeps one outage per family; the newer replaces the older.
    endOutage(family);
    m_outages.append({family, outage});
}

void FakeConsole::endOutage(const QByteArray &family)
{
    m_outages.removeIf([&](const QPair<QByteArray, FakeOutage> &o) { return o.first == family; });
}

void FakeConsole::endOutages()
{
    m_outages.clear();
}

// Picks the outage with the longest matching prefix, so one on "/api/v1" overrides one on "/api".
// A prefix has to end at a path boundary: "/api" covers "/api" and "/api/x" but not "/apix".
std::optional<FakeOutage> FakeConsole::outageFor(const QByteArray &path) const
{
    const QPair<QByteArray, FakeOutage> *best = nullptr;
    for (const auto &outage : m_outages) {
        const QByteArray &family = outage.first;
        const bool under = path.startsWith(family)
                           && (path.size() == family.size() || family.endsWith('/') || path.at(family.size()) == '/');
        if (under && (!best || family.size() > best->first.size()))
            best = &outage;
    }
    return best ? std::optional<FakeOutage>(best->second) : std::nullopt;
}

// Accepts "cut", "html", "html:502", "delay:1500" in milliseconds, or a bare status such as "503".
// Statuses must lie between 400 and 599 and delays must not be negative. Anything else gives no
// outage, including "cut:5" and "delay" without a number.
std::optional<FakeOutage> FakeOutage::parse(const QString &text)
{
    const QString kind = text.section(QLatin1Char(':'), 0, 0).trimmed().toLower();
    // Takes everything after the first colon, so "delay:1:2" leaves "1:2", which is not a number
    // and is refused.
    const QString value = text.section(QLatin1Char(':'), 1).trimmed();
    bool number = false;
    if (kind == QLatin1String("cut") && value.isEmpty())
        return cut();
    if (kind == QLatin1String("html")) {
        if (value.isEmpty())
            return htmlPage();
        const int status = value.toInt(&number);
        return number && status >= 400 && status <= 599 ? std::optional<FakeOutage>(htmlPage(status)) : std::nullopt;
    }
    if (kind == QLatin1String("delay")) {
        const int ms = value.toInt(&number);
        return number && ms >= 0 ? std::optional<FakeOutage>(delayed(std::chrono::milliseconds(ms))) : std::nullopt;
    }
    const int status = kind.toInt(&number);
    if (number && value.isEmpty() && status >= 400 && status <= 599)
        return withStatus(status);
    return std::nullopt;
}

FakeAnswer FakeOutage::answer() const
{
    switch (kind) {
    case Kind::cut:
        return FakeAnswer::closeConnection();
    case Kind::htmlPage: {
        // What a reverse proxy in front of the service shows when its upstream fails.
        const QByteArray reason = status == 502   ? "Bad Gateway"
                                  : status == 503 ? "Service Temporarily Unavailable"
                                  : status == 504 ? "Gateway Time-out"
                                                  : "Error";
        const QByteArray title = QByteArray::number(status) + ' ' + reason;
        return FakeAnswer::text(status,
                                "<html>\r\n<head><title>" + title + "</title></head>\r\n<body>\r\n<center><h1>" + title
                                    + "</h1></center>\r\n<hr><center>gateway</center>\r\n</body>\r\n</html>\r\n",
                                "text/html")
            .thenClose();
    }
    case Kind::status:
    case Kind::delay:
        break;
    }
    FakeAnswer a = FakeAnswer::json(status, R"({"error":"service unavailable"})");
    // These two statuses get a Retry-After header, here 30 seconds.
    if (status == 429 || status == 503)
        a.header("Retry-After", "30");
    return a;
}

void FakeConsole::missingHandler(const QHttpServerRequest &, QTcpSocket *)
{
    // handleRequest() answers every request itself.
}

FakeRequest FakeConsole::describe(const QHttpServerRequest &request, QTcpSocket *socket) const
{
    FakeRequest entry;
    const QByteArray method = methodName(request.method());
    const std::optional<RawHead> head = tapOf(socket) ? tapOf(socket)->takeHead() : std::nullopt;
    // The head is used only if it agrees with what Qt parsed. A head that does not agree has
    // already left the queue and is lost, which keeps a mismatch from being offered to the next
    // request.
    if (head && (method.isEmpty() || head->method == method) && sameResource(head->target, request.url())) {
        entry.method = head->method;
        entry.target = head->target;
        entry.headers = head->headers;
    } else {
        qWarning("FakeConsole: the request's raw head was not seen; logging Qt's reading of it");
        entry.method = method;
        // Without scheme and host this has the shape of a request target, though with Qt's
        // rewriting in it.
        entry.target = request.url().toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
        entry.headers = request.headers();
    }
    splitTarget(entry);
    // The tap skips bodies, so this comes from Qt in both cases.
    entry.body = request.body();
    entry.secure = qobject_cast<QSslSocket *>(socket) != nullptr;
    entry.port = socket->localPort();
    entry.host = hostOf(entry.header("Host"));
    return entry;
}

// A route whose target has a query matches only that exact query, byte for byte, and wins over one
// without. A route without a query takes any request to its path: "/a" serves "/a?x=1" unless
// "/a?x=1" has its own route.
FakeRoute *FakeConsole::match(const FakeRequest &request) const
{
    FakeRoute *barePath = nullptr;
    for (const auto &route : m_routes) {
        if (route->m_method != request.method || route->m_path != request.path)
            continue;
        if (route->m_hasQuery) {
            if (request.hasQuery && route->m_query == request.query)
                return route.get();
        } else if (!barePath) {
            barePath = route.get();
        }
    }
    return barePath;
}

void FakeConsole::deliver(FakeRoute *route, QTcpSocket *socket, const FakeRequest &request, FakeAnswer answer)
{
    if (answer.hold) {
        // Cleared before storing, or release() would put the answer straight back on the held
        // list.
        answer.hold = false;
        route->m_held.append({socket, request, std::move(answer)});
        return;
    }
    if (answer.delay.count() > 0) {
        // Taken out of the answer so that the copy given to the timer carries no further wait. The
        // socket goes along as a guarded pointer and is null if it was deleted meanwhile.
        const std::chrono::milliseconds delay = std::exchange(answer.delay, std::chrono::milliseconds{0});
        QTimer::singleShot(delay, this, [this, socket = QPointer<QTcpSocket>(socket), request, answer] {
            write(socket.data(), request, answer);
        });
        return;
    }
    write(socket, request, answer);
}

void FakeConsole::write(QTcpSocket *socket, const FakeRequest &request, const FakeAnswer &answer)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    // Sends nothing and leaves the connection open, so the client waits until its own timeout or
    // until it gives up.
    if (answer.kind == FakeAnswer::Kind::stall)
        return;
    if (answer.kind == FakeAnswer::Kind::closeConnection) {
        socket->disconnectFromHost();
        return;
    }

    // Decides what happens to the connection once the bytes are queued. A reset takes precedence;
    // otherwise a cut, a requested close or the client's own "Connection: close" ends it, and in
    // other cases it stays open for the next request.
    const auto end = [&] {
        if (answer.ending == FakeAnswer::Ending::reset)
            resetConnection(socket);
        else if (answer.cutAt || answer.ending == FakeAnswer::Ending::close
                 || request.header("Connection").toLower() == "close")
            socket->disconnectFromHost();
    };
    if (answer.kind == FakeAnswer::Kind::raw) {
        socket->write(answer.cutAt ? answer.body.left(*answer.cutAt) : answer.body);
        end();
        return;
    }

    const int status = answer.status;
    // These statuses have no body in HTTP, so neither a body nor a computed length is sent, even
    // if the answer carries content.
    const bool bodyless = status < 200 || status == 204 || status == 304;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    bool framed = false;
    for (const auto &[name, value] : answer.headers) {
        out += name + ": " + value + "\r\n";
        // An answer that brings its own framing header is left as it is, which lets a script
        // announce a length that differs from the body.
        framed = framed || sameName(name, "Content-Length") || sameName(name, "Transfer-Encoding");
    }
    // The full body size is announced even when the body is cut: 100 bytes with cutAfter(40)
    // announce 100, send 40 and close, which the client sees as a truncated transfer. A HEAD reply
    // also carries the length but no body.
    if (!framed && !bodyless)
        out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    out += "\r\n";
    if (!bodyless && request.method != "HEAD")
        out += answer.cutAt ? answer.body.left(*answer.cutAt) : answer.body;
    socket->write(out);
    end();
}
