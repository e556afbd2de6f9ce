#pragma once

// A notification center that records what it is asked and answers at once, or
// refuses when told to, or holds its answers to permission requests and postings
// until the test opens the gate. `timeline`, when set, gets one line per request.

#include "platform/UserNotificationCenter.h"

#include <QList>
#include <QStringList>

#include <coroutine>
#include <utility>
#include <vector>

// Holds every caller that awaits it while closed; `open()` lets them all go on, in
// the order they came. A test opens every gate it closed before it ends.
class HoldGate {
public:
    void close() { m_closed = true; }
    void open()
    {
        m_closed = false;
        for (std::coroutine_handle<> waiter : std::exchange(m_waiting, {}))
            waiter.resume();
    }
    int waiting() const { return int(m_waiting.size()); }

    auto pass()
    {
        struct Awaiter {
            HoldGate *gate;
            bool await_ready() const noexcept { return !gate->m_closed; }
            void await_suspend(std::coroutine_handle<> handle) { gate->m_waiting.push_back(handle); }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }

private:
    bool m_closed = false;
    std::vector<std::coroutine_handle<>> m_waiting;
};

class RecordingNotificationCenter final : public UserNotificationCenter {
public:
    QCoro::Task<bool> requestAuthorization(AuthorizationOptions options) override
    {
        authorizations.append(options);
        note(QStringLiteral("authorize"));
        co_await authorizationGate.pass();
        if (refuse)
            throw Error(QStringLiteral("refused"));
        co_return grant;
    }
    Delegate *delegate() const override { return m_delegate; }
    void setDelegate(Delegate *delegate) override { m_delegate = delegate; }
    void setNotificationCategories(QList<Category> list) override { categories = std::move(list); }
    QCoro::Task<> add(Request request, CancelToken until = CancelToken()) override
    {
        // Like the desktop's centre, a request whose caller gave up before it was
        // shown is dropped.
        if (until.isCancelled())
            throw CancellationError();
        added.append(request);
        note(QStringLiteral("notify ") + request.identifier);
        co_await postingGate.pass();
        if (refuse)
            throw Error(QStringLiteral("refused"));
        co_return;
    }
    void removeAllDeliveredNotifications() override { ++removals; }
    QCoro::Task<> setBadgeCount(int count) override
    {
        badges.append(count);
        if (refuse)
            throw Error(QStringLiteral("refused"));
        co_return;
    }

    QList<AuthorizationOptions> authorizations;
    QList<Category> categories;
    QList<Request> added;
    QList<int> badges;
    int removals = 0;
    bool grant = true;
    bool refuse = false;
    QStringList *timeline = nullptr;
    HoldGate authorizationGate;
    HoldGate postingGate;

private:
    void note(const QString &line)
    {
        if (timeline)
            timeline->append(line);
    }
    Delegate *m_delegate = nullptr;
};
