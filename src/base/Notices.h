#pragma once

#include <QObject>
#include <QString>

// The process-wide notices that cross subsystems. Each carries nothing.
class Notices : public QObject {
    Q_OBJECT
public:
    static Notices &shared();

    static inline const QString unauthorizedName = QStringLiteral("kvtUnauthorized");
    static inline const QString openMainWindowName = QStringLiteral("kvtOpenMainWindow");
    static inline const QString openBackgroundWorkName = QStringLiteral("kvtOpenBackgroundWork");

    // Posting is synchronous on the main thread: every receiver has run when it returns.
    void postUnauthorized() { emit kvtUnauthorized(); }
    void postOpenMainWindow() { emit kvtOpenMainWindow(); }
    // The signed-in window shows its background work (posted after kvtOpenMainWindow).
    void postOpenBackgroundWork() { emit kvtOpenBackgroundWork(); }

signals:
    void kvtUnauthorized();
    void kvtOpenMainWindow();
    void kvtOpenBackgroundWork();

private:
    Notices() = default;
};
