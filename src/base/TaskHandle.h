#pragma once

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Thrown at an await when the task it belongs to was cancelled.
struct CancellationError : std::exception {
    const char *what() const noexcept override { return "cancelled"; }
};

namespace detail {
struct CancelState {
    bool cancelled = false;
    int nextId = 1;
    std::vector<std::pair<int, std::function<void()>>> callbacks;
};
}  // namespace detail

// A shared view of one task's cancellation. Coroutines take it by value and keep
// their own copy, so the flag outlives the owner that cancelled it.
class CancelToken {
public:
    CancelToken()
        : m_state(std::make_shared<detail::CancelState>())
    {}

    bool isCancelled() const { return m_state->cancelled; }
    void throwIfCancelled() const
    {
        if (m_state->cancelled)
            throw CancellationError();
    }

    // Runs `fn` on cancellation (at once when already cancelled). Returns an id for
    // removeCallback. Awaiters use it to abort the reply or timer they wait on.
    int onCancel(std::function<void()> fn);
    void removeCallback(int id);

    // Sets the flag first, then runs the callbacks: an awaiter resumed by a callback
    // already sees the task as cancelled.
    void cancel();

private:
    std::shared_ptr<detail::CancelState> m_state;
};

namespace detail {
// Logs, at debug level, the failure being handled that ended a handle's task.
void noteTaskFailure();
}  // namespace detail

// Lets a started task run on by itself (the task is eager; nobody awaits it).
template<typename T>
void detach(QCoro::Task<T> &&task)
{
    QCoro::Task<T> running = std::move(task);
    (void) running;
}

// Keeps one running coroutine that its owner may cancel. Destroying the handle
// cancels the task; the coroutine then ends at its current await without going
// back into its (possibly destroyed) owner, provided it checks the token after each
// await (`awaitReply` and `sleepFor` do).
//
// Coroutines must check `token.isCancelled()` after any await before touching
// `this`, including in catch blocks.
class TaskHandle {
public:
    TaskHandle() = default;
    ~TaskHandle() { cancel(); }
    TaskHandle(const TaskHandle &) = delete;
    TaskHandle &operator=(const TaskHandle &) = delete;

    // Cancels any running task and starts `fn(token)`, which returns a QCoro::Task<>.
    // `fn` is moved into the running frame, so lambda captures live as long as the task.
    // A CancellationError that escapes the task is swallowed; so is any other
    // exception (the task is fire-and-forget; it should handle its own errors).
    template<typename F>
    void start(F fn)
    {
        cancel();
        auto running = std::make_shared<bool>(true);
        m_running = running;
        m_token = CancelToken();
        run(std::move(fn), m_token, std::move(running));
    }

    void cancel()
    {
        if (auto running = m_running.lock(); running && *running)
            m_token.cancel();
        m_running.reset();
    }

    bool isRunning() const
    {
        auto running = m_running.lock();
        return running && *running;
    }

    CancelToken token() const { return m_token; }

private:
    template<typename F>
    static QCoro::Task<> run(F fn, CancelToken token, std::shared_ptr<bool> running)
    {
        try {
            co_await fn(token);
        } catch (const CancellationError &) {
            // Cancelled through the handle: its owner asked for it.
        } catch (...) {
            detail::noteTaskFailure();
        }

        *running = false;
    }

    CancelToken m_token;
    std::weak_ptr<bool> m_running;
};
