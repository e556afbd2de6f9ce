#pragma once

#include <coroutine>

// Awaitable: resumes once the event loop has delivered what is queued now, the
// windows' pending repaints included. Widgets queue their repaints at low priority,
// after every ordinary event; this waits behind them at the same priority. Work that
// can come a moment later (a bus connection, polls) then does not hold back a frame
// the user is waiting for.
class AfterQueuedPaints {
public:
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const noexcept {}
};
