#pragma once

#include <QObject>
#include <QString>

// The two process-wide notices that cross subsystems. Each carries nothing.
class Notices : public QObject {
    Q_OBJECT
public:
    static Notices &shared();

    static inline const QString unauthorizedName = QStringLiteral("kvtUnauthorized");
    static inline const QString openMainWindowName = QStringLiteral("kvtOpenMainWindow");

    // Posting is synchronous on the main thread: every receiver has run when it returns.
    void postUnauthorized() { emit kvtUnauthorized(); }
    void postOpenMainWindow() { emit kvtOpenMainWindow(); }

signals:
    void kvtUnauthorized();
    void kvtOpenMainWindow();

private:
    Notices() = default;
};
