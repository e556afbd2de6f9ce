#pragma once

#include "base/TaskHandle.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

// An asynchronous stream of values with one producer and one consumer, both on the
// main thread. The producer (a task started when the stream is made) pushes values
// through a Writer; the consumer awaits them one at a time with next().
//
// - Buffering is unlimited: a slow consumer never stalls the producer.
// - The stream ends once: normally (next() gives none) or with an error (next()
//   rethrows it after every value pushed before it has been taken).
// - A consumer that stops listening (cancel(), dropping the stream, or cancelling
//   the token it waits with) cancels the producer's token, which aborts the
//   producer's network wait and so closes the connection.
// - Values wake a waiting consumer through the event loop, never inside the
//   producer's own call, so neither side runs inside the other's code.
template<typename T>
class AsyncStream {
    struct State {
        std::deque<T> queue;
        bool finished = false;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
        bool wakePosted = false;
        CancelToken producer;
    };

public:
    // The producing end. Copies share the one stream.
    class Writer {
    public:
        // Queues a value; ignored once the stream has ended.
        void yield(T value) const
        {
            if (m_state->finished)
                return;
            m_state->queue.push_back(std::move(value));
            wake(m_state);
        }
        void finish() const
        {
            if (m_state->finished)
                return;
            m_state->finished = true;
            wake(m_state);
        }
        void fail(std::exception_ptr error) const
        {
            if (m_state->finished)
                return;
            m_state->finished = true;
            m_state->error = std::move(error);
            wake(m_state);
        }
        bool isFinished() const { return m_state->finished; }
        // Cancelled when the consumer stops listening.
        CancelToken token() const { return m_state->producer; }

    private:
        friend class AsyncStream;
        explicit Writer(std::shared_ptr<State> state)
            : m_state(std::move(state))
        {}
        std::shared_ptr<State> m_state;
    };

    // Makes a stream and its writer. The caller starts the producer with the writer.
    static std::pair<AsyncStream, Writer> make()
    {
        auto state = std::make_shared<State>();
        return {AsyncStream(state), Writer(state)};
    }

    AsyncStream(AsyncStream &&other) noexcept
        : m_state(std::move(other.m_state))
    {}
    AsyncStream &operator=(AsyncStream &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    AsyncStream(const AsyncStream &) = delete;
    AsyncStream &operator=(const AsyncStream &) = delete;
    ~AsyncStream() { cancel(); }

    // Stops listening: the producer is cancelled; values not yet taken are dropped.
    void cancel()
    {
        if (!m_state)
            return;
        auto state = std::move(m_state);
        state->queue.clear();
        state->producer.cancel();
    }

    class NextAwaiter {
    public:
        NextAwaiter(std::shared_ptr<State> state, CancelToken token)
            : m_state(std::move(state))
            , m_token(std::move(token))
        {}
        // Moved only before it is awaited.
        NextAwaiter(NextAwaiter &&other) noexcept
            : m_state(std::move(other.m_state))
            , m_token(other.m_token)
        {}
        NextAwaiter(const NextAwaiter &) = delete;
        NextAwaiter &operator=(const NextAwaiter &) = delete;
        NextAwaiter &operator=(NextAwaiter &&) = delete;
        ~NextAwaiter() { unregister(); }

        bool await_ready() const noexcept
        {
            return !m_state || m_token.isCancelled() || !m_state->queue.empty() || m_state->finished;
        }
        void await_suspend(std::coroutine_handle<> handle)
        {
            m_handle = handle;
            m_state->waiter = handle;
            std::weak_ptr<State> weak = m_state;
            // The house pattern: cancelling resumes the waiter at once, and it throws.
            m_cancelId = m_token.onCancel([weak, handle] {
                if (auto state = weak.lock(); state && state->waiter == handle) {
                    state->waiter = {};
                    handle.resume();
                }
            });
        }
        std::optional<T> await_resume()
        {
            unregister();
            if (!m_state)
                return std::nullopt;
            if (m_token.isCancelled()) {
                // The consumer stopped listening while it waited.
                m_state->queue.clear();
                m_state->producer.cancel();
                throw CancellationError();
            }
            if (!m_state->queue.empty()) {
                T value = std::move(m_state->queue.front());
                m_state->queue.pop_front();
                return value;
            }
            if (m_state->error)
                std::rethrow_exception(m_state->error);
            return std::nullopt;
        }

    private:
        void unregister()
        {
            if (m_cancelId) {
                m_token.removeCallback(m_cancelId);
                m_cancelId = 0;
            }
            if (m_handle && m_state && m_state->waiter == m_handle)
                m_state->waiter = {};
            m_handle = {};
        }
        std::shared_ptr<State> m_state;
        CancelToken m_token;
        std::coroutine_handle<> m_handle;
        int m_cancelId = 0;
    };

    // The next value; none once the stream has ended normally (or after cancel());
    // rethrows the error the stream failed with. Throws CancellationError, and stops
    // the stream, when `token` is cancelled while waiting.
    NextAwaiter next(CancelToken token = {}) { return NextAwaiter(m_state, std::move(token)); }

    bool isFinished() const { return !m_state || (m_state->finished && m_state->queue.empty()); }

private:
    explicit AsyncStream(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {}

    static void wake(const std::shared_ptr<State> &state)
    {
        if (!state->waiter || state->wakePosted)
            return;
        state->wakePosted = true;
        std::weak_ptr<State> weak = state;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak] {
                auto s = weak.lock();
                if (!s)
                    return;
                s->wakePosted = false;
                // The waiter may have changed since (a cancelled wait, a new wait).
                if (s->waiter && (!s->queue.empty() || s->finished))
                    std::exchange(s->waiter, {}).resume();
            },
            Qt::QueuedConnection);
    }

    std::shared_ptr<State> m_state;
};
