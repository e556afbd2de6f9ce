#include "api/FramedHttpReply.h"

#include <QHash>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace {

// Reading pauses while this much of the body waits for the reader, and goes on once
// the reader has taken it below the low mark.
constexpr qint64 kHighWater = 1 << 20;
constexpr qint64 kLowWater = 256 << 10;
// Each socket buffers at most this much of what arrives.
constexpr qint64 kSocketBuffer = 512 << 10;
constexpr qint64 kReadPiece = 64 << 10;
// A body read from a device is handed to the socket in pieces, while less than
// kWriteWater waits to be sent. Large enough that a fast link (loopback, a LAN)
// never waits for the next piece: with 64 KiB pieces and 256 KiB waiting, an
// upload spent its time in the event loop between small writes.
constexpr qint64 kWritePiece = 512 << 10;
constexpr qint64 kWriteWater = 2 << 20;
// Limits on what a server may send before the body: one line, and the whole head
// (interim answers included).
constexpr qint64 kMaxLine = 64 << 10;
constexpr qint64 kMaxHead = 1 << 20;
// Header fields of one head, as the network access manager allows: setting each
// distinct name costs a look through those set before it.
constexpr int kMaxHeaderFields = 100;

bool sameName(const QByteArray &a, const char *b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

QByteArray trimmedSpaces(const QByteArray &bytes)
{
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && isSpace(bytes.at(begin)))
        ++begin;
    while (end > begin && isSpace(bytes.at(end - 1)))
        --end;
    return bytes.mid(begin, end - begin);
}

// Bytes that would end a request line or a header line early.
bool breaksLine(const QByteArray &bytes)
{
    return bytes.contains('\r') || bytes.contains('\n') || bytes.contains('\0');
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QNetworkAccessManager::Operation operationOf(const QByteArray &method)
{
    if (method == "GET")
        return QNetworkAccessManager::GetOperation;
    if (method == "HEAD")
        return QNetworkAccessManager::HeadOperation;
    if (method == "POST")
        return QNetworkAccessManager::PostOperation;
    if (method == "PUT")
        return QNetworkAccessManager::PutOperation;
    if (method == "DELETE")
        return QNetworkAccessManager::DeleteOperation;
    return QNetworkAccessManager::CustomOperation;
}

// The socket's failure as the network access manager reports it.
QNetworkReply::NetworkError replyErrorOf(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError:
        return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::ProxyNotFoundError:
        return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyProtocolError:
        return QNetworkReply::UnknownProxyError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

// The proxy to reach `url` through, as the network access manager would choose it;
// none when the only ones offered cannot tunnel a connection.
std::optional<QNetworkProxy> proxyFor(const QUrl &url)
{
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    if (proxies.isEmpty())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    for (const QNetworkProxy &proxy : proxies) {
        switch (proxy.type()) {
        case QNetworkProxy::NoProxy:
        case QNetworkProxy::DefaultProxy:
            return QNetworkProxy(QNetworkProxy::NoProxy);
        case QNetworkProxy::HttpProxy:  // through CONNECT
        case QNetworkProxy::Socks5Proxy:
            return proxy;
        default:  // caching proxies only forward whole requests
            break;
        }
    }
    return std::nullopt;
}

}  // namespace

FramedHttpReply *FramedHttpReply::send(QNetworkAccessManager *nam, const QNetworkRequest &request,
                                       const QByteArray &method)
{
    return new FramedHttpReply(request, method, nam);
}

FramedHttpReply *FramedHttpReply::send(QNetworkAccessManager *nam, const QNetworkRequest &request,
                                       const QByteArray &method, const QByteArray &body)
{
    auto *reply = new FramedHttpReply(request, method, nam);
    reply->m_hasBody = true;
    reply->m_body = body;
    reply->m_bodyLength = body.size();
    return reply;
}

FramedHttpReply *FramedHttpReply::send(QNetworkAccessManager *nam, const QNetworkRequest &request,
                                       const QByteArray &method, QIODevice *body)
{
    if (!body)
        return send(nam, request, method);
    auto *reply = new FramedHttpReply(request, method, nam);
    reply->m_hasBody = true;
    reply->m_bodyDevice = body;
    if (!body->isReadable() || body->isSequential())
        reply->m_invalid = Failure{ContentReSendError, QStringLiteral("The request body can't be read.")};
    else
        reply->m_bodyLength = body->size() - body->pos();
    return reply;
}

FramedHttpReply::FramedHttpReply(const QNetworkRequest &request, const QByteArray &method, QObject *parent,
                                 bool connectLater)
    : QNetworkReply(parent)
    , m_method(method)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(operationOf(method));
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);

    bool headersBreak = false;
    for (const QByteArray &name : request.rawHeaderList())
        headersBreak = headersBreak || name.isEmpty() || breaksLine(name) || breaksLine(request.rawHeader(name));
    if (method.isEmpty() || breaksLine(method) || method.contains(' ') || headersBreak)
        m_invalid = Failure{ProtocolInvalidOperationError, QStringLiteral("The request can't be written.")};
    // Started from the event loop, as the network access manager does, so that
    // the caller connects to the reply first.
    if (connectLater)
        QMetaObject::invokeMethod(this, &FramedHttpReply::start, Qt::QueuedConnection);
}

