#pragma once

#include "api/AsyncStream.h"

#include <QList>

#include <QCoroTask>

#include <exception>
#include <memory>

// Reads a stream to its end in the background: what came, the error it ended with,
// and whether it has ended. Heap-held so that a test that stops waiting leaves the
// coroutine writing into live memory.
template<typename T>
struct Drained {
    QList<T> values;
    std::exception_ptr error;
    bool ended = false;
};

template<typename T>
QCoro::Task<> drain(AsyncStream<T> stream, std::shared_ptr<Drained<T>> out)
{
    try {
        while (auto value = co_await stream.next())
            out->values.append(*value);
    } catch (...) {
        out->error = std::current_exception();
    }
    out->ended = true;
}
