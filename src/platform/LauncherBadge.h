#pragma once

#include <QDBusConnection>
#include <QString>

#include <optional>

// The count on the client's launcher icon: the launcher-entry signal
// (com.canonical.Unity.LauncherEntry, "Update") that docks and panels listen for,
// naming the client's desktop entry. A count of zero hides the badge.
class LauncherBadge {
public:
    static inline const QString interfaceName = QStringLiteral("com.canonical.Unity.LauncherEntry");
    static inline const QString objectPath = QStringLiteral("/ai/kestrova/Kestrova/LauncherEntry");

    // `desktopEntry`: the desktop file's name without ".desktop". No `bus`: the session
    // bus, reached when the first count goes out.
    LauncherBadge(std::optional<QDBusConnection> bus, QString desktopEntry);

    // "application://<desktop entry>.desktop"
    QString appUri() const;
    int count() const { return m_count; }

    // Announces `count` (below zero counts as zero). False when the signal could not
    // be sent (no session bus).
    bool setCount(int count);

private:
    std::optional<QDBusConnection> m_bus;
    QString m_desktopEntry;
    int m_count = 0;
};
