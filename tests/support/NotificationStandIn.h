#pragma once

#include <memory>

// The desktop's notification service as the test executables see it: registered under
// its well-known name on the tests' session bus (queued behind any test process that
// holds it already), so that the client's notices never make the bus start the
// machine's own notification daemon. It answers on a thread of its own, whatever the
// test's thread is doing, and shows nothing.
class NotificationStandIn {
public:
    // Does nothing without a session bus.
    NotificationStandIn();
    ~NotificationStandIn();

    NotificationStandIn(const NotificationStandIn &) = delete;
    NotificationStandIn &operator=(const NotificationStandIn &) = delete;

    // Whether this process holds the name or waits in line for it.
    bool isRegistered() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
