/*
 * Keeps the task list current through numbered load runs, at most one at a time. waitForLoad()
 * registers a caller for the next run to start; performLoad() fetches and publishes, and
 * finishRun() starts a follow-up if one was asked for and releases the callers whose run has
 * ended. The events loop asks for loads the same way and reconnects after a pause. Coroutines can
 * outlive the store, so after an await they check a copied token or a QPointer before touching it.
 */
#include "background/BackgroundWorkStore.h"

#include "background/BackgroundLog.h"
#include "base/CurrentException.h"

#include "api/APIClient.h"
#include "api/BackgroundClient.h"
#include "api/EventsClient.h"
#include "background/BackgroundSupport.h"
#include "records/Cancellation.h"
#include "ui/ViewClock.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <coroutine>

// One caller waiting for a load run to end.
struct BackgroundWorkStore::Waiter {
    // Number of the run this caller waits for, counted as in m_started.
    quint64 target = 0;
    // Set only while the caller is suspended. Whoever resumes it empties the slot first, so it
    // cannot be resumed twice.
    std::coroutine_handle<> handle;
    bool done = false;     // its run has ended
    bool dropped = false;  // the store went away first
};

// Suspends a caller until its run is done, the store is gone or its token is cancelled. The Waiter
// is shared with the store, so either side may go first.
class BackgroundWorkStore::WaitAwaiter {
public:
    WaitAwaiter(std::shared_ptr<Waiter> waiter, CancelToken token)
        : m_waiter(std::move(waiter))
        , m_token(std::move(token))
    {}
    // Moved only before it is awaited.
    WaitAwaiter(WaitAwaiter &&other) noexcept
        : m_waiter(std::move(other.m_waiter))
        , m_token(other.m_token)
    {}
    WaitAwaiter(const WaitAwaiter &) = delete;
    WaitAwaiter &operator=(const WaitAwaiter &) = delete;
    // Also covers a coroutine destroyed while suspended: a queued resume then finds an empty slot.
    ~WaitAwaiter() { unregister(); }

    bool await_ready() const noexcept { return m_waiter->done || m_waiter->dropped || m_token.isCancelled(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_waiter->handle = handle;
        // Weak, so that a callback still registered with the token does not keep the waiter alive.
        std::weak_ptr<Waiter> weak = m_waiter;
        m_cancelId = m_token.onCancel([weak] {
            if (auto waiter = weak.lock(); waiter && waiter->handle)
                std::exchange(waiter->handle, {}).resume();
        });
    }
    void await_resume()
    {
        unregister();
        // Cancellation wins even if the run ended in the meantime, because the token may be
        // cancelled between the end of the run and the queued resume.
        if (m_token.isCancelled() || m_waiter->dropped)
            throw CancellationError();
    }

private:
    void unregister()
    {
        if (m_cancelId) {
            m_token.removeCallback(m_cancelId);
            m_cancelId = 0;
        }
        if (m_waiter)
            m_waiter->handle = {};
    }

    std::shared_ptr<Waiter> m_waiter;
    CancelToken m_token;
    int m_cancelId = 0;
};

namespace {

// A waiting caller goes on from the event loop, never inside the code that ended its
// run (which may be a destructor or another caller's await).
void resumeLater(const std::shared_ptr<void> &keep, std::coroutine_handle<> *slot)
{
    // `keep` owns the Waiter that `slot` points into, so the slot stays valid until the queued
    // call runs. It is read only then, since a cancellation may have resumed the caller first.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [keep, slot] {
            if (*slot)
                std::exchange(*slot, {}).resume();
        },
        Qt::QueuedConnection);
}

}  // namespace

QList<BackgroundWorkStore::Filter> BackgroundWorkStore::allFilters()
{
    return {Filter::all, Filter::inProgress, Filter::needsAttention, Filter::finished};
}

