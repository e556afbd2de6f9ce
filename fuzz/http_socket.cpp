// An answer's bytes through a real connection: a local server writes them in
// deliveries of 1 to 64 bytes (each read by the reply before the next is written)
// and then closes the connection or leaves it open; the framed reply reads them as
// it reads any server's. What the caller gets must be what the reply's parser makes
// of the same bytes without a connection: status, headers, redirect, every body
// byte, and how it ended.

#include "FuzzSupport.h"

#include "api/FramedHttpReply.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/ioctl.h>

#include <functional>
#include <memory>

namespace {

struct Harness {
    QTcpServer server;
    QNetworkAccessManager nam;
    // Wakes the waits below now and then, so that a condition no event announces
    // (bytes left in the kernel's buffer) is looked at again.
    QTimer heartbeat;
    QUrl url;

    Harness()
    {
        // The local server is reached directly, whatever proxy the environment names.
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        FUZZ_CHECK(server.listen(QHostAddress::LocalHost, 0));
        url = QUrl(QStringLiteral("http://127.0.0.1:%1/answer").arg(server.serverPort()));
        heartbeat.setInterval(5);
    }
};

Harness &harness()
{
    static Harness *instance = new Harness;  // kept for the process: Qt tears down its own
    return *instance;
}

// Runs the event loop until `done`; a wait far beyond any normal one is a hang,
// which the fuzzer keeps like a crash.
void waitUntil(const std::function<bool()> &done)
{
    QElapsedTimer elapsed;
    elapsed.start();
    harness().heartbeat.start();
    for (int turn = 0; !done(); ++turn) {
        if (elapsed.elapsed() > 60'000) {
            std::fprintf(stderr, "broken promise: the exchange did not move on within a minute\n");
            std::abort();
        }
        // Loopback bytes are there at once: looking again without sleeping keeps a
        // run fast on a loaded machine, where each sleep gives the core away.
        QCoreApplication::processEvents(turn < 200 ? QEventLoop::AllEvents : QEventLoop::WaitForMoreEvents);
    }
    harness().heartbeat.stop();
}

// True when every byte sent towards `socket` has been taken by its reader: none in
// the kernel's buffer, none in the socket's own.
bool drained(QTcpSocket *socket)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return true;
    int pending = 0;
    if (::ioctl(int(socket->socketDescriptor()), FIONREAD, &pending) != 0)
        return true;
    return pending == 0 && socket->bytesAvailable() == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    Harness &h = harness();
    fuzz::Input input(data, size);
    const fuzz::HttpAnswer read = fuzz::httpAnswer(input);
    const QByteArray &method = read.method;
    const bool closed = read.closed;
    const QByteArray &sizes = read.sizes;
    const QByteArray &answer = read.bytes;
    const FramedHttpReply::Framing expected = FramedHttpReply::frame(method, {answer}, closed);

    QPointer<FramedHttpReply> reply = FramedHttpReply::send(&h.nam, QNetworkRequest(h.url), method);
    QByteArray body;
    bool finishedSignal = false;
    QObject::connect(reply, &QIODevice::readyRead, reply, [&] { body += reply->readAll(); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [&] {
        if (reply->isOpen())  // an aborted reply is closed
            body += reply->readAll();
        finishedSignal = true;
    });

    // The request's head arrives first; the answer starts only once it is read, so
    // that closing never throws away bytes the server did not read.
    waitUntil([&] { return h.server.hasPendingConnections() || finishedSignal; });
    FUZZ_CHECK(!finishedSignal);
    std::unique_ptr<QTcpSocket> peer(h.server.nextPendingConnection());
    // Each delivery goes out at once rather than waiting for the last one's ack.
    peer->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QByteArray head;
    waitUntil([&] {
        head += peer->readAll();
        return head.contains("\r\n\r\n") || finishedSignal;
    });
    FUZZ_CHECK(!finishedSignal);
    FUZZ_CHECK(head.startsWith(method + " /answer HTTP/1.1\r\n"));
    FUZZ_CHECK(head.endsWith("\r\n\r\n"));
    QPointer<QTcpSocket> client = reply->findChild<QTcpSocket *>();
    FUZZ_CHECK(client);

    const auto settled = [&] { return finishedSignal || (peer->bytesToWrite() == 0 && drained(client)); };
    for (const QByteArray &piece : fuzz::deliveries(answer, sizes)) {
        if (finishedSignal || peer->state() != QAbstractSocket::ConnectedState)
            break;
        peer->write(piece);
        peer->flush();
        waitUntil(settled);
    }
    if (closed) {
        peer->disconnectFromHost();
        waitUntil([&] { return finishedSignal; });
    } else if (expected.finished) {
        waitUntil([&] { return finishedSignal; });
    } else {
        // The answer is not complete and the connection stays open: once the reply
        // has read every byte and shows what the parser shows, the caller gives up.
        waitUntil([&] {
            return finishedSignal
                   || (settled()
                       && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == expected.status
                       && body == expected.body);
        });
        FUZZ_CHECK(!finishedSignal);
        FUZZ_CHECK(reply->isRunning());
    }

    FUZZ_CHECK(reply);
    FUZZ_CHECK(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == expected.status);
    FUZZ_CHECK(reply->rawHeaderPairs() == expected.headers);
    FUZZ_CHECK(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl() == expected.redirect);
    FUZZ_CHECK(body == expected.body);
    FUZZ_CHECK(reply->isFinished() == expected.finished);
    FUZZ_CHECK(reply->error() == expected.error);
    if (expected.finished)
        FUZZ_CHECK(finishedSignal);

    // A reply framed by its length that ended well delivered exactly that length.
    const QByteArray length = reply->rawHeader("Content-Length");
    const bool bodiless = method == "HEAD" || expected.status == 204 || expected.status == 304;
    if (reply->isFinished() && reply->error() == QNetworkReply::NoError && !length.isEmpty()
        && reply->rawHeader("Transfer-Encoding").isEmpty()) {
        bool ok = false;
        const qint64 announced = length.split(',').first().trimmed().toLongLong(&ok);
        FUZZ_CHECK(ok);
        FUZZ_CHECK(body.size() == (bodiless ? 0 : announced));
    }

    if (!finishedSignal) {
        reply->abort();
        FUZZ_CHECK(finishedSignal);
        FUZZ_CHECK(reply->error() == QNetworkReply::OperationCanceledError);
    }
    delete reply.data();
    peer->abort();
    peer.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
