/*
 * Exercises the polling of notifications and the live feed of agent tasks against an in-process
 * fake console, with notices going either to a recording center or over D-Bus to a fake desktop
 * service. A test scripts a route's answer or writes an event to an open stream, then compares
 * what was posted, badged, listed and stored. The bookkeeping lives in the process-wide
 * UserDefaults under keys made from the account, so the fixtures clear it first. Tests of late
 * work hold an answer or a posting, stop or switch account, and then release it; that order is
 * what they are about. Where nothing should happen there is no signal to wait for, so they let a
 * short fixed time pass.
 */
#include "support/RecordingNotificationCenter.h"
#include "support/FakeNotificationService.h"

#include "activity/AgentActivityStream.h"
#include "activity/NotificationManager.h"
#include "api/APIClient.h"
#include "api/APITransport.h"
#include "base/Notices.h"
#include "base/UserDefaults.h"
#include "platform/DBusNotificationCenter.h"
#include "support/Async.h"
#include "fake/FakeConsole.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QDBusConnection>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

// The title and the time can be varied because the manager treats them specially: an empty title
// gets a fallback, and the newest time becomes the next poll's "since". The body is derived from
// the identifier so that a posted notice can be traced to its source.
QJsonObject notification(const QString &id, const QString &createdAt, const QString &title = QStringLiteral("Hello"))
{
    return QJsonObject{{"id", id}, {"title", title}, {"body", "Body of " + id}, {"created_at", createdAt}};
}

QByteArray notificationsJson(const QJsonArray &list)
{
    return QJsonDocument(QJsonObject{{"notifications", list}}).toJson(QJsonDocument::Compact);
}

const QString account = QStringLiteral("cust-1");

// UserDefaults::standard() is shared by the tests of one process, so values left by an earlier
// test would make a first poll look like a later one. Clear before setAccount(), which reads the
// delivered identifiers back into the manager.
void clearBookkeeping()
{
    for (const QString &who : {account, QStringLiteral("cust-2")}) {
        for (const QString &key :
             {NotificationManager::lastSeenKey, NotificationManager::deliveredKey, NotificationManager::seededKey})
            UserDefaults::standard().remove(NotificationManager::accountKey(key, who));
    }
}

// The account's value under one of the bookkeeping keys.
QVariant stored(const QString &key, const QString &who = account)
{
    // Gives an invalid QVariant when nothing was written, which lets a test tell "not stored" from
    // a stored false or empty value.
    return UserDefaults::standard().value(NotificationManager::accountKey(key, who));
}

// The manager sits behind a pointer so that a test can replace it over the same defaults, as a new
// launch would, or destroy it early. It is declared last and so destroyed first, while the client
// and the center it was given still exist.
class NotificationManagerTest : public ::testing::Test {
protected:
    NotificationManagerTest()
    {
        clearBookkeeping();
        // Polls belong to a session: they ask only with its token, for its account.
        client.transport().setToken(QStringLiteral("tok"));
        manager = std::make_unique<NotificationManager>(&client, &center);
        manager->setAccount(account);
    }

    // Counts requests that reached the console since the last clearLog(), whether or not they have
    // been answered; a poll whose answer is held already counts.
    int polls() const { return int(fake.requestsTo("GET", "/api/notifications").size()); }

    FakeConsole fake;
    APIClient client{fake.url(), QSet<QString>{FakeConsole::localHost}};
    RecordingNotificationCenter center;
    std::unique_ptr<NotificationManager> manager;
};

}  // namespace

TEST_F(NotificationManagerTest, TheFirstPollRecordsWithoutPostingAndLaterPollsPostOnlyNewOnes)
{
    fake.on("GET", "/api/notifications")
        .json(200, notificationsJson(
                       {notification("n1", "2024-05-01T10:00:00Z"), notification("n2", "2024-05-01T11:00:00Z")}));
    runSync(manager->poll());

    // The first poll fills the list, the badge and the delivered set but posts nothing, so what
    // was waiting before the first poll does not appear as a burst of notices.
    EXPECT_TRUE(center.added.isEmpty());
    EXPECT_TRUE(stored(NotificationManager::seededKey).toBool());
    // The newest creation time in the list is kept: 11:00 from n2, not 10:00 from n1.
    EXPECT_EQ(stored(NotificationManager::lastSeenKey).toString(), QStringLiteral("2024-05-01T11:00:00Z"));
    EXPECT_EQ(manager->unread().size(), 2);
    EXPECT_EQ(center.badges, QList<int>{2});
    EXPECT_EQ(manager->deliveredIDs(), (QSet<QString>{"n1", "n2"}));

    // Created at 09:00, before the stored 11:00, and still expected to be posted: what counts as
    // new is decided by identifier, not by time. The null title is there for the fallback checked
    // below.
    QJsonObject fresh = notification("n3", "2024-05-01T09:00:00Z", QString());
    fresh.insert("deep_link", "kestrova://chat/r1");
    QJsonObject quiet = notification("n4", "2024-05-01T09:30:00Z");
    // An empty link is to be treated like a missing one, so n4 ends up with empty userInfo.
    quiet.insert("deep_link", "");
    fake.on("GET", "/api/notifications")
        .json(200, notificationsJson({notification("n1", "2024-05-01T10:00:00Z"), fresh, quiet,
                                      notification("n2", "2024-05-01T11:00:00Z")}));
    runSync(manager->poll());

    // The newest time seen goes along as "since".
    EXPECT_EQ(fake.requestsTo("GET", "/api/notifications").back().query, QByteArray("since=2024-05-01T11%3A00%3A00Z"));
    // Four are listed and n1 and n2 are already in the delivered set, which leaves n3 and n4,
    // posted in list order.
    ASSERT_EQ(center.added.size(), 2);
    EXPECT_EQ(center.added[0].identifier, QStringLiteral("kvt-n3"));
    // The app's name stands in for the empty title.
    EXPECT_EQ(center.added[0].title, QStringLiteral("Kestrova"));
    EXPECT_EQ(center.added[0].body, QStringLiteral("Body of n3"));
    EXPECT_FALSE(center.added[0].categoryIdentifier);
    EXPECT_EQ(center.added[0].userInfo, (QVariantMap{{"deep_link", "kestrova://chat/r1"}}));
    EXPECT_EQ(center.added[1].identifier, QStringLiteral("kvt-n4"));
    EXPECT_TRUE(center.added[1].userInfo.isEmpty());
    // The badge shows the size of the list, not the number posted.
    EXPECT_EQ(center.badges.back(), 4);
    // No creation time newer than the stored one: it stays.
    EXPECT_EQ(stored(NotificationManager::lastSeenKey).toString(), QStringLiteral("2024-05-01T11:00:00Z"));
}

