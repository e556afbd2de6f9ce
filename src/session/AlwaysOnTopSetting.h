#pragma once

#include <QObject>
#include <QString>

// The user setting "alwaysOnTop" (default off): while it is on, the main window
// stays above other windows. The "Always on Top" command and the chat pane's
// toolbar control both write it; every open main window follows each change.
class AlwaysOnTopSetting : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool value READ value WRITE setValue NOTIFY changed)
public:
    static inline const QString key = QStringLiteral("alwaysOnTop");

    static AlwaysOnTopSetting &shared();

    bool value() const;
    // Stores the value and tells the windows when it differs from the stored one.
    void setValue(bool on);

signals:
    void changed(bool on);

private:
    AlwaysOnTopSetting() = default;
};
