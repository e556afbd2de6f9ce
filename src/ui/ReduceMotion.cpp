/*
 * Combines a stored setting and an environment variable into one switch, and emits changed() when
 * the combined value flips, not when one of its sources does.
 */
#include "ui/ReduceMotion.h"

#include "base/UserDefaults.h"

ReduceMotion &ReduceMotion::shared()
{
    // Never deleted, so it stays usable while other statics are torn down at exit.
    static ReduceMotion *instance = new ReduceMotion();
    return *instance;
}

ReduceMotion::ReduceMotion()
{
    reloadEnvironment();
}

bool ReduceMotion::isOn() const
{
    return m_environment || setting();
}

bool ReduceMotion::setting() const
{
    return UserDefaults::standard().value(settingKey, false).toBool();
}

void ReduceMotion::setSetting(bool on)
{
    // With the environment variable at "1", storing the setting leaves isOn() true, so nothing is
    // emitted.
    const bool before = isOn();
    if (on)
        UserDefaults::standard().setValue(settingKey, true);
    else
        UserDefaults::standard().remove(settingKey);
    if (isOn() != before)
        emit changed(isOn());
}

void ReduceMotion::reloadEnvironment()
{
    const bool before = isOn();
    m_environment = qgetenv("KESTROVA_REDUCE_MOTION") == "1";
    if (isOn() != before)
        emit changed(isOn());
}
