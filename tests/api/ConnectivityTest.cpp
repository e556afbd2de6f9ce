#include "ConsoleFixture.h"

#include "base/Connectivity.h"

#include <QElapsedTimer>

namespace {

const QByteArray kSessionJson =
    R"({"authenticated":true,"customer_id":"c1","email":"a@b.c","enterprise":false})";

// A client whose network state the test decides; it starts offline.
class ConnectivityTest : public ConsoleFixture {
protected:
    ConnectivityTest() { client->setConnectivity(&network); }

    // Spins the event loop for a while: long enough for a request that should wait
    // to have gone out if it did not wait.
    static void spinFor(std::chrono::milliseconds span)
    {
        QElapsedTimer clock;
        clock.start();
        waitUntil([&] { return clock.elapsed() >= span.count(); });
    }

    Connectivity network{Connectivity::State::offline};
};

template <typename T>
struct Pending {
    std::shared_ptr<testing_async::Outcome<T>> out = std::make_shared<testing_async::Outcome<T>>();
    QCoro::Task<> driver;
};

template <typename T>
Pending<T> start(QCoro::Task<T> task)
{
    Pending<T> pending;
    pending.driver = testing_async::drive<T>(std::move(task), pending.out);
    return pending;
}

TEST_F(ConnectivityTest, RequestsMadeOfflineWaitForTheNetworkThenGoOut)
{
    fake.on("GET", "/api/session").json(200, kSessionJson);
    fake.on("GET", "/api/stackmere/personal/config").json(200, R"({"files":[]})");
    const StackmereScope scope{QStringLiteral("c1"), QStringLiteral("c1"), QStringLiteral("r1")};

    auto session = start(client->fetchSession());
    auto storage = start(client->fetchStorageConfig(scope));
    spinFor(100ms);
    EXPECT_TRUE(fake.requests().isEmpty());
    EXPECT_FALSE(session.out->done);
    EXPECT_FALSE(storage.out->done);

    // A reachability report that is still offline changes nothing.
    network.setState(Connectivity::State::offline);
    network.setState(Connectivity::State::online);
    ASSERT_TRUE(waitUntil([&] { return session.out->done && storage.out->done; }));
    ASSERT_FALSE(session.out->error);
    ASSERT_FALSE(storage.out->error);
    EXPECT_EQ(session.out->value->customerId, QStringLiteral("c1"));
    EXPECT_EQ(fake.requests().size(), 2);
}

TEST_F(ConnectivityTest, AnUnknownNetworkStateSendsAsUsual)
{
    network.setState(Connectivity::State::unknown);
    fake.on("GET", "/api/session").json(200, kSessionJson);
    EXPECT_EQ(runSync(client->fetchSession()).customerId, QStringLiteral("c1"));
}

TEST_F(ConnectivityTest, CancellingEndsTheWaitAndSendsNothing)
{
    CancelToken token;
    auto session = start(client->fetchSession(token));
    std::optional<AsyncStream<ChatEvent>> chat = client->streamChat(QStringLiteral("hi"), QStringLiteral("hi"), QStringLiteral("r1"), {}, {},
                                   QStringLiteral("s"), QStringLiteral("c"), QStringLiteral("t"));
    spinFor(50ms);
    EXPECT_FALSE(session.out->done);

    token.cancel();
    ASSERT_TRUE(waitUntil([&] { return session.out->done; }));
    try {
        std::rethrow_exception(session.out->error);
    } catch (const APIError &e) {
        EXPECT_EQ(int(e.kind()), int(APIError::Kind::cancelled));
    } catch (...) {
        ADD_FAILURE() << "expected APIError::cancelled";
    }
    chat.reset();  // the reader going away ends the waiting stream
    network.setState(Connectivity::State::online);
    spinFor(50ms);
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST_F(ConnectivityTest, TheIdleTimeOutStartsWhenTheRequestIsSent)
{
    client->timeouts().request = 20ms;
    CancelToken token;
    auto session = start(client->fetchSession(token));
    // Far past the time-out while offline: the request is still waiting, not failed.
    spinFor(150ms);
    EXPECT_FALSE(session.out->done);
    token.cancel();
    ASSERT_TRUE(waitUntil([&] { return session.out->done; }));
}

}  // namespace
