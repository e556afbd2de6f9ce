#pragma once

#include "platform/LauncherBadge.h"
#include "platform/UserNotificationCenter.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

// The notification centre of this desktop: the freedesktop notification service
// ("org.freedesktop.Notifications") on the session bus, and the launcher badge.
//
// - A request's string identifier maps to the service's numeric id, so a request
//   with the identifier of a shown notification replaces it; the map forgets an id
//   when the service reports the notification closed or the service goes away.
// - Posts go one at a time, so a replacement always knows the id it replaces.
// - Every notification takes a click ("default") and the actions of its category;
//   a click or an action is handed to the delegate, as is a closed notification.
// - The body is plain text: escaped where the service reads markup, and titles and
//   bodies are cut to a length a notification can show.
// - Permission is the service's presence (running, or startable by the bus). A
//   missing bus or service, an error or no answer in time throws Error.
// - Nothing touches the bus before the centre is first used: connecting to the
//   session bus waits for the bus, and the centre is made while the client starts.
//   The service's signals are listened to from the first post on.
class DBusNotificationCenter : public QObject, public UserNotificationCenter {
    Q_OBJECT
public:
    static inline const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
    static constexpr int titleLimit = 120;  // user-perceived characters
    static constexpr int bodyLimit = 1000;

    struct Options {
        // None: the session bus, reached on first use.
        std::optional<QDBusConnection> bus;
        // The service's bus name; tests register a fake of their own under another name.
        QString service = serviceName;
        QString appName = QStringLiteral("Kestrova");
        // A themed icon name or an absolute path.
        QString appIcon;
        // The desktop file's name without ".desktop"; the badge and the notifications name it.
        QString desktopEntry = QStringLiteral("ai.kestrova.Kestrova");
        // How long a call waits for the service.
        std::chrono::milliseconds callTimeout{10'000};
    };

    DBusNotificationCenter();
    explicit DBusNotificationCenter(Options options, QObject *parent = nullptr);
    ~DBusNotificationCenter() override;

    LauncherBadge &badge() { return m_badge; }

    QCoro::Task<bool> requestAuthorization(AuthorizationOptions options) override;
    Delegate *delegate() const override;
    void setDelegate(Delegate *delegate) override;
    void setNotificationCategories(QList<Category> categories) override;
    QCoro::Task<> add(Request request, CancelToken until = CancelToken()) override;
    void removeAllDeliveredNotifications() override;
    QCoro::Task<> setBadgeCount(int count) override;

    // The texts as they go to the service.
    static QString summaryText(const QString &title);
    static QString bodyText(const QString &body, bool markup);

    struct State;

private slots:
    void onActionInvoked(uint id, const QString &actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    // Subscribes to the service's signals and owner changes, once.
    void listen();

    std::shared_ptr<State> m_state;
    LauncherBadge m_badge;
    bool m_listening = false;
};
