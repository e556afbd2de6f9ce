/*
 * Reads and writes one on/off flag straight in the user defaults, with no copy held here.
 */
#include "session/AlwaysOnTopSetting.h"

#include "base/UserDefaults.h"

AlwaysOnTopSetting &AlwaysOnTopSetting::shared()
{
    // Never deleted, so it stays usable during exit.
    static AlwaysOnTopSetting *setting = new AlwaysOnTopSetting;
    return *setting;
}

bool AlwaysOnTopSetting::value() const
{
    return UserDefaults::standard().value(key, false).toBool();
}

void AlwaysOnTopSetting::setValue(bool on)
{
    if (value() == on)
        return;
    UserDefaults::standard().setValue(key, on);
    emit changed(on);
}
