/*
 * Announces the badge count as a D-Bus signal and keeps the last count that was sent.
 */
#include "platform/LauncherBadge.h"

#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>

LauncherBadge::LauncherBadge(std::optional<QDBusConnection> bus, QString desktopEntry)
    : m_bus(std::move(bus))
    , m_desktopEntry(std::move(desktopEntry))
{}

QString LauncherBadge::appUri() const
{
    return QStringLiteral("application://") + m_desktopEntry + QStringLiteral(".desktop");
}

bool LauncherBadge::setCount(int count)
{
    count = std::max(count, 0);
    // Looked up on the first count and then kept, so later counts go out on the same connection.
    if (!m_bus)
        m_bus = QDBusConnection::sessionBus();
    if (!m_bus->isConnected())
        return false;
    QDBusMessage update = QDBusMessage::createSignal(objectPath, interfaceName, QStringLiteral("Update"));
    update << appUri()
           << QVariantMap{{QStringLiteral("count"), qint64(count)}, {QStringLiteral("count-visible"), count > 0}};
    // A failed send leaves m_count at the previous count.
    if (!m_bus->send(update))
        return false;
    m_count = count;
    return true;
}