TEST_F(NotificationManagerTest, AFirstEmptyPollStillSeedsAndAFailedPollChangesNothing)
{
    // An empty answer must set the seeded flag too. Otherwise the next poll would count as the
    // first one, and n1 would be recorded without being posted.
    fake.on("GET", "/api/notifications").json(200, notificationsJson({}));
    runSync(manager->poll());
    EXPECT_TRUE(stored(NotificationManager::seededKey).toBool());

    fake.on("GET", "/api/notifications").json(200, notificationsJson({notification("n1", "2024-05-01T10:00:00Z")}));
    runSync(manager->poll());
    EXPECT_EQ(center.added.size(), 1);
    // The whole history of badge calls is kept for comparison, so the failed poll is caught even
    // if it only sets the same number again.
    const QList<int> badges = center.badges;

    fake.on("GET", "/api/notifications").json(500, "{}");
    runSync(manager->poll());
    EXPECT_EQ(manager->unread().size(), 1);
    EXPECT_EQ(center.badges, badges);

    // Refused notices count as delivered all the same and are not tried again.
    center.refuse = true;
    fake.on("GET", "/api/notifications").json(200, notificationsJson({notification("n2", "2024-05-01T11:00:00Z")}));
    runSync(manager->poll());
    runSync(manager->poll());
    // One for n1 and one attempt at n2, which the center recorded although it refused it. A retry
    // in the second poll would make three.
    EXPECT_EQ(center.added.size(), 2);
    EXPECT_TRUE(manager->deliveredIDs().contains("n2"));
}

TEST_F(NotificationManagerTest, ABurstOfNewNotificationsShowsAFewAndOneLineForTheRest)
{
    struct Case {
        int fresh;
        int individually;  // posted one by one; a summary follows when fewer than `fresh`
    };
    // With one more than the limit, a summary would stand for a single notice, so each is posted
    // on its own and no summary follows. With 5000, postLimit notices go out one by one and a
    // single line covers the other 5000 - postLimit.
    const Case cases[] = {{NotificationManager::postLimit + 1, NotificationManager::postLimit + 1},
                          {5000, NotificationManager::postLimit}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fresh);
        // Both cases use identifiers from n0 upwards. Without fresh defaults and a fresh manager,
        // those delivered in the first case would not count as new in the second.
        clearBookkeeping();
        manager = std::make_unique<NotificationManager>(&client, &center);
        manager->setAccount(account);
        center.added.clear();
        center.badges.clear();
        fake.on("GET", "/api/notifications").json(200, notificationsJson({}));
        runSync(manager->poll());  // seeds

        QJsonArray list;
        for (int i = 0; i < c.fresh; ++i)
            list.append(notification(QStringLiteral("n%1").arg(i), "2024-05-01T10:00:00Z"));
        fake.on("GET", "/api/notifications").json(200, notificationsJson(list));
        runSync(manager->poll());

        // One when some notices are left over, else none; the total expected is the individual
        // notices plus this.
        const int summaries = c.individually < c.fresh ? 1 : 0;
        ASSERT_EQ(center.added.size(), c.individually + summaries);
        EXPECT_EQ(center.added[0].identifier, QStringLiteral("kvt-n0"));
        if (summaries) {
            EXPECT_EQ(center.added.back().identifier, NotificationManager::moreIdentifier);
            // QLocale() is the process's default locale, so the digit grouping expected here
            // follows the setting in force when the test runs.
            EXPECT_EQ(center.added.back().body,
                      QLocale().toString(c.fresh - c.individually) + QStringLiteral(" more new notifications"));
        }
        // Every one counts as delivered; the badge and the list show them all.
        EXPECT_EQ(manager->deliveredIDs().size(), c.fresh);
        EXPECT_EQ(center.badges.back(), c.fresh);
        EXPECT_EQ(manager->unread().size(), c.fresh);

        // The next poll with the same list posts nothing more.
        runSync(manager->poll());
        // Notices covered by the summary line were marked delivered as well; otherwise the rest of
        // the 5000 would come up again here, a few per poll.
        EXPECT_EQ(center.added.size(), c.individually + summaries);
    }
}

