#pragma once

#include "base/WorkerPools.h"
#include "records/Json.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>

// Decodes a record on a decoding thread and resumes the awaiting coroutine on the main
// thread with it (or with the decoder's error): a long list takes longer to read
// than a frame lasts, and the window keeps drawing meanwhile. Not on Qt's global
// pool, whose threads the window's large fills wait for, nor behind file copies.
template<typename T>
class DecodeAway {
public:
    explicit DecodeAway(QByteArray body)
        : m_state(std::make_shared<State>())
    {
        m_state->body = std::move(body);
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_state->handle = handle;
        // The application waits for this pool before it goes, so the call below has a receiver.
        WorkerPools::start(WorkerPools::decode(), [state = m_state] {
            try {
                state->result = json::decode<T>(state->body);
            } catch (...) {
                // Rethrown to the awaiting coroutine on the main thread.
                state->failure = std::current_exception();
            }
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [state] { state->handle.resume(); }, Qt::QueuedConnection);
        });
    }
    T await_resume()
    {
        if (m_state->failure)
            std::rethrow_exception(m_state->failure);
        return std::move(*m_state->result);
    }

private:
    struct State {
        QByteArray body;
        std::optional<T> result;
        std::exception_ptr failure;
        std::coroutine_handle<> handle;
    };
    std::shared_ptr<State> m_state;
};
