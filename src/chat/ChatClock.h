#pragma once

#include "base/TaskHandle.h"

#include <QCoroTask>
#include <QDateTime>

#include <chrono>
#include <memory>

// The chat engine's time values, in one place so that a test may shorten them.
struct ChatTiming {
    // Streamed text reaches its bubble at most this long after the first chunk
    // that arrived since the last write.
    std::chrono::milliseconds flushDelay{60};
    // A return to the foreground after a longer absence makes streaming chats
    // catch up with the server.
    std::chrono::milliseconds resyncAfterAway{20'000};
};

// Where the chat engine reads the time and waits. Tests inject one they drive.
class ChatClock {
public:
    virtual ~ChatClock() = default;

    // Wall-clock time, for message stamps.
    virtual QDateTime now() const;
    // Waits `duration` on a monotonic clock. Throws CancellationError when `token`
    // is cancelled meanwhile.
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration, CancelToken token);

    // The clock of the machine.
    static std::shared_ptr<ChatClock> system();
};
