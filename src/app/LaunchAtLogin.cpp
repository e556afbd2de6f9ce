#include "app/LaunchAtLogin.h"

#include <QDebug>

bool setLaunchAtLogin(bool enabled, const LoginItem &item)
{
    const bool isEnabled = item.status() == LoginItem::Status::enabled;
    try {
        if (enabled && !isEnabled)
            item.registerItem();
        else if (!enabled && isEnabled)
            item.unregisterItem();
    } catch (const LoginItemError &error) {
        qWarning().noquote() << QStringLiteral("LoginItem toggle failed: ") + error.localizedDescription();
    }
    return item.status() == LoginItem::Status::enabled;
}
