#pragma once

#include "base/WorkerPools.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <QCoroTask>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// Runs blocking file work on an I/O thread (or other work on `pool`'s thread) and
// resumes the awaiting coroutine on the main thread with its result: file copies of
// any size, from sources as slow as they like, never stall the window.
template<typename T>
QCoro::Task<T> offMainThread(std::function<T()> work, QThreadPool *pool = nullptr)
{
    struct Handoff {
        std::optional<T> result;
        bool done = false;
        std::coroutine_handle<> waiter;
    };
    struct Awaiter {
        explicit Awaiter(std::shared_ptr<Handoff> handoff)
            : state(std::move(handoff))
        {}
        std::shared_ptr<Handoff> state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> handle) { state->waiter = handle; }
        void await_resume() const noexcept {}
    };
    auto state = std::make_shared<Handoff>();
    WorkerPools::start(
        pool ? *pool : WorkerPools::io(),
        [state, work = std::move(work)] {
            T value = work();
            if (!QCoreApplication::instance())
                return;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [state, value = std::move(value)]() mutable {
                    state->result = std::move(value);
                    state->done = true;
                    if (auto waiter = std::exchange(state->waiter, {}))
                        waiter.resume();
                },
                Qt::QueuedConnection);
        },
        QThread::HighPriority);
    // A named awaiter: this compiler mishandles a braced temporary awaited in place.
    Awaiter awaiter(state);
    co_await awaiter;
    co_return std::move(*state->result);
}
