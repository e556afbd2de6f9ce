#pragma once

#include "platform/UserNotificationCenter.h"
#include "base/TaskHandle.h"
#include "records/AgentActivity.h"
#include "records/AppNotification.h"
#include "records/Role.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <optional>

class APIClient;

// Posts the application's local notifications and keeps the badge: task alerts from
// the activity feed, finished turns of Tovrins not on screen, and the server's own
// notifications, polled every minute and posted once per account on this machine.
class NotificationManager : public QObject, public UserNotificationCenter::Delegate {
    Q_OBJECT
    Q_PROPERTY(QList<AppNotification> unread READ unread NOTIFY unreadChanged)
    Q_PROPERTY(QSet<QString> deliveredIDs READ deliveredIDs NOTIFY deliveredIDsChanged)
public:
    // How often the poll runs; tests shorten it.
    struct Timing {
        std::chrono::milliseconds pollInterval{60'000};
    };

    static inline const QString lastSeenKey = QStringLiteral("kvt_notif_last_seen");
    static inline const QString deliveredKey = QStringLiteral("kvt_notif_delivered");
    static inline const QString seededKey = QStringLiteral("kvt_notif_seeded");
    static inline const QString alertCategory = QStringLiteral("KVT_AGENT_ALERT");
    static inline const QString openAction = QStringLiteral("KVT_OPEN");
    static constexpr int deliveredLimit = 500;
    // At most this many server notifications are posted one by one per poll; the rest
    // of a larger batch is summed up in one notice under `moreIdentifier`.
    static constexpr int postLimit = 3;
    static inline const QString moreIdentifier = QStringLiteral("kvt-more");
    // The same for task alerts: the notice that sums up the rest of one feed event's
    // alerts; a click on it opens Background work.
    static inline const QString moreAlertsIdentifier = QStringLiteral("kvt-agent-more");

    // `api` and `center` default to the process-wide ones. The manager becomes the
    // center's delegate and registers its alert category.
    explicit NotificationManager(APIClient *api = nullptr, UserNotificationCenter *center = nullptr,
                                 QObject *parent = nullptr);
    ~NotificationManager() override;

    // The bookkeeping key of `account`: the given name, "_" and the account
    // (percent-encoded, so that no account can reach into another key).
    static QString accountKey(const QString &key, const QString &account);

    // The signed-in account whose bookkeeping the polls use; none while signed out.
    // A change loads that account's delivered identifiers (the previous account's
    // are forgotten) and ends every poll still waiting for its answer.
    void setAccount(std::optional<QString> account);
    const std::optional<QString> &account() const { return m_account; }

    const QList<AppNotification> &unread() const { return m_unread; }
    const QSet<QString> &deliveredIDs() const { return m_deliveredIDs; }
    UserNotificationCenter &center() const { return *m_center; }
    APIClient &api() const { return *m_api; }
    bool isPolling() const { return m_pollTask.isRunning(); }

    Timing &timing() { return m_timing; }

    // Restarts the poll loop: one poll at once, then one a minute after each ends.
    void startPolling();
    // Stops the loop, empties the unread list, clears the badge and takes the shown
    // notifications off the screen. Every poll still waiting for its answer, the loop's
    // or a single one, ends without writing anything.
    void stopPolling();
    // One poll; its failures are dropped. Polls belong to a session: without the
    // client's session token or an account nothing is asked and nothing changes.
    QCoro::Task<> poll();

    // A background task asks for approval or has failed. An alert still waiting for
    // the desktop when `until` is cancelled (the feed stopped) is dropped.
    QCoro::Task<> notifyAgentAlert(AgentActivity activity, CancelToken until = CancelToken());
    // `count` (two or more) further tasks of one feed event need the user: one notice
    // for them all.
    QCoro::Task<> notifyMoreAgentAlerts(qsizetype count, CancelToken until = CancelToken());
    // A Tovrin other than the one on screen finished answering.
    QCoro::Task<> notifyTurnComplete(Role role);

    // UserNotificationCenter::Delegate
    UserNotificationCenter::PresentationOptions willPresent(const UserNotificationCenter::Request &request) override;
    void didReceiveResponse(const QString &requestIdentifier, const QString &actionIdentifier) override;

signals:
    void unreadChanged();
    void deliveredIDsChanged();

private:
    QCoro::Task<> pollOnce(CancelToken token);
    QCoro::Task<> deliver(AppNotification notification, CancelToken until);
    QCoro::Task<> post(UserNotificationCenter::Request request, CancelToken until = CancelToken());
    void setUnread(QList<AppNotification> unread);
    void recordDelivered(const QString &id);
    void storeDelivered(const QString &account);
    void renewPolls();

    QList<AppNotification> m_unread;
    std::optional<QString> m_account;
    APIClient *m_api;
    UserNotificationCenter *m_center;
    QSet<QString> m_deliveredIDs;
    // The same identifiers in the order they were recorded: the oldest go first
    // when more than the stored limit have gathered.
    QStringList m_deliveredOrder;
    TaskHandle m_pollTask;
    // The single polls since the last stop; stopPolling cancels and renews it.
    CancelToken m_polls;
    Timing m_timing;
    CancelToken m_alive;
};