TEST_F(NotificationManagerTest, AtMostFiveHundredIdentifiersAreStoredTheOldestGoFirst)
{
    QJsonArray list;
    // Runs from n0 to n500, one more than is stored.
    for (int i = 0; i < 501; ++i)
        list.append(notification(QStringLiteral("n%1").arg(i), "2024-05-01T10:00:00Z"));
    fake.on("GET", "/api/notifications").json(200, notificationsJson(list));
    runSync(manager->poll());

    // The limit applies to what is stored, not to the set in memory: the running manager still
    // knows all 501, so n0 is not posted again while it lives.
    EXPECT_EQ(manager->deliveredIDs().size(), 501);
    const QStringList kept = stored(NotificationManager::deliveredKey).toStringList();
    ASSERT_EQ(kept.size(), 500);
    EXPECT_FALSE(kept.contains("n0"));
    EXPECT_TRUE(kept.contains("n500"));

    // The next launch starts from the stored ones.
    manager = std::make_unique<NotificationManager>(&client, &center);
    // The constructor loads nothing. The stored identifiers belong to an account and come in with
    // setAccount(), which is why that call has to precede the first poll.
    EXPECT_TRUE(manager->deliveredIDs().isEmpty());
    manager->setAccount(account);
    EXPECT_EQ(manager->deliveredIDs().size(), 500);
}

TEST_F(NotificationManagerTest, ThePollLoopPollsAtOnceAndAgainAfterItsInterval)
{
    const QByteArray answer = notificationsJson({notification("n1", "2024-05-01T10:00:00Z")});
    // The third poll is left unanswered: stopping then finds it in flight, and no
    // request of the loop can still be on its way once it has stopped.
    FakeRoute &route = fake.on("GET", "/api/notifications")
                           .json(200, answer)
                           .json(200, answer)
                           .reply(FakeAnswer::json(200, answer).held());
    // Set before startPolling(), so that the first pause of the loop is already the short one.
    manager->timing().pollInterval = 30ms;
    manager->startPolling();
    EXPECT_TRUE(manager->isPolling());
    // A held request means that the third poll is out and unanswered. The loop cannot send a
    // fourth until it gets its answer, so the count below is exact.
    ASSERT_TRUE(waitUntil([&] { return route.heldCount() == 1; }));
    EXPECT_EQ(polls(), 3);

    manager->stopPolling();
    EXPECT_FALSE(manager->isPolling());
    // Stopping ends the session's view: the list is emptied, the notices still shown are removed
    // and the badge goes to zero. The badge is waited for, since it may be set after stopPolling()
    // has returned.
    EXPECT_TRUE(manager->unread().isEmpty());
    EXPECT_EQ(center.removals, 1);
    ASSERT_TRUE(waitUntil([this] { return !center.badges.isEmpty() && center.badges.back() == 0; }));
    const int stoppedAt = polls();
    // Over three intervals of 30 ms, long enough for a loop that had survived the stop to show
    // itself with another request.
    settle(100ms);
    EXPECT_EQ(polls(), stoppedAt);
    // Nothing of the machine's bookkeeping is cleared.
    EXPECT_TRUE(stored(NotificationManager::seededKey).toBool());

    // Starting again polls at once, whatever the interval.
    manager->timing().pollInterval = 60s;
    manager->startPolling();
    ASSERT_TRUE(waitUntil([&] { return polls() == stoppedAt + 1; }));
}