FramedHttpReply::Framing FramedHttpReply::frame(const QByteArray &method, const QList<QByteArray> &deliveries,
                                                bool closed)
{
    FramedHttpReply reply(QNetworkRequest(QUrl(QStringLiteral("http://framing.invalid/"))), method, nullptr, false);
    Framing framing;
    std::optional<Failure> failure;
    for (const QByteArray &bytes : deliveries) {
        reply.m_in += bytes;
        bool headArrived = false;
        failure = reply.parse(headArrived);
        framing.body += std::exchange(reply.m_ready, QByteArray());
        if (failure || reply.m_stage == Stage::complete)
            break;
    }
    if (!failure && reply.m_stage != Stage::complete && closed) {
        if (reply.m_stage == Stage::closeBody)
            reply.m_stage = Stage::complete;
        else
            failure = Failure{RemoteHostClosedError,
                              QStringLiteral("The connection closed before the answer was complete.")};
    }
    if (failure || reply.m_stage == Stage::complete)
        reply.finish(failure);
    framing.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    framing.headers = reply.rawHeaderPairs();
    framing.redirect = reply.attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    framing.finished = reply.isFinished();
    framing.error = reply.error();
    return framing;
}

FramedHttpReply::~FramedHttpReply()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void FramedHttpReply::start()
{
    if (m_done)
        return;
    if (m_invalid) {
        finish(m_invalid);
        return;
    }
    const QUrl target = url();
    const QString scheme = target.scheme().toLower();
    const bool secure = scheme == QLatin1String("https");
    if (!secure && scheme != QLatin1String("http")) {
        finish(Failure{ProtocolUnknownError, QStringLiteral("Protocol \"%1\" is unknown").arg(target.scheme())});
        return;
    }
    if (target.host().isEmpty()) {
        finish(Failure{HostNotFoundError, QStringLiteral("The address names no host.")});
        return;
    }
    if (secure && !QSslSocket::supportsSsl()) {
        finish(Failure{SslHandshakeFailedError, QStringLiteral("TLS is not available.")});
        return;
    }
    const std::optional<QNetworkProxy> proxy = proxyFor(target);
    if (!proxy) {
        finish(Failure{ProxyNotFoundError, QStringLiteral("No suitable proxy found")});
        return;
    }

    QSslSocket *tls = secure ? new QSslSocket(this) : nullptr;
    m_socket = tls ? tls : new QTcpSocket(this);
    m_socket->setProxy(*proxy);
    m_socket->setReadBufferSize(kSocketBuffer);
    connect(m_socket, &QIODevice::readyRead, this, &FramedHttpReply::pump);
    connect(m_socket, &QIODevice::bytesWritten, this, &FramedHttpReply::writeBody);
    connect(m_socket, &QAbstractSocket::disconnected, this, &FramedHttpReply::peerClosed);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &FramedHttpReply::socketFailed);

    const quint16 port = quint16(target.port(secure ? 443 : 80));
    if (tls) {
        // The default configuration (its CA certificates) with the peer always
        // verified; a certificate error is never ignored and fails the handshake.
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        config.setAllowedNextProtocols({QByteArray(QSslConfiguration::NextProtocolHttp1_1)});
        tls->setSslConfiguration(config);
        connect(tls, &QSslSocket::encrypted, this, &FramedHttpReply::sendRequest);
        connect(tls, &QSslSocket::encryptedBytesWritten, this, &FramedHttpReply::writeBody);
        tls->connectToHostEncrypted(target.host(), port, target.host());
    } else {
        connect(m_socket, &QAbstractSocket::connected, this, &FramedHttpReply::sendRequest);
        m_socket->connectToHost(target.host(), port);
    }
}

