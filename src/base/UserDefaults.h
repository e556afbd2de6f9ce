#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

// The user defaults: settings and bookkeeping values under their given key names,
// kept by QSettings in the user's configuration folder.
class UserDefaults {
public:
    static UserDefaults &standard();

    QVariant value(const QString &key, const QVariant &fallback = {}) const;
    bool contains(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    void sync();

    // Points the defaults at an INI file of its own (tests, local trials).
    static void useFile(const QString &path);

private:
    UserDefaults();
    std::unique_ptr<QSettings> m_settings;
};
