/*
 * Sets up a complete application model against fake services and brings it to a signed-in state on
 * request. The AppFixture constructor clears saved defaults, installs standard answers and only
 * then builds the model, which works through pointers to the fixture's members. A test may replace
 * answers or store a token first, then calls signIn(), which leaves the logs empty so that later
 * checks see just the test's own effects. The fake console, the uploader and the notification
 * center share one timeline, so the order between them can be checked. The helpers in app_test
 * build bodies and records that agree on the same customer and role.
 */
#pragma once

// An application model wired to a FakeConsole, an in-memory secret store, a file
// store of its own with a recording uploader, a recording notification center and a
// clock the test sets. Everything the model does lands on one timeline: requests as
// "GET /api/session", uploads resumed as "restore <account>", "authorize" and
// "notify <id>".

#include "support/RecordingNotificationCenter.h"

#include "activity/AgentActivityStream.h"
#include "activity/NotificationManager.h"
#include "api/APIClient.h"
#include "session/AppState.h"
#include "base/UserDefaults.h"
#include "chat/ChatStore.h"
#include "storage/StackmereStore.h"
#include "storage/StackmereUploader.h"
#include "support/Async.h"
#include "fake/FakeConsole.h"
#include "fake/MemorySecretStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>

using namespace std::chrono_literals;

// GoogleTest finds PrintTo through the namespace of the argument's type, so these overloads must
// stay in the global namespace beside QString.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList &list, std::ostream *os)
{
    *os << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}

// Notes which accounts' uploads were resumed or reset.
class RecordingUploader : public StackmereUploader {
public:
    using StackmereUploader::StackmereUploader;

    void restore(const QString &accountId) override
    {
        // Logged before the base call, so this entry precedes whatever the base class does.
        // Without a timeline, nothing is noted.
        if (timeline)
            timeline->append(QStringLiteral("restore ") + accountId);
        StackmereUploader::restore(accountId);
    }
    void reset(const QString &accountId) override
    {
        // Resets go to their own list and do not appear on the timeline.
        resets.append(accountId);
        StackmereUploader::reset(accountId);
    }

    // Not owned, and null until the AppFixture constructor sets it.
    QStringList *timeline = nullptr;
    QStringList resets;
};

namespace app_test {

inline const QString customer = QStringLiteral("cust-1");
inline const QString service = QStringLiteral("ai.kestrova.console");
inline const QString account = QStringLiteral("session_token");

// A sign-in answer, with the session cookie when `token` is given.
inline FakeAnswer signInAnswer(int status, QByteArray body, std::optional<QByteArray> token = std::nullopt)
{
    FakeAnswer a = FakeAnswer::json(status, std::move(body));
    // Tests for presence, not content: an empty token still sends the cookie, with an empty value.
    if (token)
        a.header("Set-Cookie", "kestrova_session=" + *token + "; Path=/; HttpOnly; Secure");
    return a;
}

struct SessionBody {
    bool authenticated = true;
    QString customerId = customer;
    std::optional<QString> displayName = std::nullopt;
    std::optional<bool> hasPasskey = std::nullopt;
};

inline QByteArray sessionJson(const SessionBody &s = {})
{
    QJsonObject o{{"authenticated", s.authenticated},
                  {"customer_id", s.customerId},
                  {"email", "ada@example.com"},
                  {"enterprise", false}};
    if (s.displayName)
        o.insert("display_name", *s.displayName);
    // Absent and false are different answers: nullopt leaves the key out, while false writes
    // "has_passkey":false.
    if (s.hasPasskey)
        o.insert("has_passkey", *s.hasPasskey);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

inline Role role(const QString &id, const QString &name)
{
    Role r;
    r.roleId = id;
    r.name = name;
    return r;
}

// Two Tovrins; the first has a nickname.
inline const QByteArray workforceJson = R"({"roles":[{"role_id":"r1","name":"Atlas","packs":[]},)"
                                        R"({"role_id":"r2","name":"Beacon","packs":[]}],)"
                                        R"("role_prefs":{"r1":{"nickname":"Al"}}})";

// The key and id derive from the name: "a.pdf" gives "cust-1/r1/a.pdf" and "id-a.pdf". Two files
// with the same name therefore share an id.
inline StackmereFile storedFile(const QString &name, const QString &uploadedAt = QStringLiteral("2024-05-01T10:00:00Z"))
{
    StackmereFile f;
    f.filename = name;
    f.uploadedAt = uploadedAt;
    f.bucket = QStringLiteral("bucket");
    f.s3Key = QStringLiteral("cust-1/r1/") + name;
    f.fileId = QStringLiteral("id-") + name;
    f.customerId = customer;
    f.roleId = QStringLiteral("r1");
    return f;
}

}  // namespace app_test

class AppFixture : public ::testing::Test {
protected:
    AppFixture()
    {
        // The standard defaults are shared beyond one fixture, so values left by an earlier test
        // must go before the model is built and can read them.
        for (const QString &key :
             {NotificationManager::lastSeenKey, NotificationManager::deliveredKey, NotificationManager::seededKey})
            UserDefaults::standard().remove(key);
        // A test that signs in as another account must clear that account's key itself.
        for (const QString &suffix : {QStringLiteral("anon"), QStringLiteral("cust-1"), QStringLiteral("cust-2")})
            UserDefaults::standard().remove(AppState::sectionsKeyPrefix + suffix);

        QObject::connect(&fake, &FakeConsole::requestLogged, &context, [this](const FakeRequest &r) {
            timeline.append(QString::fromLatin1(r.method + ' ' + r.path));
        });
        uploader.timeline = &timeline;
        center.timeline = &timeline;

        fake.on("GET", "/api/session").json(200, app_test::sessionJson());
        fake.on("GET", "/api/workforce").json(200, app_test::workforceJson);
        fake.on("GET", "/api/notifications").json(200, R"({"notifications":[]})");
        fake.on("GET", "/api/events").reply(FakeAnswer::stall());
        fake.on("GET", "/api/stackmere/personal/config").json(200, R"({"customer_id":"cust-1","files":[]})");

        AppState::Dependencies deps;
        deps.api = &client;
        deps.secrets = &secrets;
        deps.stackmere = &store;
        deps.notificationCenter = &center;
        // Reads the member at each call, so a test moves the model's time by assigning to clock.
        deps.now = [this] { return clock; };
        app = std::make_unique<AppState>(std::move(deps));
    }