void FramedHttpReply::sendRequest()
{
    if (m_done || !m_socket)
        return;
    const QUrl target = url();
    QByteArray path = target.path(QUrl::FullyEncoded).toLatin1();
    if (path.isEmpty())
        path = "/";
    if (target.hasQuery())
        path += '?' + target.query(QUrl::FullyEncoded).toLatin1();

    QByteArray host = target.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    const bool secure = target.scheme().toLower() == QLatin1String("https");
    const int port = target.port();
    if (port != -1 && port != (secure ? 443 : 80))
        host += ':' + QByteArray::number(port);

    // HTTP/1.1 without "Connection: close": a server may answer a closing request
    // with a body that only the close ends, which would make a cut undetectable.
    QByteArray head = m_method + ' ' + path + " HTTP/1.1\r\nHost: " + host + "\r\n";
    const QNetworkRequest &req = request();
    for (const QByteArray &name : req.rawHeaderList()) {
        if (sameName(name, "Host") || (m_hasBody && sameName(name, "Content-Length")))
            continue;
        head += name + ": " + req.rawHeader(name) + "\r\n";
    }
    if (m_hasBody)
        head += "Content-Length: " + QByteArray::number(m_bodyLength) + "\r\n";
    head += "\r\n";
    m_socket->write(head);
    m_headSent = true;
    if (m_hasBody && !m_bodyDevice) {
        m_socket->write(m_body);
        m_bodyQueued = m_body.size();
        m_body.clear();
    }
    writeBody();
}

qint64 FramedHttpReply::pendingWrite() const
{
    qint64 pending = m_socket->bytesToWrite();
    if (auto *tls = qobject_cast<QSslSocket *>(m_socket))
        pending += tls->encryptedBytesToWrite();
    return pending;
}

// Queues more of a device body while little waits to be sent. Also called for
// bytes of the TLS handshake, before the head has gone out.
void FramedHttpReply::writeBody()
{
    if (m_done || !m_socket || !m_headSent)
        return;
    while (m_bodyQueued < m_bodyLength && pendingWrite() < kWriteWater) {
        // One buffer for every piece: read in place, then copied once into the socket's.
        const qint64 want = qMin(kWritePiece, m_bodyLength - m_bodyQueued);
        if (m_piece.size() < want)
            m_piece.resize(want);
        const qint64 got = m_bodyDevice ? m_bodyDevice->read(m_piece.data(), want) : -1;
        if (got <= 0) {
            finish(Failure{ContentReSendError, QStringLiteral("The request body couldn't be read to its end.")});
            return;
        }
        m_socket->write(m_piece.constData(), got);
        m_bodyQueued += got;
    }
    if (m_bodyQueued >= m_bodyLength)
        m_piece = QByteArray();
    if (m_hasBody)
        reportUpload();
}

void FramedHttpReply::reportUpload()
{
    // What has left the socket's buffers: the head goes out first, so pending bytes
    // beyond the body queued so far belong to the head. Encrypted bytes waiting
    // outnumber the plain ones they carry, so the estimate may dip: it only rises.
    const qint64 sent = m_bodyQueued - qMin(m_bodyQueued, pendingWrite());
    if (sent <= m_bodyReported || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    m_bodyReported = sent;
    Q_EMIT uploadProgress(sent, m_bodyLength);
}

void FramedHttpReply::socketFailed()
{
    if (m_done || !m_socket)
        return;
    const QAbstractSocket::SocketError error = m_socket->error();
    // The server closing is judged by what arrived before it.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        peerClosed();
        return;
    }
    finish(Failure{replyErrorOf(error), m_socket->errorString()});
}

void FramedHttpReply::peerClosed()
{
    m_peerClosed = true;
    pump();
}

