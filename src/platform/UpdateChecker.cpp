/*
 * Fetches a JSON release feed over the network, compares its version with the running one and
 * reports through checkFinished. Both public entry points go through startCheck, which m_canCheck
 * holds to one check at a time, and on to the coroutine runCheck. That awaits fetchRelease, where
 * network, status, size and decoding failures become an UpdateCheckError, and puts either the
 * release or the error into the result. A cancelled check ends without a signal.
 */
#include "platform/UpdateChecker.h"

#include "base/NetworkWait.h"
#include "base/Observable.h"
#include "base/URLError.h"
#include "records/Json.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringList>

#include <memory>

#ifndef KESTROVA_UPDATE_FEED_URL
#define KESTROVA_UPDATE_FEED_URL ""
#endif

namespace {

// Longer texts are not versions, only a way to make comparisons slow.
constexpr qsizetype kMaxVersionLength = 64;

// A reply may still be emitting the signal that resumed the waiting coroutine, so it is left to
// the event loop instead of being deleted on the spot.
struct DeleteLater {
    void operator()(QNetworkReply *reply) const
    {
        if (reply)
            reply->deleteLater();
    }
};

bool isHttpsWithHost(const QUrl &url)
{
    // QUrl keeps schemes in lower case, so a plain comparison is enough. The host is asked for
    // separately because an address such as "https:/page" names no server.
    return url.isValid() && url.scheme() == QStringLiteral("https") && !url.host().isEmpty();
}

// Components with leading zeros removed, so that numbers of any length compare
// by length first and then digit by digit.
QStringList normalisedComponents(const QString &version)
{
    QStringList parts = version.split(QLatin1Char('.'));
    for (QString &part : parts) {
        qsizetype zeros = 0;
        // Stops before the last character, so a component never becomes empty: "007" gives "7" and
        // "000" gives "0".
        while (zeros + 1 < part.size() && part.at(zeros) == QLatin1Char('0'))
            ++zeros;
        part.remove(0, zeros);
    }
    return parts;
}

}  // namespace

// m_what is made from the member, since the parameter has been moved from by then; it relies on
// m_description being declared before it.
UpdateCheckError::UpdateCheckError(Code code, QString description)
    : m_code(code)
    , m_description(std::move(description))
    , m_what(m_description.toStdString())
{}

UpdateRelease UpdateRelease::fromJson(const QJsonObject &o)
{
    UpdateRelease release;
    release.version = json::text(o, QStringLiteral("version"));
    // The rejected text comes from the feed and may be of any length, so the message quotes at
    // most kMaxVersionLength characters of it.
    if (!UpdateChecker::isValidVersion(release.version))
        throw JsonDecodeError(
            QStringLiteral("version: “%1” is not a version number").arg(release.version.left(kMaxVersionLength)));
    const QString url = json::text(o, QStringLiteral("url"));
    release.pageUrl = QUrl(url, QUrl::StrictMode);
    // Any absolute address passes here, whatever its scheme; fetchRelease then insists on https
    // and a host.
    if (!release.pageUrl.isValid() || release.pageUrl.isRelative())
        throw JsonDecodeError(QStringLiteral("url: not an absolute address"));
    release.notes = json::optText(o, QStringLiteral("notes")).value_or(QString());
    return release;
}

UpdateChecker::UpdateChecker(QUrl feedUrl, QString currentVersion, QObject *parent)
    : QObject(parent)
    , m_feedUrl(std::move(feedUrl))
    , m_currentVersion(std::move(currentVersion))
{
    qRegisterMetaType<UpdateCheckResult>();
    // Redirects may not step down from https to http.
    m_network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    // Set directly, without setCanCheck: nothing can be connected to the signal during
    // construction. With no feed address it stays false and startCheck does nothing.
    m_canCheck = !m_feedUrl.isEmpty();
}

UpdateChecker::~UpdateChecker() = default;

QUrl UpdateChecker::builtInFeedUrl()
{
    const QString text = QStringLiteral(KESTROVA_UPDATE_FEED_URL);
    // Strict parsing repairs nothing in a mistyped address, where the tolerant mode would.
    return text.isEmpty() ? QUrl() : QUrl(text, QUrl::StrictMode);
}

QString UpdateChecker::builtInVersion()
{
    return QStringLiteral(KESTROVA_VERSION);
}

void UpdateChecker::checkForUpdates()
{
    startCheck(true);
}

