#pragma once

#include <QCoroTask>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

// Runs a coroutine to its end in a nested event loop and returns its value or
// rethrows its exception. Fails loudly instead of hanging when it does not end
// within `limit`.
namespace testing_async {

// Heap-held so that a coroutine outliving a timed-out wait writes into live memory.
template<typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

template<typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out)
{
    try {
        out->value.emplace(co_await std::move(task));
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}

inline QCoro::Task<> driveVoid(QCoro::Task<> task, std::shared_ptr<Outcome<bool>> out)
{
    try {
        co_await std::move(task);
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}

// Spins the event loop until `done` or the limit passes. Returns false on time-out.
inline bool spinUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        // As the client's own event loop does: outside a running loop Qt leaves
        // deleteLater() to a loop that never starts, so a screen replaced at sign-out
        // (and all it still runs) would outlive its turn.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

}  // namespace testing_async

template<typename T>
T runSync(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    auto out = std::make_shared<testing_async::Outcome<T>>();
    auto driver = testing_async::drive<T>(std::move(task), out);
    if (!testing_async::spinUntil([&] { return out->done; }, limit))
        throw std::runtime_error("coroutine did not finish in time");
    if (out->error)
        std::rethrow_exception(out->error);
    return std::move(*out->value);
}

inline void runSync(QCoro::Task<> task, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    auto out = std::make_shared<testing_async::Outcome<bool>>();
    auto driver = testing_async::driveVoid(std::move(task), out);
    if (!testing_async::spinUntil([&] { return out->done; }, limit))
        throw std::runtime_error("coroutine did not finish in time");
    if (out->error)
        std::rethrow_exception(out->error);
}

// Processes events until `pred` holds; false when it did not within `limit`.
inline bool waitUntil(const std::function<bool()> &pred, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    return testing_async::spinUntil(pred, limit);
}
