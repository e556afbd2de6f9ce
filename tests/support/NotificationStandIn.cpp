/*
 * Answers desktop notification calls on the session bus with fixed or echoed data, keeping no list
 * of what was posted. The constructor opens a named connection, starts a worker thread, moves the
 * bus object there, then exports it and asks for the bus name. The destructor finds that
 * connection again by its name and withdraws everything before it ends the thread.
 */
#include "support/NotificationStandIn.h"

#include <QAtomicInt>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVirtualObject>
#include <QThread>
#include <QVariantList>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kConnection = QStringLiteral("kestrova-tests-notification-stand-in");

class Service : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // The bus name doubles as the interface name; false leaves a message unhandled.
        if (message.interface() != kService)
            return false;
        const QString member = message.member();
        if (member == QLatin1String("GetCapabilities")) {
            connection.send(message.createReply(QStringList{QStringLiteral("actions"), QStringLiteral("body")}));
        } else if (member == QLatin1String("GetServerInformation")) {
            connection.send(
                message.createReply(QVariantList{QStringLiteral("kestrova-tests"), QStringLiteral("kestrova"),
                                                 QStringLiteral("1"), QStringLiteral("1.2")}));
        } else if (member == QLatin1String("Notify")) {
            const uint replaces = message.arguments().value(1).toUInt();
            // An update keeps its id: replacing 7 returns 7 and leaves the counter alone, while
            // new notices get 1, 2, 3.
            connection.send(message.createReply(replaces != 0 ? replaces : uint(m_nextId.fetchAndAddRelaxed(1))));
        } else if (member == QLatin1String("CloseNotification")) {
            connection.send(message.createReply());
            // Follows the reply and goes out for whatever id was asked; 3 means closed by this
            // call.
            QDBusMessage closed = QDBusMessage::createSignal(kPath, kService, QStringLiteral("NotificationClosed"));
            closed.setArguments({message.arguments().value(0).toUInt(), 3u});
            connection.send(closed);
        } else {
            return false;
        }
        return true;
    }

private:
    QAtomicInt m_nextId{1};
};

}  // namespace

struct NotificationStandIn::Private {
    QThread thread;
    Service *service = new Service;  // lives on `thread` and is deleted there
    bool registered = false;
};

NotificationStandIn::NotificationStandIn()
{
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection);
    if (!bus.isConnected()) {
        // Qt keeps the name even of a failed connection, so drop it. `d` stays null, which tells
        // the destructor there is nothing to undo.
        QDBusConnection::disconnectFromBus(kConnection);
        return;
    }
    d = std::make_unique<Private>();
    d->thread.setObjectName(QStringLiteral("notificationStandIn"));
    d->thread.start();
    // Calls reach the object on its own thread.
    d->service->moveToThread(&d->thread);
    // Exported before the name is requested, so a caller that finds the name also finds the
    // object.
    bus.registerVirtualObject(kPath, d->service);
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply
        = bus.interface()->registerService(kService, QDBusConnectionInterface::QueueService,
                                           QDBusConnectionInterface::DontAllowReplacement);
    d->registered = reply.isValid() && reply.value() != QDBusConnectionInterface::ServiceNotRegistered;
}

NotificationStandIn::~NotificationStandIn()
{
    if (!d)
        return;
    QDBusConnection bus(kConnection);
    bus.unregisterService(kService);
    bus.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(kConnection);
    Service *service = d->service;
    // Needs the worker's event loop still running, so it comes before quit(); blocking makes sure
    // the object is gone by then.
    QMetaObject::invokeMethod(
        service, [service] { delete service; }, Qt::BlockingQueuedConnection);
    d->thread.quit();
    // A QThread must have finished before it is destroyed, here along with `d`.
    d->thread.wait();
}

bool NotificationStandIn::isRegistered() const
{
    return d && d->registered;
}
