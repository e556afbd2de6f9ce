#pragma once

#include "base/Notices.h"
#include "base/TaskHandle.h"
#include "base/URLError.h"
#include "records/APIError.h"
#include "records/Json.h"

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

// The one client of the console server. Lives on the main thread; every operation
// suspends on the network without blocking it.
class APIClient : public QObject {
    Q_OBJECT
public:
    // A request ready to send. Callers may change it before sending (the streams
    // replace "Accept"; three operations raise the time-out).
    struct Request {
        QNetworkRequest request;
        QByteArray method;
        QByteArray body;
        bool hasBody = false;
        std::chrono::milliseconds timeout{60'000};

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

    explicit APIClient(const QUrl &base, QSet<QString> trustedHosts = defaultTrustedHosts(),
                       QObject *parent = nullptr);
    ~APIClient() override;

    // The process-wide client, made on first use. Its base is the built-in address,
    // or the one given to configureShared before first use.
    static APIClient &shared();
    static void configureShared(const QUrl &base);
    static QUrl builtInBase();
    static QSet<QString> defaultTrustedHosts();

    const QUrl &base() const { return m_base; }
    const std::optional<QString> &token() const { return m_token; }
    void setToken(std::optional<QString> token) { m_token = std::move(token); }

    QNetworkAccessManager *session() const { return m_session; }
    QNetworkAccessManager *smSession() const { return m_smSession; }
    static QNetworkAccessManager *makeStorageSession(QObject *parent);

    Timeouts &timeouts() { return m_timeouts; }
    const Timeouts &timeouts() const { return m_timeouts; }

    const QSet<QString> &trustedHosts() const { return m_trustedHosts; }
    bool isTrustedHost(const std::optional<QUrl> &url) const;

    // Builds a console request: base + path (path starts with "/" and may carry a
    // query), the fixed headers, the token, and a compact JSON body when given.
    // Throws APIError::transport("Bad URL: " + path).
    Request makeRequest(const QString &path, const QByteArray &method,
                        const std::optional<QJsonObject> &body = std::nullopt) const;

    // Sends and decodes the answer as record T. A 401 posts "kvtUnauthorized" first.
    template <typename T>
    QCoro::Task<T> send(Request request, CancelToken token = {});

    // Sends and ignores a 2xx answer's body.
    QCoro::Task<void> sendNoContent(Request request, CancelToken token = {});

    // The transfer underneath every request: sends on `nam`, follows redirects by hand
    // (credentials reach only trusted https hosts), waits for the whole answer with an
    // idle time-out of `request.timeout`. Throws URLError on a failed transfer and
    // CancellationError when `token` is cancelled.
    QCoro::Task<Answer> transfer(QNetworkAccessManager *nam, Request request, CancelToken token,
                                 Progress progress = {});

    // Starts a transfer and returns the reply once its status and headers have
    // arrived (redirects followed), for readers that consume the body as it comes.
    // The caller owns the reply (deleteLater). Throws like `transfer`.
    QCoro::Task<QNetworkReply *> open(QNetworkAccessManager *nam, Request request, CancelToken token,
                                      Progress progress = {});

    // Percent-encodes an identifier for a path segment or query value: only
    // letters, digits and "-._~" stay raw, so it can never add a segment or a parameter.
    static QString encodeComponent(const QString &value);

    // The first `limit` bytes of an answer body as text (empty if not valid UTF-8).
    static QString bodyPrefix(const QByteArray &body, int limit) { return errorBodyPrefix(body, limit); }

    // ===== Account, sign-in and workforce (APIClientAccount.cpp) =====
    // ===== end account =====

    // ===== Chat stream (APIClientChat.cpp) =====
    // ===== end chat stream =====

    // ===== Conversations, runs and approval (APIClientConversations.cpp) =====
    // ===== end conversations =====

    // ===== Events streams and notifications (APIClientEvents.cpp) =====
    // ===== end events =====

    // ===== Background work (APIClientBackground.cpp) =====
    // ===== end background work =====

    // ===== File storage: transport (APIClientStorage.cpp) =====
    // ===== end storage transport =====

    // ===== File storage: downloads (APIClientDownloads.cpp) =====
    // ===== end downloads =====

    // ===== File storage: multipart uploads (APIClientUploads.cpp) =====
    // ===== end uploads =====

    // ===== File storage: delete, sharing, links, quota (APIClientSharing.cpp) =====
    // ===== end sharing =====

    // ===== Pasted file links (APIClientFileLinks.cpp) =====
    // ===== end file links =====

private:
    static QNetworkReply *startOne(QNetworkAccessManager *nam, const Request &request, const Progress &progress);

    QUrl m_base;
    QSet<QString> m_trustedHosts;
    std::optional<QString> m_token;
    QNetworkAccessManager *m_session = nullptr;
    QNetworkAccessManager *m_smSession = nullptr;
    Timeouts m_timeouts;
};

int httpStatusOf(const QNetworkReply *reply);

template <typename T>
QCoro::Task<T> APIClient::send(Request request, CancelToken token)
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
        try {
            co_return json::decode<T>(answer.body);
        } catch (const JsonDecodeError &e) {
            throw APIError::decoding(e.description());
        }
    }
    if (answer.status == 401)
        Notices::shared().postUnauthorized();
    throw APIError::badStatus(answer.status, bodyPrefix(answer.body, 400));
}
