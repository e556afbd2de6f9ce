#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QPointer>
#include <QString>

#include <optional>

class QIODevice;
class QNetworkAccessManager;
class QTcpSocket;

// One HTTP/1.1 exchange on a connection of its own, as a QNetworkReply, so that the
// waits, readers and error mapping built for QNetworkAccessManager's replies work on
// it unchanged.
//
// Why it exists: QNetworkAccessManager sometimes reports a chunked answer whose
// connection closed before the last chunk as finished without error, so a stream or
// a download cut short could pass for a whole one. This reply ends without error
// only when the answer's own framing says the body is complete: its
// "Content-Length" reached, its last chunk and trailers read, or, for a body framed
// by neither, the connection closed. Any other end of the connection fails it with
// RemoteHostClosedError; an answer that can't be read fails with ProtocolFailure.
//
// What it does and does not do: identity bodies only (it asks for no compression),
// no cookies, no cache, no authentication, no redirects (APITransport::open follows
// them), no connection reuse (the connection is closed once the answer has ended).
// https uses the default TLS configuration with the peer always verified; the proxy
// is the one QNetworkProxyFactory names for the address (HTTP CONNECT or SOCKS5).
// Headers and attributes are set as QNetworkAccessManager sets them: repeated
// headers are joined with ", " ("Set-Cookie" with a line feed), "Location" keeps
// the last value, and a redirect's target is in RedirectionTargetAttribute. Body
// bytes are handed on as they arrive; reading from the network pauses while more
// than a little is waiting to be read, so a slow reader holds the server back
// instead of growing memory. `abort()` emits `finished` before it returns.
class FramedHttpReply : public QNetworkReply {
    Q_OBJECT

public:
    // Send `request` like QNetworkAccessManager::sendCustomRequest. The reply is a
    // child of `nam`, which only owns it: nothing of `nam`'s settings applies.
    static FramedHttpReply *send(QNetworkAccessManager *nam, const QNetworkRequest &request, const QByteArray &method);
    static FramedHttpReply *send(QNetworkAccessManager *nam, const QNetworkRequest &request, const QByteArray &method,
                                 const QByteArray &body);
    // `body` (open, not sequential; none: no body) is sent from its current position
    // to its end, read piece by piece as the connection takes it; it must outlive
    // the reply's sending (make it a child of the reply).
    static FramedHttpReply *send(QNetworkAccessManager *nam, const QNetworkRequest &request, const QByteArray &method,
                                 QIODevice *body);

    ~FramedHttpReply() override;

    // What the reply makes of an answer's bytes, without a connection: the bytes
    // arrive in `deliveries`, one after another, and the connection closes after
    // the last one when `closed`. The framing's own tests and fuzzing go through it.
    struct Framing {
        int status = 0;  // 0: no final head was published
        QList<RawHeaderPair> headers;
        QUrl redirect;
        QByteArray body;  // every body byte handed on, in order
        bool finished = false;
        NetworkError error = NoError;
    };
    static Framing frame(const QByteArray &method, const QList<QByteArray> &deliveries, bool closed = true);

    void abort() override;
    void close() override;
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    enum class Stage {
        statusLine,
        headers,
        lengthBody,
        closeBody,
        chunkSize,
        chunkData,
        chunkDataEnd,
        trailers,
        complete,
    };
    struct Failure {
        NetworkError code;
        QString text;
    };

    FramedHttpReply(const QNetworkRequest &request, const QByteArray &method, QObject *parent, bool connectLater = true);

    void start();
    void sendRequest();
    void writeBody();
    void reportUpload();
    void socketFailed();
    void peerClosed();
    void pump();
    void schedulePump();
    std::optional<Failure> parse(bool &headArrived);
    std::optional<Failure> takeLine(QByteArray &line, bool &got);
    std::optional<Failure> endHead();
    void publishHead();
    void finish(std::optional<Failure> failure, bool closeDevice = false);
    void releaseSocket();
    qint64 pendingWrite() const;

    QByteArray m_method;
    QByteArray m_body;
    QPointer<QIODevice> m_bodyDevice;
    QByteArray m_piece;  // what was last read of m_bodyDevice
    bool m_hasBody = false;
    qint64 m_bodyLength = 0;
    qint64 m_bodyQueued = 0;
    qint64 m_bodyReported = -1;
    std::optional<Failure> m_invalid;

    QTcpSocket *m_socket = nullptr;
    bool m_headSent = false;
    bool m_peerClosed = false;
    bool m_done = false;
    bool m_pumping = false;
    bool m_pumpAgain = false;
    bool m_pumpQueued = false;

    Stage m_stage = Stage::statusLine;
    QByteArray m_in;  // received bytes of the head or of the chunk framing, not yet parsed
    qint64 m_headSize = 0;
    int m_status = 0;
    QByteArray m_reason;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    qint64 m_left = 0;   // bytes left of a length-framed body or of the current chunk
    QByteArray m_ready;  // body bytes waiting for the reader
    qint64 m_received = 0;
    qint64 m_total = -1;
};
