#pragma once

#include "base/TaskHandle.h"
#include "records/AgentActivity.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <chrono>

class APIClient;
class NotificationManager;

// The live feed of the user's background tasks: follows the console's event stream,
// keeps the latest task list and counts, tells whether the stream delivers, and
// raises one alert when a task first asks for approval or fails.
class AgentActivityStream : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<AgentActivity> subagents READ subagents NOTIFY subagentsChanged)
    Q_PROPERTY(AgentActivityCounts counts READ counts NOTIFY countsChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
public:
    // The loop's pauses; tests shorten them.
    struct Timing {
        std::chrono::milliseconds tokenWait{5'000};       // no session token yet
        std::chrono::milliseconds reconnectPause{1'000};  // after a stream that ended cleanly
        std::chrono::milliseconds firstBackoff{1'000};    // after the first failure in a row
        std::chrono::milliseconds backoffLimit{30'000};   // doubling stops here
    };

    // Holds `notifications` weakly; `api` defaults to the process-wide client.
    explicit AgentActivityStream(NotificationManager *notifications, APIClient *api = nullptr,
                                 QObject *parent = nullptr);
    ~AgentActivityStream() override;

    const QList<AgentActivity> &subagents() const { return m_subagents; }
    const AgentActivityCounts &counts() const { return m_counts; }
    bool isConnected() const { return m_isConnected; }
    bool isRunning() const { return m_runTask.isRunning(); }

    Timing &timing() { return m_timing; }

    // Starts the feed unless it runs.
    void start();
    // Stops the feed and forgets its tasks, counts and raised alerts.
    void stop();

    // Running, waiting and approval-seeking tasks, most recently updated first.
    QList<AgentActivity> activeSubagents() const;

signals:
    void subagentsChanged();
    void countsChanged();
    void isConnectedChanged();

private:
    QCoro::Task<> run(CancelToken token);
    QCoro::Task<> raiseAlerts(QList<AgentActivity> tasks, CancelToken token);
    void setSubagents(QList<AgentActivity> subagents);
    void setCounts(AgentActivityCounts counts);
    void setIsConnected(bool connected);

    QList<AgentActivity> m_subagents;
    AgentActivityCounts m_counts;
    bool m_isConnected = false;
    APIClient *m_api;
    QPointer<NotificationManager> m_notifications;
    TaskHandle m_runTask;
    QSet<QString> m_notifiedAlertKeys;
    Timing m_timing;
};