TEST_F(NotificationManagerTest, APollAnsweredAfterTheStopWritesNothing)
{
    struct Case {
        const char *name;
        bool loop;  // else a single poll, as the return to the foreground runs one
    };
    // The two ways a poll can run are stopped alike: one inside the manager's loop, the other as a
    // task held by the caller. The second case relies on the first having stored nothing, because
    // the defaults are not cleared in between.
    const Case cases[] = {{"the loop's poll", true}, {"a single poll", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the request log so that the wait for polls() == 1 below sees this case's request
        // and not the one before.
        fake.clearLog();
        center.badges.clear();
        fake.on("GET", "/api/notifications")
            .reply(FakeAnswer::json(200, notificationsJson({notification("n1", "2024-05-01T10:00:00Z"),
                                                            notification("n2", "2024-05-01T11:00:00Z")}))
                       .held());
        // A QCoro task starts running when it is created. Keeping it here lets the poll send its
        // request now and be run to its end after the stop; the loop's poll needs no such holder.
        std::optional<QCoro::Task<>> single;
        if (c.loop)
            manager->startPolling();
        else
            single.emplace(manager->poll());
        ASSERT_TRUE(waitUntil([this] { return polls() == 1; }));

        // The stop has to come before the release. The other way round, the answer could be
        // handled while polling is still allowed and would rightly be recorded.
        manager->stopPolling();
        fake.releaseHeld();
        if (single)
            runSync(std::move(*single));
        settle(100ms);

        EXPECT_TRUE(manager->unread().isEmpty());
        // The single zero comes from the stop. An answer written late would add a badge of 2 for
        // the two notifications it carries.
        EXPECT_EQ(center.badges, QList<int>{0});
        EXPECT_TRUE(manager->deliveredIDs().isEmpty());
        // Not even the seeded flag may be set, or the next session's first poll would post
        // everything it finds.
        EXPECT_FALSE(stored(NotificationManager::seededKey).isValid());
        EXPECT_FALSE(stored(NotificationManager::lastSeenKey).isValid());
    }
}

TEST_F(NotificationManagerTest, APollOfTheAccountThatLeftWritesNothingIntoTheNextOne)
{
    const QByteArray answer = notificationsJson({notification("n1", "2024-05-01T10:00:00Z")});
    for (const bool loop : {true, false}) {
        SCOPED_TRACE(loop ? "the loop's poll" : "a single poll");
        // The round before ended with cust-2 set, so each round clears the defaults first and then
        // goes back to the first account.
        clearBookkeeping();
        manager->setAccount(account);
        fake.clearLog();
        fake.on("GET", "/api/notifications").reply(FakeAnswer::json(200, answer).held());
        std::optional<QCoro::Task<>> single;
        if (loop)
            manager->startPolling();
        else
            single.emplace(manager->poll());
        ASSERT_TRUE(waitUntil([this] { return polls() == 1; }));

        // Unlike the test before, nothing has stopped polling when the answer arrives: the account
        // alone has changed. The poll must notice that it asked for another one, or n1 would be
        // recorded for cust-2.
        manager->setAccount(QStringLiteral("cust-2"));
        fake.releaseHeld();
        if (single)
            runSync(std::move(*single));
        // The predicate does not come true, so this lets events run for the full 50 ms, time
        // enough for a wrong write to happen.
        waitUntil([] { return false; }, 50ms);
        manager->stopPolling();

        EXPECT_TRUE(manager->deliveredIDs().isEmpty());
        // Both are checked, since a late answer could be filed under the account that asked or the
        // one that is current.
        for (const QString &who : {account, QStringLiteral("cust-2")}) {
            EXPECT_FALSE(stored(NotificationManager::seededKey, who).isValid());
            EXPECT_FALSE(stored(NotificationManager::lastSeenKey, who).isValid());
        }
    }
    // No account reaches into another key.
    EXPECT_EQ(NotificationManager::accountKey(NotificationManager::seededKey, QStringLiteral("a/b?c=d")),
              QStringLiteral("kvt_notif_seeded_a%2Fb%3Fc%3Dd"));
}

TEST_F(NotificationManagerTest, WithoutASessionTokenOrAnAccountNoPollGoesOut)
{
    // The two conditions are tried one at a time: first a token without an account, then an
    // account without a token. Either gap alone must keep the request from going out.
    manager->setAccount(std::nullopt);
    runSync(manager->poll());
    EXPECT_EQ(polls(), 0);
    manager->setAccount(account);
    client.transport().setToken(std::nullopt);
    runSync(manager->poll());
    // At 20 ms, the loop has time for several turns in the 100 ms below, so the check covers
    // repeated turns and not just the first.
    manager->timing().pollInterval = 20ms;
    manager->startPolling();
    settle(100ms);
    manager->stopPolling();

    EXPECT_EQ(polls(), 0);
    EXPECT_TRUE(manager->unread().isEmpty());
    EXPECT_FALSE(stored(NotificationManager::seededKey).isValid());
}

TEST_F(NotificationManagerTest, PostsAlertsAndFinishedTurnsAndAnswersATap)
{
    AgentActivity approval;
    approval.id = QStringLiteral("sa-1");
    approval.status = QStringLiteral("approval_required");
    approval.task = QStringLiteral("Quarterly report");
    runSync(manager->notifyAgentAlert(approval));

    // Copies the approval, so identifier and task stay the same and differences in the notice come
    // from the status and the error text.
    AgentActivity failed = approval;
    failed.status = QStringLiteral("error");
    // Without an error text the body falls back to the task, "Quarterly report"; with one, as in
    // the next alert, the error text is the body.
    failed.lastError = QString();
    runSync(manager->notifyAgentAlert(failed));
    failed.lastError = QStringLiteral("The sheet is locked.");
    runSync(manager->notifyAgentAlert(failed));

    ASSERT_EQ(center.added.size(), 3);
    // Made of the task's identifier and its status, so an approval and an error of the same task
    // are told apart.
    EXPECT_EQ(center.added[0].identifier, QStringLiteral("kvt-agent-sa-1-approval_required"));
    EXPECT_EQ(center.added[0].title, QStringLiteral("Approval needed"));
    EXPECT_EQ(center.added[0].body, QStringLiteral("Quarterly report"));
    EXPECT_EQ(center.added[0].categoryIdentifier, QStringLiteral("KVT_AGENT_ALERT"));
    EXPECT_EQ(center.added[0].userInfo, (QVariantMap{{"subagent_id", "sa-1"}}));
    EXPECT_EQ(center.added[1].title, QStringLiteral("A task ran into a problem"));
    EXPECT_EQ(center.added[1].body, QStringLiteral("Quarterly report"));
    EXPECT_EQ(center.added[2].body, QStringLiteral("The sheet is locked."));

    EXPECT_EQ(manager->willPresent(center.added[0]), UserNotificationCenter::PresentationOption::banner
                                                         | UserNotificationCenter::PresentationOption::sound
                                                         | UserNotificationCenter::PresentationOption::badge);
    QSignalSpy opened(&Notices::shared(), &Notices::kvtOpenMainWindow);
    // The manager registers itself as the center's delegate. The test then calls the delegate
    // directly, in place of a user's tap on the notice.
    ASSERT_EQ(center.delegate(), manager.get());
    center.delegate()->didReceiveResponse(QStringLiteral("kvt-n1"), QStringLiteral("KVT_OPEN"));
    ASSERT_TRUE(waitUntil([&] { return opened.count() == 1; }));
    // The wait above ends at the first signal; this pause would let a second one arrive.
    settle(50ms);
    EXPECT_EQ(opened.count(), 1);

    // Destroying the manager must take it out of the center, which outlives it here and would
    // otherwise keep a dangling pointer.
    manager.reset();
    EXPECT_EQ(center.delegate(), nullptr);
}

namespace {

// Builds one server-sent event: a name line, a data line and the blank line that ends it. Compact
// JSON has no line breaks, so the data stays on one line. The counts are whatever the caller
// passes and are not derived from the tasks, so the two can differ.
QByteArray activityEvent(const QJsonArray &subagents, int approvals, int errors)
{
    const QJsonObject counts{{"approval_required", approvals},
                             {"error", errors},
                             {"running", 0},
                             {"waiting", 0},
                             {"complete", 0},
                             {"cancelled", 0}};
    return "event: subagents\ndata: "
           + QJsonDocument(QJsonObject{{"subagents", subagents}, {"counts", counts}}).toJson(QJsonDocument::Compact)
           + "\n\n";
}

// Leaves updated_at out when none is given, so that the feed is also tried with tasks that carry
// no time.
QJsonObject task(const QString &id, const QString &status, const QString &updatedAt = QString())
{
    QJsonObject o{{"id", id}, {"status", status}, {"task", "Task " + id}};
    if (!updatedAt.isEmpty())
        o.insert("updated_at", updatedAt);
    return o;
}

// No token is set here, so a test decides when the feed may connect. The manager has no account
// either: alerts are posted without one, unlike polls. The feed is declared last and destroyed
// first, before the manager and the client it points to.
class AgentActivityStreamTest : public ::testing::Test {
protected:
    AgentActivityStreamTest()
    {
        clearBookkeeping();
        fake.on("GET", "/api/events").stream();
        feed.timing() = {20ms, 20ms, 20ms, 80ms};
    }

    // Counts attempts, including those answered with 503 or 401, which is how the tests see
    // retries.
    int connections() const { return int(fake.requestsTo("GET", "/api/events").size()); }

    FakeConsole fake;
    APIClient client{fake.url(), QSet<QString>{FakeConsole::localHost}};
    RecordingNotificationCenter center;
    NotificationManager manager{&client, &center};
    AgentActivityStream feed{&manager, &client};
};

}  // namespace

TEST_F(AgentActivityStreamTest, WaitsForATokenThenFollowsTheFeedAndAlertsOncePerStatus)
{
    feed.start();
    // Started without a token, the feed stays idle but alive: it picks the token up once it is
    // set, with no second start().
    settle(80ms);
    EXPECT_EQ(connections(), 0);
    EXPECT_FALSE(feed.isConnected());

    client.transport().setToken(QStringLiteral("tok"));
    FakeStream *stream = fake.waitForStream(0);
    ASSERT_TRUE(stream);
    stream->begin();
    settle(50ms);
    // An opened stream is not yet a connected feed; the flag goes up with the first event.
    EXPECT_FALSE(feed.isConnected());

    stream->write(activityEvent({task("a", "approval_required", "2024-01-01T10:00:00Z"),
                                 task("b", "running", "2024-01-01T11:00:00Z"), task("c", "complete")},
                                1, 0));
    ASSERT_TRUE(waitUntil([this] { return feed.isConnected() && center.added.size() == 1; }));
    EXPECT_EQ(feed.counts().approvalRequired, 1);
    EXPECT_EQ(feed.subagents().size(), 3);
    const QList<AgentActivity> active = feed.activeSubagents();
    // The completed task c is left out, and the most recently updated comes first: b at 11:00
    // before a at 10:00.
    ASSERT_EQ(active.size(), 2);
    EXPECT_EQ(active[0].id, QStringLiteral("b"));
    EXPECT_EQ(active[1].id, QStringLiteral("a"));

    // The same status again: no second alert. Leaving it and coming back: a new one.
    stream->write(activityEvent({task("a", "approval_required")}, 1, 0));
    stream->write(activityEvent({task("a", "running")}, 0, 0));
    stream->write(activityEvent({task("a", "approval_required")}, 1, 0));
    stream->write(activityEvent({task("a", "error")}, 0, 1));
    // Three in all: the first approval, the approval after a had gone back to running, and the
    // error. The repeated approval straight after the first event adds none.
    ASSERT_TRUE(waitUntil([this] { return center.added.size() == 3; }));
    settle(50ms);
    EXPECT_EQ(center.added.size(), 3);
    EXPECT_EQ(center.added[2].identifier, QStringLiteral("kvt-agent-a-error"));
    EXPECT_EQ(feed.counts().error, 1);

    // Starting a feed that already runs must not open a second connection.
    feed.start();
    settle(50ms);
    EXPECT_EQ(connections(), 1);

    feed.stop();
    EXPECT_FALSE(feed.isRunning());
    EXPECT_FALSE(feed.isConnected());
    EXPECT_TRUE(feed.subagents().isEmpty());
    EXPECT_EQ(feed.counts(), AgentActivityCounts::zero());
    // The feed's own state is cleared by the time stop() returns, but the console sees the
    // connection close a little later.
    ASSERT_TRUE(waitUntil([stream] { return stream->clientClosed(); }));
}

TEST_F(AgentActivityStreamTest, ReconnectsAfterAFailureAndAfterACleanEnd)
{
    fake.on("GET", "/api/events").status(503);
    client.transport().setToken(QStringLiteral("tok"));
    feed.start();
    // Failures back off: 20, 40, 80, 80 ms…
    ASSERT_TRUE(waitUntil([this] { return connections() >= 4; }));
    EXPECT_FALSE(feed.isConnected());

    fake.on("GET", "/api/events").stream();
    // Index 0, since the 503 answers opened no stream; the next retry gets the first one.
    FakeStream *stream = fake.waitForStream(0);
    ASSERT_TRUE(stream);
    stream->write(activityEvent({}, 0, 0));
    ASSERT_TRUE(waitUntil([this] { return feed.isConnected(); }));
    // Read once the feed is connected and no retry is pending, so exactly one more request is
    // expected after the clean end.
    const int before = connections();
    stream->finish();
    // A clean end keeps the flag and comes back after the short pause.
    ASSERT_TRUE(waitUntil([&] { return connections() == before + 1; }));
    EXPECT_TRUE(feed.isConnected());
    feed.stop();
}

TEST_F(AgentActivityStreamTest, AStopWhileAnAlertPostsEndsTheLoopThere)
{
    client.transport().setToken(QStringLiteral("tok"));
    // With the gate closed, a posting stays suspended inside the center, which gives the test a
    // moment to stop the feed between two alerts of one event.
    center.postingGate.close();
    feed.start();
    FakeStream *stream = fake.waitForStream(0);
    ASSERT_TRUE(stream);
    stream->write(activityEvent({task("a", "approval_required"), task("b", "error")}, 1, 1));
    ASSERT_TRUE(waitUntil([this] { return center.postingGate.waiting() == 1; }));
    // A later event already waits in the stream when the user signs out.
    stream->write(activityEvent({task("c", "running")}, 0, 0));
    // Gives the later event time to arrive at the client, so that the stop finds it waiting there
    // and not still under way.
    waitUntil([] { return false; }, 30ms);

    // Stopped before the gate opens: when the first posting resumes, the loop has to see the stop
    // and go on neither to b nor to the next event.
    feed.stop();
    center.postingGate.open();
    settle(50ms);

    // The second alert of that event is never posted and the feed stays idle.
    EXPECT_EQ(center.added.size(), 1);
    EXPECT_FALSE(feed.isRunning());
    EXPECT_FALSE(feed.isConnected());
    EXPECT_TRUE(feed.subagents().isEmpty());
    EXPECT_EQ(feed.counts(), AgentActivityCounts::zero());

    // The next start announces whatever still asks for attention.
    fake.on("GET", "/api/events").stream();
    feed.start();
    // Index 1, as the fake goes on counting the streams it has opened.
    FakeStream *next = fake.waitForStream(1);
    ASSERT_TRUE(next);
    next->write(activityEvent({task("a", "approval_required"), task("b", "error")}, 1, 1));
    // One from before the stop plus two now. Task a is announced again because the stop also
    // forgot which statuses had been announced.
    ASSERT_TRUE(waitUntil([this] { return center.added.size() == 3; }));
    feed.stop();
}

TEST(AgentActivityStreamLateWork, AnAlertStillWaitingForTheDesktopWhenTheFeedStopsIsNeverShown)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus; scripts/test runs the tests inside one";
    clearBookkeeping();
    FakeNotificationService service;
    ASSERT_TRUE(service.isRegistered());
    DBusNotificationCenter::Options options;
    options.service = service.service();
    options.desktopEntry = QStringLiteral("ai.kestrova.tests.feed");
    DBusNotificationCenter center(options);

    FakeConsole fake;
    fake.on("GET", "/api/events").stream();
    APIClient client{fake.url(), QSet<QString>{FakeConsole::localHost}};
    client.transport().setToken(QStringLiteral("tok"));
    NotificationManager manager{&client, &center};
    AgentActivityStream feed{&manager, &client};

    // A finished turn is on its way to the desktop and holds the line.
    service.hold = true;
    Role atlas;
    atlas.roleId = QStringLiteral("r1");
    atlas.name = QStringLiteral("Atlas");
    // The task runs up to the unanswered call and stays suspended there; it is kept so that it can
    // be run to its end after the release.
    QCoro::Task<> turn = manager.notifyTurnComplete(atlas);
    ASSERT_TRUE(waitUntil([&] { return service.heldCount() == 1; }));

    // An alert of the feed queues behind it; then the user signs out.
    feed.start();
    FakeStream *stream = fake.waitForStream(0);
    ASSERT_TRUE(stream);
    stream->write(activityEvent({task("a", "approval_required")}, 1, 0));
    ASSERT_TRUE(waitUntil([&] { return feed.counts().approvalRequired == 1; }));
    // The counts show that the event was taken in; the extra time lets its alert join the queue
    // behind the turn before the feed stops.
    waitUntil([] { return false; }, 50ms);
    feed.stop();

    // Holding is switched off before the release, so that an alert sent by mistake would be
    // answered and recorded instead of getting stuck unseen.
    service.hold = false;
    service.releaseHeld();
    runSync(std::move(turn));
    waitUntil([] { return false; }, 100ms);

    // Only the turn's notice may arrive. The alert had been queued while the feed ran, so it must
    // be dropped at its turn in the queue.
    ASSERT_EQ(service.notifies.size(), 1);
    EXPECT_EQ(service.notifies[0].summary, QStringLiteral("Atlas"));
    EXPECT_TRUE(feed.subagents().isEmpty());
    EXPECT_EQ(feed.counts(), AgentActivityCounts::zero());
}

