/*
 * Drives UpdateChecker against a scripted HTTP server on the loopback interface and checks what it
 * reports through its signals. A test queues answers in FeedServer, starts a check and waits with
 * waitUntil for the result or for the request to arrive. The server lives on the test's own
 * thread, so it answers only while events are processed. Answers are used up in the order they
 * were queued and must be in place before the request comes in. A held answer keeps a request open
 * so that the state in between can be examined. The final test needs no server and covers version
 * comparison alone.
 */
#include "platform/UpdateChecker.h"

#include "support/Async.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// A tiny HTTP/1.1 server on the loopback interface: answers each request with the
// next scripted answer, or holds it until the test releases it.
class FeedServer : public QObject {
public:
    // One scripted reply. The tests fill it by position, so moving a field would change what {200,
    // {}, {}, true} means.
    struct Answer {
        int status = 200;
        QByteArray body;
        // Whole header lines, each ending in its own CRLF, because respond() puts them directly
        // before the blank line that closes the head.
        QByteArray extraHeaders;
        bool hold = false;  // keep the connection open without answering
    };

    FeedServer()
    {
        // Without a port argument the system picks a free one, so parallel runs do not collide;
        // url() reads it back.
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the loop drains the queue
            // until it gives null.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
                // Deletion is deferred because the signal comes from the socket itself, which must
                // not vanish while it is still emitting.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QUrl url(const QString &path = QStringLiteral("/feed.json")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }

    // Queues the answer for one request, first in, first out. A request that finds the queue empty
    // gets a 404, so a forgotten script shows up as badStatus rather than as a hang.
    void script(Answer answer) { m_answers.append(std::move(answer)); }
    void answerWith(const QByteArray &body, int status = 200) { script(Answer{status, body, {}, false}); }

    // Answers every held request.
    void release(const QByteArray &body)
    {
        // The list is emptied before anything is sent, so a second release() cannot answer the
        // same request again. A pointer is null when its client hung up and the socket has since
        // been deleted, as can happen after a time-out or when the checker is destroyed.
        for (const QPointer<QTcpSocket> &socket : std::exchange(m_held, {}))
            if (socket)
                respond(socket, Answer{200, body, {}, false});
    }

    const QList<QByteArray> &requests() const { return m_requests; }

private:
    // A request may arrive in pieces, so the bytes gather per socket until the blank line that
    // ends the headers. Nothing beyond that line is waited for, which suits GET requests without a
    // body.
    void onReadable(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        // Recorded before the answer is chosen, so a held request counts too and tests can wait
        // for its arrival. The copy must also come before the next line, which removes the entry
        // that buffer refers to.
        m_requests.append(buffer);
        m_buffers.remove(socket);
        const Answer answer = m_answers.isEmpty() ? Answer{404, "{}", {}, false} : m_answers.takeFirst();
        if (answer.hold)
            m_held.append(socket);
        else
            respond(socket, answer);
    }

    // Content-Length tells the client where the body ends, and closing the connection afterwards
    // spares the server from handling a second request on the same socket.
    static void respond(QTcpSocket *socket, const Answer &answer)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status)
                          + " Answer\r\n"
                            "Content-Type: application/json\r\n"
                            "Content-Length: "
                          + QByteArray::number(answer.body.size())
                          + "\r\n"
                            "Connection: close\r\n"
                          + answer.extraHeaders + "\r\n";
        socket->write(head + answer.body);
        // Closes only once the written bytes have gone out; the disconnected signal then deletes
        // the socket.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QList<Answer> m_answers;
    QList<QByteArray> m_requests;
    // Requests whose headers are still incomplete, keyed by socket.
    QHash<QTcpSocket *, QByteArray> m_buffers;
    // Guarded pointers, because a client may give up and its socket be deleted before release() is
    // called.
    QList<QPointer<QTcpSocket>> m_held;
};

// The framework builds a new fixture for each test, so queued answers and recorded requests do not
// carry over.
class UpdateCheckerTest : public ::testing::Test {
protected:
    FeedServer server;

    // Gives a checker that accepts the server's plain http address and has a two-second limit. The
    // default version 1.9.3 is the one the table of feeds below is measured against.
    std::unique_ptr<UpdateChecker> makeChecker(const QString &currentVersion = QStringLiteral("1.9.3"))
    {
        auto checker = std::make_unique<UpdateChecker>(server.url(), currentVersion);
        checker->setAllowsInsecureFeedForTesting(true);
        checker->setTimings({std::chrono::milliseconds(2000)});
        return checker;
    }

