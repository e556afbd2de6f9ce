#pragma once

// A small notification service on the session bus, registered by the test under a
// bus name of its own (tests run in parallel on one bus): it records Notify and
// CloseNotification, hands out ids, can hold its answers, answer with an error or
// not at all, and emits ActionInvoked and NotificationClosed as a desktop would.

#include "base/UuidText.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QList>
#include <QStringList>
#include <QVariantMap>

#include <utility>

class FakeNotificationService : public QDBusVirtualObject {
public:
    static inline const QString path = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString interface = QStringLiteral("org.freedesktop.Notifications");

    struct Notify {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        uint id = 0;  // the id it was given
    };

    explicit FakeNotificationService(QStringList caps = {QStringLiteral("actions"), QStringLiteral("body"),
                                                         QStringLiteral("body-markup")})
        : capabilities(std::move(caps))
        , m_name(QStringLiteral("ai.kestrova.tests.n") + newLowerUuidText().remove(QLatin1Char('-')))
        , m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name))
    {
        if (!m_bus.isConnected())
            return;
        m_bus.registerVirtualObject(path, this);
        m_registered = m_bus.registerService(m_name);
    }

    ~FakeNotificationService() override
    {
        if (m_bus.isConnected()) {
            m_bus.unregisterService(m_name);
            m_bus.unregisterObject(path);
        }
        QDBusConnection::disconnectFromBus(m_name);
    }

    bool isRegistered() const { return m_registered; }
    // The bus name to give the centre.
    const QString &service() const { return m_name; }

    // --- what the desktop does
    void invokeAction(uint id, const QString &key) { emitSignal(QStringLiteral("ActionInvoked"), {id, key}); }
    // Reason 2: dismissed by the user; 3: closed by CloseNotification.
    void closeNotification(uint id, uint reason = 2) { emitSignal(QStringLiteral("NotificationClosed"), {id, reason}); }

    // Answers every held Notify, in order.
    void releaseHeld()
    {
        const QList<std::pair<QDBusMessage, uint>> held = std::exchange(m_held, {});
        for (const auto &[call, id] : held)
            answer(call, id);
    }
    int heldCount() const { return int(m_held.size()); }

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() != interface)
            return false;
        const QString member = message.member();
        if (member == QLatin1String("GetCapabilities")) {
            connection.send(message.createReply(capabilities));
        } else if (member == QLatin1String("GetServerInformation")) {
            connection.send(message.createReply(QVariantList{QStringLiteral("fake"), QStringLiteral("kestrova"),
                                                             QStringLiteral("1"), QStringLiteral("1.2")}));
        } else if (member == QLatin1String("Notify")) {
            const QVariantList a = message.arguments();
            Notify n;
            n.appName = a.value(0).toString();
            n.replacesId = a.value(1).toUInt();
            n.appIcon = a.value(2).toString();
            n.summary = a.value(3).toString();
            n.body = a.value(4).toString();
            n.actions = a.value(5).toStringList();
            n.hints = qdbus_cast<QVariantMap>(a.value(6));
            n.expireTimeout = a.value(7).toInt();
            n.id = n.replacesId != 0 && m_shown.contains(n.replacesId) ? n.replacesId : m_nextId++;
            notifies.append(n);
            message.setDelayedReply(true);
            if (unanswered > 0) {
                --unanswered;
                return true;  // the caller's time-out ends its wait
            }
            m_shown.append(n.id);
            if (hold)
                m_held.append({message, n.id});
            else
                answer(message, n.id);
        } else if (member == QLatin1String("CloseNotification")) {
            const uint id = message.arguments().value(0).toUInt();
            closeCalls.append(id);
            connection.send(message.createReply());
            if (m_shown.contains(id))
                closeNotification(id, 3);
        } else {
            return false;
        }
        return true;
    }

    QStringList capabilities;
    QList<Notify> notifies;
    QList<uint> closeCalls;
    bool hold = false;   // keep Notify answers until releaseHeld()
    int unanswered = 0;  // the next Notify calls never answered
    QString failWith;    // answer Notify with this D-Bus error name

private:
    void answer(const QDBusMessage &call, uint id)
    {
        if (!failWith.isEmpty()) {
            m_bus.send(call.createErrorReply(failWith, QStringLiteral("The fake refuses.")));
            return;
        }
        m_bus.send(call.createReply(id));
    }

    void emitSignal(const QString &name, const QVariantList &arguments)
    {
        m_shown.removeAll(name == QLatin1String("NotificationClosed") ? arguments.value(0).toUInt() : 0u);
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
        signal.setArguments(arguments);
        m_bus.send(signal);
    }

    QString m_name;
    QDBusConnection m_bus;
    bool m_registered = false;
    uint m_nextId = 41;
    QList<uint> m_shown;
    QList<std::pair<QDBusMessage, uint>> m_held;
};
