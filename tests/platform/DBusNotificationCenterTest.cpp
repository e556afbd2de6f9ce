#include "support/FakeNotificationService.h"
#include "PlatformTestHelpers.h"

#include "platform/DBusNotificationCenter.h"
#include "platform/LauncherBadge.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <gtest/gtest.h>

#include <optional>

using namespace std::chrono_literals;
using namespace platform_test;

namespace {

using Request = UserNotificationCenter::Request;

// Notes what the centre reports, in order of arrival. A response is stored as "identifier action",
// so one string shows both which notification was used and how.
class RecordingDelegate final : public UserNotificationCenter::Delegate {
public:
    UserNotificationCenter::PresentationOptions willPresent(const Request &) override
    {
        return UserNotificationCenter::PresentationOption::banner | UserNotificationCenter::PresentationOption::sound;
    }
    void didReceiveResponse(const QString &identifier, const QString &action) override
    {
        responses.append(identifier + QLatin1Char(' ') + action);
    }
    void didClose(const QString &identifier) override { closed.append(identifier); }

    QStringList responses;
    QStringList closed;
};

// Fills in only the identifier and texts. A test that needs a category or silence sets it on the
// result.
Request request(const QString &identifier, const QString &title = QStringLiteral("Title"),
                const QString &body = QStringLiteral("Body"))
{
    Request r;
    r.identifier = identifier;
    r.title = title;
    r.body = body;
    return r;
}

// The error text of a post that is expected to fail.
QString failureOf(QCoro::Task<> task)
{
    // Only the centre's own error type is turned into text. Anything else, such as a cancellation,
    // passes on to the caller and fails the test there.
    try {
        runSync(std::move(task));
    } catch (const UserNotificationCenter::Error &e) {
        return e.text();
    }
    // A marker instead of an empty string, so a post that went through cannot be mistaken for an
    // error without text.
    return QStringLiteral("(no failure)");
}

// Tests run in parallel on one session bus: each fixture has a service and a desktop
// entry of its own.
class DBusNotificationCenterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip leaves SetUp before the centre is built, and the test body does not run then.
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus; scripts/test runs the tests inside one";
        // The centre is given this service's name, so the name must be on the bus before anything
        // is posted.
        ASSERT_TRUE(service.isRegistered());
        center = std::make_unique<DBusNotificationCenter>(options());
        center->setDelegate(&delegate);
        UserNotificationCenter::Category category;
        category.identifier = QStringLiteral("KVT_AGENT_ALERT");
        category.actions = {{QStringLiteral("KVT_OPEN"), QStringLiteral("Open Kestrova"), true}};
        // Registered before any post, since a request carries just the category's identifier and
        // its buttons are found through that.
        center->setNotificationCategories({category});
    }

    // Options that point at this fixture's own service and entry. Tests take a copy and change one
    // field to build a second centre.
    DBusNotificationCenter::Options options() const
    {
        DBusNotificationCenter::Options o;
        o.service = service.service();
        o.appIcon = QStringLiteral("ai.kestrova.Kestrova");
        o.desktopEntry = entry;
        return o;
    }

    // The id the service gave to the call at this position, counted from 0 in order of arrival.
    // The call must already have been recorded.
    uint idOf(int notify) const { return service.notifies.at(notify).id; }

    // The order of these fields matters for their destruction: the centre goes first, while the
    // delegate it was given and the service it talks to are still alive.
    FakeNotificationService service;
    QString entry = QStringLiteral("ai.kestrova.tests.") + newLowerUuidText().remove(QLatin1Char('-'));
    RecordingDelegate delegate;
    std::unique_ptr<DBusNotificationCenter> center;
};

}  // namespace