QString BackgroundWorkStore::title(Filter filter)
{
    switch (filter) {
    case Filter::all:
        return QStringLiteral("All work");
    case Filter::inProgress:
        return QStringLiteral("In progress");
    case Filter::needsAttention:
        return QStringLiteral("Needs attention");
    case Filter::finished:
        return QStringLiteral("Finished");
    }
    return {};
}

std::optional<int> BackgroundWorkStore::statusIndex(const std::optional<QString> &status)
{
    // classOf() switches on these positions, so a change of order here has to be made there too.
    static const QStringList table = {
        QStringLiteral("queued"),         QStringLiteral("running"),           QStringLiteral("waiting"),
        QStringLiteral("input_required"), QStringLiteral("approval_required"), QStringLiteral("complete"),
        QStringLiteral("error"),          QStringLiteral("cancelled"),         QStringLiteral("unknown"),
    };
    const qsizetype index = table.indexOf(status.value_or(QString()));
    if (index < 0)
        return std::nullopt;
    return int(index);
}

BackgroundWorkStore::Filter BackgroundWorkStore::classOf(const Subagent &task)
{
    // "input_required" is at 3 and "error" at 6, so both need attention; "cancelled" at 7 falls to
    // the default and counts as finished, as does a status that is not listed.
    const std::optional<int> index = statusIndex(task.status);
    if (!index)
        return Filter::finished;
    switch (*index) {
    case 0:
    case 1:
    case 2:
        return Filter::inProgress;
    case 3:
    case 4:
    case 6:
        return Filter::needsAttention;
    default:
        return Filter::finished;
    }
}

bool BackgroundWorkStore::isIn(const Subagent &task, Filter filter)
{
    return filter == Filter::all || classOf(task) == filter;
}

BackgroundWorkStore::BackgroundWorkStore(APIClient &api, ViewClock *clock, QObject *parent)
    : QObject(parent)
    , m_api(&api)
    , m_clock(clock ? clock : &ViewClock::system())
{}

BackgroundWorkStore::~BackgroundWorkStore()
{
    // First the flag that every coroutine checks after its await, then the work: a
    // cancelled reply may resume its coroutine right here.
    m_alive.cancel();
    m_events.cancel();
    m_runToken.cancel();
    // performLoad() returns early once m_alive is cancelled and never reaches finishRun(), so the
    // remaining callers are released here. They wake with a CancellationError.
    for (const std::shared_ptr<Waiter> &waiter : std::exchange(m_waiters, {})) {
        waiter->dropped = true;
        if (waiter->handle)
            resumeLater(waiter, &waiter->handle);
    }
}

void BackgroundWorkStore::setQuery(QString query)
{
    m_query = std::move(query);
    emit queryChanged();
}

void BackgroundWorkStore::setFilter(Filter filter)
{
    m_filter = filter;
    emit filterChanged();
}

void BackgroundWorkStore::setSubagents(QList<Subagent> subagents)
{
    m_subagents = std::move(subagents);
    emit subagentsChanged();
}

void BackgroundWorkStore::setLoading(bool loading)
{
    m_loading = loading;
    emit loadingChanged();
}

void BackgroundWorkStore::setErrorMessage(std::optional<QString> message)
{
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
}

void BackgroundWorkStore::setHasLoaded(bool loaded)
{
    m_hasLoaded = loaded;
    emit hasLoadedChanged();
}

QList<Subagent> BackgroundWorkStore::items(Filter filter) const
{
    // All of them: the list itself, shared rather than copied task by task.
    if (filter == Filter::all)
        return m_subagents;
    QList<Subagent> out;
    out.reserve(m_subagents.size());
    for (const Subagent &task : m_subagents)
        if (isIn(task, filter))
            out.append(task);
    return out;
}

int BackgroundWorkStore::count(Filter filter) const
{
    // Counted without building the filtered list that items() would return.
    if (filter == Filter::all)
        return int(m_subagents.size());
    return int(std::count_if(m_subagents.begin(), m_subagents.end(),
                             [filter](const Subagent &task) { return isIn(task, filter); }));
}