void UpdateChecker::checkForUpdatesInBackground()
{
    // The same check as the user's own; the flag only travels in the result, so that a listener
    // can tell the two apart.
    startCheck(false);
}

void UpdateChecker::setCanCheck(bool value)
{
    setIfChanged(this, m_canCheck, value, &UpdateChecker::canCheckChanged);
}

void UpdateChecker::startCheck(bool userInitiated)
{
    if (!m_canCheck)
        return;
    // Lowered before the task starts, so a second call made meanwhile stops at the test above.
    setCanCheck(false);
    // The lambda is no coroutine itself: runCheck takes the flag and the token by value, so its
    // frame keeps them once the lambda has returned.
    m_task.start([this, userInitiated](CancelToken token) { return runCheck(userInitiated, token); });
}

QCoro::Task<> UpdateChecker::runCheck(bool userInitiated, CancelToken token)
{
    UpdateCheckResult result;
    result.userInitiated = userInitiated;
    try {
        const UpdateRelease release = co_await fetchRelease(token);
        // Cancellation may arrive just as the fetch completes, without an exception; the release
        // is dropped then.
        if (token.isCancelled())
            co_return;
        const auto order = compareVersions(release.version, m_currentVersion);
        // The feed's version was checked when it was read; only ours can be bad here.
        if (!order)
            throw UpdateCheckError(UpdateCheckError::Code::unknownCurrentVersion,
                                   QStringLiteral("This copy of Kestrova has no valid version number."));
        // Only a strictly newer release counts: 1.10 against our 1.9 is an update, while an equal
        // or older one is up to date.
        result.outcome = *order == std::strong_ordering::greater ? UpdateCheckResult::Outcome::updateAvailable
                                                                 : UpdateCheckResult::Outcome::upToDate;
        result.release = release;
    } catch (const CancellationError &) {
        // Cancelled on purpose: nothing to report.
        co_return;
    } catch (const UpdateCheckError &error) {
        // Not logged: the result below carries it to whoever asked.
        if (token.isCancelled())
            co_return;

        result.outcome = UpdateCheckResult::Outcome::failed;
        result.error = error;
    }
    // Raised before the signal, so listeners to checkFinished find checking allowed again.
    setCanCheck(true);
    emit checkFinished(result);
}

