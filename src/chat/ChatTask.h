#pragma once

#include "base/TaskHandle.h"

#include <QCoroTask>

#include <memory>
#include <utility>

// The handle of one started task of a chat model. Unlike TaskHandle it never
// cancels by itself: replacing, clearing or dropping the handle lets the task run
// on; only cancel() stops it (at its next await). Copies share the one task.
class ChatTask {
public:
    ChatTask() = default;

    // Starts `fn(token)`, which returns a QCoro::Task<>. The task runs at once up to
    // its first suspension, so it may already have ended when this returns. `fn` is
    // moved into the task's own frame: its captures live as long as the task.
    template<typename F>
    static ChatTask start(F fn)
    {
        ChatTask handle;
        handle.m_state = std::make_shared<State>();
        run(std::move(fn), handle.m_state);
        return handle;
    }

    // Whether a task was started into this handle (running or not).
    explicit operator bool() const { return m_state != nullptr; }
    bool isRunning() const { return m_state && m_state->running; }
    void cancel() const
    {
        if (m_state && m_state->running)
            m_state->token.cancel();
    }
    CancelToken token() const { return m_state ? m_state->token : CancelToken(); }

    // True when both name the same started task.
    bool isSameTask(const ChatTask &other) const { return m_state && m_state == other.m_state; }

private:
    struct State {
        CancelToken token;
        bool running = true;
    };

    template<typename F>
    static QCoro::Task<> run(F fn, std::shared_ptr<State> state)
    {
        const CancelToken token = state->token;
        try {
            co_await fn(token);
        } catch (...) {
            // The task's own code reports what it wants to; nothing escapes.
        }
        state->running = false;
    }

    std::shared_ptr<State> m_state;
};