void FramedHttpReply::schedulePump()
{
    if (m_pumpQueued)
        return;
    m_pumpQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_pumpQueued = false;
            pump();
        },
        Qt::QueuedConnection);
}

// Moves what the socket holds through the parser (while the reader keeps up) and
// tells the reader: headers, then bytes, then the end. Each signal may run the
// reader, which may abort this reply or let go of it.
void FramedHttpReply::pump()
{
    if (m_done || !m_socket)
        return;
    if (m_pumping) {
        m_pumpAgain = true;
        return;
    }
    m_pumping = true;
    const QPointer<FramedHttpReply> self(this);
    do {
        m_pumpAgain = false;
        bool headArrived = false;
        const qint64 before = m_received;
        std::optional<Failure> failure;
        while (!failure && m_stage != Stage::complete && m_ready.size() < kHighWater && m_socket->bytesAvailable() > 0) {
            // Sized to what is there: a delivery of a few bytes costs no 64 KiB buffer.
            m_in += m_socket->read(qMin(kReadPiece, m_socket->bytesAvailable()));
            if (m_done)  // the socket failed while being read
                break;
            failure = parse(headArrived);
        }
        if (m_done)
            break;
        bool ended = failure || m_stage == Stage::complete;
        if (!ended && m_peerClosed && m_socket->bytesAvailable() == 0) {
            // Only a body that nothing else frames ends with the connection.
            if (m_stage == Stage::closeBody)
                m_stage = Stage::complete;
            else
                failure = Failure{RemoteHostClosedError,
                                  QStringLiteral("The connection closed before the answer was complete.")};
            ended = true;
        }

        if (headArrived) {
            Q_EMIT metaDataChanged();
            if (!self)
                return;
            if (m_done)
                break;
        }
        if (m_received > before) {
            Q_EMIT readyRead();
            if (!self)
                return;
            if (m_done)
                break;
            Q_EMIT downloadProgress(m_received, m_total);
            if (!self)
                return;
            if (m_done)
                break;
        }
        if (ended) {
            m_pumping = false;
            finish(failure);
            return;
        }
    } while (m_pumpAgain);
    m_pumping = false;
}

std::optional<FramedHttpReply::Failure> FramedHttpReply::takeLine(QByteArray &line, bool &got)
{
    got = false;
    const qsizetype end = m_in.indexOf('\n');
    if (end < 0) {
        if (m_in.size() > kMaxLine)
            return Failure{ProtocolFailure, QStringLiteral("The server sent a line that is too long.")};
        return std::nullopt;
    }
    if (end > kMaxLine)
        return Failure{ProtocolFailure, QStringLiteral("The server sent a line that is too long.")};
    line = m_in.left(end);
    if (line.endsWith('\r'))
        line.chop(1);
    m_in.remove(0, end + 1);
    got = true;
    return std::nullopt;
}

