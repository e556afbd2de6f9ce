#include "api/APITransport.h"

#include "api/FileRangeDevice.h"

#include "api/FramedHttpReply.h"
#include "base/NetworkWait.h"

#include <QFile>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>

#include <algorithm>

namespace {

// Keeps no cookies and sends none: the session cookie is read from "Set-Cookie" by hand.
class NoCookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

QNetworkAccessManager *makeCookielessSession(QObject *parent)
{
    auto *nam = new QNetworkAccessManager(parent);
    nam->setCookieJar(new NoCookieJar(nam));
    // Redirects are followed by hand so that credentials never leave the service's hosts.
    nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    nam->setAutoDeleteReplies(false);
    return nam;
}

constexpr int kMaxRedirects = 16;

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

QByteArray APITransport::Answer::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

int httpStatusOf(const QNetworkReply *reply)
{
    const QVariant v = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return v.isValid() ? v.toInt() : 0;
}

APITransport::APITransport(const QUrl &base, QSet<QString> trustedHosts, QObject *parent)
    : QObject(parent)
    , m_base(base)
    , m_trustedHosts(std::move(trustedHosts))
{
    if (!m_base.isValid() || m_base.scheme().isEmpty() || m_base.host().isEmpty())
        qFatal("The console server's base address is not a valid URL");
    m_smSession = makeStorageSession(this);
    m_session = makeSession(this);
    m_connectivity = &Connectivity::system();
}

APITransport::~APITransport() = default;

QNetworkAccessManager *APITransport::makeSession(QObject *parent)
{
    return makeCookielessSession(parent);
}

QNetworkAccessManager *APITransport::makeStorageSession(QObject *parent)
{
    return makeCookielessSession(parent);
}

void APITransport::preconnect()
{
    if (!m_session || m_base.host().isEmpty())
        return;
    if (m_base.scheme() == QStringLiteral("https"))
        m_session->connectToHostEncrypted(m_base.host(), quint16(m_base.port(443)));
    else if (m_base.scheme() == QStringLiteral("http"))
        m_session->connectToHost(m_base.host(), quint16(m_base.port(80)));
}

bool APITransport::isTrustedHost(const std::optional<QUrl> &url) const
{
    return url && serviceHosts().isTrusted(*url);
}

bool APITransport::ServiceHosts::isTrusted(const QUrl &url) const
{
    if (url.scheme().toLower() != QLatin1String("https"))
        return false;
    const QString host = url.host().toLower();
    return !host.isEmpty() && trusted.contains(host);
}

bool APITransport::ServiceHosts::contains(const QUrl &url) const
{
    if (isTrusted(url))
        return true;
    const QString scheme = url.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
    return !url.host().isEmpty() && scheme == base.scheme().toLower() && url.host().toLower() == base.host().toLower()
           && url.port(defaultPort) == base.port(defaultPort);
}

bool APITransport::isUsableToken(const QString &token)
{
    return std::none_of(token.cbegin(), token.cend(),
                        [](QChar c) { return c.category() == QChar::Other_Control || c.isSpace(); });
}

QString APITransport::encodeComponent(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString APITransport::pathSegment(const QString &id)
{
    const QString segment = encodeComponent(id);
    // Qt normalises the path of every request it sends: dot segments go, and Qt 6.4
    // also empties a two-character segment that starts with a dot (".a") when another
    // segment follows. A segment that this would change would take the request
    // elsewhere, so it is refused here, before anything is sent.
    const auto keptAsIs = [&segment](const QString &path) {
        const QUrl probe(QStringLiteral("http://h") + path, QUrl::StrictMode);
        return probe.isValid()
               && probe.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyEncoded)
                      == probe.path(QUrl::FullyEncoded);
    };
    if (segment.isEmpty() || !keptAsIs(QStringLiteral("/p/") + segment + QStringLiteral("/x"))
        || !keptAsIs(QStringLiteral("/p/") + segment))
        throw APIError::transport(QStringLiteral("Bad identifier: \"") + id + QLatin1Char('"'));
    return segment;
}

APITransport::Request APITransport::makeRequest(const QString &path, const QByteArray &method,
                                                const std::optional<QJsonObject> &body) const
{
    const QString text = m_base.toString(QUrl::FullyEncoded) + path;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        throw APIError::transport(QStringLiteral("Bad URL: ") + path);
    return buildRequest(url, method, body);
}

APITransport::Request APITransport::buildRequest(const QUrl &url, const QByteArray &method,
                                                 const std::optional<QJsonObject> &body) const
{
    Request r;
    r.request = QNetworkRequest(url);
    r.method = method;
    r.timeout = m_timeouts.request;
    r.setHeader("Accept", "application/json");
    r.setHeader("X-Kestrova-Client-Caps", "totp");
    if (m_token && isUsableToken(*m_token))
        r.setHeader("Authorization", "Bearer " + m_token->toUtf8());
    if (body) {
        r.setHeader("Content-Type", "application/json");
        r.body = json::compact(*body);
        r.hasBody = true;
    } else if (method == "POST") {
        r.setHeader("Content-Length", "0");
    }
    return r;
}

QNetworkReply *APITransport::startOne(QNetworkAccessManager *nam, const Request &request, const Progress &progress)
{
    QNetworkRequest req = request.request;
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    const auto send = [&](const auto &...body) -> QNetworkReply * {
        if (request.exactFraming)
            return FramedHttpReply::send(nam, req, request.method, body...);
        return nam->sendCustomRequest(req, request.method, body...);
    };
    QNetworkReply *reply = nullptr;
    if (!request.bodyFile.isEmpty()) {
        QIODevice *file = nullptr;
        const QVariant length = request.request.attribute(kBodyRangeLength);
        if (length.isValid())
            file = new FileRangeDevice(request.bodyFile, request.request.attribute(kBodyRangeOffset).toLongLong(),
                                       length.toLongLong());
        else
            file = new QFile(request.bodyFile);
        if (!file->open(QIODevice::ReadOnly)) {
            delete file;
            throw URLError(URLError::Code::unknown, QStringLiteral("The file to upload couldn't be read."));
        }
        reply = send(static_cast<QIODevice *>(file));
        file->setParent(reply);
    } else if (request.hasBody || !request.body.isEmpty())
        reply = send(request.body);
    else
        reply = send();
    if (progress.onReceived)
        connect(reply, &QNetworkReply::downloadProgress, reply,
                [cb = progress.onReceived](qint64 r, qint64 t) { cb(r, t); });
    if (progress.onSent)
        connect(reply, &QNetworkReply::uploadProgress, reply, [cb = progress.onSent](qint64 s, qint64) { cb(s); });
    return reply;
}

namespace {
// Failures that happen before a connection is made, which a machine without a network
// gives.
bool neverConnected(const URLError &error)
{
    switch (error.code()) {
    case URLError::Code::cannotFindHost:
    case URLError::Code::cannotConnectToHost:
    case URLError::Code::notConnectedToInternet:
    case URLError::Code::unknown:
        return true;
    default:
        return false;
    }
}

// True when the reply failed in transfer rather than with an HTTP answer.
bool failedInTransfer(QNetworkReply *reply)
{
    const auto error = reply->error();
    if (error == QNetworkReply::NoError)
        return false;
    // Network-layer (1–99) and proxy (101–199) errors, or no status at all.
    if (int(error) < 200 || httpStatusOf(reply) == 0)
        return true;
    return false;
}
}  // namespace

QCoro::Task<QNetworkReply *> APITransport::open(QNetworkAccessManager *nam, Request request, CancelToken token,
                                                Progress progress)
{
    const ServiceHosts own = serviceHosts();
    QPointer<Connectivity> connectivity = m_connectivity;
    // The network's state is asked only once it is known: finding it out the first time
    // takes longer than a request, and a launch's requests should not wait for it.
    bool stateKnown = !connectivity || connectivity->isLoaded();
    if (connectivity && stateKnown && connectivity->isOffline())
        co_await connectivity->untilReachable(token);
    for (int hop = 0;; ++hop) {
        QNetworkReply *reply = startOne(nam, request, progress);
        QPointer<QNetworkReply> guard(reply);
        try {
            co_await awaitHeaders(reply, token, request.timeout);
        } catch (...) {
            if (guard)
                guard->deleteLater();
            throw;
        }
        if (!guard)
            throw URLError(URLError::Code::networkConnectionLost);
        const int status = httpStatusOf(reply);
        if (reply->isFinished() && failedInTransfer(reply)) {
            const URLError error = URLError::fromReply(reply->error(), replyTimedOut(reply));
            reply->deleteLater();
            // Sent before the network's state was known and unable to reach the host:
            // when the machine turns out to be offline (a launch at login before the
            // network is up), it waits for the network and goes once more, as it would
            // have waited had the state been known.
            if (!stateKnown && hop == 0 && neverConnected(error) && connectivity) {
                stateKnown = true;
                if (connectivity->isOffline()) {
                    co_await connectivity->untilReachable(token);
                    --hop;
                    continue;
                }
            }
            throw error;
        }
        if (!isRedirect(status))
            co_return reply;

        const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        const QUrl from = reply->url();
        reply->abort();
        reply->deleteLater();
        if (location.isEmpty() || hop + 1 >= kMaxRedirects)
            throw URLError(location.isEmpty() ? URLError::Code::badServerResponse : URLError::Code::tooManyRedirects);
        const QUrl target = from.resolved(location);
        // A body (an e-mail, a code, a passkey assertion) never leaves the service's own
        // hosts, whatever the redirect would do with it.
        const bool carriesBody = request.hasBody || !request.body.isEmpty() || !request.bodyFile.isEmpty();
        if (carriesBody && !own.contains(target))
            throw URLError(URLError::Code::badServerResponse,
                           QStringLiteral("The server redirected the request to a host outside the service."));
        request.request.setUrl(target);
        // The redirect guard: credentials follow only to the service's own hosts over https.
        if (!own.isTrusted(target)) {
            request.request.setRawHeader("Authorization", QByteArray());
            request.request.setRawHeader("X-Kestrova-Client-Caps", QByteArray());
            request.request.setRawHeader("Cookie", QByteArray());
        }
        // As browsers do: 303 always, and 301/302 after a POST, continue as a GET.
        if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
            request.method = "GET";
            request.body.clear();
            request.bodyFile.clear();
            request.hasBody = false;
            request.request.setRawHeader("Content-Type", QByteArray());
            request.request.setRawHeader("Content-Length", QByteArray());
        }
    }
}

