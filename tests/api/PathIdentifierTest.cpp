// Identifiers that go into a request path: whatever they hold, they stay one
// segment of that path, and one that would be no segment at all is refused.
#include "ConsoleFixture.h"

#include "api/APITransport.h"
#include "api/AccountClient.h"
#include "api/BackgroundClient.h"
#include "api/ConversationsClient.h"
#include <functional>

namespace {

class PathIdentifierTest : public ConsoleFixture {};

// Every operation that puts an identifier into a path segment, with the identifier
// in each position it can take.
struct Operation {
    const char *name;
    QByteArray method;
    // The path the operation asks for with identifier "ID" in the tested position.
    QByteArray pathFor;
    std::function<QCoro::Task<>(APIClient &, QString)> run;
};

QList<Operation> operations()
{
    const QString other = QStringLiteral("x");
    return {
        {"preference update", "PUT", "/api/workforce/role-prefs/ID",
         [](APIClient &c, QString id) -> QCoro::Task<> { co_await c.account().updateRolePref(id, {}, true, {}); }},
        {"messages", "GET", "/api/console/chat/conversations/ID/messages",
         [](APIClient &c, QString id) -> QCoro::Task<> { co_await c.conversations().fetchMessages(id); }},
        {"save messages", "POST", "/api/console/chat/conversations/ID/messages",
         [](APIClient &c, QString id) -> QCoro::Task<> { co_await c.conversations().saveMessages(id, {}); }},
        {"delete conversation", "DELETE", "/api/console/chat/conversations/ID",
         [](APIClient &c, QString id) -> QCoro::Task<> { co_await c.conversations().deleteConversation(id); }},
        {"steer: conversation", "POST", "/api/console/chat/conversations/ID/runs/x/steer",
         [other](APIClient &c, QString id) -> QCoro::Task<> {
             co_await c.conversations().steerRun(id, other, other, other);
         }},
        {"steer: run", "POST", "/api/console/chat/conversations/x/runs/ID/steer",
         [other](APIClient &c, QString id) -> QCoro::Task<> {
             co_await c.conversations().steerRun(other, id, other, other);
         }},
        {"stop: conversation", "POST", "/api/console/chat/conversations/ID/runs/x/stop",
         [other](APIClient &c, QString id) -> QCoro::Task<> { co_await c.conversations().stopRun(id, other); }},
        {"stop: run", "POST", "/api/console/chat/conversations/x/runs/ID/stop",
         [other](APIClient &c, QString id) -> QCoro::Task<> { co_await c.conversations().stopRun(other, id); }},
        {"snapshot: conversation", "GET", "/api/console/chat/conversations/ID/run",
         [](APIClient &c, QString id) -> QCoro::Task<> {
             co_await c.conversations().fetchRunSnapshot(id, std::nullopt, true);
         }},
        {"task detail", "GET", "/api/console/subagents/ID",
         [](APIClient &c, QString id) -> QCoro::Task<> { co_await c.background().fetchSubagentDetail(id); }},
        {"approve task", "POST", "/api/console/subagents/ID/approve",
         [](APIClient &c, QString id) -> QCoro::Task<> { co_await c.background().approveSubagent(id); }},
        {"deny task", "POST", "/api/console/subagents/ID/deny",
         [](APIClient &c, QString id) -> QCoro::Task<> { co_await c.background().denySubagent(id); }},
        {"cancel task", "POST", "/api/console/subagents/ID/cancel",
         [](APIClient &c, QString id) -> QCoro::Task<> { co_await c.background().cancelSubagent(id); }},
        {"task command", "POST", "/api/console/subagents/ID/command",
         [](APIClient &c, QString id) -> QCoro::Task<> { co_await c.background().sendSubagentCommand(id, {}); }},
        {"update schedule", "POST", "/api/console/scheduled-jobs/ID",
         [](APIClient &c, QString id) -> QCoro::Task<> { co_await c.background().updateScheduledJob(id, {}); }},
        {"delete schedule", "DELETE", "/api/console/scheduled-jobs/ID",
         [](APIClient &c, QString id) -> QCoro::Task<> { co_await c.background().deleteScheduledJob(id); }},
    };
}

// Empty and dot segments, and what Qt 6.4's path normalisation turns into an empty
// segment when another one follows (".a", ". ").
const QString kBadIdentifiers[] = {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral(".a"),
                                   QStringLiteral(". ")};

TEST_F(PathIdentifierTest, EmptyAndDotIdentifiersFailBeforeAnythingIsSent)
{
    for (const Operation &op : operations()) {
        for (const QString &id : kBadIdentifiers) {
            SCOPED_TRACE(std::string(op.name) + " with \"" + id.toStdString() + "\"");
            expectAPIError(apiErrorOf(op.run(*client, id)), APIError::Kind::transport, 0,
                           QStringLiteral("Bad identifier: \"%1\"").arg(id));
        }
    }
    // The run of a snapshot may be left empty (the latest run), but not be a dot segment.
    for (const QString &run : {QStringLiteral("."), QStringLiteral("..")}) {
        SCOPED_TRACE("snapshot run " + run.toStdString());
        expectAPIError(apiErrorOf(client->conversations().fetchRunSnapshot(QStringLiteral("c"), run, true)),
                       APIError::Kind::transport, 0, QStringLiteral("Bad identifier: \"%1\"").arg(run));
    }
    EXPECT_TRUE(fake.requests().isEmpty());
    EXPECT_EQ(notices, 0);
}

// Identifiers that only look like dot segments, or that a server might decode into
// one, reach the wire as literal text inside their own segment.
TEST_F(PathIdentifierTest, LookAlikesStayLiteralInTheirOwnSegment)
{
    struct Case {
        QString id;
        QByteArray wire;
    };
    const Case cases[] = {
        {QStringLiteral("..."), "..."},     {QStringLiteral(".ab"), ".ab"},   {QStringLiteral("..a"), "..a"},
        {QStringLiteral("a."), "a."},       {QStringLiteral("%2E"), "%252E"}, {QStringLiteral("%2e%2E"), "%252e%252E"},
        {QStringLiteral(".%2E"), ".%252E"}, {QStringLiteral("./"), ".%2F"},   {QStringLiteral("../x"), "..%2Fx"},
        {QStringLiteral(" .."), "%20.."},
    };
    for (const Operation &op : operations()) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(op.name) + " with \"" + c.id.toStdString() + "\"");
            fake.clearLog();
            const QByteArray expected = QByteArray(op.pathFor).replace("ID", c.wire);
            fake.on(op.method, expected).json(200, "{}");
            // Only where the request went matters here, not how the answer reads.
            failureOf(op.run(*client, c.id));
            ASSERT_EQ(fake.requests().size(), 1);
            EXPECT_EQ(fake.requests().at(0).method, op.method);
            EXPECT_EQ(fake.requests().at(0).path, expected);
        }
    }
}