    // Runs one check to its end and returns its result.
    static UpdateCheckResult check(UpdateChecker &checker, bool userInitiated = true)
    {
        std::optional<UpdateCheckResult> result;
        // Connected before the check starts, so that a result reported without any network traffic
        // is caught as well.
        const auto connection = QObject::connect(&checker, &UpdateChecker::checkFinished, &checker,
                                                 [&result](const UpdateCheckResult &r) { result = r; });
        userInitiated ? checker.checkForUpdates() : checker.checkForUpdatesInBackground();
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        // The slot writes to a local variable, so it must be gone before this function returns; a
        // later check on the same checker would otherwise write to a dead object.
        QObject::disconnect(connection);
        // If the wait ran out, the failure is already recorded, and a default result avoids
        // reading an empty optional.
        return result.value_or(UpdateCheckResult{});
    }
};

// One checker serves the whole table, so the rows also show that a failure leaves it ready for the
// next check. A row with a code expects an error and no release; a row without one expects a
// release, even when it is not newer.
TEST_F(UpdateCheckerTest, ReportsANewerReleaseUpToDateOrAReadableFailure)
{
    using Outcome = UpdateCheckResult::Outcome;
    using Code = UpdateCheckError::Code;
    struct Case {
        const char *name;
        int status;
        QByteArray body;
        Outcome outcome;
        std::optional<Code> code;
        // Left empty in the failing rows, where it is not compared.
        QString version = {};
    };
    // The notes alone fill kMaxFeedBytes, so the JSON around them pushes the body past the limit.
    // It is otherwise a valid feed with a newer version, which leaves its size as the reason for
    // failing.
    const QByteArray big = "{\"version\": \"9.0\", \"url\": \"https://kestrova.ai/download\", \"notes\": \""
                           + QByteArray(UpdateChecker::kMaxFeedBytes, 'x') + "\"}";
    const Case cases[] = {
        {"newer minor", 200, R"({"version": "1.10", "url": "https://kestrova.ai/download", "notes": "Faster."})",
         Outcome::updateAvailable, std::nullopt, QStringLiteral("1.10")},
        {"same, fewer components", 200, R"({"version": "1.9.3.0", "url": "https://kestrova.ai/d"})", Outcome::upToDate,
         std::nullopt, QStringLiteral("1.9.3.0")},
        {"older", 200, R"({"version": "1.9", "url": "https://kestrova.ai/d", "extra": [1]})", Outcome::upToDate,
         std::nullopt, QStringLiteral("1.9")},
        {"null notes", 200, R"({"version": "2", "url": "https://kestrova.ai/d", "notes": null})",
         Outcome::updateAvailable, std::nullopt, QStringLiteral("2")},
        {"not JSON", 200, "<html>oops</html>", Outcome::failed, Code::malformedFeed},
        {"not an object", 200, R"(["1.10"])", Outcome::failed, Code::malformedFeed},
        {"no version", 200, R"({"url": "https://kestrova.ai/d"})", Outcome::failed, Code::malformedFeed},
        {"version as number", 200, R"({"version": 2, "url": "https://kestrova.ai/d"})", Outcome::failed,
         Code::malformedFeed},
        {"version with letters", 200, R"({"version": "v2.0", "url": "https://kestrova.ai/d"})", Outcome::failed,
         Code::malformedFeed},
        {"no url", 200, R"({"version": "2.0"})", Outcome::failed, Code::malformedFeed},
        {"notes as list", 200, R"({"version": "2.0", "url": "https://kestrova.ai/d", "notes": []})", Outcome::failed,
         Code::malformedFeed},
        {"page over http", 200, R"({"version": "2.0", "url": "http://kestrova.ai/d"})", Outcome::failed,
         Code::insecurePage},
        {"page runs script", 200, R"j({"version": "2.0", "url": "javascript:alert(1)"})j", Outcome::failed,
         Code::insecurePage},
        {"page is a file", 200, R"({"version": "2.0", "url": "file:///etc/passwd"})", Outcome::failed,
         Code::insecurePage},
        {"relative page", 200, R"({"version": "2.0", "url": "/download"})", Outcome::failed, Code::malformedFeed},
        {"too large", 200, big, Outcome::failed, Code::malformedFeed},
        {"not found", 404, R"({"version": "2.0", "url": "https://kestrova.ai/d"})", Outcome::failed, Code::badStatus},
        {"server error", 503, "busy", Outcome::failed, Code::badStatus},
        {"no content", 204, "", Outcome::failed, Code::badStatus},
    };

    auto checker = makeChecker();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly one answer per check; a leftover would be served to the next row.
        server.answerWith(c.body, c.status);
        const UpdateCheckResult result = check(*checker);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_TRUE(result.userInitiated);
        EXPECT_TRUE(checker->canCheck());
        if (c.code) {
            // Leaves the test when there is no error, since the lines below dereference it.
            ASSERT_TRUE(result.error.has_value());
            EXPECT_EQ(result.error->code(), *c.code);
            EXPECT_FALSE(result.error->localizedDescription().isEmpty());
            EXPECT_FALSE(result.release.has_value());
        } else {
            EXPECT_FALSE(result.error.has_value());
            ASSERT_TRUE(result.release.has_value());
            EXPECT_EQ(result.release->version, c.version);
            EXPECT_EQ(result.release->pageUrl.scheme(), QStringLiteral("https"));
        }
    }

    // The table looks only at version and scheme; this compares the whole release, with the query
    // of the page address and the notes.
    server.answerWith(R"({"version": "1.10", "url": "https://kestrova.ai/download?v=1.10", "notes": "Faster."})");
    const UpdateCheckResult newer = check(*checker);
    ASSERT_TRUE(newer.release.has_value());
    EXPECT_EQ(*newer.release,
              (UpdateRelease{QStringLiteral("1.10"), QUrl(QStringLiteral("https://kestrova.ai/download?v=1.10")),
                             QStringLiteral("Faster.")}));

    server.answerWith("{}", 404);
    EXPECT_EQ(check(*checker).error->localizedDescription(),
              QStringLiteral("The update server answered with status 404."));
}

TEST_F(UpdateCheckerTest, CanCheckIsFalseWhileACheckRunsAndASecondAskIsIgnored)
{
    auto checker = makeChecker();
    ASSERT_TRUE(checker->canCheck());
    // Holds canCheck() as read inside the slot, which proves that the new value is already in
    // place when the signal goes out.
    QList<bool> seen;
    QObject::connect(checker.get(), &UpdateChecker::canCheckChanged, checker.get(),
                     [&] { seen.append(checker->canCheck()); });
    QSignalSpy finished(checker.get(), &UpdateChecker::checkFinished);

    // Held, so the check stays unfinished until release().
    server.script({200, {}, {}, true});
    checker->checkForUpdatesInBackground();
    // No events have been processed yet, so the state must change within the call itself.
    EXPECT_FALSE(checker->canCheck());
    EXPECT_EQ(seen, QList<bool>{false});
    checker->checkForUpdates();              // ignored: one is running
    checker->checkForUpdatesInBackground();  // likewise
    // Once the request has arrived the check is truly waiting on the network. The count is read
    // again at the end to show that the two ignored calls sent nothing.
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }));
    EXPECT_FALSE(checker->canCheck());
    EXPECT_EQ(finished.count(), 0);

    server.release(R"({"version": "3.0", "url": "https://kestrova.ai/d"})");
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_TRUE(checker->canCheck());
    EXPECT_EQ(seen, (QList<bool>{false, true}));
    const auto result = finished.at(0).at(0).value<UpdateCheckResult>();
    EXPECT_EQ(result.outcome, UpdateCheckResult::Outcome::updateAvailable);
    // The check began in the background and stays so; the ignored checkForUpdates() does not turn
    // it into one the user asked for.
    EXPECT_FALSE(result.userInitiated);
    EXPECT_EQ(server.requests().size(), 1);

    // And a new check may begin from the slot that hears the result.
    server.answerWith(R"({"version": "1.0", "url": "https://kestrova.ai/d"})");
    // Two answers, one for the check started below and one for the check that its result sets off.
    server.answerWith(R"({"version": "1.0", "url": "https://kestrova.ai/d"})");
    bool again = true;
    QObject::connect(checker.get(), &UpdateChecker::checkFinished, checker.get(), [&] {
        // The flag flips on first use, so only one more check starts from here. Without it each
        // result would start another check. The count reaches 3: the held check, the one below and
        // this one.
        if (std::exchange(again, false))
            checker->checkForUpdates();
    });
    checker->checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 3; }));
    EXPECT_TRUE(checker->canCheck());
}

