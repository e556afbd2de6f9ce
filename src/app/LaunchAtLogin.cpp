/*
 * Switches the login item only when its status differs from the request, then reads the status
 * again, so the answer comes from the item and not from the request.
 */
#include "app/LaunchAtLogin.h"

#include "app/AppLog.h"

bool setLaunchAtLogin(bool enabled, const LoginItem &item)
{
    const bool isEnabled = item.status() == LoginItem::Status::enabled;
    try {
        if (enabled && !isEnabled)
            item.registerItem();
        else if (!enabled && isEnabled)
            item.unregisterItem();
    } catch (const LoginItemError &error) {
        qCWarning(lcApp).noquote() << QStringLiteral("LoginItem toggle failed: ") + error.localizedDescription();
    }
    return item.status() == LoginItem::Status::enabled;
}
