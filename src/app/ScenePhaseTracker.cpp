/*
 * Reduces window presence and application state to one phase, and detects sleep by comparing two
 * clocks. Both setters store their input and go through evaluate, which emits only on a change;
 * the timer drives checkForSleep independently of the phase.
 */
#include "app/ScenePhaseTracker.h"

#include <QElapsedTimer>

#include <memory>

ScenePhaseTracker::Clocks ScenePhaseTracker::systemClocks()
{
    // Shared ownership keeps the timer alive for as long as any copy of the returned function
    // exists.
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    return {[] { return QDateTime::currentDateTimeUtc(); }, [started] { return started->elapsed(); }};
}

ScenePhaseTracker::ScenePhaseTracker(QObject *parent)
    : ScenePhaseTracker(Timing{}, systemClocks(), parent)
{}

ScenePhaseTracker::ScenePhaseTracker(Timing timing, Clocks clocks, QObject *parent)
    : QObject(parent)
    , m_timing(timing)
    , m_clocks(std::move(clocks))
{
    m_lastWall = m_clocks.wall();
    m_lastMonotonic = m_clocks.monotonic();
    m_timer.setInterval(m_timing.sleepCheck);
    connect(&m_timer, &QTimer::timeout, this, &ScenePhaseTracker::checkForSleep);
    m_timer.start();
}

void ScenePhaseTracker::setWindowPresent(bool present)
{
    m_windowPresent = present;
    evaluate();
}

void ScenePhaseTracker::setApplicationState(Qt::ApplicationState state)
{
    m_state = state;
    evaluate();
}

void ScenePhaseTracker::evaluate()
{
    Phase phase = Phase::background;
    if (m_windowPresent) {
        if (m_state == Qt::ApplicationActive)
            phase = Phase::active;
        else if (m_state == Qt::ApplicationInactive)
            phase = Phase::inactive;
    }
    if (!m_phase) {
        // Nothing to compare with before the first window is up.
        if (m_windowPresent)
            m_phase = phase;
        return;
    }
    if (*m_phase == phase)
        return;
    // Stored before the signal so that slots calling phase() see the new value.
    m_phase = phase;
    emit phaseChanged(phase);
}

void ScenePhaseTracker::checkForSleep()
{
    const QDateTime wall = m_clocks.wall();
    const qint64 monotonic = m_clocks.monotonic();
    const qint64 wallPassed = m_lastWall.msecsTo(wall);
    const qint64 awakePassed = monotonic - m_lastMonotonic;
    // If the last check was at 12:00:00 and 65,000 ms of wall time but 5,000 ms of awake time have
    // passed, sleep is taken to begin at 12:00:05; the 60,000 ms gap exceeds the default 5,000.
    const QDateTime since = m_lastWall.addMSecs(awakePassed);
    // Both baselines move on at each check, so small drifts do not add up to a false sleep.
    m_lastWall = wall;
    m_lastMonotonic = monotonic;
    if (wallPassed - awakePassed > m_timing.sleepGap.count())
        emit resumedFromSleep(since);
}