TEST_F(UpdateCheckerTest, WithoutAFeedItNeverChecks)
{
    // An empty address turns checking off: requests are dropped without even a failed result,
    // unlike an address that is present but refused.
    UpdateChecker checker(QUrl(), QStringLiteral("1.0"));
    QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
    QSignalSpy changed(&checker, &UpdateChecker::canCheckChanged);
    EXPECT_FALSE(checker.canCheck());
    checker.checkForUpdates();
    checker.checkForUpdatesInBackground();
    // Lets queued work run, so that a late signal would be counted.
    QCoreApplication::processEvents();
    EXPECT_FALSE(checker.canCheck());
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(UpdateCheckerTest, PlainHttpFeedIsRefusedUnlessTestsAllowIt)
{
    // Built directly rather than through makeChecker(), so plain http stays forbidden.
    UpdateChecker checker(server.url(), QStringLiteral("1.0"));
    server.answerWith(R"({"version": "2.0", "url": "https://kestrova.ai/d"})");
    const UpdateCheckResult result = check(checker);
    EXPECT_EQ(result.outcome, UpdateCheckResult::Outcome::failed);
    EXPECT_EQ(result.error->code(), UpdateCheckError::Code::invalidFeedAddress);
    // The queued answer goes unused, because the address is refused before a request is made.
    EXPECT_TRUE(server.requests().isEmpty());

    // The test permission extends to http only; another scheme is still refused.
    UpdateChecker nonsense(QUrl(QStringLiteral("ftp://kestrova.ai/feed")), QStringLiteral("1.0"));
    nonsense.setAllowsInsecureFeedForTesting(true);
    EXPECT_EQ(check(nonsense).error->code(), UpdateCheckError::Code::invalidFeedAddress);
}

TEST_F(UpdateCheckerTest, AnUnknownOwnVersionFailsWithoutAsking)
{
    // None of these is a plain dotted number, so there is nothing to compare a feed with. The
    // check still ends with a result and frees the checker, but the server is never asked.
    for (const QString &own : {QString(), QStringLiteral("dev"), QStringLiteral("1.0-beta")}) {
        SCOPED_TRACE(own.toStdString());
        auto checker = makeChecker(own);
        const UpdateCheckResult result = check(*checker);
        EXPECT_EQ(result.error->code(), UpdateCheckError::Code::unknownCurrentVersion);
        EXPECT_TRUE(checker->canCheck());
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

// Made as the client makes it, the checker compares with the version this build
// carries, whatever the process has set as its application version (nothing here).
TEST_F(UpdateCheckerTest, ByDefaultItComparesWithThisBuildsVersion)
{
    const QString own = UpdateChecker::builtInVersion();
    // With an invalid version of its own the checker would fail before comparing, and the checks
    // below would say nothing.
    ASSERT_TRUE(UpdateChecker::isValidVersion(own)) << own.toStdString();
    UpdateChecker checker(server.url());
    checker.setAllowsInsecureFeedForTesting(true);
    EXPECT_EQ(checker.currentVersion(), own);

    // Closes the version string and completes the object. If the build carried 2.4, the first feed
    // would offer 2.4 and be up to date, and the second 2.4.1 and be newer.
    const QByteArray page = R"(", "url": "https://kestrova.ai/d"})";
    server.answerWith(R"({"version": ")" + own.toUtf8() + page);
    EXPECT_EQ(check(checker).outcome, UpdateCheckResult::Outcome::upToDate);
    server.answerWith(R"({"version": ")" + own.toUtf8() + ".1" + page);
    EXPECT_EQ(check(checker).outcome, UpdateCheckResult::Outcome::updateAvailable);
}

TEST_F(UpdateCheckerTest, NetworkFailuresAndTimeOutsAreReported)
{
    // Nothing listens on a port that was just closed.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    // Read before close(), after which the server no longer reports a port.
    const quint16 port = closed.serverPort();
    closed.close();
    UpdateChecker refused(QUrl(QStringLiteral("http://127.0.0.1:%1/feed").arg(port)), QStringLiteral("1.0"));
    refused.setAllowsInsecureFeedForTesting(true);
    UpdateCheckResult result = check(refused);
    EXPECT_EQ(result.error->code(), UpdateCheckError::Code::network);
    // Only the fixed beginning is compared; the reason that follows is left open.
    EXPECT_TRUE(result.error->localizedDescription().startsWith(QStringLiteral("Could not reach the update server: ")));

    auto checker = makeChecker();
    // Replaces the two-second limit, so the held request runs into it quickly.
    checker->setTimings({std::chrono::milliseconds(150)});
    server.script({200, {}, {}, true});
    result = check(*checker);
    EXPECT_EQ(result.error->code(), UpdateCheckError::Code::network);
    EXPECT_EQ(result.error->localizedDescription(),
              QStringLiteral("Could not reach the update server: The request timed out."));
    EXPECT_TRUE(checker->canCheck());
}

TEST_F(UpdateCheckerTest, SendsNoCookiesAndAsksForJson)
{
    auto checker = makeChecker();
    // Path=/ covers the feed's address, so a client that kept cookies would send this one back
    // with the second request.
    server.script(
        {200, R"({"version": "1.0", "url": "https://kestrova.ai/d"})", "Set-Cookie: track=me; Path=/\r\n", false});
    server.answerWith(R"({"version": "1.0", "url": "https://kestrova.ai/d"})");
    check(*checker);
    check(*checker);
    ASSERT_EQ(server.requests().size(), 2);
    for (const QByteArray &request : server.requests()) {
        EXPECT_TRUE(request.startsWith("GET /feed.json HTTP/1.1\r\n")) << request.toStdString();
        // Header names ignore case, so the request is lowered first. The leading CRLF ties the
        // match to the start of a header line.
        EXPECT_TRUE(request.toLower().contains("\r\naccept: application/json\r\n")) << request.toStdString();
        EXPECT_FALSE(request.toLower().contains("\r\ncookie:")) << request.toStdString();
    }
}

TEST_F(UpdateCheckerTest, DestroyedWhileCheckingEndsQuietly)
{
    auto checker = makeChecker();
    bool finished = false;
    // The flag is declared after the checker, which is destroyed explicitly below while the flag
    // is still alive for the slot to write to.
    QObject::connect(checker.get(), &UpdateChecker::checkFinished, [&] { finished = true; });
    server.script({200, {}, {}, true});
    checker->checkForUpdates();
    // The request must have reached the server, or the checker would be destroyed with nothing
    // under way.
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }));
    checker.reset();
    // Answers after the checker is gone; the rounds of events that follow give a stray result the
    // chance to surface.
    server.release(R"({"version": "2.0", "url": "https://kestrova.ai/d"})");
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(finished);
}

TEST(UpdateVersions, CompareNumericallyComponentByComponent)
{
    using std::strong_ordering;
    struct Case {
        const char *a;
        const char *b;
        strong_ordering expected;
    };
    // Missing components count as zero and leading zeros do not matter, so 01.002 equals 1.2. The
    // row with very long components goes beyond 64 bits, where converting to an integer would
    // overflow and comparing as text would put the 9s first.
    const Case cases[] = {
        {"1.10", "1.9", strong_ordering::greater},
        {"1.2", "1.2.0", strong_ordering::equal},
        {"1", "1.0.1", strong_ordering::less},
        {"01.002", "1.2", strong_ordering::equal},
        {"2", "1.99.99", strong_ordering::greater},
        {"0.1.0", "0.0.9", strong_ordering::greater},
        {"1.100000000000000000000", "1.99999999999999999999", strong_ordering::greater},
        {"10.0", "9.99", strong_ordering::greater},
        {"1.0.0.0.0", "1", strong_ordering::equal},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const QString a = QString::fromLatin1(c.a), b = QString::fromLatin1(c.b);
        EXPECT_EQ(UpdateChecker::compareVersions(a, b), c.expected);
        // Swapping the arguments must mirror the answer: 0 <=> greater gives less, and equal stays
        // equal.
        EXPECT_EQ(UpdateChecker::compareVersions(b, a), 0 <=> c.expected);
    }
    // A bad version on either side gives no ordering at all. The last entry starts with a
    // full-width digit, which Unicode counts as a digit but a version may not contain; hence
    // fromUtf8 here.
    for (const char *bad : {"", "1..2", "1.", ".1", "1.a", " 1", "1 ", "-1", "1,2", "v1", "１.2"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(UpdateChecker::compareVersions(QString::fromUtf8(bad), QStringLiteral("1")).has_value());
        EXPECT_FALSE(UpdateChecker::compareVersions(QStringLiteral("1"), QString::fromUtf8(bad)).has_value());
    }
    // Forty times "1." and a final "1" make 41 well-formed components, so the refusal shows that
    // there is an upper limit.
    EXPECT_FALSE(UpdateChecker::isValidVersion(QStringLiteral("1.").repeated(40) + QStringLiteral("1")));
}

}  // namespace
