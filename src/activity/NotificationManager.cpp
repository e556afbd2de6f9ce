/*
 * Turns server notifications, task alerts and finished turns into desktop notices, and remembers
 * per account which server notifications were already handled. Setting an account loads its stored
 * identifiers; a poll then fetches, replaces the unread list, posts what is new, stores the
 * identifiers and sets the badge. Notices of every kind pass through one posting helper that logs
 * standard exceptions instead of passing them on. A poll suspends at several points, so it works
 * on copies of its account and tokens and checks them again before it writes further.
 */
#include "activity/NotificationManager.h"

#include "activity/ActivityLog.h"
#include "api/APIClient.h"
#include "base/CurrentException.h"
#include "api/APITransport.h"
#include "api/EventsClient.h"
#include "base/NetworkWait.h"
#include "base/Notices.h"
#include "base/Observable.h"
#include "base/UserDefaults.h"
#include "base/UuidText.h"

#include <QCoreApplication>
#include <QLocale>
#include <QMetaObject>
#include <QPointer>
#include <QUrl>

namespace {

using Request = UserNotificationCenter::Request;

}  // namespace

NotificationManager::NotificationManager(APIClient *api, UserNotificationCenter *center, QObject *parent)
    : QObject(parent)
    , m_api(api ? api : &APIClient::shared())
    , m_center(center ? center : &UserNotificationCenter::current())
{
    // The center is not owned and may outlive this object, so the destructor takes this pointer
    // back.
    m_center->setDelegate(this);
    UserNotificationCenter::Category category;
    category.identifier = alertCategory;
    category.actions = {{openAction, QStringLiteral("Open Kestrova"), true}};
    m_center->setNotificationCategories({category});
}

NotificationManager::~NotificationManager()
{
    // A suspended poll holds its own copy of this token and tests it on waking, so it returns
    // before touching a member of the destroyed manager.
    m_alive.cancel();
    m_pollTask.cancel();
    m_polls.cancel();
    // Another manager may have taken over as delegate since; clearing then would cut that one off.
    if (m_center->delegate() == this)
        m_center->setDelegate(nullptr);
}

QString NotificationManager::accountKey(const QString &key, const QString &account)
{
    // For example, the account "a/b" turns "kvt_notif_seeded" into "kvt_notif_seeded_a%2Fb". The
    // encoded text is plain ASCII, so reading it as Latin-1 loses nothing.
    return key + QLatin1Char('_') + QString::fromLatin1(QUrl::toPercentEncoding(account));
}

void NotificationManager::setAccount(std::optional<QString> account)
{
    // Setting the same account again must not reload: the set in memory can hold more identifiers
    // than the stored list, and running polls may go on.
    if (account == m_account)
        return;
    m_account = std::move(account);
    // A poll of the previous account must not write into this one's bookkeeping.
    renewPolls();
    // Noted before clearing, so that one signal covers both the emptying and the refilling, and
    // going from empty to empty sends none.
    const bool hadAny = !m_deliveredIDs.isEmpty();
    m_deliveredIDs.clear();
    m_deliveredOrder.clear();
    if (m_account) {
        // A missing entry reads as an empty list. The stored order is oldest first, and recording
        // in that order restores it.
        const QStringList stored = UserDefaults::standard().value(accountKey(deliveredKey, *m_account)).toStringList();
        for (const QString &id : stored)
            recordDelivered(id);
    }
    if (hadAny || !m_deliveredIDs.isEmpty())
        emit deliveredIDsChanged();
}

void NotificationManager::renewPolls()
{
    // Cancelling ends the polls that already hold this token. The fresh one is needed for later
    // calls of poll(), which would otherwise start out cancelled.
    m_polls.cancel();
    m_polls = CancelToken();
}

void NotificationManager::setUnread(QList<AppNotification> unread)
{
    setIfChanged(this, m_unread, std::move(unread), &NotificationManager::unreadChanged);
}

void NotificationManager::recordDelivered(const QString &id)
{
    // A second entry in the order list would break its match with the set and use up room under
    // the stored limit.
    if (m_deliveredIDs.contains(id))
        return;
    m_deliveredIDs.insert(id);
    m_deliveredOrder.append(id);
}

void NotificationManager::storeDelivered(const QString &account)
{
    // The set in memory keeps every identifier until the account's next sign-in.
    QStringList kept = m_deliveredOrder;
    // With 520 identifiers the first 20 are cut and the newest 500 are stored.
    if (kept.size() > deliveredLimit)
        kept = kept.mid(kept.size() - deliveredLimit);
    UserDefaults::standard().setValue(accountKey(deliveredKey, account), kept);
}

