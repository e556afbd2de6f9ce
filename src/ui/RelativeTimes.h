#pragma once

#include "base/TaskHandle.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QWidget;
class ViewClock;

// The one clock that every relative time on screen ("36 sec. ago", "5 minutes ago")
// is drawn against, so that the same moment reads the same in the storage window,
// the recent-files bar and the sidebar, and so that the texts stay true while shown.
//
// A view that shows a relative time follows the clock with the moment it shows and
// a refresh that draws its texts again against now(). While a followed view is on
// screen the clock wakes when the nearest shown moment's text changes: every second
// while it is under a minute away, every minute after. While no followed view on
// screen shows a moment, nothing wakes.
class RelativeTimes : public QObject {
    Q_OBJECT
public:
    using WallClock = std::function<QDateTime()>;

    // `sleeper` times the wake-ups and `wall` tells the time; both the real ones unless
    // given (tests give a ManualViewClock and a wall time that moves with it).
    explicit RelativeTimes(ViewClock *sleeper = nullptr, WallClock wall = {}, QObject *parent = nullptr);
    ~RelativeTimes() override;

    // The clock views use; tests put their own in place (null puts the real one back).
    static RelativeTimes &shared();
    static void setShared(RelativeTimes *clock);

    // The moment shown relative times are drawn against. Views drawn together read
    // the same moment; it moves on at each wake-up, and when it is read a second or
    // more after it was taken (every followed view is then drawn again).
    QDateTime now();

    // `view` shows a relative time of `moment` (none: shows none now) and is drawn
    // again by `refresh` when the texts may have changed. A view is followed until
    // it is destroyed or unfollowed; its Show and Hide are watched.
    void follow(QWidget *view, std::function<void()> refresh);
    void setMoment(QWidget *view, std::optional<QDateTime> moment);
    void unfollow(QWidget *view);

    // Whether a wake-up is pending (something relative is on screen).
    bool isTicking() const { return m_ticking.isRunning(); }
    // Wake-ups so far; a test's view of how often the clock woke.
    int wakeUps() const { return m_wakeUps; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Follower {
        QPointer<QWidget> view;
        std::function<void()> refresh;
        std::optional<QDateTime> moment;
    };

    void schedule();
    void refreshShown();
    std::optional<qint64> nextChangeIn(const QDateTime &now) const;
    QCoro::Task<> tick(CancelToken token, qint64 delayMs);

    ViewClock *m_sleeper;
    WallClock m_wall;
    QDateTime m_now;
    QHash<QWidget *, Follower> m_followers;
    TaskHandle m_ticking;
    bool m_refreshPosted = false;
    bool m_refreshing = false;
    int m_wakeUps = 0;
};