    // The model goes first, while the members it points to still exist. Left to member order,
    // context would be destroyed before it, and with it the connection that logs requests.
    ~AppFixture() override { app.reset(); }

    void storeToken(const QString &token = QStringLiteral("tok-1"))
    {
        secrets.put(app_test::service, app_test::account, token.toUtf8());
    }
    std::optional<QByteArray> storedToken() const { return secrets.entry(app_test::service, app_test::account); }

    // Restores from a stored token with the default answers: signed in as cust-1.
    // Returns once the poll's and the feed's first requests have arrived, with the
    // log and the timeline emptied.
    void signIn()
    {
        storeToken();
        // Must be read before the restore. If the feed already runs, no new events request may
        // come, and waiting for one would time out.
        const bool feedRunning = app->agentStream().isRunning();
        // Empties the log so that requests from before the restore cannot satisfy the wait below.
        fake.clearLog();
        runSync(app->restoreSession());
        // A failed ASSERT only returns from signIn(); the calling test carries on unless it checks
        // for the failure.
        ASSERT_EQ(app->phase(), AppState::Phase::signedIn);
        ASSERT_TRUE(waitUntil([&] {
            return requestCount("GET", "/api/notifications") >= 1
                   && (feedRunning || requestCount("GET", "/api/events") >= 1);
        }));
        // Cleared only after the wait, otherwise a late first request would land among the entries
        // the test checks.
        timeline.clear();
        fake.clearLog();
    }

    int requestCount(const QByteArray &method, const QByteArray &path) const
    {
        // Counts from the last clearLog(), so the requests made during signIn() are not included.
        return int(fake.requestsTo(method, path).size());
    }

    // Every request that went out without a session token, as "GET /api/…".
    QStringList requestsWithoutToken() const
    {
        QStringList bare;
        for (const FakeRequest &r : fake.requests()) {
            // Checks only that the header is there, not which token it carries.
            if (!r.hasHeader("Authorization"))
                bare.append(QString::fromLatin1(r.method + ' ' + r.path));
        }
        return bare;
    }

    FakeConsole fake;
    // Members are built in declaration order: the client needs the fake's address, and the
    // uploader and store below need the client.
    APIClient client{fake.url(), QSet<QString>{FakeConsole::localHost}};
    MemorySecretStore secrets;
    RecordingUploader uploader{&client};
    StackmereStore store{&uploader, &client};
    RecordingNotificationCenter center;
    // Noon UTC, two hours after the default upload time in storedFile().
    QDateTime clock = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
    QStringList timeline;
    std::unique_ptr<AppState> app;

private:
    QObject context;
};