void NotificationManager::startPolling()
{
    // The loop can wake after the manager is gone, so it holds it weakly and copies the interval.
    // A changed interval takes effect at the next start.
    QPointer<NotificationManager> self(this);
    const std::chrono::milliseconds interval = m_timing.pollInterval;
    m_pollTask.start([self, interval](CancelToken token) -> QCoro::Task<> {
        while (!token.isCancelled()) {
            if (self)
                co_await self->pollOnce(token);
            if (token.isCancelled())
                co_return;
            try {
                co_await sleepFor(interval, token);
            } catch (const CancellationError &) {
                // Polling stopped on purpose.
                co_return;
            }
        }
    });
}

void NotificationManager::stopPolling()
{
    // Both kinds of poll are cancelled before anything is cleared, so that none of them fills the
    // list or the badge again afterwards.
    m_pollTask.cancel();
    renewPolls();
    setUnread({});
    // What the signed-out account was shown leaves the screen with it.
    m_center->removeAllDeliveredNotifications();
    // The task starts at once and runs on after its handle is dropped. The center is passed as a
    // parameter because the coroutine keeps its parameters, while captures would die with the
    // temporary lambda.
    QCoro::Task<> clearing = [](UserNotificationCenter *center) -> QCoro::Task<> {
        try {
            co_await center->setBadgeCount(0);
        } catch (const std::exception &e) {
            qCDebug(lcActivity) << "Badge not cleared:" << e.what();
        }
    }(m_center);
    Q_UNUSED(clearing);
}

QCoro::Task<> NotificationManager::poll()
{
    // Single polls share this token, so a stop or a change of account ends them together. The
    // loop's polls carry their task's token instead.
    co_await pollOnce(m_polls);
}

// Every await below ends with `token` checked: a poll stopped meanwhile (a sign-out)
// leaves the list, the badge and the machine's bookkeeping as the stop left them.
QCoro::Task<> NotificationManager::pollOnce(CancelToken token)
{
    // Without a session nothing is asked: no request goes out without its token, and
    // nothing fills the list or the badge of a signed-out user.
    if (!m_api->transport().token() || !m_account)
        co_return;
    // Taken before the first await, because this object may be gone after it. The account and its
    // keys are copied too, so that an answer is booked under the account it was asked for.
    const CancelToken alive = m_alive;
    UserDefaults &defaults = UserDefaults::standard();
    const QString account = *m_account;
    const QString lastSeen = accountKey(lastSeenKey, account);
    const QString seeded = accountKey(seededKey, account);

    std::optional<QString> since;
    if (const QVariant stored = defaults.value(lastSeen); stored.isValid())
        since = stored.toString();

    NotificationsResponse response;
    try {
        response = co_await m_api->events().fetchNotifications(since, token);
    } catch (...) {
        // A failed poll changes nothing; the next one tries again.
        qCDebug(lcActivity) << "Notification poll failed:" << describeCurrentException();
        co_return;
    }
    // The order matters: `alive` is tested first, so m_account is not read once the manager is
    // destroyed.
    if (alive.isCancelled() || token.isCancelled() || m_account != account)
        co_return;

    setUnread(response.notifications);

    std::optional<QString> newest;
    // The times are compared as text, and entries without one are skipped. If none has a time, the
    // stored mark stays and the next poll asks from the same point.
    for (const AppNotification &n : std::as_const(response.notifications)) {
        if (n.createdAt && (!newest || *n.createdAt > *newest))
            newest = n.createdAt;
    }
    if (newest)
        defaults.setValue(lastSeen, *newest);

    bool changed = false;
    if (defaults.value(seeded).toBool()) {
        QList<AppNotification> fresh;
        // Identifiers are recorded only after posting, so a repeat within one response would still
        // look new without this set.
        QSet<QString> taken;
        for (const AppNotification &n : std::as_const(response.notifications)) {
            if (!m_deliveredIDs.contains(n.id) && !taken.contains(n.id)) {
                fresh.append(n);
                taken.insert(n.id);
            }
        }
        // A burst (a long time offline, a server catching up) shows a few notices and
        // one line for the rest instead of flooding the desktop.
        const qsizetype posted = fresh.size() > postLimit + 1 ? postLimit : fresh.size();
        // Four fresh ones are all posted; five give three notices and a summary of two. The
        // summary therefore stands for at least two.
        for (qsizetype i = 0; i < posted; ++i) {
            co_await deliver(fresh.at(i), token);
            // Checked before recording, since the set may by now belong to another account.
            if (alive.isCancelled() || token.isCancelled() || m_account != account)
                co_return;
            // Counted as delivered even when posting failed.
            recordDelivered(fresh.at(i).id);
            changed = true;
        }
        if (posted < fresh.size()) {
            Request more;
            more.identifier = moreIdentifier;
            more.title = QStringLiteral("Kestrova");
            more.body = QStringLiteral("%1 more new notifications").arg(QLocale().toString(fresh.size() - posted));
            co_await post(std::move(more), token);
            if (alive.isCancelled() || token.isCancelled() || m_account != account)
                co_return;
            // The summed-up ones count as delivered too, or the next poll that returns them would
            // post them.
            for (qsizetype i = posted; i < fresh.size(); ++i)
                recordDelivered(fresh.at(i).id);
            changed = true;
        }
    } else {
        // The first poll on this machine records what already exists without posting it.
        for (const AppNotification &n : std::as_const(response.notifications)) {
            if (!m_deliveredIDs.contains(n.id)) {
                recordDelivered(n.id);
                changed = true;
            }
        }
        // Set even when the response was empty, so that the first notification to arrive later is
        // posted as new. No await lies between the recording and this line, so seeding is not cut
        // off halfway.
        defaults.setValue(seeded, true);
    }
    if (changed)
        emit deliveredIDsChanged();
    storeDelivered(account);

    UserNotificationCenter *center = m_center;
    // The badge counts the whole unread list, not just what was posted: a first poll that finds
    // seven shows 7 without a single notice. Center and count are read before the await, so
    // nothing after it needs this object.
    const int count = int(m_unread.size());
    try {
        co_await center->setBadgeCount(count);
    } catch (const std::exception &e) {
        qCDebug(lcActivity) << "Badge count not set:" << e.what();
    }
}

