#pragma once

#include "base/TaskHandle.h"

#include <QCoroTask>

#include <memory>
#include <vector>

// The time source of views whose look depends on time: the reveal of streamed text,
// the typing dots, spinners. Seconds on a monotonic clock that keeps counting while
// the computer sleeps. Views take it by pointer, so that tests and the gallery can
// hold time still or move it by hand.
class ViewClock {
public:
    virtual ~ViewClock() = default;

    // Seconds since an arbitrary fixed point.
    virtual double now() const = 0;
    // Ends `seconds` from now, or with CancellationError as soon as `token` is
    // cancelled. A wait that is cut short by the clock's own owner still ends.
    virtual QCoro::Task<> sleep(double seconds, CancelToken token) = 0;

    // The real clock.
    static ViewClock &system();
};

// A clock that moves only when told: advance() runs every wait that comes due, in
// the order of their deadlines.
class ManualViewClock : public ViewClock {
public:
    explicit ManualViewClock(double start = 1000.0)
        : m_now(start)
    {}
    ~ManualViewClock() override;

    double now() const override { return m_now; }
    QCoro::Task<> sleep(double seconds, CancelToken token) override;

    void advance(double seconds);
    // Waits not yet due.
    int pendingWaits() const;

    struct Waiter;

private:
    double m_now;
    std::vector<std::shared_ptr<Waiter>> m_waiters;
};