QCoro::Task<UpdateRelease> UpdateChecker::fetchRelease(CancelToken token)
{
    // Plain http passes only when m_allowInsecureFeed is set.
    const bool schemeAllowed = m_feedUrl.scheme() == QStringLiteral("https")
                               || (m_allowInsecureFeed && m_feedUrl.scheme() == QStringLiteral("http"));
    if (!m_feedUrl.isValid() || m_feedUrl.host().isEmpty() || !schemeAllowed)
        throw UpdateCheckError(UpdateCheckError::Code::invalidFeedAddress,
                               QStringLiteral("The update feed address “%1” is not a valid https address.")
                                   .arg(m_feedUrl.toDisplayString()));
    // Checked before asking: a failure here is ours, not the server's.
    if (!isValidVersion(m_currentVersion))
        throw UpdateCheckError(UpdateCheckError::Code::unknownCurrentVersion,
                               QStringLiteral("This copy of Kestrova has no valid version number."));

    // The feed is public: no cookies are kept or sent, and nothing is cached.
    QNetworkRequest request(m_feedUrl);
    request.setRawHeader("Accept", "application/json");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setMaximumRedirectsAllowed(5);

    std::unique_ptr<QNetworkReply, DeleteLater> reply(m_network.get(request));
    // Shared with the handler below, which belongs to the reply and can outlive this coroutine's
    // frame, as the reply is deleted later.
    auto tooLarge = std::make_shared<bool>(false);
    QPointer<QNetworkReply> weak(reply.get());
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [weak, tooLarge](qint64 received, qint64) {
                         if (received > kMaxFeedBytes && weak && !weak->isFinished()) {
                             *tooLarge = true;
                             // abort() emits finished() before it returns, so the flag has to be
                             // set first.
                             weak->abort();
                         }
                     });

    const ReplyOutcome outcome = co_await awaitReply(reply.get(), token, m_timings.idleTimeout);
    if (outcome.destroyed)
        throw UpdateCheckError(UpdateCheckError::Code::network,
                               QStringLiteral("Could not reach the update server: %1")
                                   .arg(URLError::defaultDescription(URLError::Code::unknown)));
    // Looked at before the reply's error: our own abort() leaves a "cancelled" error there, which
    // would otherwise be reported as network trouble.
    if (*tooLarge)
        throw UpdateCheckError(UpdateCheckError::Code::malformedFeed,
                               QStringLiteral("The update feed is malformed (larger than %1 bytes).").arg(kMaxFeedBytes));

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool redirectRefused = reply->error() == QNetworkReply::InsecureRedirectError
                                 || reply->error() == QNetworkReply::TooManyRedirectsError;
    // Qt also sets an error for statuses such as 404. Those have a valid status and go on to
    // badStatus below; only a reply without any status, or a refused redirect (which carries its
    // 3xx), counts as a network failure.
    if (reply->error() != QNetworkReply::NoError && (!status.isValid() || redirectRefused)) {
        const URLError error = URLError::fromReply(reply->error(), outcome.timedOut, reply->errorString());
        throw UpdateCheckError(UpdateCheckError::Code::network, QStringLiteral("Could not reach the update server: %1")
                                                                    .arg(error.localizedDescription()));
    }
    if (status.toInt() != 200)
        throw UpdateCheckError(UpdateCheckError::Code::badStatus,
                               QStringLiteral("The update server answered with status %1.").arg(status.toInt()));
    if (reply->error() != QNetworkReply::NoError) {
        // A 200 whose body broke off.
        const URLError error = URLError::fromReply(reply->error(), outcome.timedOut, reply->errorString());
        throw UpdateCheckError(UpdateCheckError::Code::network, QStringLiteral("Could not reach the update server: %1")
                                                                    .arg(error.localizedDescription()));
    }

    // The progress handler leaves a finished reply alone, so the size is tested again here. Asking
    // for one byte past the limit tells a body of exactly kMaxFeedBytes, which is accepted, from a
    // longer one.
    const QByteArray body = reply->read(kMaxFeedBytes + 1);
    if (body.size() > kMaxFeedBytes)
        throw UpdateCheckError(UpdateCheckError::Code::malformedFeed,
                               QStringLiteral("The update feed is malformed (larger than %1 bytes).").arg(kMaxFeedBytes));
    UpdateRelease release;
    try {
        release = json::decode<UpdateRelease>(body);
    } catch (const JsonDecodeError &error) {
        throw UpdateCheckError(UpdateCheckError::Code::malformedFeed,
                               QStringLiteral("The update feed is malformed (%1).").arg(error.description()));
    }
    // Holds even where an http feed is allowed.
    if (!isHttpsWithHost(release.pageUrl))
        throw UpdateCheckError(UpdateCheckError::Code::insecurePage,
                               QStringLiteral("The update feed names a download page that is not an https address."));
    co_return release;
}

bool UpdateChecker::isValidVersion(const QString &version)
{
    if (version.isEmpty() || version.size() > kMaxVersionLength)
        return false;
    bool digitSeen = false;
    for (const QChar c : version) {
        if (c == QLatin1Char('.')) {
            if (!digitSeen)
                return false;
            // Each component needs a digit of its own: ".1" and "1..2" fail at a dot, and "1."
            // fails at the end because this was reset.
            digitSeen = false;
        } else if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            digitSeen = true;
        } else {
            return false;
        }
    }
    return digitSeen;
}

std::optional<std::strong_ordering> UpdateChecker::compareVersions(const QString &a, const QString &b)
{
    // No order is given if either side is malformed; the digit comparison below relies on valid
    // components.
    if (!isValidVersion(a) || !isValidVersion(b))
        return std::nullopt;
    const QStringList left = normalisedComponents(a);
    const QStringList right = normalisedComponents(b);
    const QString zero = QStringLiteral("0");
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        // A missing component counts as zero, so 1.2 equals 1.2.0.
        const QString &x = i < left.size() ? left.at(i) : zero;
        const QString &y = i < right.size() ? right.at(i) : zero;
        // Without leading zeros the longer number is the larger. For 1.10 and 1.9 the first
        // components match, then "10" has two digits against one, so 1.10 is greater; comparing
        // them as text would say the opposite.
        if (x.size() != y.size())
            return x.size() <=> y.size();
        // At equal length, text order and numeric order agree, and no conversion can overflow.
        if (const int c = QString::compare(x, y); c != 0)
            return c <=> 0;
    }
    return std::strong_ordering::equal;
}