TEST_F(DBusNotificationCenterTest, NotifyCarriesTheApplicationItsTextsAClickAndTheCategoryActions)
{
    EXPECT_TRUE(runSync(center->requestAuthorization(UserNotificationCenter::AuthorizationOption::alert)));

    Request alert = request(QStringLiteral("kvt-agent-a-error"), QStringLiteral("A task ran into a problem"),
                            QStringLiteral("The sheet is locked."));
    alert.categoryIdentifier = QStringLiteral("KVT_AGENT_ALERT");
    runSync(center->add(alert));
    Request quiet = request(QStringLiteral("kvt-n1"));
    quiet.defaultSound = false;
    runSync(center->add(quiet));

    ASSERT_EQ(service.notifies.size(), 2);
    // Taken after both posts, because a further entry in the list could move its elements and
    // leave the reference dangling.
    const FakeNotificationService::Notify &first = service.notifies[0];
    EXPECT_EQ(first.appName, QStringLiteral("Kestrova"));
    // Zero means a new notification that replaces none.
    EXPECT_EQ(first.replacesId, 0u);
    EXPECT_EQ(first.appIcon, QStringLiteral("ai.kestrova.Kestrova"));
    EXPECT_EQ(first.summary, QStringLiteral("A task ran into a problem"));
    EXPECT_EQ(first.body, QStringLiteral("The sheet is locked."));
    // The protocol sends actions as one flat list of key and label pairs. The click on the
    // notification itself comes first, under the key "default", followed by the category's
    // buttons.
    EXPECT_EQ(first.actions, (QStringList{"default", "Open", "KVT_OPEN", "Open Kestrova"}));
    EXPECT_EQ(first.hints.value("desktop-entry").toString(), entry);
    EXPECT_FALSE(first.hints.contains("suppress-sound"));
    // Minus one leaves it to the service how long the notification stays up.
    EXPECT_EQ(first.expireTimeout, -1);

    // Without a category only the click; a request without sound says so.
    EXPECT_EQ(service.notifies[1].actions, (QStringList{"default", "Open"}));
    EXPECT_TRUE(service.notifies[1].hints.value("suppress-sound").toBool());
}

TEST_F(DBusNotificationCenterTest, TheSameIdentifierReplacesItsNotificationUntilItCloses)
{
    runSync(center->add(request(QStringLiteral("kvt-n1"), QStringLiteral("First"))));
    runSync(center->add(request(QStringLiteral("kvt-n2"))));
    // The other post in between does not matter: the id to replace is remembered per identifier,
    // not just for the last notification.
    runSync(center->add(request(QStringLiteral("kvt-n1"), QStringLiteral("Second"))));

    ASSERT_EQ(service.notifies.size(), 3);
    EXPECT_EQ(service.notifies[1].replacesId, 0u);
    EXPECT_EQ(service.notifies[2].replacesId, idOf(0));
    // The service keeps the id when a notification is replaced, so the identifier stays tied to
    // the same one.
    EXPECT_EQ(idOf(2), idOf(0));

    // Dismissed by the user: the delegate hears of it and the next one is new.
    service.closeNotification(idOf(0));
    // The closing arrives as a signal. Posting again before the centre has handled it could still
    // send the old id.
    ASSERT_TRUE(waitUntil([this] { return delegate.closed == QStringList{"kvt-n1"}; }));
    runSync(center->add(request(QStringLiteral("kvt-n1"), QStringLiteral("Third"))));
    EXPECT_EQ(service.notifies.back().replacesId, 0u);
}

TEST_F(DBusNotificationCenterTest, PostsGoOneAtATimeSoARepeatStillReplaces)
{
    // The service records calls but holds back its answers, so the first post stays unfinished.
    service.hold = true;
    QCoro::Task<> first = center->add(request(QStringLiteral("kvt-agent-a-approval_required")));
    QCoro::Task<> second = center->add(request(QStringLiteral("kvt-agent-a-approval_required")));
    ASSERT_TRUE(waitUntil([this] { return service.heldCount() == 1; }));
    // A condition that is never met: this simply lets events run for 50 ms, time in which a second
    // call sent too early would show up.
    waitUntil([] { return false; }, 50ms);
    EXPECT_EQ(service.notifies.size(), 1);

    // Cleared before the release, so that the second post, which goes out once the first is
    // answered, gets its answer at once.
    service.hold = false;
    service.releaseHeld();
    runSync(std::move(first));
    runSync(std::move(second));
    ASSERT_EQ(service.notifies.size(), 2);
    // The second post could learn this id only from the answer to the first. Sent side by side, it
    // would have carried 0 and put up a duplicate.
    EXPECT_EQ(service.notifies[1].replacesId, idOf(0));
}