TEST(NotificationManagerOnTheDesktop, AClickOnAnyNoticeOrItsActionBringsTheWindowForwardOnce)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus; scripts/test runs the tests inside one";
    FakeNotificationService service;
    ASSERT_TRUE(service.isRegistered());
    DBusNotificationCenter::Options options;
    options.service = service.service();
    options.desktopEntry = QStringLiteral("ai.kestrova.tests.click");
    DBusNotificationCenter center(options);
    FakeConsole fake;
    APIClient client{fake.url(), QSet<QString>{FakeConsole::localHost}};
    NotificationManager manager{&client, &center};

    AgentActivity approval;
    approval.id = QStringLiteral("sa-1");
    approval.status = QStringLiteral("approval_required");
    runSync(manager.notifyAgentAlert(approval));
    Role atlas;
    atlas.roleId = QStringLiteral("r1");
    atlas.name = QStringLiteral("Atlas");
    runSync(manager.notifyTurnComplete(atlas));
    ASSERT_EQ(service.notifies.size(), 2);
    // The list is made of pairs, a key and its label. In the desktop notification protocol
    // "default" is the key for a click on the notice itself; KVT_OPEN is the button on an alert.
    EXPECT_EQ(service.notifies[0].actions, (QStringList{"default", "Open", "KVT_OPEN", "Open Kestrova"}));

    struct Case {
        int notice;
        const char *action;
    };
    for (const Case c : {Case{0, "KVT_OPEN"}, Case{1, "default"}}) {
        SCOPED_TRACE(c.action);
        // Made anew for each case so that its count starts at zero.
        QSignalSpy opened(&Notices::shared(), &Notices::kvtOpenMainWindow);
        service.invokeAction(service.notifies[c.notice].id, QString::fromLatin1(c.action));
        ASSERT_TRUE(waitUntil([&] { return opened.count() == 1; }));
        waitUntil([] { return false; }, 50ms);
        EXPECT_EQ(opened.count(), 1);
    }

    // Signing out takes what is still shown off the screen.
    manager.stopPolling();
    ASSERT_TRUE(waitUntil([&] { return service.closeCalls.size() == 2; }));
}

