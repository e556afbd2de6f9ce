#include "platform/UserNotificationCenter.h"

#include "platform/DBusNotificationCenter.h"

#include <QGuiApplication>

UserNotificationCenter &UserNotificationCenter::current()
{
    // Kept until the process ends: the bus connection outlives every window.
    static DBusNotificationCenter *center = [] {
        DBusNotificationCenter::Options options;
        QString entry = QGuiApplication::desktopFileName();
        if (entry.endsWith(QStringLiteral(".desktop")))
            entry.chop(8);
        if (!entry.isEmpty())
            options.desktopEntry = entry;
        // The icon installed with the desktop entry carries the same name.
        options.appIcon = options.desktopEntry;
        return new DBusNotificationCenter(std::move(options));
    }();
    return *center;
}
