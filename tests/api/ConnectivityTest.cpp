#include "ConsoleFixture.h"

#include "api/APITransport.h"
#include "api/AccountClient.h"
#include "api/ChatClient.h"
#include "api/StorageClient.h"
#include "base/Connectivity.h"
#include "support/ReservedPort.h"

#include <QElapsedTimer>

namespace {

const QByteArray kSessionJson = R"({"authenticated":true,"customer_id":"c1","email":"a@b.c","enterprise":false})";

// A client whose network state the test decides; it starts offline.
class ConnectivityTest : public ConsoleFixture {
protected:
    ConnectivityTest() { client->transport().setConnectivity(&network); }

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

template<typename T>
struct Pending {
    std::shared_ptr<testing_async::Outcome<T>> out = std::make_shared<testing_async::Outcome<T>>();
    QCoro::Task<> driver;
};

template<typename T>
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

    auto session = start(client->account().fetchSession());
    auto storage = start(client->storage().fetchStorageConfig(scope));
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
    EXPECT_EQ(runSync(client->account().fetchSession()).customerId, QStringLiteral("c1"));
}

TEST_F(ConnectivityTest, CancellingEndsTheWaitAndSendsNothing)
{
    CancelToken token;
    auto session = start(client->account().fetchSession(token));
    std::optional<AsyncStream<ChatEvent>> chat = client->chat().streamChat(QStringLiteral("hi"), QStringLiteral("hi"),
                                                                           QStringLiteral("r1"), {}, {},
                                                                           QStringLiteral("s"), QStringLiteral("c"),
                                                                           QStringLiteral("t"));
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
    client->transport().timeouts().request = 20ms;
    CancelToken token;
    auto session = start(client->account().fetchSession(token));
    // Far past the time-out while offline: the request is still waiting, not failed.
    spinFor(150ms);
    EXPECT_FALSE(session.out->done);
    token.cancel();
    ASSERT_TRUE(waitUntil([&] { return session.out->done; }));
}

// The system's reachability backend takes long to load, so requests do not wait for
// it: they go out at once, and only one that cannot reach its host has it loaded. When
// it then reports no network, the request waits for the network and goes once more.
TEST_F(ConnectivityTest, ARequestThatCannotConnectAsksTheLateBackendAndWaitsWhenOffline)
{
    int loads = 0;
    std::optional<Connectivity::State> reported = Connectivity::State::offline;
    Connectivity late([&](Connectivity &connectivity) {
        ++loads;
        if (reported)
            connectivity.setState(*reported);
    });

    // Reaching its host, a request loads nothing.
    client->transport().setConnectivity(&late);
    fake.on("GET", "/api/session").json(200, kSessionJson);
    EXPECT_EQ(runSync(client->account().fetchSession()).customerId, QStringLiteral("c1"));
    EXPECT_EQ(loads, 0);

    // Unable to connect while the machine is offline: it waits, then goes again to the
    // same address once the network is back.
    const ReservedPort refusing;
    const quint16 port = refusing.port();
    ASSERT_NE(port, 0);
    APIClient away(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), QSet<QString>{FakeConsole::localHost});
    away.transport().setConnectivity(&late);
    auto session = start(away.account().fetchSession());
    ASSERT_TRUE(waitUntil([&] { return loads == 1; }));
    spinFor(100ms);
    EXPECT_FALSE(session.out->done);
    FakeConsole back(nullptr, port);
    back.on("GET", "/api/session").json(200, kSessionJson);
    late.setState(Connectivity::State::online);
    ASSERT_TRUE(waitUntil([&] { return session.out->done; }));
    ASSERT_FALSE(session.out->error);
    EXPECT_EQ(session.out->value->customerId, QStringLiteral("c1"));
    EXPECT_EQ(back.requests().size(), 1);
    EXPECT_EQ(loads, 1);
}

// When the backend finds a network, or there is none, a request that cannot connect
// fails at once, as before; a backend already loaded is asked before sending.
TEST_F(ConnectivityTest, ARequestThatCannotConnectFailsWhenTheBackendFindsNoReasonToWait)
{
    struct Case {
        const char *name;
        std::optional<Connectivity::State> reported;  // none: no backend
        bool loadedFirst;
    };
    const Case cases[] = {
        {"online, loaded by the failure", Connectivity::State::online, false},
        {"online, loaded before", Connectivity::State::online, true},
        {"no backend, loaded by the failure", std::nullopt, false},
        {"no backend, loaded before", std::nullopt, true},
    };
    const ReservedPort refusing;
    ASSERT_NE(refusing.port(), 0);
    APIClient away(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(refusing.port())),
                   QSet<QString>{FakeConsole::localHost});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int loads = 0;
        Connectivity late([&loads, reported = c.reported](Connectivity &connectivity) {
            ++loads;
            if (reported)
                connectivity.setState(*reported);
        });
        away.transport().setConnectivity(&late);
        if (c.loadedFirst)
            late.load();
        const std::optional<APIError> error = apiErrorOf(away.account().fetchSession());
        ASSERT_TRUE(error);
        EXPECT_EQ(int(error->kind()), int(APIError::Kind::transport));
        EXPECT_EQ(loads, 1);
    }
}

}  // namespace
