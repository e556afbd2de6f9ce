#pragma once

// The tests' waiting helpers: those the fake console's users share (runSync,
// waitUntil) and settle().
#include "fake/Async.h"

#include <QCoreApplication>
#include <QEvent>

#include <chrono>

// Lets queued work run for a moment (layouts, queued updates, a request in flight),
// then deferred deletions, which the test's own event processing would otherwise
// leave for a loop that never starts. Never a wait for a result: wait for that with
// waitUntil or QTRY_*.
inline void settle(std::chrono::milliseconds span = std::chrono::milliseconds(30))
{
    waitUntil([] { return false; }, span);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
