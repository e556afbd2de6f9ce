/*
 * Checks the conversation endpoints of the client against a fake server: the exact paths and
 * bodies sent, and how answers turn into results or errors. A test registers an answer for a
 * method and an encoded target, runs the call to its end and then looks at the logged request.
 * Registering the same target again changes its answer for later calls, which is how success and
 * refusal share one test. The notice counter shows which calls announce a 401: fetching messages
 * does, while saving, deleting and approving do not.
 */
#include "ConsoleFixture.h"

#include "api/APITransport.h"
#include "api/ConversationsClient.h"
#include "records/MessageMetadata.h"

#include <QElapsedTimer>
#include <QJsonArray>

namespace {

// Shared by the steer and stop routes, which both answer with a run.
const QByteArray kRun = R"({"run":{"id":"r1","status":"running"}})";

class ConversationEndpointsTest : public ConsoleFixture {};

// Identifiers hold characters with a meaning in URLs. Unencoded, the slash in "c/1 x&y" would add
// a path segment and the "?" in "r?1" would start the query, so the routes are registered in
// encoded form, as c%2F1%20x%26y and r%3F1.
TEST_F(ConversationEndpointsTest, ConversationAndRunPathsCarryEncodedIdentifiers)
{
    fake.on("GET", "/api/console/chat/conversations/c%2F1%20x%26y/messages")
        .json(200, R"({"messages":[{"role":"user","content":"hi"},{"role":"assistant","content":"yo"}]})");
    const MessagesResponse messages = runSync(client->conversations().fetchMessages(QStringLiteral("c/1 x&y")));
    ASSERT_EQ(messages.messages.size(), 2);
    EXPECT_EQ(messages.messages[1].content, QStringLiteral("yo"));

    fake.on("POST", "/api/console/chat/conversations/c%2F1/runs/r%3F1/steer").json(200, kRun);
    EXPECT_EQ(runSync(client->conversations().steerRun("c/1", "r?1", "steer-1", "shorter please")).run.id,
              QStringLiteral("r1"));
    EXPECT_EQ(fake.requests().back().json(), QJsonObject({{"id", "steer-1"}, {"text", "shorter please"}}));

    fake.on("POST", "/api/console/chat/conversations/c%2F1/runs/r%3F1/stop").json(200, kRun);
    runSync(client->conversations().stopRun("c/1", "r?1"));
    // Stopping has nothing to say but still posts an empty JSON object with its content type, not
    // an empty body.
    EXPECT_EQ(fake.requests().back().body, "{}");
    EXPECT_EQ(fake.requests().back().header("Content-Type"), "application/json");

    fake.on("GET", "/api/console/chat/conversations?limit=100")
        .json(200, R"({"conversations":[{"id":"c1","session_id":""}]})");
    // value(0) gives a default conversation when the list is empty, so a parsing failure shows as
    // a wrong id and not as an access out of range.
    EXPECT_EQ(runSync(client->conversations().fetchConversations(100)).conversations.value(0).id, QStringLiteral("c1"));

    fake.on("GET", "/api/console/chat/conversations/c%2F1%20x%26y/messages").json(401, "{}");
    // The error text is the body of the answer, here "{}".
    expectAPIError(apiErrorOf(client->conversations().fetchMessages(QStringLiteral("c/1 x&y"))),
                   APIError::Kind::badStatus, 401, "{}");
    EXPECT_EQ(notices, 1);
}

// A null and an empty run id both mean the conversation's current "/run" path; any other id goes
// to "/runs/" in encoded form. Messages are included by default, so only false adds a query,
// messages=0.
TEST_F(ConversationEndpointsTest, RunSnapshotPathFollowsRunIdentifierAndMessagesFlag)
{
    struct Case {
        std::optional<QString> runId;
        bool messages;
        QByteArray target;
    };
    const Case cases[] = {
        {std::nullopt, true, "/api/console/chat/conversations/c%201/run"},
        {QString(), true, "/api/console/chat/conversations/c%201/run"},
        {QString(), false, "/api/console/chat/conversations/c%201/run?messages=0"},
        {QStringLiteral("r/2"), true, "/api/console/chat/conversations/c%201/runs/r%2F2"},
        {QStringLiteral("r/2"), false, "/api/console/chat/conversations/c%201/runs/r%2F2?messages=0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        fake.on("GET", c.target).json(200, "{}");
        const RunSnapshotResponse snapshot = runSync(
            client->conversations().fetchRunSnapshot(QStringLiteral("c 1"), c.runId, c.messages));
        // An empty object is a valid answer and means that there is no run.
        EXPECT_FALSE(snapshot.run);
        EXPECT_EQ(fake.requests().back().target, c.target);
    }
}

// Builds a local message with a constant id, so the messages of a test share one id and the saved
// ones can differ only if the client makes new ids.
ChatMessage message(ChatMessage::Author author, const QString &text, const QDateTime &ts,
                    QList<MessageAttachment> attachments = {})
{
    ChatMessage m;
    m.id = QStringLiteral("local-id");
    m.author = author;
    m.text = text;
    m.ts = ts;
    m.attachments = std::move(attachments);
    return m;
}

TEST_F(ConversationEndpointsTest, SavedMessagesGetStrictlyIncreasingTimesAndFreshIdentifiers)
{
    // The milliseconds matter: times that collide are moved apart by one millisecond, which whole
    // seconds would hide.
    const QDateTime t0 = QDateTime::fromString(QStringLiteral("2025-03-01T09:30:00.250Z"), Qt::ISODateWithMs);
    StackmereFileRef ref{"c1", "r1", "bucket", "k/a.pdf", QStringLiteral("f1"), std::nullopt, "a.pdf"};
    // Three messages share one time, the fourth is a minute older than its predecessors and the
    // fifth an hour later, which covers equal, backward and forward steps.
    const QList<ChatMessage> messages = {
        message(ChatMessage::Author::user, "one", t0, {MessageAttachment{QUuid::createUuid(), "a.pdf", false, {}, ref}}),
        message(ChatMessage::Author::assistant, "two", t0),
        message(ChatMessage::Author::user, "three", t0),
        message(ChatMessage::Author::user, "earlier", t0.addSecs(-60)),
        message(ChatMessage::Author::assistant, "later", t0.addSecs(3600)),
    };
    fake.on("POST", "/api/console/chat/conversations/c%2F1/messages").status(200);
    runSync(client->conversations().saveMessages(QStringLiteral("c/1"), messages));
    // The same list is saved twice so that the identifiers of the two requests can be compared.
    runSync(client->conversations().saveMessages(QStringLiteral("c/1"), messages));

    const auto saves = fake.requestsTo("POST", "/api/console/chat/conversations/c%2F1/messages");
    ASSERT_EQ(saves.size(), 2);
    const QJsonArray sent = saves[0].json().value("messages").toArray();
    ASSERT_EQ(sent.size(), 5);
    // A message keeps its own time only when that is later than the one sent before it; otherwise
    // it gets the previous time plus 1 ms. So "two" and "three" become .251 and .252, "earlier"
    // becomes .253 although its own time is 09:29, and "later" keeps 10:30:00.250.
    const QStringList times = {"2025-03-01T09:30:00.250Z", "2025-03-01T09:30:00.251Z", "2025-03-01T09:30:00.252Z",
                               "2025-03-01T09:30:00.253Z", "2025-03-01T10:30:00.250Z"};
    const QStringList roles = {"user", "assistant", "user", "user", "assistant"};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject m = sent[i].toObject();
        EXPECT_EQ(m.value("ts").toString(), times[i]);
        EXPECT_EQ(m.value("role").toString(), roles[i]);
        EXPECT_EQ(m.value("content").toString(), messages[i].text);
        const QString id = m.value("id").toString();
        // The prefix takes 4 characters, which leaves 12 for the generated part.
        EXPECT_TRUE(id.startsWith("msg-") && id.size() == 16) << id.toStdString();
        EXPECT_NE(id, saves[1].json().value("messages").toArray()[i].toObject().value("id").toString());
        // Only the first message has an attachment; for the others the key is left out, not sent
        // empty.
        EXPECT_EQ(m.contains("metadata"), i == 0);
    }
    // Metadata travels as JSON text inside a string field, so it is read as a string and then
    // parsed on its own.
    const auto metadata = MessageMetadata::fromJsonString(sent[0].toObject().value("metadata").toString());
    ASSERT_TRUE(metadata);
    ASSERT_EQ(metadata->attachments.size(), 1);
    EXPECT_EQ(metadata->attachments[0].name, QStringLiteral("a.pdf"));
    EXPECT_EQ(metadata->attachments[0].ref, ref);

    // The 400 byte body is longer than the error may carry: the text is cut to its first 300
    // characters.
    fake.on("POST", "/api/console/chat/conversations/c%2F1/messages").reply(FakeAnswer::text(401, QByteArray(400, 'x')));
    expectAPIError(apiErrorOf(client->conversations().saveMessages(QStringLiteral("c/1"), messages)),
                   APIError::Kind::badStatus, 401, QString(300, 'x'));
    EXPECT_EQ(notices, 0);
}

TEST_F(ConversationEndpointsTest, DeletingAConversationIgnoresTheAnswer)
{
    // An unencoded "#" would start a fragment, which is not sent to a server, and the request
    // would then name conversation "c". The unreadable body shows that a 200 alone counts as
    // success.
    fake.on("DELETE", "/api/console/chat/conversations/c%231").json(200, "not json");
    EXPECT_EQ(failureOf(client->conversations().deleteConversation(QStringLiteral("c#1"))), nullptr);
    EXPECT_TRUE(fake.requests().back().body.isEmpty());
    // Only the body is ignored; a refusing status still fails the call.
    fake.on("DELETE", "/api/console/chat/conversations/c%231").json(401, "{}");
    expectAPIError(apiErrorOf(client->conversations().deleteConversation(QStringLiteral("c#1"))),
                   APIError::Kind::badStatus, 401, "{}");
    EXPECT_EQ(notices, 0);
}

TEST_F(ConversationEndpointsTest, ApprovalBodyCarriesOnlyUsableOptionalValues)
{
    fake.on("POST", "/api/chat/approve").json(200, R"({"success":true})");
    // The tool input and the signal context are passed as JSON text but arrive as nested JSON, and
    // the run id is sent under steering_run_id.
    runSync(client->conversations().approveTool("send_email", R"({"to":"a@b"})", "sess", "role", QStringLiteral("conv"),
                                                QStringLiteral("run-1"), QByteArray(R"({"k":[1]})"),
                                                QStringLiteral("sig")));
    EXPECT_EQ(fake.requests().back().json(), QJsonObject({{"tool_name", "send_email"},
                                                          {"tool_input", QJsonObject{{"to", "a@b"}}},
                                                          {"session_id", "sess"},
                                                          {"role_id", "role"},
                                                          {"conversation_id", "conv"},
                                                          {"steering_run_id", "run-1"},
                                                          {"signal_context", QJsonObject{{"k", QJsonArray{1}}}},
                                                          {"signal_context_sig", "sig"}}));

    // A tool input that is not an object is replaced by an empty object, since the key stays
    // required. Null texts and a signal context that does not parse drop their keys altogether.
    runSync(client->conversations().approveTool("t", "[1,2]", "s", "r", QString(), QString(), QByteArray("{broken"),
                                                QString()));
    EXPECT_EQ(fake.requests().back().json(),
              QJsonObject({{"tool_name", "t"}, {"tool_input", QJsonObject()}, {"session_id", "s"}, {"role_id", "r"}}));

    // The signal context may be an array, unlike the tool input. Only this key is compared here.
    runSync(client->conversations().approveTool("t", "not json", "s", "r", std::nullopt, std::nullopt,
                                                QByteArray("[\"x\"]"), std::nullopt));
    EXPECT_EQ(fake.requests().back().json().value("signal_context"), QJsonArray({"x"}));
}

// A 2xx answer means the server took the decision: only an answer that says it
// failed fails (reporting an accepted approval as failed invites approving twice).
TEST_F(ConversationEndpointsTest, ApprovalFailsOnlyWhenTheAnswerSaysSo)
{
    // One answer with the expected outcome. When a message is given the call must succeed and the
    // last three fields are not read, hence their empty values in the table.
    struct Case {
        const char *name;
        FakeAnswer answer;
        std::optional<QString> message;  // none: fails as below
        APIError::Kind kind;
        int status;
        QString text;
    };
    // An explicit success decides first: true wins over an error text, and false fails even beside
    // a friendly message. Without success, an error text alone means failure. Texts of the wrong
    // type count as absent, so the number 7 gives "Action completed." and the error 5 gives "The
    // action was not completed." A failure told in a 2xx body has kind transport and status 0,
    // while a refused request keeps its HTTP status.
    const Case cases[] = {
        {"message", FakeAnswer::json(200, R"({"success":true,"message":"Email sent."})"), "Email sent.", {}, 0, {}},
        {"no message", FakeAnswer::json(200, R"({"success":true})"), "Action completed.", {}, 0, {}},
        {"error text but success",
         FakeAnswer::json(200, R"({"success":true,"error":"ignored","message":"Done"})"),
         "Done",
         {},
         0,
         {}},
        {"plain object", FakeAnswer::json(200, R"({"message":7})"), "Action completed.", {}, 0, {}},
        {"error text", FakeAnswer::json(200, R"({"success":false,"error":"Mailbox full"})"), std::nullopt,
         APIError::Kind::transport, 0, "Mailbox full"},
        {"error text, success absent", FakeAnswer::json(200, R"({"error":"Denied"})"), std::nullopt,
         APIError::Kind::transport, 0, "Denied"},
        {"success false without text", FakeAnswer::json(200, R"({"success":false,"message":"Email sent."})"),
         std::nullopt, APIError::Kind::transport, 0, "The action was not completed."},
        {"not JSON", FakeAnswer::text(200, "OK"), "Action completed.", {}, 0, {}},
        {"empty", FakeAnswer(204), "Action completed.", {}, 0, {}},
        {"JSON but not an object", FakeAnswer::json(200, R"(["error","Denied"])"), "Action completed.", {}, 0, {}},
        {"success false with a non-text error", FakeAnswer::json(200, R"({"success":false,"error":5})"), std::nullopt,
         APIError::Kind::transport, 0, "The action was not completed."},
        {"refused", FakeAnswer::text(500, QByteArray(1000, 'z')), std::nullopt, APIError::Kind::badStatus, 500,
         QString(300, 'z')},
        {"unauthorized", FakeAnswer::json(401, "{}"), std::nullopt, APIError::Kind::badStatus, 401, "{}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.on("POST", "/api/chat/approve").reply(c.answer);
        // A task runs once, so each use calls this to send a new request.
        auto approve = [&] {
            return client->conversations().approveTool("t", "{}", "s", "r", std::nullopt, std::nullopt, std::nullopt,
                                                       std::nullopt);
        };
        if (c.message)
            EXPECT_EQ(runSync(approve()), *c.message);
        else
            expectAPIError(apiErrorOf(approve()), c.kind, c.status, c.text);
    }
    // Checked after the loop, so it covers the 401 case in the table.
    EXPECT_EQ(notices, 0);
}

TEST_F(ConversationEndpointsTest, ApprovalWaitsLongerThanOtherRequestsAndPassesTransferFailuresOn)
{
    // The answer is held well past the time-out of other requests: the approval
    // still waits for it and ends with it.
    client->transport().timeouts().request = 50ms;
    // Far longer than the test can run, so the approval cannot end by its own time-out in the
    // first part.
    client->transport().timeouts().approval = 1h;
    // The route is kept by reference because the held answer is released through it later.
    FakeRoute &approve = fake.on("POST", "/api/chat/approve").reply(FakeAnswer::json(200, R"({"success":true})").held());
    auto out = std::make_shared<testing_async::Outcome<QString>>();
    auto driver = testing_async::drive<QString>(client->conversations().approveTool("t", "{}", "s", "r", {}, {}, {}, {}),
                                                out);
    // The clock must start only after the request has arrived, so that the whole measured span is
    // spent waiting for the answer.
    ASSERT_TRUE(fake.waitForRequests(1));
    QElapsedTimer clock;
    clock.start();
    // With the event loop running this long, another request's time-out would have ended it.
    testing_async::spinUntil([&] { return out->done || clock.elapsed() >= 300; });
    // 300 ms is six times the 50 ms allowed to other requests. The wait above also stops when the
    // approval ends, so a premature end shows here without delay.
    EXPECT_FALSE(out->done);
    EXPECT_EQ(approve.release(), 1);
    ASSERT_TRUE(testing_async::spinUntil([&] { return out->done; }));
    // Checked before the value, which is there only when the task succeeded.
    ASSERT_FALSE(out->error);
    EXPECT_EQ(out->value, QStringLiteral("Action completed."));

    // An answer that never comes ends in the approval's own time-out.
    client->transport().timeouts().approval = 100ms;
    fake.on("POST", "/api/chat/approve").reply(FakeAnswer::stall());
    // The time-out reaches the caller as a URLError, not wrapped in an APIError as the refusals
    // above are.
    const auto timedOut = urlErrorOf(client->conversations().approveTool("t", "{}", "s", "r", {}, {}, {}, {}));
    ASSERT_TRUE(timedOut);
    EXPECT_EQ(timedOut->code(), URLError::Code::timedOut);
}

}  // namespace