QList<Subagent> BackgroundWorkStore::visible() const
{
    const QList<Subagent> candidates = items(m_filter);
    // A query of nothing but white space does not narrow the list.
    const QString needle = Background::trimmed(m_query);
    if (needle.isEmpty())
        return candidates;
    QList<Subagent> out;
    const auto matches = [&needle](const std::optional<QString> &text) {
        return text && text->contains(needle, Qt::CaseInsensitive);
    };
    for (const Subagent &task : candidates)
        if (task.title().contains(needle, Qt::CaseInsensitive) || matches(task.result) || matches(task.task))
            out.append(task);
    return out;
}

QCoro::Task<> BackgroundWorkStore::load(CancelToken token)
{
    co_await waitForLoad(std::move(token));
}

QCoro::Task<> BackgroundWorkStore::waitForLoad(CancelToken token)
{
    // Checked before anything is registered, so there is nothing to undo when it throws.
    token.throwIfCancelled();
    // Without a running load this call starts one; during one, it asks for the
    // follow-up. Either way it is the next run to start.
    const quint64 target = m_started + 1;
    ++m_interest[target];
    auto waiter = std::make_shared<Waiter>();
    waiter->target = target;
    // Registered before startRun(), because a run that ends without suspending looks for its
    // waiters during that call.
    m_waiters.push_back(waiter);
    if (m_running)
        m_followUp = true;
    else
        startRun();

    // A copy, since the store and its members may be gone when the await below throws.
    const CancelToken alive = m_alive;
    try {
        co_await WaitAwaiter(waiter, token);
    } catch (const CancellationError &) {
        // After a finished run, finishRun() has already dropped the interest and resumeWaiters()
        // the waiter; only a caller that leaves early has to take itself out.
        if (!alive.isCancelled() && !waiter->done) {
            m_waiters.erase(std::remove(m_waiters.begin(), m_waiters.end(), waiter), m_waiters.end());
            releaseInterest(target);
        }
        throw;
    }
}

// Takes one caller off a run. The last to leave cancels the run if it is under way, or withdraws
// the follow-up if it has not started. The number stays the same when a follow-up starts: during
// run 4 callers register under 5, and startRun() then makes 5 the current run.
void BackgroundWorkStore::releaseInterest(quint64 run)
{
    auto it = m_interest.find(run);
    if (it == m_interest.end())
        return;
    if (--it->second > 0)
        return;
    // Erased before the cancel below, which may resume performLoad() at once and so change
    // m_interest through finishRun().
    m_interest.erase(it);
    if (m_running && run == m_started)
        m_runToken.cancel();  // nobody waits for the answer any more
    else if (run == m_started + 1)
        m_followUp = false;
}

void BackgroundWorkStore::startRun()
{
    m_running = true;
    ++m_started;
    // A fresh token for each run, as the previous one may have been cancelled.
    m_runToken = CancelToken();
    // Detached because the run belongs to no single caller: one that gives up must not end it for
    // the others.
    detach(performLoad(m_runToken, m_alive));
}

// Both tokens come by value, so `alive` can still be read after the store is destroyed. A
// cancelled run leaves the list and the error message alone but still ends normally, so that a
// follow-up can start.
QCoro::Task<> BackgroundWorkStore::performLoad(CancelToken token, CancelToken alive)
{
    setLoading(true);
    std::optional<SubagentsResponse> answer;
    std::exception_ptr failure;
    try {
        answer = co_await m_api->background().fetchSubagents(token);
    } catch (...) {
        // Not logged: shown below as the error message, unless it is a cancellation.
        failure = std::current_exception();
    }
    if (alive.isCancelled())
        co_return;
    if (answer) {
        setSubagents(std::move(answer->subagents));
        setErrorMessage(std::nullopt);
    } else if (!isCancellation(failure)) {
        // The list stays as it was.
        setErrorMessage(Background::failureText(failure));
    }
    setLoading(false);
    // Set after a failed or cancelled run as well: it means that a run has ended, not that a list
    // arrived.
    setHasLoaded(true);
    finishRun();
}

