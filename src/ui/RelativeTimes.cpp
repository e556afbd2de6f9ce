/*
 * Keeps the followed views' relative times true with one timer for all of them. follow() registers
 * a view and setMoment() gives it a time; schedule() then finds the nearest text change among
 * visible views and starts tick(), which sleeps until then, moves m_now on, redraws and schedules
 * again. Views read now() while drawing, so those drawn together share m_now. Showing, hiding,
 * unfollowing or destroying a view also leads back to schedule().
 */
#include "ui/RelativeTimes.h"

#include "ui/ViewClock.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace {

RelativeTimes *g_shared = nullptr;

constexpr qint64 kSecond = 1000;
constexpr qint64 kMinute = 60 * kSecond;

}  // namespace

RelativeTimes::RelativeTimes(ViewClock *sleeper, WallClock wall, QObject *parent)
    : QObject(parent)
    , m_sleeper(sleeper ? sleeper : &ViewClock::system())
    , m_wall(wall ? std::move(wall) : WallClock([] { return QDateTime::currentDateTime(); }))
{}

RelativeTimes::~RelativeTimes()
{
    // shared() must not hand out a destroyed clock; with null it falls back to the real one.
    if (g_shared == this)
        g_shared = nullptr;
    // A sleeping tick() would otherwise wake on a destroyed object.
    m_ticking.cancel();
    for (auto it = m_followers.cbegin(); it != m_followers.cend(); ++it)
        if (QWidget *view = it->view)
            view->removeEventFilter(this);
}

RelativeTimes &RelativeTimes::shared()
{
    if (g_shared)
        return *g_shared;
    static RelativeTimes *real = new RelativeTimes;
    return *real;
}

void RelativeTimes::setShared(RelativeTimes *clock)
{
    g_shared = clock;
}

// Returns the kept moment while it is less than a second old. Taken at 12:00:00.000, it is still
// returned at 12:00:00.400, but a read at 12:00:01.200 moves it on. A wall clock set back moves it
// too.
QDateTime RelativeTimes::now()
{
    const QDateTime wall = m_wall();
    if (!m_now.isValid()) {
        m_now = wall;
    } else if (m_now.msecsTo(wall) >= kSecond || wall < m_now) {
        // A view drawn now would read a later moment than those drawn before it: all
        // of them are drawn again against this one, on the next turn of the loop.
        m_now = wall;
        // Several reads before the event loop turns share one posted redraw. Queuing it also keeps
        // views from being redrawn from inside another view's drawing.
        if (!m_refreshPosted) {
            m_refreshPosted = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_refreshPosted = false;
                    refreshShown();
                    schedule();
                },
                Qt::QueuedConnection);
        }
    }
    return m_now;
}

void RelativeTimes::follow(QWidget *view, std::function<void()> refresh)
{
    if (!view)
        return;
    auto it = m_followers.find(view);
    if (it != m_followers.end()) {
        // A second follow() swaps the callback alone; the moment, the event filter and the
        // connection stay.
        it->refresh = std::move(refresh);
        return;
    }
    // Without a moment the new follower needs no wake-up, so nothing is scheduled until
    // setMoment().
    m_followers.insert(view, Follower{view, std::move(refresh), std::nullopt});
    view->installEventFilter(this);
    connect(view, &QObject::destroyed, this, [this, view] {
        if (m_followers.remove(view))
            schedule();
    });
}

void RelativeTimes::setMoment(QWidget *view, std::optional<QDateTime> moment)
{
    auto it = m_followers.find(view);
    if (it == m_followers.end() || it->moment == moment)
        return;
    it->moment = std::move(moment);
    // During refreshShown() the callbacks may set many moments; its callers schedule once after
    // the whole round.
    if (!m_refreshing)
        schedule();
}

void RelativeTimes::unfollow(QWidget *view)
{
    if (!m_followers.remove(view))
        return;
    view->removeEventFilter(this);
    disconnect(view, &QObject::destroyed, this, nullptr);
    schedule();
}

bool RelativeTimes::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
        auto it = m_followers.find(static_cast<QWidget *>(watched));
        if (it != m_followers.end()) {
            // What was true when it was hidden may not be now.
            if (event->type() == QEvent::Show && it->refresh) {
                // Called through a copy, because the callback may follow or unfollow views and so
                // invalidate the iterator.
                const std::function<void()> refresh = it->refresh;
                refresh();
            }
            schedule();
        }
    }
    return QObject::eventFilter(watched, event);
}

std::optional<qint64> RelativeTimes::nextChangeIn(const QDateTime &now) const
{
    std::optional<qint64> next;
    for (auto it = m_followers.cbegin(); it != m_followers.cend(); ++it) {
        if (!it->moment || !it->view || !it->view->isVisible())
            continue;
        // Texts count whole seconds towards zero: a past moment's text changes when its
        // age reaches the next whole unit, a future one's just after it falls under one.
        const qint64 age = it->moment->msecsTo(now);
        const qint64 span = age < 0 ? -age : age;
        const qint64 unit = span < kMinute ? kSecond : kMinute;
        // A moment 36,400 ms past changes in 1000 - 400 = 600 ms, when its age reaches 37 s. One
        // 310,000 ms ahead changes in 10,000 + 1 ms, when 299,999 ms remain and it falls under
        // five minutes.
        const qint64 delay = age >= 0 ? unit - age % unit : span % unit + 1;
        next = next ? std::min(*next, delay) : delay;
    }
    return next;
}

void RelativeTimes::schedule()
{
    // Measured from the wall time, not from m_now, which may lag it by up to a second.
    const std::optional<qint64> delay = nextChangeIn(m_wall());
    if (!delay) {
        m_ticking.cancel();
        return;
    }
    m_ticking.start([this, ms = std::max<qint64>(1, *delay)](CancelToken token) { return tick(token, ms); });
}

QCoro::Task<> RelativeTimes::tick(CancelToken token, qint64 delayMs)
{
    co_await m_sleeper->sleep(double(delayMs) / 1000.0, token);
    // Checked before touching a member, since the destructor cancels the token too.
    if (token.isCancelled())
        co_return;
    ++m_wakeUps;
    // Set before the redraw, so that the callbacks' now() reads this fresh moment.
    m_now = m_wall();
    refreshShown();
    schedule();
}

void RelativeTimes::refreshShown()
{
    // The calls run over a copy, because a callback may change m_followers; the QPointer skips a
    // view that an earlier callback destroyed.
    QList<std::pair<QPointer<QWidget>, std::function<void()>>> refreshes;
    for (auto it = m_followers.cbegin(); it != m_followers.cend(); ++it)
        if (it->view && it->view->isVisible() && it->refresh)
            refreshes.append({it->view, it->refresh});
    m_refreshing = true;
    for (const auto &[view, refresh] : std::as_const(refreshes))
        if (view)
            refresh();
    m_refreshing = false;
}
