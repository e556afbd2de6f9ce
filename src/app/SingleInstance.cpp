/*
 * Uses a local socket as the mark of the running client and as the channel for asking it to show
 * its window. A starting process calls forwardToRunning first and listen only if that fails,
 * because listen removes an existing socket of the same name. On the running side, onConnection
 * checks each request and emits activationRequested.
 */
#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>

namespace {

const QByteArray kShowRequest = QByteArrayLiteral("kestrova-open-main-window\n");
// The request is 26 bytes long; a peer with more than this limit waiting is cut off.
constexpr qint64 kMaxRequest = 64;

}  // namespace

SingleInstance::SingleInstance(QString name, QObject *parent)
    : QObject(parent)
    , m_name(std::move(name))
{
    // Must be set before listen() to take effect.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
}

SingleInstance::~SingleInstance()
{
    stop();
}

QString SingleInstance::defaultName()
{
    // Tied to the settings folder, so that a client run with other settings (tests,
    // a second profile) is a client of its own.
    const QString settings = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    // Sixteen hex digits keep the name short, since Unix socket paths have a tight length limit.
    const QByteArray digest = QCryptographicHash::hash(settings.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    const QString file = QStringLiteral("kestrova-") + QString::fromLatin1(digest) + QStringLiteral(".sock");
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? file : QDir(runtime).filePath(file);
}

bool SingleInstance::forwardToRunning(std::chrono::milliseconds wait)
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(int(wait.count())))
        return false;
    socket.write(kShowRequest);
    // Connecting and writing each get the full wait, so the call can block for about twice that.
    // Success means the bytes were written, not that the window was shown.
    const bool sent = socket.waitForBytesWritten(int(wait.count()));
    socket.disconnectFromServer();
    return sent;
}

bool SingleInstance::listen()
{
    if (m_server.isListening())
        return true;
    if (m_server.listen(m_name))
        return true;
    // Left behind by a client that did not end cleanly: nobody answers on it.
    if (m_server.serverError() == QAbstractSocket::AddressInUseError) {
        QLocalServer::removeServer(m_name);
        return m_server.listen(m_name);
    }
    return false;
}

void SingleInstance::stop()
{
    if (m_server.isListening())
        m_server.close();
}

void SingleInstance::onConnection()
{
    // One signal can stand for several pending connections, so the queue is drained.
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The handler's context is this object, not the socket, so it checks that the socket still
        // exists.
        QPointer<QLocalSocket> guarded(socket);
        connect(socket, &QLocalSocket::readyRead, this, [this, guarded] {
            if (!guarded)
                return;
            if (guarded->bytesAvailable() > kMaxRequest) {
                guarded->abort();
                return;
            }
            // A partial request stays buffered until a later readyRead completes the line.
            if (!guarded->canReadLine())
                return;
            const QByteArray line = guarded->readLine(kMaxRequest + 1);
            guarded->disconnectFromServer();
            if (line == kShowRequest)
                emit activationRequested();
        });
    }
}