TEST_F(DBusNotificationCenterTest, AClickOrAnActionGoesToTheDelegateOnlyForOurNotifications)
{
    Request alert = request(QStringLiteral("kvt-agent-a-error"));
    alert.categoryIdentifier = QStringLiteral("KVT_AGENT_ALERT");
    runSync(center->add(alert));
    runSync(center->add(request(QStringLiteral("kvt-n7"))));

    service.invokeAction(idOf(0), QStringLiteral("KVT_OPEN"));
    service.invokeAction(idOf(1), QStringLiteral("default"));
    service.invokeAction(999, QStringLiteral("default"));  // another application's
    ASSERT_TRUE(waitUntil([this] { return delegate.responses.size() == 2; }));
    // Waits a little longer after the two expected responses, in case the foreign id produces a
    // third.
    waitUntil([] { return false; }, 50ms);
    EXPECT_EQ(delegate.responses, (QStringList{"kvt-agent-a-error KVT_OPEN", "kvt-n7 default"}));
}

TEST_F(DBusNotificationCenterTest, RemovingAllClosesEveryShownNotification)
{
    runSync(center->add(request(QStringLiteral("kvt-n1"))));
    runSync(center->add(request(QStringLiteral("kvt-n2"))));
    center->removeAllDeliveredNotifications();
    // Removing returns nothing to wait for, so the test watches for the close calls to reach the
    // service.
    ASSERT_TRUE(waitUntil([this] { return service.closeCalls.size() == 2; }));
    // Compared as sets, because the order in which notifications are closed is not part of the
    // promise.
    EXPECT_EQ(QSet<uint>(service.closeCalls.begin(), service.closeCalls.end()), (QSet<uint>{idOf(0), idOf(1)}));

    // Nothing is left to replace.
    runSync(center->add(request(QStringLiteral("kvt-n1"))));
    EXPECT_EQ(service.notifies.back().replacesId, 0u);
}

