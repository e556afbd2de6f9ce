#pragma once

#include "base/TaskHandle.h"

#include <QObject>

#include <coroutine>
#include <memory>

// Whether the machine has a network. Requests made while it has none wait for it
// to come back instead of failing at once, so a launch at login before the network
// is up does not take a missing network for a dead session.
class Connectivity : public QObject {
    Q_OBJECT
public:
    // `unknown`: no reachability backend, or it cannot tell; requests go out as usual.
    enum class State { unknown, offline, online };
    Q_ENUM(State)

    // A state that only setState changes (tests and the fallback).
    explicit Connectivity(State initial = State::unknown, QObject *parent = nullptr);

    // The desktop's network state through Qt's reachability backend, made on first
    // use (after the application object exists); without a backend it stays unknown.
    static Connectivity &system();

    State state() const { return m_state; }
    void setState(State state);
    bool isOffline() const { return m_state == State::offline; }

    class Awaiter;
    // Resumes at once unless offline, else once the state leaves offline (or this
    // object goes away). Throws CancellationError at resume when `token` was cancelled.
    Awaiter untilReachable(CancelToken token);

signals:
    void stateChanged(Connectivity::State state);

private:
    State m_state;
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