TEST_F(AgentActivityStreamTest, GarbageKeepsThePreviousEventAnd401IsRetriedUntilStopped)
{
    client.transport().setToken(QStringLiteral("tok"));
    feed.start();
    FakeStream *stream = fake.waitForStream(0);
    ASSERT_TRUE(stream);
    stream->write(activityEvent({task("a", "running")}, 0, 0));
    ASSERT_TRUE(waitUntil([this] { return feed.subagents().size() == 1; }));

    // Not JSON, a count given as text, a task without a status, an endless line.
    stream->write("event: subagents\ndata: {not json\n\n");
    stream->write("event: subagents\ndata: {\"subagents\":[],\"counts\":{\"approval_required\":\"1\",\"error\":0,"
                  "\"running\":0,\"waiting\":0,\"complete\":0,\"cancelled\":0}}\n\n");
    stream->write(activityEvent({QJsonObject{{"id", "b"}}}, 0, 0));
    stream->write("event: subagents\ndata: " + QByteArray(100'000, 'x') + "\n\n");
    // The stream keeps its order, so once these two tasks show up the four bad events before them
    // have been read and passed over without losing the connection.
    stream->write(activityEvent({task("a", "running"), task("c", "waiting")}, 0, 0));
    ASSERT_TRUE(waitUntil([this] { return feed.subagents().size() == 2; }));
    EXPECT_TRUE(feed.isConnected());

    // The server says 401 from now on: the feed backs off and keeps trying.
    fake.on("GET", "/api/events").json(401, R"({"error":"unauthorized"})");
    stream->finish();
    const int before = connections();
    ASSERT_TRUE(waitUntil([&] { return connections() >= before + 4; }));
    // A refused connection lowers the flag, whereas a clean end alone leaves it up until the next
    // attempt. The feed still counts as running, because 401 does not make it give up.
    EXPECT_FALSE(feed.isConnected());
    EXPECT_TRUE(feed.isRunning());
    feed.stop();
    EXPECT_TRUE(feed.subagents().isEmpty());
}

TEST(AgentActivityStreamOnTheDesktop, AFloodOfTaskAlertsShowsThreeAndOneNoticeForTheRestThatOpensBackgroundWork)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus; scripts/test runs the tests inside one";
    clearBookkeeping();
    // The expected texts contain a grouped number, 1,797, so the default locale is fixed here and
    // put back at the end of the test.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    FakeNotificationService service;
    ASSERT_TRUE(service.isRegistered());
    DBusNotificationCenter::Options options;
    options.service = service.service();
    options.desktopEntry = QStringLiteral("ai.kestrova.tests.flood");
    DBusNotificationCenter center(options);

    FakeConsole fake;
    fake.on("GET", "/api/events").stream();
    APIClient client{fake.url(), QSet<QString>{FakeConsole::localHost}};
    client.transport().setToken(QStringLiteral("tok"));
    NotificationManager manager{&client, &center};
    AgentActivityStream feed{&manager, &client};
    feed.start();
    FakeStream *stream = fake.waitForStream(0);
    ASSERT_TRUE(stream);

    // The first event after a sign-in: two thousand tasks, most of them alerting.
    QJsonArray tasks;
    int alerting = 0;
    for (int i = 0; i < 2000; ++i) {
        // Every tenth task runs and does not alert: 200 of 2000, which leaves 1800. Of those,
        // multiples of three are errors and the others wait for approval. t0 is running, so the
        // first alerts are t1, t2 and t3, the last of them an error.
        const char *status = i % 10 == 0 ? "running" : i % 3 == 0 ? "error" : "approval_required";
        alerting += i % 10 != 0;
        tasks.append(task(QStringLiteral("t%1").arg(i), QString::fromLatin1(status)));
    }
    stream->write(activityEvent(tasks, alerting, 0));
    // Three single notices and one summary; 1800 - 3 gives the 1,797 checked below.
    ASSERT_TRUE(waitUntil([&] { return service.notifies.size() == 4; }));
    waitUntil([] { return false; }, 100ms);
    ASSERT_EQ(service.notifies.size(), 4);
    // The first three alerts as they came, then the rest summed up.
    EXPECT_EQ(service.notifies[0].body, QStringLiteral("Task t1"));
    EXPECT_EQ(service.notifies[1].body, QStringLiteral("Task t2"));
    EXPECT_EQ(service.notifies[2].body, QStringLiteral("Task t3"));
    const FakeNotificationService::Notify summary = service.notifies[3];
    EXPECT_EQ(summary.body, QStringLiteral("%1 more tasks need your attention").arg(QLocale().toString(alerting - 3)));
    EXPECT_EQ(summary.body, QStringLiteral("1,797 more tasks need your attention"));

    // The same tasks again bring nothing; a handful that newly alert are posted one by
    // one as long as a summary would stand for a single task.
    struct Step {
        int fresh;
        int notices;  // posted for this event
        bool summed;  // the last of them is a summary
    };
    int next = 2000;
    // Four new alerts go out singly, since three and a summary for one would be just as many
    // notices. Five give three and a summary for the other two.
    for (const Step step : {Step{0, 0, false}, Step{1, 1, false}, Step{4, 4, false}, Step{5, 4, true}}) {
        SCOPED_TRACE(step.fresh);
        // Numbers go on from 2000 and the list keeps growing, so each event repeats all earlier
        // tasks, which must stay silent, and adds those of this step.
        for (int i = 0; i < step.fresh; ++i)
            tasks.append(task(QStringLiteral("t%1").arg(next++), QStringLiteral("approval_required")));
        const qsizetype before = service.notifies.size();
        // The counts sent stay at the old 1800 while tasks are added, so the summary's "2 more"
        // has to come from the newly alerting tasks.
        stream->write(activityEvent(tasks, alerting, 0));
        ASSERT_TRUE(waitUntil([&] { return feed.subagents().size() == tasks.size(); }));
        ASSERT_TRUE(waitUntil([&] { return service.notifies.size() == before + step.notices; }));
        // With no fresh task both waits above are met at once, so it is this pause that would
        // reveal an unwanted notice.
        waitUntil([] { return false; }, 100ms);
        ASSERT_EQ(service.notifies.size(), before + step.notices);
        if (step.summed) {
            EXPECT_EQ(service.notifies.last().body, QStringLiteral("2 more tasks need your attention"));
            // It takes the place of the earlier summary rather than adding to the screen.
            EXPECT_EQ(service.notifies.last().replacesId, summary.id);
        } else if (step.notices > 0) {
            EXPECT_TRUE(service.notifies.last().body.startsWith(QStringLiteral("Task t")));
        }
    }

    // A click on the summary brings the window forward and opens Background work; a
    // click on a single alert only the window.
    QSignalSpy opened(&Notices::shared(), &Notices::kvtOpenMainWindow);
    // Two separate signals are watched, because the summary and a single alert differ in just this
    // one.
    QSignalSpy work(&Notices::shared(), &Notices::kvtOpenBackgroundWork);
    service.invokeAction(service.notifies.last().id, QStringLiteral("default"));
    ASSERT_TRUE(waitUntil([&] { return opened.count() == 1 && work.count() == 1; }));
    service.invokeAction(service.notifies[0].id, QStringLiteral("default"));
    ASSERT_TRUE(waitUntil([&] { return opened.count() == 2; }));
    waitUntil([] { return false; }, 50ms);
    // Still one after the second click: the single alert raised the window without opening
    // Background work.
    EXPECT_EQ(work.count(), 1);
    feed.stop();
    QLocale::setDefault(QLocale::system());
}
