#include "activity/AgentActivityStream.h"

#include "activity/ActivityLog.h"
#include "activity/NotificationManager.h"
#include "api/APIClient.h"
#include "base/CurrentException.h"
#include "api/APITransport.h"
#include "api/EventsClient.h"
#include "base/NetworkWait.h"
#include "base/Observable.h"

#include <algorithm>

namespace {

bool isAlerting(const QString &status)
{
    return status == QLatin1String("approval_required") || status == QLatin1String("error");
}

}  // namespace

AgentActivityStream::AgentActivityStream(NotificationManager *notifications, APIClient *api, QObject *parent)
    : QObject(parent)
    , m_api(api ? api : &APIClient::shared())
    , m_notifications(notifications)
{}

AgentActivityStream::~AgentActivityStream()
{
    m_runTask.cancel();
}

void AgentActivityStream::setSubagents(QList<AgentActivity> subagents)
{
    setIfChanged(this, m_subagents, std::move(subagents), &AgentActivityStream::subagentsChanged);
}

void AgentActivityStream::setCounts(AgentActivityCounts counts)
{
    setIfChanged(this, m_counts, counts, &AgentActivityStream::countsChanged);
}

void AgentActivityStream::setIsConnected(bool connected)
{
    setIfChanged(this, m_isConnected, connected, &AgentActivityStream::isConnectedChanged);
}

void AgentActivityStream::start()
{
    if (m_runTask.isRunning())
        return;
    m_runTask.start([this](CancelToken token) { return run(std::move(token)); });
}

void AgentActivityStream::stop()
{
    m_runTask.cancel();
    setIsConnected(false);
    setSubagents({});
    setCounts(AgentActivityCounts::zero());
    m_notifiedAlertKeys.clear();
}

// Every await below ends with the token checked: a cancelled loop (stop, or the feed
// going away) returns without touching the feed again; stop() has already set it idle.
QCoro::Task<> AgentActivityStream::run(CancelToken token)
{
    std::chrono::milliseconds backoff = m_timing.firstBackoff;
    while (!token.isCancelled()) {
        if (!m_api->transport().token()) {
            try {
                co_await sleepFor(m_timing.tokenWait, token);
            } catch (const CancellationError &) {
                // Stopped on purpose.
                co_return;
            }
            continue;
        }

        AsyncStream<AgentActivityPayload> stream = m_api->events().activityStream();
        bool failed = false;
        try {
            while (std::optional<AgentActivityPayload> payload = co_await stream.next(token)) {
                if (token.isCancelled())
                    co_return;
                setIsConnected(true);
                setSubagents(payload->subagents);
                setCounts(payload->counts);
                co_await raiseAlerts(payload->subagents, token);
                if (token.isCancelled())
                    co_return;
            }
        } catch (const CancellationError &) {
            // Stopped on purpose.
            co_return;
        } catch (...) {
            qCDebug(lcActivity) << "Activity feed dropped:" << describeCurrentException();
            failed = true;
        }
        if (token.isCancelled())
            co_return;

        std::chrono::milliseconds pause = m_timing.reconnectPause;
        if (failed) {
            setIsConnected(false);
            pause = std::min(backoff, m_timing.backoffLimit);
            backoff = std::min(backoff * 2, m_timing.backoffLimit);
        } else {
            backoff = m_timing.firstBackoff;
        }
        try {
            co_await sleepFor(pause, token);
        } catch (const CancellationError &) {
            // Stopped on purpose.
            co_return;
        }
    }
}

QCoro::Task<> AgentActivityStream::raiseAlerts(QList<AgentActivity> tasks, CancelToken token)
{
    QSet<QString> current;
    QList<AgentActivity> fresh;
    for (const AgentActivity &task : std::as_const(tasks)) {
        if (!isAlerting(task.status))
            continue;
        const QString key = task.id + QLatin1Char(':') + task.status;
        current.insert(key);
        if (m_notifiedAlertKeys.contains(key))
            continue;
        // Recorded even when there is no manager to announce it.
        m_notifiedAlertKeys.insert(key);
        fresh.append(task);
    }
    m_notifiedAlertKeys.intersect(current);

    // A feed that brings many at once (the first event after sign-in, a batch failing
    // together) shows a few and one notice for the rest, as server notices do.
    const qsizetype limit = NotificationManager::postLimit;
    const qsizetype posted = fresh.size() > limit + 1 ? limit : fresh.size();
    for (qsizetype i = 0; i < posted; ++i) {
        QPointer<NotificationManager> manager = m_notifications;
        if (!manager)
            co_return;
        // Dropped when the feed stops before the desktop takes it.
        co_await manager->notifyAgentAlert(fresh.at(i), token);
        if (token.isCancelled())
            co_return;
    }
    if (posted < fresh.size()) {
        if (QPointer<NotificationManager> manager = m_notifications)
            co_await manager->notifyMoreAgentAlerts(fresh.size() - posted, token);
    }
}

QList<AgentActivity> AgentActivityStream::activeSubagents() const
{
    // The tasks at work, most recently updated first (ties keep the feed's order;
    // a task never updated goes last). Ordered by reference, then copied once.
    QList<const AgentActivity *> order;
    for (const AgentActivity &task : m_subagents) {
        if (task.status == QLatin1String("running") || task.status == QLatin1String("waiting")
            || task.status == QLatin1String("approval_required"))
            order.append(&task);
    }
    std::stable_sort(order.begin(), order.end(), [](const AgentActivity *a, const AgentActivity *b) {
        return a->updatedAt.value_or(QString()) > b->updatedAt.value_or(QString());
    });
    QList<AgentActivity> active;
    active.reserve(order.size());
    for (const AgentActivity *task : std::as_const(order))
        active.append(*task);
    return active;
}
