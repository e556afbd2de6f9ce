#pragma once

#include "api/DecodeAway.h"
#include "api/SSELineDelegate.h"
#include "base/Connectivity.h"
#include "base/Notices.h"
#include "base/TaskHandle.h"
#include "base/URLError.h"
#include "records/APIError.h"
#include "records/Json.h"

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

// What every request to the console server goes through: the base address, the
// session token, the trusted hosts, the time-outs, and the transfer itself (redirects
// by hand, the offline wait, decoding). The area clients build their requests here.
// Lives on the main thread; every operation suspends on the network without blocking it.
class APITransport : public QObject {
    Q_OBJECT
public:
    // A request ready to send. Callers may change it before sending (the streams
    // replace "Accept"; three operations raise the time-out).
    struct Request {
        QNetworkRequest request;
        QByteArray method;
        QByteArray body;
        bool hasBody = false;
        // When set, the body is streamed from this local file instead (opened anew
        // for every hop, so a redirect within the service's own hosts that keeps the
        // body sends it again).
        QString bodyFile;
        std::chrono::milliseconds timeout{60'000};
        // Sent with FramedHttpReply instead of the network access manager, which can
        // take a chunked answer cut short for a whole one: with it, an answer cut off
        // before its framing says it is complete always fails. For streams and downloads.
        bool exactFraming = false;

        void setHeader(const QByteArray &name, const QByteArray &value) { request.setRawHeader(name, value); }
        QByteArray header(const QByteArray &name) const { return request.rawHeader(name); }
        QUrl url() const { return request.url(); }
    };

    // A complete answer: status (0 when not HTTP), headers in arrival order, body.
    struct Answer {
        int status = 0;
        QList<QNetworkReply::RawHeaderPair> headers;
        QByteArray body;
        QUrl url;  // where the answer came from, after redirects
        QByteArray header(const QByteArray &name) const;
    };

    // Transfer progress of one request (downloads report bytes received and the
    // announced total, uploads bytes sent). Called on the main thread.
    struct Progress {
        std::function<void(qint64 received, qint64 total)> onReceived;
        std::function<void(qint64 sent)> onSent;
    };

