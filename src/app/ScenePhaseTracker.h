#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

// The application's scene phase on this desktop, from what Qt reports:
// - active: the main window is on screen and the application has the focus;
// - inactive: the main window is on screen, another application has the focus;
// - background: no main window on screen (closed to the tray, or minimised), or
//   the application is hidden or suspended.
// The first phase seen once a main window is up is the starting value and is not
// announced; every later change is.
//
// It also notices that the machine slept: the wall clock moves on while asleep,
// the monotonic clock does not. On waking it reports when the sleep began, so that
// the time away counts like time in the background.
class ScenePhaseTracker : public QObject {
    Q_OBJECT
public:
    enum class Phase { active, inactive, background };

    struct Timing {
        std::chrono::milliseconds sleepCheck{5'000};
        // A gap between the two clocks larger than this is a sleep.
        std::chrono::milliseconds sleepGap{5'000};
    };
    struct Clocks {
        std::function<QDateTime()> wall;    // UTC
        std::function<qint64()> monotonic;  // milliseconds, not counting sleep
    };

    // The wall clock and a monotonic clock started now.
    static Clocks systemClocks();

    explicit ScenePhaseTracker(QObject *parent = nullptr);
    ScenePhaseTracker(Timing timing, Clocks clocks, QObject *parent = nullptr);

    std::optional<Phase> phase() const { return m_phase; }
    QDateTime now() const { return m_clocks.wall(); }

    void setWindowPresent(bool present);
    void setApplicationState(Qt::ApplicationState state);

    // Compares the clocks once (the timer does this on its own).
    void checkForSleep();

signals:
    void phaseChanged(ScenePhaseTracker::Phase phase);
    // The machine slept from `since` until now.
    void resumedFromSleep(const QDateTime &since);

private:
    void evaluate();

    Timing m_timing;
    Clocks m_clocks;
    bool m_windowPresent = false;
    Qt::ApplicationState m_state = Qt::ApplicationInactive;
    std::optional<Phase> m_phase;
    QDateTime m_lastWall;
    qint64 m_lastMonotonic = 0;
    QTimer m_timer;
};
