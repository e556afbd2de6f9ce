#pragma once

#include "base/TaskHandle.h"

#include <QObject>

#include <coroutine>
#include <functional>
#include <memory>

// Whether the machine has a network. Requests made while it has none wait for it
// to come back instead of failing (one that could not connect before the state was
// known waits then and goes again), so a launch at login before the network is up
// does not take a missing network for a dead session.
class Connectivity : public QObject {
    Q_OBJECT
public:
    // `unknown`: no reachability backend, or it cannot tell; requests go out as usual.
    enum class State { unknown, offline, online };
    Q_ENUM(State)

    // A state that only setState changes (tests and the fallback).
    explicit Connectivity(State initial = State::unknown, QObject *parent = nullptr);

    // A state that `loader` sets up (through setState) the first time anyone asks for
    // it (state(), isOffline(), untilReachable()) or load() is called, whichever comes
    // first; unknown until then.
    using Loader = std::function<void(Connectivity &)>;
    explicit Connectivity(Loader loader, QObject *parent = nullptr);

    // The desktop's network state through Qt's reachability backend; without a backend
    // it stays unknown. The object is made on first use (after the application object
    // exists), the backend on the first question about the state or load(). Loading it
    // takes a while (over 10 ms of the main thread at launch), so requests do not ask
    // before it is loaded: one that cannot reach its host asks then (see APIClient).
    static Connectivity &system();

    // Runs the loader now unless it has already run.
    void load();
    // Whether the state is set up: the loader has run (or there was none).
    bool isLoaded() const { return !m_loader; }

    State state() const
    {
        settle();
        return m_state;
    }
    void setState(State state);
    bool isOffline() const { return state() == State::offline; }

    class Awaiter;
    // Resumes at once unless offline, else once the state leaves offline (or this
    // object goes away). Throws CancellationError at resume when `token` was cancelled.
    Awaiter untilReachable(CancelToken token);

signals:
    void stateChanged(Connectivity::State state);

private:
    void settle() const
    {
        if (m_loader)
            const_cast<Connectivity *>(this)->load();
    }

    State m_state;
    Loader m_loader;
};

class Connectivity::Awaiter {
public:
    Awaiter(Connectivity *connectivity, CancelToken token);
    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume();

private:
    struct Shared;
    Connectivity *m_connectivity;
    CancelToken m_token;
    std::shared_ptr<Shared> m_shared;
};
