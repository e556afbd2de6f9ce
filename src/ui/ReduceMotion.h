#pragma once

#include <QObject>

// The one switch for reduced motion. It is on when the user default "reduceMotion"
// is true or the environment variable KESTROVA_REDUCE_MOTION is "1". With it on,
// repeating animations (the typing dots, the ring of a running tool step) stand
// still in their resting, fully visible look.
class ReduceMotion : public QObject {
    Q_OBJECT
public:
    static ReduceMotion &shared();
    // The user default that keeps the application setting.
    static inline const QString settingKey = QStringLiteral("reduceMotion");

    bool isOn() const;
    // The application setting; emits changed() when the switch flips.
    bool setting() const;
    void setSetting(bool on);

    // Reads the environment again (it is read once at start).
    void reloadEnvironment();

signals:
    void changed(bool on);

private:
    ReduceMotion();
    bool m_environment = false;
};
