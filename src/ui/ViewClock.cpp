/*
 * Provides two time sources for coroutines: one reads the system clock and sleeps for real, the
 * other moves only through advance(). A manual sleep() records a deadline in m_waiters and
 * suspends. The coroutine is then resumed by whichever comes first, advance() reaching the
 * deadline or the token's cancellation, and runs on inside that call.
 */
#include "ui/ViewClock.h"

#include "base/NetworkWait.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <coroutine>
#include <ctime>

namespace {

class SystemClock : public ViewClock {
public:
    double now() const override
    {
        timespec ts{};
#ifdef CLOCK_BOOTTIME
        // Counts on through suspend, unlike CLOCK_MONOTONIC.
        if (clock_gettime(CLOCK_BOOTTIME, &ts) == 0)
            return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
#endif
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    }

    QCoro::Task<> sleep(double seconds, CancelToken token) override
    {
        const auto ms = std::chrono::milliseconds(std::llround(std::max(0.0, seconds) * 1000.0));
        co_await sleepFor(ms, std::move(token));
    }
};

}  // namespace

ViewClock &ViewClock::system()
{
    static SystemClock clock;
    return clock;
}

struct ManualViewClock::Waiter {
    double deadline = 0;
    std::coroutine_handle<> handle;
    bool resumed = false;

    void resume()
    {
        if (resumed || !handle)
            return;
        // Set before resuming, because the coroutine runs on inside this call and a cancellation
        // there could ask for a second resume, which the handle must not get.
        resumed = true;
        handle.resume();
    }
};

namespace {

struct ManualAwaiter {
    std::shared_ptr<ManualViewClock::Waiter> waiter;
    CancelToken token;
    int cancelId = 0;

    bool await_ready() const noexcept { return token.isCancelled(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        waiter->handle = handle;
        auto held = waiter;
        cancelId = token.onCancel([held] { held->resume(); });
    }
    void await_resume()
    {
        if (cancelId)
            token.removeCallback(cancelId);
        if (token.isCancelled())
            throw CancellationError();
    }
};

}  // namespace

ManualViewClock::~ManualViewClock()
{
    // Nothing resumes a wait after its clock is gone; the owners cancel their tasks.
    m_waiters.clear();
}

QCoro::Task<> ManualViewClock::sleep(double seconds, CancelToken token)
{
    auto waiter = std::make_shared<Waiter>();
    waiter->deadline = m_now + std::max(0.0, seconds);
    m_waiters.push_back(waiter);
    ManualAwaiter awaiter{waiter, std::move(token)};
    co_await awaiter;
}

void ManualViewClock::advance(double seconds)
{
    const double target = m_now + std::max(0.0, seconds);
    // Searches afresh each round, since a resumed coroutine may sleep again: from 1000, advance(1)
    // wakes a repeated 0.4 second sleep at 1000.4 and 1000.8, and leaves 1001.2 waiting.
    for (;;) {
        // Drop waits that ended by cancellation; find the earliest one due.
        m_waiters.erase(std::remove_if(m_waiters.begin(), m_waiters.end(), [](const auto &w) { return w->resumed; }),
                        m_waiters.end());
        auto next = std::min_element(m_waiters.begin(), m_waiters.end(),
                                     [](const auto &a, const auto &b) { return a->deadline < b->deadline; });
        // A nanosecond of slack, so that steps that add up to a deadline reach it.
        if (next == m_waiters.end() || (*next)->deadline > target + 1e-9)
            break;
        // Copied and taken out of the list before it resumes, as a new sleep() may grow the vector
        // and invalidate the iterator.
        std::shared_ptr<Waiter> due = *next;
        m_waiters.erase(next);
        // now() reads as the deadline while the coroutine runs, not yet as the target.
        m_now = std::max(m_now, due->deadline);
        due->resume();
    }
    m_now = target;
}

int ManualViewClock::pendingWaits() const
{
    // A cancelled wait stays in the list until the next advance(), so it is skipped here.
    return int(std::count_if(m_waiters.begin(), m_waiters.end(), [](const auto &w) { return !w->resumed; }));
}
