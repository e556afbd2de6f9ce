#pragma once

// The storage views' application model (a fake console, a client, a bound file store
// and two Tovrins) with what the signed-in window's tests add: conversations, larger
// workforces and a clean always-on-top setting.

#include "support/StorageViewFixture.h"

#include "session/AlwaysOnTopSetting.h"
#include "base/UserDefaults.h"
#include "records/Conversation.h"

#include <QTimeZone>

namespace mainwindow_test {

using namespace storageui_test;

inline Conversation conversation(const QString &id, std::optional<QString> roleId, std::optional<QString> updatedAt,
                                 std::optional<QString> name = std::nullopt,
                                 std::optional<QString> preview = std::nullopt)
{
    Conversation c;
    c.id = id;
    c.roleId = std::move(roleId);
    c.updatedAt = std::move(updatedAt);
    c.name = std::move(name);
    c.preview = std::move(preview);
    return c;
}

// "role-1" … "role-<count>", named "Tovrin 1" … .
inline QList<Role> workforce(int count)
{
    QList<Role> roles;
    for (int i = 1; i <= count; ++i)
        roles.append(tovrin(QStringLiteral("role-%1").arg(i), QStringLiteral("Tovrin %1").arg(i)));
    return roles;
}

inline QStringList ids(const QList<Role> &roles)
{
    QStringList list;
    for (const Role &role : roles)
        list.append(role.roleId);
    return list;
}

class MainWindowFixture : public StorageViewFixture {
protected:
    MainWindowFixture() { AlwaysOnTopSetting::shared().setValue(false); }
    ~MainWindowFixture() override { AlwaysOnTopSetting::shared().setValue(false); }
};

}  // namespace mainwindow_test
