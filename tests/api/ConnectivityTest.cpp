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

// The system's reachability backend is loaded late (once the window is up). A request
// that comes first loads it, and waits when it reports no network; the backend is
// loaded once, whoever asks.
TEST_F(ConnectivityTest, ALateBackendIsLoadedByTheFirstRequestAndWaitedFor)
{
    int loads = 0;
    Connectivity late([&loads](Connectivity &connectivity) {
        ++loads;
        connectivity.setState(Connectivity::State::offline);
    });
    client->setConnectivity(&late);
    EXPECT_EQ(loads, 0);

    fake.on("GET", "/api/session").json(200, kSessionJson);
    auto session = start(client->fetchSession());
    EXPECT_EQ(loads, 1);
    spinFor(100ms);
    EXPECT_TRUE(fake.requests().isEmpty());
    EXPECT_FALSE(session.out->done);

    late.load();
    EXPECT_EQ(loads, 1);
    late.setState(Connectivity::State::online);
    ASSERT_TRUE(waitUntil([&] { return session.out->done; }));
    ASSERT_FALSE(session.out->error);
    EXPECT_EQ(fake.requests().size(), 1);
    EXPECT_EQ(loads, 1);
}

// Loaded before any request (the launch's own load), or reporting a network or no
// backend at all: requests go out at once.
TEST_F(ConnectivityTest, ABackendThatFindsTheNetworkOrNothingLetsRequestsOut)
{
    struct Case {
        const char *name;
        std::optional<Connectivity::State> reported; // none: no backend
        bool loadedFirst;
    };
    const Case cases[] = {
        {"online, loaded by the first request", Connectivity::State::online, false},
        {"online, loaded at launch", Connectivity::State::online, true},
        {"no backend, loaded by the first request", std::nullopt, false},
        {"no backend, loaded at launch", std::nullopt, true},
    };
    fake.on("GET", "/api/session").json(200, kSessionJson);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int loads = 0;
        Connectivity late([&loads, reported = c.reported](Connectivity &connectivity) {
            ++loads;
            if (reported)
                connectivity.setState(*reported);
        });
        client->setConnectivity(&late);
        if (c.loadedFirst)
            late.load();
        EXPECT_EQ(runSync(client->fetchSession()).customerId, QStringLiteral("c1"));
        EXPECT_EQ(loads, 1);
        EXPECT_EQ(late.state(), c.reported.value_or(Connectivity::State::unknown));
        client->setConnectivity(&network);
    }
}

}  // namespace