std::optional<FramedHttpReply::Failure> FramedHttpReply::parse(bool &headArrived)
{
    const auto bad = [](const char *what) {
        return Failure{ProtocolFailure,
                       QStringLiteral("The server sent a malformed answer: %1.").arg(QLatin1String(what))};
    };
    for (;;) {
        QByteArray line;
        bool got = false;
        switch (m_stage) {
        case Stage::statusLine:
        case Stage::headers: {
            const qsizetype had = m_in.size();
            if (auto failure = takeLine(line, got))
                return failure;
            m_headSize += had - m_in.size();
            if (m_headSize > kMaxHead)
                return Failure{ProtocolFailure, QStringLiteral("The server sent too many headers.")};
            if (!got)
                return std::nullopt;
            // A carriage return or a zero byte inside a line is never part of a
            // status or a header; kept, it would reach whatever reads the header.
            if (line.contains('\r') || line.contains('\0'))
                return bad(m_stage == Stage::statusLine ? "status line" : "header");
            if (m_stage == Stage::statusLine) {
                if (line.isEmpty())
                    continue;  // stray line ends before the answer
                // "HTTP/1.x 200 OK": version, three digits, then an optional reason.
                bool ok = line.size() >= 12 && line.startsWith("HTTP/1.") && line.at(8) == ' '
                          && (line.size() == 12 || line.at(12) == ' ');
                const int status = ok ? line.mid(9, 3).toInt(&ok) : 0;
                if (!ok || status < 100 || status > 999)
                    return bad("status line");
                m_status = status;
                m_reason = line.mid(13);
                m_headers.clear();
                m_stage = Stage::headers;
            } else if (line.isEmpty()) {
                if (auto failure = endHead())
                    return failure;
                if (m_status >= 200)
                    headArrived = true;
            } else if (isSpace(line.at(0))) {
                // An obsolete folded line continues the header before it.
                if (m_headers.isEmpty())
                    return bad("header");
                m_headers.last().second += ' ' + trimmedSpaces(line);
            } else {
                const qsizetype colon = line.indexOf(':');
                if (colon <= 0 || isSpace(line.at(colon - 1)))
                    return bad("header");
                if (m_headers.size() >= kMaxHeaderFields)
                    return Failure{ProtocolFailure, QStringLiteral("The server sent too many headers.")};
                m_headers.append({line.left(colon), trimmedSpaces(line.mid(colon + 1))});
            }
            break;
        }
        case Stage::lengthBody:
        case Stage::chunkData:
        case Stage::closeBody: {
            if (m_in.isEmpty())
                return std::nullopt;
            const qint64 take = m_stage == Stage::closeBody ? m_in.size() : qMin<qint64>(m_left, m_in.size());
            if (take == m_in.size() && m_ready.isEmpty())
                m_ready = std::exchange(m_in, QByteArray());
            else {
                m_ready.append(m_in.constData(), take);
                m_in.remove(0, take);
            }
            m_received += take;
            if (m_stage == Stage::closeBody)
                break;
            m_left -= take;
            if (m_left == 0)
                m_stage = m_stage == Stage::lengthBody ? Stage::complete : Stage::chunkDataEnd;
            break;
        }
        case Stage::chunkSize: {
            if (auto failure = takeLine(line, got))
                return failure;
            if (!got)
                return std::nullopt;
            // "<hex size>[;extensions]"; the extensions mean nothing to us.
            const qsizetype semicolon = line.indexOf(';');
            const QByteArray digits = trimmedSpaces(semicolon < 0 ? line : line.left(semicolon));
            bool ok = !digits.isEmpty() && digits.size() <= 15;
            for (const char c : digits)
                ok = ok && std::isxdigit(static_cast<unsigned char>(c));
            const qint64 size = ok ? digits.toLongLong(&ok, 16) : 0;
            if (!ok)
                return bad("chunk size");
            m_left = size;
            m_stage = size == 0 ? Stage::trailers : Stage::chunkData;
            break;
        }
        case Stage::chunkDataEnd:
            if (auto failure = takeLine(line, got))
                return failure;
            if (!got)
                return std::nullopt;
            if (!line.isEmpty())
                return bad("chunk end");
            m_stage = Stage::chunkSize;
            break;
        case Stage::trailers:
            // Trailer fields are read past; the answer is complete at the empty line.
            if (auto failure = takeLine(line, got))
                return failure;
            if (!got)
                return std::nullopt;
            if (line.isEmpty())
                m_stage = Stage::complete;
            break;
        case Stage::complete:
            return std::nullopt;
        }
    }
}

// The head is in: an interim answer is passed over; a final one says how its body is
// framed and then becomes the reply's status and headers (a head whose framing
// can't be read never does, so that readers see no status at all).
std::optional<FramedHttpReply::Failure> FramedHttpReply::endHead()
{
    if (m_status < 200) {
        m_stage = Stage::statusLine;
        return std::nullopt;
    }
    QList<QByteArray> codings;
    qint64 length = -1;
    for (const auto &[name, value] : std::as_const(m_headers)) {
        if (sameName(name, "Transfer-Encoding")) {
            for (const QByteArray &coding : value.split(','))
                if (const QByteArray c = trimmedSpaces(coding).toLower(); !c.isEmpty())
                    codings.append(c);
        } else if (sameName(name, "Content-Length")) {
            // Several lengths are allowed only when they agree.
            for (const QByteArray &item : value.split(',')) {
                const QByteArray text = trimmedSpaces(item);
                bool ok = !text.isEmpty() && text.size() <= 18;
                for (const char c : text)
                    ok = ok && c >= '0' && c <= '9';
                const qint64 number = ok ? text.toLongLong(&ok) : -1;
                if (!ok || (length >= 0 && number != length))
                    return Failure{ProtocolFailure,
                                   QStringLiteral("The server sent a malformed answer: Content-Length.")};
                length = number;
            }
        }
    }

    if (m_method == "HEAD" || m_status == 204 || m_status == 304) {
        m_stage = Stage::complete;
    } else if (!codings.isEmpty()) {
        // A transfer coding decides over any length; only "chunked" last frames the body.
        m_stage = codings.last() == "chunked" ? Stage::chunkSize : Stage::closeBody;
    } else if (length >= 0) {
        m_total = length;
        m_left = length;
        m_stage = length == 0 ? Stage::complete : Stage::lengthBody;
    } else {
        m_stage = Stage::closeBody;
    }
    publishHead();
    return std::nullopt;
}

