/*
 * Checks how a task handle starts, cancels, replaces and outlives coroutines that wait on a sleep
 * or a network reply. Cancelling makes the pending await throw, so code after it is skipped; flags
 * and counters set on either side of the await show which way a task went. Checks placed directly
 * after a cancel, with no event loop in between, prove that the task ended inside that call. Where
 * the sockets or timers must act, the tests run the event loop through waitUntil or runSync.
 */
#include "base/NetworkWait.h"
#include "base/TaskHandle.h"
#include "base/URLError.h"
#include "support/Async.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A server that accepts connections and never answers, so requests stay in flight.
struct SilentServer {
    // No port is given to listen(), so the system picks a free one and url() reads it back.
    QTcpServer server;
    QList<QPointer<QTcpSocket>> sockets;
    int disconnected = 0;

    SilentServer()
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (auto *s = server.nextPendingConnection()) {
                sockets.append(s);
                QObject::connect(s, &QTcpSocket::disconnected, [this] { ++disconnected; });
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(server.serverPort())); }
};

// An owner whose coroutine writes into itself after its await, as stores do.
class Owner : public QObject {
public:
    explicit Owner(int *afterAwait)
        : m_afterAwait(afterAwait)
    {}
    void startSleeping()
    {
        // The lambda only passes on the task: the coroutine is a member function, so its frame
        // holds the owner's pointer and its own copy of the token.
        m_task.start([this](CancelToken token) { return sleepThenTouch(token); });
    }
    int touched = 0;

private:
    QCoro::Task<> sleepThenTouch(CancelToken token)
    {
        co_await sleepFor(10s, token);
        ++touched;  // must never run once the owner is gone
        ++*m_afterAwait;
    }
    // Points to a counter outside the owner, which can still be read after the owner is deleted.
    int *m_afterAwait;
    // Declared last, so it is destroyed first: the task is cancelled while the other members still
    // exist.
    TaskHandle m_task;
};

}  // namespace

TEST(TaskHandle, CancellingASleepEndsTheTaskAtItsAwait)
{
    TaskHandle handle;
    bool reachedAfter = false;
    bool sawCancellation = false;
    handle.start([&](CancelToken token) -> QCoro::Task<> {
        try {
            co_await sleepFor(10s, token);
            reachedAfter = true;
        } catch (const CancellationError &) {
            sawCancellation = true;
        }
    });
    EXPECT_TRUE(handle.isRunning());
    handle.cancel();
    // No event loop has run since cancel(), so the coroutine was resumed, caught the error and
    // finished before cancel() returned.
    EXPECT_TRUE(sawCancellation);
    EXPECT_FALSE(reachedAfter);
    EXPECT_FALSE(handle.isRunning());
}

TEST(TaskHandle, SleepEndsNormallyWhenNotCancelled)
{
    TaskHandle handle;
    bool reachedAfter = false;
    handle.start([&](CancelToken token) -> QCoro::Task<> {
        co_await sleepFor(20ms, token);
        reachedAfter = true;
    });
    ASSERT_TRUE(waitUntil([&] { return reachedAfter; }));
    EXPECT_FALSE(handle.isRunning());
}

TEST(TaskHandle, CancellingARequestInFlightAbortsTheConnection)
{
    SilentServer server;
    QNetworkAccessManager nam;
    TaskHandle handle;
    bool reachedAfter = false;
    bool sawCancellation = false;
    // The guarded pointer turns null if the reply is deleted. The check after the cancel shows
    // that it is only aborted, and this test still has to delete it.
    QPointer<QNetworkReply> reply = nam.get(QNetworkRequest(server.url()));
    handle.start([&, r = reply.data()](CancelToken token) -> QCoro::Task<> {
        try {
            co_await awaitReply(r, token);
            reachedAfter = true;
        } catch (const CancellationError &) {
            sawCancellation = true;
        }
    });
    // Until the request has been written, the connection is not yet the reply's own
    // (it is opened before a request is given to it) and outlives the abort.
    ASSERT_TRUE(waitUntil([&] { return !server.sockets.isEmpty() && server.sockets[0]->bytesAvailable() > 0; }));
    handle.cancel();
    EXPECT_TRUE(sawCancellation);
    EXPECT_FALSE(reachedAfter);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->isFinished());
    EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
    // The server learns of the closed connection through its own socket events, so this needs the
    // event loop, unlike the checks above.
    EXPECT_TRUE(waitUntil([&] { return server.disconnected == 1; }));
    reply->deleteLater();
}

TEST(TaskHandle, IdleTimeOutIsToldApartFromCancellation)
{
    SilentServer server;
    QNetworkAccessManager nam;
    QNetworkReply *reply = nam.get(QNetworkRequest(server.url()));
    // The reply is passed as a parameter, not captured, so the coroutine's frame has its own copy
    // of the pointer and does not depend on the temporary lambda.
    const ReplyOutcome outcome = runSync([](QNetworkReply *r) -> QCoro::Task<ReplyOutcome> {
        co_return co_await awaitReply(r, CancelToken(), 100ms);
    }(reply));
    EXPECT_TRUE(outcome.finished);
    EXPECT_TRUE(outcome.timedOut);
    // The flag decides the meaning: with it the error becomes timedOut, while a cancelled
    // operation without it stays cancelled.
    EXPECT_EQ(URLError::fromReply(reply->error(), outcome.timedOut).code(), URLError::Code::timedOut);
    EXPECT_EQ(URLError::fromReply(QNetworkReply::OperationCanceledError, false).code(), URLError::Code::cancelled);
    reply->deleteLater();
}

TEST(TaskHandle, DestroyedOwnerCancelsItsTaskAndIsNeverTouched)
{
    int afterAwait = 0;
    auto *owner = new Owner(&afterAwait);
    owner->startSleeping();
    delete owner;  // cancels inside the destructor; the coroutine must not touch it
    // The condition never holds; this just runs the event loop for 50 ms, so that a coroutine
    // wrongly left alive has a chance to run.
    waitUntil([] { return false; }, 50ms);
    EXPECT_EQ(afterAwait, 0);
}

TEST(TaskHandle, StartingAgainCancelsThePreviousTask)
{
    TaskHandle handle;
    int firstCancelled = 0, secondDone = 0;
    handle.start([&](CancelToken token) -> QCoro::Task<> {
        try {
            co_await sleepFor(10s, token);
        } catch (const CancellationError &) {
            ++firstCancelled;
        }
    });
    handle.start([&](CancelToken token) -> QCoro::Task<> {
        co_await sleepFor(1ms, token);
        ++secondDone;
    });
    // Checked before the event loop runs: the second start() itself ended the first task.
    EXPECT_EQ(firstCancelled, 1);
    ASSERT_TRUE(waitUntil([&] { return secondDone == 1; }));
}