void BackgroundWorkStore::finishRun()
{
    // Only one run exists at a time, so the last one started is the one ending. This has to be
    // noted before startRun() raises m_started.
    m_finished = m_started;
    m_interest.erase(m_finished);
    if (m_followUp) {
        // Cleared before the start, so that requests made during the new run can ask for another.
        m_followUp = false;
        startRun();
    } else {
        m_running = false;
    }
    resumeWaiters(false);
}

void BackgroundWorkStore::resumeWaiters(bool)
{
    std::vector<std::shared_ptr<Waiter>> keep;
    // The list is taken out first, then split by run number: with m_finished at 4, a waiter for 4
    // is released and one for 5 is kept.
    for (const std::shared_ptr<Waiter> &waiter : std::exchange(m_waiters, {})) {
        if (waiter->target > m_finished) {
            keep.push_back(waiter);
            continue;
        }
        waiter->done = true;
        if (waiter->handle)
            resumeLater(waiter, &waiter->handle);
    }
    // A caller resumed later may already have added itself again.
    keep.insert(keep.end(), m_waiters.begin(), m_waiters.end());
    m_waiters = std::move(keep);
}

void BackgroundWorkStore::startEvents()
{
    if (m_events.isRunning())
        return;
    QPointer<BackgroundWorkStore> self(this);
    m_events.start([self](CancelToken token) { return watchEvents(self, token); });
}

void BackgroundWorkStore::stopEvents()
{
    m_events.cancel();
    // Cancelling the loop withdraws its pending load. With a stale target of 5 and m_started at 4,
    // a restarted loop would skip its events, waiting for a run that nobody asks for.
    m_eventTarget = 0;
}

namespace {

QCoro::Task<> awaitEventLoad(QCoro::Task<> load)
{
    try {
        co_await std::move(load);
    } catch (...) {
        // A load never fails: only a cancellation (the events loop ending) comes here.
    }
}

}  // namespace

void BackgroundWorkStore::loadForEvent(const CancelToken &token)
{
    // A run that has not started yet will see this event too.
    if (m_eventTarget > m_started)
        return;
    // Set before waitForLoad(), which may raise m_started at once. During run 4 the first event
    // sets 5 and further ones return above; once run 5 has started, the next event asks for run 6.
    m_eventTarget = m_started + 1;
    detach(awaitEventLoad(waitForLoad(token)));
}

// Static with a QPointer, because the store can be destroyed during either await. The checks after
// them come before the next use of `store`.
QCoro::Task<> BackgroundWorkStore::watchEvents(QPointer<BackgroundWorkStore> store, CancelToken token)
{
    for (;;) {
        if (token.isCancelled() || !store)
            co_return;
        ViewClock *clock = store->m_clock;
        {
            // Scoped to this block, so the stream is destroyed before the reconnect wait begins.
            AsyncStream<QString> names = store->m_api->events().eventNames();
            try {
                for (;;) {
                    std::optional<QString> name = co_await names.next(token);
                    if (token.isCancelled() || !store)
                        co_return;
                    // No value means that the stream has ended, which leads to the same wait and
                    // reconnect as a failure.
                    if (!name)
                        break;
                    // An event without a name counts: servers that name no events
                    // still mean the task list.
                    if (*name == QLatin1String("subagents") || name->isEmpty())
                        store->loadForEvent(token);
                }
            } catch (...) {
                // Ended or failed: neither is shown; connect again after the wait.
                qCDebug(lcBackground) << "Task events ended:" << describeCurrentException();
            }
        }
        if (token.isCancelled() || !store)
            co_return;
        try {
            co_await clock->sleep(reconnectDelay, token);
        } catch (...) {
            // Only a cancellation ends the wait early: the loop ends with it.
            co_return;
        }
    }
}