// Status, headers and redirect target as the network access manager sets them.
// The values of a repeated name are gathered first and joined once, and each name
// is set once: setting a header looks through all those set before it.
void FramedHttpReply::publishHead()
{
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, m_status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, QString::fromLatin1(m_reason));
    struct Field {
        QByteArray name;  // as last written
        QByteArray joined;
        qsizetype last = 0;  // setting a name again moves it to the end
    };
    QList<Field> fields;
    QHash<QByteArray, qsizetype> byName;  // lower-case name -> index in fields
    for (qsizetype i = 0; i < m_headers.size(); ++i) {
        const auto &[name, value] = m_headers.at(i);
        const QByteArray key = name.toLower();
        auto it = byName.find(key);
        if (it == byName.end()) {
            it = byName.insert(key, fields.size());
            fields.append(Field{});
        }
        Field &field = fields[*it];
        field.name = name;
        // A repeated "Location" is not a list: the last one counts.
        if (sameName(name, "Location"))
            field.joined.clear();
        if (!field.joined.isEmpty())
            field.joined += sameName(name, "Set-Cookie") ? QByteArray("\n") : QByteArray(", ");
        field.joined += value;
        field.last = i;
    }
    std::sort(fields.begin(), fields.end(), [](const Field &a, const Field &b) { return a.last < b.last; });
    for (const Field &field : std::as_const(fields)) {
        // An empty value is no header at all, as with the manager.
        if (!field.joined.isEmpty())
            setRawHeader(field.name, field.joined);
    }
    if (isRedirect(m_status)) {
        const QByteArray location = rawHeader("Location");
        QUrl target(QString::fromUtf8(location));
        if (!target.isValid())
            target = QUrl(QString::fromLatin1(location));
        setAttribute(QNetworkRequest::RedirectionTargetAttribute, target);
    }
}

void FramedHttpReply::finish(std::optional<Failure> failure, bool closeDevice)
{
    if (m_done)
        return;
    m_done = true;
    releaseSocket();
    if (closeDevice) {
        m_ready.clear();
        QNetworkReply::close();
    }
    const QPointer<FramedHttpReply> self(this);
    if (failure) {
        setError(failure->code, failure->text);
        Q_EMIT errorOccurred(failure->code);
        if (!self)
            return;
    }
    setFinished(true);
    Q_EMIT readChannelFinished();
    if (!self)
        return;
    Q_EMIT finished();
}

void FramedHttpReply::releaseSocket()
{
    if (!m_socket)
        return;
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}

void FramedHttpReply::abort()
{
    finish(Failure{OperationCanceledError, QStringLiteral("Operation canceled")}, true);
}

void FramedHttpReply::close()
{
    if (!m_done)
        abort();
    else
        QNetworkReply::close();
}

qint64 FramedHttpReply::bytesAvailable() const
{
    return m_ready.size() + QNetworkReply::bytesAvailable();
}

qint64 FramedHttpReply::readData(char *data, qint64 maxSize)
{
    if (m_ready.isEmpty())
        return m_done ? -1 : 0;
    const qint64 n = qMin<qint64>(maxSize, m_ready.size());
    std::memcpy(data, m_ready.constData(), size_t(n));
    m_ready.remove(0, n);
    // The reader has caught up: go on with what the socket holds.
    if (!m_done && m_socket && m_ready.size() < kLowWater && m_socket->bytesAvailable() > 0)
        schedulePump();
    return n;
}

qint64 FramedHttpReply::writeData(const char *, qint64)
{
    return -1;
}
