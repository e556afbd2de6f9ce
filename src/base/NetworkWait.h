#pragma once

#include "base/TaskHandle.h"

#include <QNetworkReply>
#include <QPointer>

#include <chrono>
#include <coroutine>
#include <memory>

// What became of a reply that was waited on.
struct ReplyOutcome {
    bool finished = false;   // the reply has finished (answer complete or failed)
    bool timedOut = false;   // our idle timer aborted it
    bool destroyed = false;  // the reply object went away while we waited
};

// Awaitable: resumes when `reply` finishes, or earlier as `Until` says: as soon as
// it has bytes to read, or as soon as its status line and headers have arrived. Aborts the reply when `token` is cancelled or when no bytes
// move for `idleTimeout` (zero: no limit). Throws CancellationError at resume when
// the token was cancelled, so the awaiting code never runs on after a cancel.
class ReplyAwaiter {
public:
    enum class Until { finished, readable, headers };
    ReplyAwaiter(QNetworkReply *reply, CancelToken token, std::chrono::milliseconds idleTimeout, Until until);

    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> handle);
    ReplyOutcome await_resume();

private:
    struct Shared;
    QPointer<QNetworkReply> m_reply;
    CancelToken m_token;
    std::chrono::milliseconds m_idle;
    Until m_until;
    std::shared_ptr<Shared> m_shared;
};

// The idle timer of a reply is started by the first wait and kept across waits, so
// that a stream's silence is measured over its whole life. It is attached to the reply.
inline ReplyAwaiter awaitReply(QNetworkReply *reply, CancelToken token,
                               std::chrono::milliseconds idleTimeout = std::chrono::milliseconds{0})
{
    return ReplyAwaiter(reply, std::move(token), idleTimeout, ReplyAwaiter::Until::finished);
}

inline ReplyAwaiter awaitReadable(QNetworkReply *reply, CancelToken token,
                                  std::chrono::milliseconds idleTimeout = std::chrono::milliseconds{0})
{
    return ReplyAwaiter(reply, std::move(token), idleTimeout, ReplyAwaiter::Until::readable);
}

inline ReplyAwaiter awaitHeaders(QNetworkReply *reply, CancelToken token,
                                 std::chrono::milliseconds idleTimeout = std::chrono::milliseconds{0})
{
    return ReplyAwaiter(reply, std::move(token), idleTimeout, ReplyAwaiter::Until::headers);
}

// True when the idle timer of `reply` has fired and aborted it.
bool replyTimedOut(const QNetworkReply *reply);

// Awaitable sleep that ends early, throwing CancellationError, when `token` is cancelled.
class SleepAwaiter {
public:
    SleepAwaiter(std::chrono::milliseconds duration, CancelToken token);
    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume();

private:
    struct Shared;
    std::chrono::milliseconds m_duration;
    CancelToken m_token;
    std::shared_ptr<Shared> m_shared;
};

inline SleepAwaiter sleepFor(std::chrono::milliseconds duration, CancelToken token)
{
    return SleepAwaiter(duration, std::move(token));
}
