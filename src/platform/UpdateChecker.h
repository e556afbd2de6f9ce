#pragma once

#include "base/TaskHandle.h"

#include <QJsonObject>
#include <QMetaType>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <compare>
#include <exception>
#include <optional>
#include <string>

// Why a check for updates failed, with a readable text.
class UpdateCheckError : public std::exception {
public:
    enum class Code {
        invalidFeedAddress,     // the built-in feed address is not a valid https address
        unknownCurrentVersion,  // this build's own version number does not parse
        network,                // the feed could not be fetched
        badStatus,              // the server answered, but not with 200
        malformedFeed,          // the answer is not a feed as described below, or too large
        insecurePage,           // the feed names a download page that is not https
    };

    UpdateCheckError(Code code, QString description);

    Code code() const { return m_code; }
    const QString &localizedDescription() const { return m_description; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    Code m_code;
    QString m_description;
    std::string m_what;
};

// The newest release as the update feed announces it.
//
// The feed is one JSON object, served over https with status 200:
//   {"version": "1.2.3", "url": "https://kestrova.ai/download", "notes": "What changed."}
// - "version" (text, required): dot-separated whole numbers, e.g. "1", "1.10", "2.0.1".
// - "url" (text, required): the page where the user gets the release; an absolute
//   https address with a host. The client only offers to open it; it never
//   downloads or runs anything itself.
// - "notes" (text, optional; missing or null: none): release notes shown as plain text.
// Other members are ignored; a required member that is missing or of another type
// fails the whole feed.
struct UpdateRelease {
    QString version;
    QUrl pageUrl;
    QString notes;

    static UpdateRelease fromJson(const QJsonObject &o);  // throws JsonDecodeError
    bool operator==(const UpdateRelease &) const = default;
};

struct UpdateCheckResult {
    enum class Outcome { updateAvailable, upToDate, failed };

    Outcome outcome = Outcome::failed;
    // True for a check the user asked for: its "up to date" and its failures are
    // worth telling; a background check's are usually kept quiet.
    bool userInitiated = false;
    // The feed's release when one was read (newer or not).
    std::optional<UpdateRelease> release;
    std::optional<UpdateCheckError> error;  // set exactly when `outcome` is failed
};
Q_DECLARE_METATYPE(UpdateCheckResult)

// The client's update framework: it reads a small JSON feed (see UpdateRelease)
// from the address built in as KESTROVA_UPDATE_FEED_URL and tells whether a newer
// version exists. It starts working when created and lives as long as its owner.
//
// `canCheck` is false when no feed is built in and while a check runs; a check
// asked for while it is false is ignored. Each check ends with one
// `checkFinished`, unless the checker is destroyed first.
class UpdateChecker : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheck READ canCheck NOTIFY canCheckChanged)

public:
    struct Timings {
        // A feed request that moves no bytes for this long fails as timed out.
        std::chrono::milliseconds idleTimeout{std::chrono::seconds(30)};
    };

    // Larger answers are not a feed; reading stops there.
    static constexpr qint64 kMaxFeedBytes = 256 * 1024;

    explicit UpdateChecker(QUrl feedUrl = builtInFeedUrl(), QString currentVersion = builtInVersion(),
                           QObject *parent = nullptr);
    ~UpdateChecker() override;

    // The feed address this build was made with; empty when none.
    static QUrl builtInFeedUrl();
    // This build's version: the project version it was built as, the same that
    // `kestrova --version` prints and the package carries.
    static QString builtInVersion();

    const QUrl &feedUrl() const { return m_feedUrl; }
    const QString &currentVersion() const { return m_currentVersion; }
    bool canCheck() const { return m_canCheck; }

    // A check the user asked for.
    void checkForUpdates();
    // A check made on the client's own behalf.
    void checkForUpdatesInBackground();

    void setTimings(const Timings &timings) { m_timings = timings; }

    // Tests serve the feed from a local plain-http server. Never switched on by the
    // client itself: a feed fetched over http could be changed on its way.
    void setAllowsInsecureFeedForTesting(bool allow) { m_allowInsecureFeed = allow; }

    // Dot-separated whole numbers compared numerically component by component,
    // missing components counting as 0 ("1.10" > "1.9", "1.2" == "1.2.0").
    // None when either is not such a version.
    static std::optional<std::strong_ordering> compareVersions(const QString &a, const QString &b);
    static bool isValidVersion(const QString &version);

signals:
    void canCheckChanged();
    void checkFinished(const UpdateCheckResult &result);

private:
    void startCheck(bool userInitiated);
    void setCanCheck(bool value);
    QCoro::Task<> runCheck(bool userInitiated, CancelToken token);
    QCoro::Task<UpdateRelease> fetchRelease(CancelToken token);

    QUrl m_feedUrl;
    QString m_currentVersion;
    Timings m_timings;
    bool m_allowInsecureFeed = false;
    bool m_canCheck = false;
    QNetworkAccessManager m_network;
    TaskHandle m_task;  // last: cancelled first when the checker goes away
};
