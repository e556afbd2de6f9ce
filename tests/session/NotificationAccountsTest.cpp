// The notification bookkeeping of two accounts that take turns on one machine.
#include "support/AppFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace app_test;

namespace {

QByteArray notificationsJson(const QList<std::pair<QString, QString>> &idsAndTimes)
{
    QJsonArray list;
    for (const auto &[id, createdAt] : idsAndTimes)
        list.append(QJsonObject{{"id", id}, {"title", "Title " + id}, {"body", ""}, {"created_at", createdAt}});
    return QJsonDocument(QJsonObject{{"notifications", list}}).toJson(QJsonDocument::Compact);
}

class NotificationAccountsTest : public AppFixture {
protected:
    NotificationAccountsTest()
    {
        for (const QString &account : {QStringLiteral("cust-1"), QStringLiteral("cust-2")}) {
            for (const char *key : {"kvt_notif_last_seen_", "kvt_notif_delivered_", "kvt_notif_seeded_"})
                UserDefaults::standard().remove(QLatin1String(key) + account);
        }
    }

    // Signs in as `customer` and returns the query of its first poll, once that poll
    // has been applied.
    QByteArray signInAs(const QString &customer, const QByteArray &notifications)
    {
        fake.clearLog();
        fake.on("GET", "/api/session").json(200, sessionJson({.customerId = customer}));
        fake.on("GET", "/api/notifications").json(200, notifications);
        runSync(app->completeSignIn(QStringLiteral("tok-") + customer));
        EXPECT_TRUE(waitUntil([this] { return !center.badges.isEmpty() && center.badges.back() != 0; }));
        const QList<FakeRequest> polls = fake.requestsTo("GET", "/api/notifications");
        return polls.isEmpty() ? QByteArray("(no poll)") : polls.first().query;
    }

    QVariant stored(const char *key, const QString &account) const
    {
        return UserDefaults::standard().value(QLatin1String(key) + account);
    }
};

}  // namespace

TEST_F(NotificationAccountsTest, EachAccountKeepsItsOwnBookkeepingAndSignOutForgetsTheIdentifiers)
{
    // The second account first, long ago: its first poll records what exists.
    EXPECT_EQ(signInAs("cust-2", notificationsJson({{"b1", "2024-04-01T00:00:00Z"}})), QByteArray());
    EXPECT_TRUE(center.added.isEmpty());
    app->signOut();
    EXPECT_TRUE(app->notifications().deliveredIDs().isEmpty());

    // Then the first account: its own first poll, not the other's "since".
    EXPECT_EQ(signInAs("cust-1", notificationsJson({{"a1", "2024-05-01T10:00:00Z"}})), QByteArray());
    EXPECT_TRUE(center.added.isEmpty());
    EXPECT_EQ(app->notifications().deliveredIDs(), QSet<QString>{"a1"});
    app->signOut();
    EXPECT_TRUE(app->notifications().deliveredIDs().isEmpty());

    // The second account again: it asks from its own last time, so a notification
    // older than the first account's newest comes back and is posted.
    EXPECT_EQ(signInAs("cust-2", notificationsJson({{"b1", "2024-04-01T00:00:00Z"}, {"b2", "2024-04-15T00:00:00Z"}})),
              QByteArray("since=2024-04-01T00%3A00%3A00Z"));
    ASSERT_TRUE(waitUntil([this] { return center.added.size() == 1; }));
    EXPECT_EQ(center.added[0].identifier, QStringLiteral("kvt-b2"));
    EXPECT_EQ(app->notifications().deliveredIDs(), (QSet<QString>{"b1", "b2"}));

    // What is stored, under the given names followed by the account.
    EXPECT_EQ(stored("kvt_notif_last_seen_", "cust-1").toString(), QStringLiteral("2024-05-01T10:00:00Z"));
    EXPECT_EQ(stored("kvt_notif_last_seen_", "cust-2").toString(), QStringLiteral("2024-04-15T00:00:00Z"));
    EXPECT_EQ(stored("kvt_notif_delivered_", "cust-1").toStringList(), QStringList{"a1"});
    EXPECT_EQ(stored("kvt_notif_delivered_", "cust-2").toStringList(), (QStringList{"b1", "b2"}));
    EXPECT_TRUE(stored("kvt_notif_seeded_", "cust-1").toBool());
    EXPECT_TRUE(stored("kvt_notif_seeded_", "cust-2").toBool());
}