// Every short identifier made of dots, letters, blanks, percent signs and slashes:
// refused before sending, or sent as exactly its encoded segment, in the middle of
// a path and at its end.
TEST_F(PathIdentifierTest, EveryShortIdentifierIsRefusedOrReachesItsOwnSegment)
{
    const QString alphabet = QStringLiteral(".a %E/");
    QStringList ids{QString()};
    for (int length = 1; length <= 3; ++length)
        for (const QString &shorter : QStringList(ids))
            if (shorter.size() == length - 1)
                for (const QChar c : alphabet)
                    ids.append(shorter + c);
    int sent = 0;
    for (const QString &id : ids) {
        SCOPED_TRACE('"' + id.toStdString() + '"');
        const qsizetype before = fake.requests().size();
        const auto failure = failureOf(client->conversations().stopRun(id, QStringLiteral("r")));
        const bool refused = fake.requests().size() == before;
        if (refused) {
            try {
                std::rethrow_exception(failure);
            } catch (const APIError &e) {
                EXPECT_EQ(e.text(), QStringLiteral("Bad identifier: \"%1\"").arg(id));
            }
            continue;
        }
        ++sent;
        const QByteArray segment = QUrl::toPercentEncoding(id);
        EXPECT_EQ(fake.requests().back().path, "/api/console/chat/conversations/" + segment + "/runs/r/stop");
        failureOf(client->background().deleteScheduledJob(id));
        EXPECT_EQ(fake.requests().back().path, "/api/console/scheduled-jobs/" + segment);
    }
    // Nearly all of them are ordinary identifiers.
    EXPECT_GT(sent, ids.size() - 20);
}

TEST(PathSegmentTest, EncodesLikeAComponentAndRefusesNonSegments)
{
    EXPECT_EQ(APITransport::pathSegment(QStringLiteral("a/b?c&d=e#f g")), QStringLiteral("a%2Fb%3Fc%26d%3De%23f%20g"));
    EXPECT_EQ(APITransport::pathSegment(QStringLiteral("Az09-._~")), QStringLiteral("Az09-._~"));
    for (const QString &id : kBadIdentifiers) {
        try {
            APITransport::pathSegment(id);
            ADD_FAILURE() << "accepted \"" << id.toStdString() << '"';
        } catch (const APIError &e) {
            EXPECT_EQ(e.kind(), APIError::Kind::transport);
        }
    }
}

}  // namespace