    // Time-outs of the client, in one place so that tests may shorten them.
    struct Timeouts {
        std::chrono::milliseconds request{60'000};
        std::chrono::milliseconds chat{1'500'000};
        std::chrono::milliseconds events{3'600'000};
        std::chrono::milliseconds approval{900'000};
    };

    explicit APITransport(const QUrl &base, QSet<QString> trustedHosts, QObject *parent = nullptr);
    ~APITransport() override;

    const QUrl &base() const { return m_base; }
    // Opens the connection that the first console request will take, so that its TCP
    // (and TLS) handshakes run while the client starts rather than after the stored
    // session is read. Sends nothing; a failure is left to that request to meet again.
    void preconnect();
    const std::optional<QString> &token() const { return m_token; }
    // A held token that is not usable (see isUsableToken) is never sent.
    void setToken(std::optional<QString> token) { m_token = std::move(token); }
    // A session token is sent as it is inside one header line: one with a control
    // character (C0, DEL, C1) or any whitespace could end or split that line, so it
    // is no token. The empty token is usable.
    static bool isUsableToken(const QString &token);

    QNetworkAccessManager *session() const { return m_session; }
    QNetworkAccessManager *smSession() const { return m_smSession; }
    static QNetworkAccessManager *makeStorageSession(QObject *parent);
    // A network session that keeps and sends no cookies and leaves redirects to us.
    static QNetworkAccessManager *makeSession(QObject *parent);

    Timeouts &timeouts() { return m_timeouts; }
    const Timeouts &timeouts() const { return m_timeouts; }
    // The line limit of the chat and events streams.
    StreamLimits &streamLimits() { return m_streamLimits; }
    const StreamLimits &streamLimits() const { return m_streamLimits; }

    // Requests made while this says the machine is offline wait until it is not.
    // The desktop's own by default; tests give one they control.
    Connectivity &connectivity() const { return *m_connectivity; }
    void setConnectivity(Connectivity *connectivity) { m_connectivity = connectivity; }

    const QSet<QString> &trustedHosts() const { return m_trustedHosts; }
    bool isTrustedHost(const std::optional<QUrl> &url) const;

    // The service's own hosts: the trusted hosts over https, and the base's own origin
    // (a local trial runs on http://127.0.0.1:<port>). A value, so that a transfer
    // keeps it across its waits.
    struct ServiceHosts {
        QUrl base;
        QSet<QString> trusted;
        // https on one of the trusted hosts: where credentials may follow a redirect.
        bool isTrusted(const QUrl &url) const;
        // Trusted, or the base's scheme, host and port: where a request body may follow
        // a redirect, and whose answers may set the session.
        bool contains(const QUrl &url) const;
    };
    ServiceHosts serviceHosts() const { return {m_base, m_trustedHosts}; }

    // Builds a console request: base + path (path starts with "/" and may carry a
    // query), the fixed headers, the token, and a compact JSON body when given.
    // Throws APIError::transport("Bad URL: " + path).
    Request makeRequest(const QString &path, const QByteArray &method,
                        const std::optional<QJsonObject> &body = std::nullopt) const;

    // Sends and decodes the answer as record T. A 401 posts "kvtUnauthorized" first.
    // `Decode::away` reads a long answer on a pool thread instead of the window's.
    enum class Decode { here, away };
    template<typename T>
    QCoro::Task<T> send(Request request, CancelToken token = {}, Decode decode = Decode::here);

    // Sends and ignores a 2xx answer's body.
    QCoro::Task<void> sendNoContent(Request request, CancelToken token = {});

    // The transfer underneath every request: sends on `nam`, follows redirects by hand
    // (credentials reach only trusted https hosts; a request that carries a body is
    // redirected only to the service's own hosts, else fails with URLError
    // badServerResponse), waits for the whole answer with an idle time-out of
    // `request.timeout`. Throws URLError on a failed transfer and CancellationError
    // when `token` is cancelled.
    QCoro::Task<Answer> transfer(QNetworkAccessManager *nam, Request request, CancelToken token, Progress progress = {});

    // Neither starts while the machine is offline: the request waits for the network
    // (only cancellation ends that wait), and its idle time-out starts when it is sent.
    //
    // Starts a transfer and returns the reply once its status and headers have
    // arrived (redirects followed), for readers that consume the body as it comes.
    // The caller owns the reply (deleteLater). Throws like `transfer`.
    QCoro::Task<QNetworkReply *> open(QNetworkAccessManager *nam, Request request, CancelToken token,
                                      Progress progress = {});

    // Percent-encodes an identifier for a path segment or query value: only
    // letters, digits and "-._~" stay raw, so it can never add a segment or a parameter.
    static QString encodeComponent(const QString &value);
    // An identifier as one segment of a request path, encoded as above. Throws
    // APIError::transport("Bad identifier: \"<id>\"") when it would not reach the
    // server as that segment: empty, "." or "..", or a segment that Qt's path
    // normalisation changes (".a" in Qt 6.4). Callers build the path before sending.
    static QString pathSegment(const QString &id);

    // The first `limit` bytes of an answer body as text (empty if not valid UTF-8).
    static QString bodyPrefix(const QByteArray &body, int limit) { return errorBodyPrefix(body, limit); }

    // A request to `url` with the console headers, the token and a compact JSON body when
    // given ("Content-Length" "0" for a bodiless POST).
    Request buildRequest(const QUrl &url, const QByteArray &method, const std::optional<QJsonObject> &body) const;

private:
    static QNetworkReply *startOne(QNetworkAccessManager *nam, const Request &request, const Progress &progress);

    QUrl m_base;
    QSet<QString> m_trustedHosts;
    std::optional<QString> m_token;
    QNetworkAccessManager *m_session = nullptr;
    QNetworkAccessManager *m_smSession = nullptr;
    QPointer<Connectivity> m_connectivity;
    Timeouts m_timeouts;
    StreamLimits m_streamLimits;
};

int httpStatusOf(const QNetworkReply *reply);

template<typename T>
QCoro::Task<T> APITransport::send(Request request, CancelToken token, Decode decode)
{
    Answer answer;
    try {
        answer = co_await transfer(m_session, std::move(request), token);
    } catch (const CancellationError &) {
        throw APIError::cancelled();
    } catch (const URLError &e) {
        if (e.code() == URLError::Code::cancelled)
            throw APIError::cancelled();
        throw APIError::transport(e.localizedDescription());
    }
    if (answer.status >= 200 && answer.status <= 299) {
        if (decode == Decode::here) {
            try {
                co_return json::decode<T>(answer.body);
            } catch (const JsonDecodeError &e) {
                throw APIError::decoding(e.description());
            }
        }
        std::optional<T> record;
        try {
            // A named awaiter: this compiler mishandles a braced temporary awaited in place.
            DecodeAway<T> away(std::move(answer.body));
            record.emplace(co_await away);
        } catch (const JsonDecodeError &e) {
            throw APIError::decoding(e.description());
        }
        // Cancelled while it was read: as if during the transfer.
        if (token.isCancelled())
            throw APIError::cancelled();
        co_return std::move(*record);
    }
    if (answer.status == 401)
        Notices::shared().postUnauthorized();
    throw APIError::badStatus(answer.status, bodyPrefix(answer.body, 400));
}
