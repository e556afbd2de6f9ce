/*
 * Gives the chat the current UTC time, a wait that a token can cancel, and one shared clock for
 * the whole process.
 */
#include "chat/ChatClock.h"

#include "base/NetworkWait.h"

QDateTime ChatClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

QCoro::Task<> ChatClock::sleep(std::chrono::milliseconds duration, CancelToken token)
{
    // QTimer runs on the monotonic clock.
    co_await sleepFor(duration, token);
}

std::shared_ptr<ChatClock> ChatClock::system()
{
    static const std::shared_ptr<ChatClock> clock = std::make_shared<ChatClock>();
    return clock;
}