QCoro::Task<APITransport::Answer> APITransport::transfer(QNetworkAccessManager *nam, Request request, CancelToken token,
                                                         Progress progress)
{
    const auto timeout = request.timeout;
    QNetworkReply *reply = co_await open(nam, std::move(request), token, std::move(progress));
    QPointer<QNetworkReply> guard(reply);
    try {
        co_await awaitReply(reply, token, timeout);
    } catch (...) {
        if (guard)
            guard->deleteLater();
        throw;
    }
    if (!guard)
        throw URLError(URLError::Code::networkConnectionLost);
    reply->deleteLater();
    // Includes an answer cut off mid-body: a lost connection, not an answer.
    if (failedInTransfer(reply))
        throw URLError::fromReply(reply->error(), replyTimedOut(reply));
    Answer answer;
    answer.status = httpStatusOf(reply);
    answer.headers = reply->rawHeaderPairs();
    answer.body = reply->readAll();
    answer.url = reply->url();
    co_return answer;
}

QCoro::Task<void> APITransport::sendNoContent(Request request, CancelToken token)
{
    Answer answer;
    try {
        answer = co_await transfer(m_session, std::move(request), token);
    } catch (const CancellationError &) {
        // This twin reports any failed send as a transport failure, cancellation included.
        throw APIError::transport(URLError(URLError::Code::cancelled).localizedDescription());
    } catch (const URLError &e) {
        throw APIError::transport(e.localizedDescription());
    }
    if (answer.status >= 200 && answer.status <= 299)
        co_return;
    throw APIError::badStatus(answer.status, bodyPrefix(answer.body, 300));
}