TEST_F(DBusNotificationCenterTest, TextsArePlainShortAndTheTitleIsOneLine)
{
    // markup says whether the service of that case announces "body-markup"; summary and sentBody
    // are the texts it should receive.
    struct Case {
        const char *name;
        QString title;
        QString body;
        bool markup;
        QString summary;
        QString sentBody;
    };
    const QString longBody = QString(10'000, QLatin1Char('x'));
    // The body is escaped only when the service reads markup; the title is sent as it is in both
    // cases. In the title a line break becomes a space and the trailing one goes. In the body
    // "\r\n" becomes "\n" and the tab a space. Texts that are too long keep one character less
    // than the limit and end in an ellipsis, so they come out exactly at the limit.
    const Case cases[] = {
        {"markup escaped", "<b>Bold</b> & co", "<i>x</i> & <a href=\"u\">y</a>", true, "<b>Bold</b> & co",
         "&lt;i&gt;x&lt;/i&gt; &amp; &lt;a href=\"u\"&gt;y&lt;/a&gt;"},
        {"no markup service", "T", "<b>x</b> &amp;", false, "T", "<b>x</b> &amp;"},
        {"line breaks", "Line one\nLine two\r\n", "First\r\nSecond\n\nThird\t.", true, "Line one Line two",
         "First\nSecond\n\nThird ."},
        {"ten thousand characters", QString(500, QLatin1Char('t')), longBody, true,
         QString(DBusNotificationCenter::titleLimit - 1, QLatin1Char('t')) + QChar(0x2026),
         QString(DBusNotificationCenter::bodyLimit - 1, QLatin1Char('x')) + QChar(0x2026)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A service and a centre for each case, because the capabilities are fixed when the
        // service is created.
        FakeNotificationService own(c.markup ? QStringList{"actions", "body", "body-markup"}
                                             : QStringList{"actions", "body"});
        DBusNotificationCenter::Options o = options();
        o.service = own.service();
        DBusNotificationCenter local(o);
        runSync(local.add(request(QStringLiteral("kvt-x"), c.title, c.body)));
        ASSERT_EQ(own.notifies.size(), 1);
        EXPECT_EQ(own.notifies[0].summary, c.summary);
        EXPECT_EQ(own.notifies[0].body, c.sentBody);
    }
}

TEST_F(DBusNotificationCenterTest, AMissingFailingOrSilentServiceIsReportedAndTheQueueGoesOn)
{
    // No service under that name: no permission, and posting says why.
    DBusNotificationCenter::Options absent = options();
    // A fresh unique name, so no other test running on the bus can happen to own it.
    absent.service = QStringLiteral("ai.kestrova.tests.absent") + newLowerUuidText().remove(QLatin1Char('-'));
    DBusNotificationCenter nobody(absent);
    // A missing service is an ordinary "no" here, while posting to it is an error.
    EXPECT_FALSE(runSync(nobody.requestAuthorization(UserNotificationCenter::AuthorizationOption::alert)));
    EXPECT_EQ(failureOf(nobody.add(request(QStringLiteral("kvt-n1")))),
              QStringLiteral("No notification service is running on this desktop."));

    // Makes the service answer with a D-Bus error, which is a different path from not being there
    // or staying silent.
    service.failWith = QStringLiteral("org.freedesktop.DBus.Error.Failed");
    EXPECT_TRUE(failureOf(center->add(request(QStringLiteral("kvt-n1"))))
                    .startsWith(QStringLiteral("The notification service refused the request")));

    // A service that never answers holds up the others only until the time-out. (The
    // time-out is the bus's own clock: long enough that the call after it, which the
    // service does answer, is never late on a busy machine.)
    service.failWith.clear();
    // Leaves one call without an answer: the first of the two posts below.
    service.unanswered = 1;
    DBusNotificationCenter::Options slow = options();
    slow.callTimeout = 2000ms;
    DBusNotificationCenter impatient(slow);
    QCoro::Task<> stuck = impatient.add(request(QStringLiteral("kvt-n2")));
    // Queued behind the stuck post, so it can go out only after that one has timed out.
    QCoro::Task<> next = impatient.add(request(QStringLiteral("kvt-n3")));
    EXPECT_EQ(failureOf(std::move(stuck)), QStringLiteral("The notification service did not answer in time."));
    runSync(std::move(next));
    EXPECT_EQ(service.notifies.back().summary, QStringLiteral("Title"));
    // The refused, the unanswered and the last call. The centre with the absent service sent
    // nothing here.
    EXPECT_EQ(service.notifies.size(), 3);
}

TEST_F(DBusNotificationCenterTest, ARequestGivenUpWhileWaitingForItsTurnIsNeverSent)
{
    // Keeps the first post unfinished, so the next one has to wait in the queue.
    service.hold = true;
    QCoro::Task<> first = center->add(request(QStringLiteral("kvt-n1")));
    ASSERT_TRUE(waitUntil([this] { return service.heldCount() == 1; }));
    CancelToken until;
    QCoro::Task<> late = center->add(request(QStringLiteral("kvt-agent-a-error")), until);
    // Cancelled while still waiting, before any call has been made for it.
    until.cancel();
    EXPECT_THROW(runSync(std::move(late)), CancellationError);

    service.hold = false;
    service.releaseHeld();
    runSync(std::move(first));
    // Shows that the queue moves on past the cancelled entry. It also gives a wrongly sent request
    // the time to reach the service before the count is checked.
    runSync(center->add(request(QStringLiteral("kvt-n2"))));
    // Only the first and the one after it reached the service.
    ASSERT_EQ(service.notifies.size(), 2);
    EXPECT_EQ(service.notifies[0].summary, QStringLiteral("Title"));
    EXPECT_EQ(service.notifies[1].replacesId, 0u);
}

TEST_F(DBusNotificationCenterTest, WithoutABusEverythingFailsWithAReason)
{
    DBusNotificationCenter::Options o = options();
    // No connection was opened under this name, so the object stands for a bus that is not
    // connected.
    o.bus = QDBusConnection(QStringLiteral("kestrova-no-such-connection"));
    DBusNotificationCenter offline(o);
    const QString reason = QStringLiteral("Notifications are not available: there is no session bus.");
    EXPECT_EQ(failureOf(offline.add(request(QStringLiteral("kvt-n1")))), reason);
    EXPECT_EQ(failureOf(offline.setBadgeCount(2)), reason);
    // Without a bus even asking for permission throws, unlike the case of a missing service, where
    // the answer is just false.
    EXPECT_THROW(runSync(offline.requestAuthorization(UserNotificationCenter::AuthorizationOption::badge)),
                 UserNotificationCenter::Error);
}

namespace {

// Hears the launcher-entry signals on the bus.
class BadgeListener : public QObject {
    Q_OBJECT
public:
    explicit BadgeListener(QString appUri)
        : m_appUri(std::move(appUri))
    {
        // The empty service name accepts the signal from any sender. Other tests on the same bus
        // are heard too, which is why the slot has to filter.
        QDBusConnection::sessionBus().connect(QString(), LauncherBadge::objectPath, LauncherBadge::interfaceName,
                                              QStringLiteral("Update"), this, SLOT(onUpdate(QString, QVariantMap)));
    }
    // Ends the subscription with the same arguments that started it.
    ~BadgeListener() override
    {
        QDBusConnection::sessionBus().disconnect(QString(), LauncherBadge::objectPath, LauncherBadge::interfaceName,
                                                 QStringLiteral("Update"), this, SLOT(onUpdate(QString, QVariantMap)));
    }

    QList<QVariantMap> updates;

public slots:
    void onUpdate(const QString &appUri, const QVariantMap &properties)
    {
        // The entry name is unique to each fixture, so its address picks out the updates of this
        // test alone.
        if (appUri == m_appUri)
            updates.append(properties);
    }

private:
    QString m_appUri;
};

}  // namespace

TEST_F(DBusNotificationCenterTest, TheBadgeSignalCarriesTheCountAndZeroHidesIt)
{
    // Must exist before the first count is set, because a signal sent earlier is not repeated for
    // late listeners.
    BadgeListener listener(QStringLiteral("application://") + entry + QStringLiteral(".desktop"));
    EXPECT_EQ(center->badge().appUri(), QStringLiteral("application://") + entry + QStringLiteral(".desktop"));
    runSync(center->setBadgeCount(3));
    runSync(center->setBadgeCount(0));
    // Setting the count finishes once the signal is sent, not once it is heard, hence the wait for
    // both updates.
    ASSERT_TRUE(waitUntil([&] { return listener.updates.size() == 2; }));
    // The type is checked by itself: toLongLong() would also accept a smaller integer, so the
    // value alone would not show that 64 bits were sent.
    EXPECT_EQ(listener.updates[0].value("count").metaType(), QMetaType::fromType<qlonglong>());
    EXPECT_EQ(listener.updates[0].value("count").toLongLong(), 3);
    EXPECT_TRUE(listener.updates[0].value("count-visible").toBool());
    EXPECT_EQ(listener.updates[1].value("count").toLongLong(), 0);
    // Zero is still sent as a count, but with the badge marked as not visible, so the launcher
    // does not show a 0.
    EXPECT_FALSE(listener.updates[1].value("count-visible").toBool());
}

#include "DBusNotificationCenterTest.moc"

// What the client posts under the desktop's own service name during a test run
// reaches the tests' stand-in (registered by every test executable as it starts), so
// the bus never starts a notification daemon of the machine.
TEST(NotificationStandInTest, TheDesktopsServiceNameIsHeldByTheTestsStandIn)
{
    // Uses the desktop's real service name, unlike the fixture above, and so builds everything it
    // needs here.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        GTEST_SKIP() << "no session bus; scripts/test runs the tests inside one";
    QDBusMessage ask = QDBusMessage::createMethodCall(DBusNotificationCenter::serviceName,
                                                      DBusNotificationCenter::objectPath,
                                                      DBusNotificationCenter::serviceName,
                                                      QStringLiteral("GetServerInformation"));
    // Asked without starting anything: only a service already on the bus answers.
    ask.setAutoStartService(false);
    // Blocks for at most five seconds; with no owner of the name the reply is an error, and its
    // message is printed.
    const QDBusMessage answer = bus.call(ask, QDBus::Block, 5000);
    ASSERT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
    // The first value of the reply is the server's name, which shows who holds the service name.
    EXPECT_EQ(answer.arguments().value(0).toString(), QStringLiteral("kestrova-tests"));

    // The client's own centre, as the signed-in window uses it, posts there.
    DBusNotificationCenter::Options options;
    // The service name is left at its default, which is the point of this check; only the desktop
    // entry is set.
    options.desktopEntry = QStringLiteral("ai.kestrova.tests.standin");
    DBusNotificationCenter center(options);
    EXPECT_TRUE(runSync(center.requestAuthorization(UserNotificationCenter::AuthorizationOption::alert)));
    // The marker from failureOf() means that the post was accepted.
    EXPECT_EQ(failureOf(center.add(request(QStringLiteral("stand-in")))), QStringLiteral("(no failure)"));
}
