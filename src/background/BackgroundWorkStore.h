#pragma once

#include "base/TaskHandle.h"
#include "records/Subagent.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class APIClient;
class ViewClock;

// The model behind the background-work screen: the user's background tasks as the
// console last listed them, the screen's search text and status filter, the loading
// and error state, and a live-refresh loop that reloads the list when the server's
// events stream reports background-task activity. The screen makes one store each
// time it is shown and owns it.
//
// Its published properties (subagents, loading, errorMessage, query, filter,
// hasLoaded) signal on every assignment, whether or not the value changed.
//
// Loads are folded: a load asked for while one runs does not start another request
// at once; every such ask is served by one follow-up load that starts when the
// running one ends (and whose callers wait for it). So a burst of events costs at
// most two requests, and the list still ends as a load started after the last event
// left it.
class BackgroundWorkStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<Subagent> subagents READ subagents NOTIFY subagentsChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(std::optional<QString> errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(Filter filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(bool hasLoaded READ hasLoaded NOTIFY hasLoadedChanged)

public:
    // The status classes, in the order of the filter chips.
    enum class Filter { all, inProgress, needsAttention, finished };
    Q_ENUM(Filter)

    static QList<Filter> allFilters();
    // "All work", "In progress", "Needs attention", "Finished".
    static QString title(Filter filter);
    // The position of a status text in the status table (exact, with case); a
    // missing status is looked up as the empty text; none when it is not listed.
    static std::optional<int> statusIndex(const std::optional<QString> &status);
    // The one class other than `all` that a task belongs to.
    static Filter classOf(const Subagent &task);
    static bool isIn(const Subagent &task, Filter filter);

    // Seconds between the end of an events connection and the next one.
    static constexpr double reconnectDelay = 5.0;

    // `clock` times the wait between events connections (the real clock when null).
    explicit BackgroundWorkStore(APIClient &api, ViewClock *clock = nullptr, QObject *parent = nullptr);
    ~BackgroundWorkStore() override;

    const QList<Subagent> &subagents() const { return m_subagents; }
    bool loading() const { return m_loading; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    const QString &query() const { return m_query; }
    void setQuery(QString query);
    Filter filter() const { return m_filter; }
    void setFilter(Filter filter);
    bool hasLoaded() const { return m_hasLoaded; }
    APIClient &api() const { return *m_api; }

    // Fetches the list and updates the published state; never fails. Returns when a
    // load that started no earlier than this call has ended, or at once (throwing
    // CancellationError) when `token` is cancelled; a running request that no caller
    // waits for any more is cancelled then.
    QCoro::Task<> load(CancelToken token = {});

    // The tasks of `subagents` in the filter's class, in list order.
    QList<Subagent> items(Filter filter) const;
    // How many; the search text does not change it.
    int count(Filter filter) const;
    // `items(filter)` for the current filter, narrowed by the search text.
    QList<Subagent> visible() const;

    // Starts the events loop unless it runs (the screen was shown).
    void startEvents();
    // Cancels and forgets the events loop (the screen went away).
    void stopEvents();
    bool eventsRunning() const { return m_events.isRunning(); }

    // Loads started so far (requests sent, or about to be); for tests and diagnostics.
    int loadsStarted() const { return int(m_started); }

signals:
    void subagentsChanged();
    void loadingChanged();
    void errorMessageChanged();
    void queryChanged();
    void filterChanged();
    void hasLoadedChanged();

private:
    struct Waiter;
    class WaitAwaiter;

    // The body of the events loop: connect, ask for a load per matching event name,
    // and after the stream ends or fails wait and connect again.
    static QCoro::Task<> watchEvents(QPointer<BackgroundWorkStore> store, CancelToken token);
    // A load for an event: one waiting ask per run is enough.
    void loadForEvent(const CancelToken &token);
    QCoro::Task<> waitForLoad(CancelToken token);

    void startRun();
    QCoro::Task<> performLoad(CancelToken token, CancelToken alive);
    void finishRun();
    void releaseInterest(quint64 run);
    void resumeWaiters(bool all);

    void setSubagents(QList<Subagent> subagents);
    void setLoading(bool loading);
    void setErrorMessage(std::optional<QString> message);
    void setHasLoaded(bool loaded);

    APIClient *m_api;
    ViewClock *m_clock;
    QList<Subagent> m_subagents;
    bool m_loading = false;
    std::optional<QString> m_errorMessage;
    QString m_query;
    Filter m_filter = Filter::all;
    bool m_hasLoaded = false;

    CancelToken m_alive;
    TaskHandle m_events;
    // Load runs: started, finished, whether one runs, whether a follow-up is asked for.
    quint64 m_started = 0;
    quint64 m_finished = 0;
    bool m_running = false;
    bool m_followUp = false;
    CancelToken m_runToken;
    std::map<quint64, int> m_interest;  // run → callers waiting for it
    std::vector<std::shared_ptr<Waiter>> m_waiters;
    quint64 m_eventTarget = 0;  // the run the events loop waits for
};