QCoro::Task<> NotificationManager::post(Request request, CancelToken until)
{
    UserNotificationCenter *center = m_center;
    try {
        co_await center->add(std::move(request), std::move(until));
    } catch (const std::exception &e) {
        // Without permission or a notification service the notice simply does not show;
        // one whose sender stopped meanwhile is dropped.
        qCDebug(lcActivity) << "Notice not shown:" << e.what();
    }
}

QCoro::Task<> NotificationManager::deliver(AppNotification notification, CancelToken until)
{
    Request request;
    request.identifier = QStringLiteral("kvt-") + notification.id;
    request.title = notification.title.isEmpty() ? QStringLiteral("Kestrova") : notification.title;
    request.body = notification.body;
    // The key is left out for a missing or empty link, so its presence means there is a link to
    // follow.
    if (notification.deepLink && !notification.deepLink->isEmpty())
        request.userInfo.insert(QStringLiteral("deep_link"), *notification.deepLink);
    co_await post(std::move(request), std::move(until));
}

QCoro::Task<> NotificationManager::notifyAgentAlert(AgentActivity activity, CancelToken until)
{
    Request request;
    // The status is part of the identifier, so a task 7 that asks for approval and later fails
    // gets two: "kvt-agent-7-approval_required" and "kvt-agent-7-error".
    request.identifier = QStringLiteral("kvt-agent-") + activity.id + QLatin1Char('-') + activity.status;
    // Any status other than "error" is announced as a request for approval; the activity feed
    // passes on just these two.
    if (activity.status == QLatin1String("error")) {
        request.title = QStringLiteral("A task ran into a problem");
        request.body = activity.lastError && !activity.lastError->isEmpty() ? *activity.lastError : activity.title();
    } else {
        request.title = QStringLiteral("Approval needed");
        request.body = activity.title();
    }
    request.categoryIdentifier = alertCategory;
    request.userInfo.insert(QStringLiteral("subagent_id"), activity.id);
    co_await post(std::move(request), std::move(until));
}

QCoro::Task<> NotificationManager::notifyMoreAgentAlerts(qsizetype count, CancelToken until)
{
    Request request;
    // didReceiveResponse recognises the summary by this fixed identifier.
    request.identifier = moreAlertsIdentifier;
    request.title = QStringLiteral("Kestrova");
    request.body = QStringLiteral("%1 more tasks need your attention").arg(QLocale().toString(count));
    request.categoryIdentifier = alertCategory;
    co_await post(std::move(request), std::move(until));
}

QCoro::Task<> NotificationManager::notifyTurnComplete(Role role)
{
    Request request;
    // The random ending gives repeated turns of the same role different identifiers.
    request.identifier = QStringLiteral("kvt-reply-") + role.roleId + QLatin1Char('-') + newUuidText().left(6);
    request.title = role.name;
    request.body = QStringLiteral("Finished responding.");
    request.categoryIdentifier = alertCategory;
    request.userInfo.insert(QStringLiteral("role_id"), role.roleId);
    co_await post(std::move(request));
}

UserNotificationCenter::PresentationOptions NotificationManager::willPresent(const Request &)
{
    // The request is not looked at: every notice gets the same three options.
    return UserNotificationCenter::PresentationOption::banner | UserNotificationCenter::PresentationOption::sound
           | UserNotificationCenter::PresentationOption::badge;
}

void NotificationManager::didReceiveResponse(const QString &requestIdentifier, const QString &)
{
    // Answered at once; the main window brings itself forward when the notice arrives.
    const bool toWork = requestIdentifier == moreAlertsIdentifier;
    // Queued, so the center's call returns before any window reacts. The lambda captures just the
    // flag, not this object, and can run after the manager is gone. The main window is asked for
    // first, then Background work.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [toWork] {
            Notices::shared().postOpenMainWindow();
            if (toWork)
                Notices::shared().postOpenBackgroundWork();
        },
        Qt::QueuedConnection);
}
