/*
 * Passes reads and writes to one process-wide QSettings store in INI format. The store is opened
 * by the first call to standard(), and useFile() can replace it at any time.
 */
#include "base/UserDefaults.h"

namespace {
QString g_overridePath;
}

UserDefaults &UserDefaults::standard()
{
    static UserDefaults instance;
    return instance;
}

UserDefaults::UserDefaults()
{
    if (!g_overridePath.isEmpty())
        m_settings = std::make_unique<QSettings>(g_overridePath, QSettings::IniFormat);
    else
        m_settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Kestrova"),
                                                 QStringLiteral("Kestrova"));
}

void UserDefaults::useFile(const QString &path)
{
    // Set before standard() is called: if that is the first call, the constructor already opens
    // this file and not the user's own. The replacement below serves the case where the instance
    // existed before.
    g_overridePath = path;
    standard().m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
}

QVariant UserDefaults::value(const QString &key, const QVariant &fallback) const
{
    return m_settings->value(key, fallback);
}

bool UserDefaults::contains(const QString &key) const
{
    return m_settings->contains(key);
}

void UserDefaults::setValue(const QString &key, const QVariant &value)
{
    m_settings->setValue(key, value);
}

void UserDefaults::remove(const QString &key)
{
    m_settings->remove(key);
}

void UserDefaults::sync()
{
    m_settings->sync();
}
