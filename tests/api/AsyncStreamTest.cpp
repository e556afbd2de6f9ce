/*
 * Checks both directions of AsyncStream. A writer yields values and then finishes or fails, while
 * a reader awaits next() until it gives nothing or throws; runSync drives that reading coroutine
 * to its end. In the other direction, a reader that cancels, is destroyed or has its own token
 * cancelled shows up in the writer's token.
 */
#include "api/AsyncStream.h"
#include "support/Async.h"

#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

QCoro::Task<QStringList> drain(AsyncStream<QString> stream, CancelToken token = {})
{
    QStringList got;
    while (auto value = co_await stream.next(token))
        got.append(*value);
    co_return got;
}

TEST(AsyncStreamTest, DeliversBufferedValuesInOrderThenEnds)
{
    auto [stream, writer] = AsyncStream<QString>::make();
    writer.yield(QStringLiteral("a"));
    writer.yield(QStringLiteral("b"));
    // The timer can fire only once an event loop runs, so a and b are buffered before reading
    // starts, while c and the end arrive later.
    QTimer::singleShot(0, [w = writer] {
        w.yield(QStringLiteral("c"));
        w.finish();
        // A yield after finish() is dropped, so the result stays a, b, c.
        w.yield(QStringLiteral("late"));
    });
    EXPECT_EQ(runSync(drain(std::move(stream))), QStringList({"a", "b", "c"}));
}

TEST(AsyncStreamTest, ErrorArrivesAfterTheValuesBeforeIt)
{
    auto [stream, writer] = AsyncStream<QString>::make();
    writer.yield(QStringLiteral("a"));
    writer.fail(std::make_exception_ptr(std::runtime_error("broken")));
    QStringList got;
    // The coroutine reaches got through this closure, so read has to outlive the runSync call.
    auto read = [&got](AsyncStream<QString> s) -> QCoro::Task<> {
        while (auto value = co_await s.next())
            got.append(*value);
    };
    EXPECT_THROW(runSync(read(std::move(stream))), std::runtime_error);
    EXPECT_EQ(got, QStringList({"a"}));
}

TEST(AsyncStreamTest, ConsumerThatStopsListeningCancelsTheProducer)
{
    {
        auto [stream, writer] = AsyncStream<QString>::make();
        EXPECT_FALSE(writer.token().isCancelled());
        stream.cancel();
        EXPECT_TRUE(writer.token().isCancelled());
    }
    {
        auto made = AsyncStream<QString>::make();
        const auto writer = made.second;
        {
            // The stream is moved in here so that leaving this scope destroys it while the writer
            // lives on.
            AsyncStream<QString> dropped = std::move(made.first);
        }
        EXPECT_TRUE(writer.token().isCancelled());
    }
    // A wait whose own token is cancelled ends with CancellationError and stops the stream.
    auto [stream, writer] = AsyncStream<QString>::make();
    CancelToken consumer;
    QTimer::singleShot(0, [&consumer] { consumer.cancel(); });
    EXPECT_THROW(runSync(drain(std::move(stream), consumer)), CancellationError);
    EXPECT_TRUE(writer.token().isCancelled());
}

}  // namespace
