/*
 * Drives the chat stream of a real client against a scripted fake server and checks the events,
 * the error and the connection's end. A test usually registers a streaming route, starts a
 * consumer coroutine, gets hold of the server side of the connection and writes raw bytes to it.
 * The coroutine copies what it receives into a shared record that the test polls while the event
 * loop runs. The route must be registered before the stream is started, and the record is complete
 * only once its end flag is set.
 */
#include "ConsoleFixture.h"

#include "api/APITransport.h"
#include "api/ChatClient.h"
#include <QJsonArray>

namespace {

// What a consumer saw of one chat stream.
struct Seen {
    // Events stay in arrival order. A stream can leave both events and an error, since what came
    // before a failure is kept.
    QList<ChatEvent> events;
    std::exception_ptr error;
    bool ended = false;

    // Flattens the events to short texts so that a whole stream compares in one expectation. A
    // done event with a final text gives "done:full", one without gives plain "done", which keeps
    // the server's own end apart from the closing one. A missing run id shows as "-", and value(0)
    // gives a default entry when the approval list is empty.
    QStringList kinds() const
    {
        QStringList out;
        for (const ChatEvent &e : events) {
            switch (e.kind) {
            case ChatEvent::Kind::chunk:
                out.append("chunk:" + e.text);
                break;
            case ChatEvent::Kind::status:
                out.append("status:" + e.text);
                break;
            case ChatEvent::Kind::toolActivity:
                out.append("toolActivity:" + e.text);
                break;
            case ChatEvent::Kind::toolStep:
                out.append("toolStep:" + e.step.tool);
                break;
            case ChatEvent::Kind::approvalRequired:
                out.append("approval:" + e.approvals.value(0).toolName);
                break;
            case ChatEvent::Kind::run:
                out.append("run:" + e.runInfo.id.value_or("-"));
                break;
            case ChatEvent::Kind::done:
                out.append(e.finalText ? "done:" + *e.finalText : QStringLiteral("done"));
                break;
            default:
                out.append(QStringLiteral("other"));
            }
        }
        return out;
    }
};

// Both parameters are taken by value because the coroutine outlives the call that starts it: its
// frame then owns the stream and a share of the record.
QCoro::Task<> consume(AsyncStream<ChatEvent> stream, std::shared_ptr<Seen> seen)
{
    try {
        // An empty optional is the normal end of the stream; a failure leaves the loop as an
        // exception instead.
        while (auto event = co_await stream.next())
            seen->events.append(*event);
    } catch (...) {
        // Nobody awaits this coroutine, so an exception has to be stored here for the test to see
        // it.
        seen->error = std::current_exception();
    }
    // Set last and on both paths, so a test that sees it true can read the events and the error as
    // final.
    seen->ended = true;
}

class ChatStreamTest : public ConsoleFixture {
protected:
    // Sends one fixed question and returns the record at once, before any answer. The message and
    // its display text differ so that a request body mixing them up would show.
    std::shared_ptr<Seen> start(const QStringList &files = {}, std::optional<QString> workspace = std::nullopt)
    {
        auto seen = std::make_shared<Seen>();
        // The returned task is dropped on purpose; the coroutine goes on by itself as the event
        // loop runs.
        consume(client->chat().streamChat(QStringLiteral("Hello [note]"), QStringLiteral("Hello"),
                                          QStringLiteral("role 1"), {QStringLiteral("p1"), QStringLiteral("p2")}, files,
                                          QStringLiteral("sess"), QStringLiteral("conv"), QStringLiteral("turn"),
                                          std::move(workspace)),
                seen);
        return seen;
    }
    bool ended(const std::shared_ptr<Seen> &seen)
    {
        return waitUntil([&] { return seen->ended; });
    }
};

TEST_F(ChatStreamTest, AnswerArrivesAsEventsInOrderEndingWithOneExtraDone)
{
    client->transport().setToken(QStringLiteral("tok"));
    fake.on("POST", "/api/chat").stream();
    auto seen = start();
    FakeStream *chat = fake.waitForStream();
    ASSERT_TRUE(chat);

    // Split inside "é", and across a CRLF line end.
    chat->write("data: {\"run\":{\"id\":\"r1\"}}\r\ndata: {\"chunk\":\"caf\xC3");
    // Waiting for the run event makes the client read the first piece, which ends in the middle of
    // a character, before the rest is written. The chunk line has no line end yet, so there is
    // exactly one event.
    ASSERT_TRUE(waitUntil([&] { return seen->events.size() == 1; }));
    chat->write("\xA9\"}\r");
    // The comment and the "event:" line give no events, while the single tool_event line gives
    // two: the activity with its label, then the step with its tool name.
    chat->write("\n: comment\n\nevent: x\ndata: {\"tool_event\":{\"tool\":\"web_search\",\"label\":\"Searching\"}}\n");
    chat->write("data: {\"approval_required\":{\"tool_name\":\"send_email\"},\"status\":\"waiting\"}\n");
    chat->write("data: [DONE]\n");
    chat->write("data: {\"chunk\":\"after the end\"}\n");
    // The server keeps the body open; the client closes it after the end.
    ASSERT_TRUE(ended(seen));
    EXPECT_EQ(seen->error, nullptr);
    // The approval and the status come from one data line, in that order. The first done answers
    // [DONE], the second is the stream's own closing one, and the chunk written after the end is
    // not delivered.
    EXPECT_EQ(seen->kinds(),
              QStringList({"run:r1", QStringLiteral("chunk:caf\u00E9"), "toolActivity:Searching", "toolStep:web_search",
                           "approval:send_email", "status:waiting", "done", "done"}));
    EXPECT_TRUE(waitUntil([&] { return chat->clientClosed(); }));

    const FakeRequest &request = onlyRequest();
    EXPECT_EQ(request.header("Accept"), "text/event-stream");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    const QJsonObject body = request.json();
    // The comparison is exact, so it also proves that no workspace or available_files key is sent
    // when neither was given.
    EXPECT_EQ(body, QJsonObject({
                        {"message", "Hello [note]"},
                        {"display_message", "Hello"},
                        {"session_id", "sess"},
                        {"role_id", "role 1"},
                        {"conversation_id", "conv"},
                        {"turn_id", "turn"},
                        {"history_protocol", 2},
                        {"steering_protocol", 1},
                        {"hidden_message", false},
                        {"history_attachments", QJsonArray()},
                        {"edge_context", QJsonObject{{"packs", QJsonArray{"p1", "p2"}}}},
                        {"voice_mode", false},
                    }));
}

TEST_F(ChatStreamTest, ServerDoneEndsTheAnswerAndABodyEndingWithoutLineFeedIsStillRead)
{
    fake.on("POST", "/api/chat").stream();
    auto seen = start({QStringLiteral("a.pdf")}, QStringLiteral("ws-1"));
    FakeStream *chat = fake.waitForStream();
    ASSERT_TRUE(chat);
    // The last line has no line feed, so it is complete only when finish() ends the body.
    chat->write("data: {\"chunk\":\"x\"}\ndata: {\"done\":true,\"response\":\"full\"}");
    chat->finish();
    ASSERT_TRUE(ended(seen));
    EXPECT_EQ(seen->error, nullptr);
    EXPECT_EQ(seen->kinds(), QStringList({"chunk:x", "done:full", "done"}));
    const QJsonObject body = onlyRequest().json();
    EXPECT_EQ(body.value("edge_context").toObject(),
              QJsonObject({{"packs", QJsonArray{"p1", "p2"}}, {"available_files", QJsonArray{"a.pdf"}}}));
    EXPECT_EQ(body.value("history_workspace_id").toString(), QStringLiteral("ws-1"));

    // A body that simply ends still gets its closing done; an empty workspace is left out.
    fake.on("POST", "/api/chat").stream();
    // QString() is a present but empty value, unlike the default nullopt, so this covers the other
    // way of having no workspace.
    auto second = start({}, QString());
    FakeStream *plain = fake.waitForStream(1);
    ASSERT_TRUE(plain);
    plain->write("data: {\"chunk\":\"y\"}\n");
    plain->finish();
    ASSERT_TRUE(ended(second));
    EXPECT_EQ(second->kinds(), QStringList({"chunk:y", "done"}));
    EXPECT_FALSE(fake.requests().back().json().contains("history_workspace_id"));
}

TEST_F(ChatStreamTest, RefusedAnswerFailsBeforeAnyEventAndOnly401PostsTheNotice)
{
    struct Case {
        int status;
        int notices;
    };
    for (const Case c : {Case{401, 1}, Case{500, 0}, Case{403, 0}}) {
        SCOPED_TRACE(c.status);
        // The fixture lives through the whole loop, so the count must restart for each status.
        notices = 0;
        fake.on("POST", "/api/chat").json(c.status, R"({"error":"no"})");
        auto seen = start();
        ASSERT_TRUE(ended(seen));
        EXPECT_TRUE(seen->events.isEmpty());
        // Rethrowing a null exception_ptr is undefined behaviour, so the test has to stop here
        // when no error was stored.
        ASSERT_TRUE(seen->error);
        try {
            std::rethrow_exception(seen->error);
        } catch (const APIError &e) {
            // The text is built from the status, as in "chat 401"; the body's own error text does
            // not appear in it.
            expectAPIError(e, APIError::Kind::badStatus, c.status, QStringLiteral("chat ") + QString::number(c.status));
        } catch (...) {
            ADD_FAILURE() << "expected an APIError";
        }
        EXPECT_EQ(notices, c.notices);
    }
}

TEST_F(ChatStreamTest, ConsumerThatStopsListeningClosesTheConnection)
{
    fake.on("POST", "/api/chat").stream();
    // Nothing reads from this stream, yet the request goes out. Holding it by pointer lets the
    // test cancel first and destroy later, as two separate steps.
    auto made = std::make_unique<AsyncStream<ChatEvent>>(
        client->chat().streamChat("m", "m", "r", {}, {}, "s", "c", "t"));
    FakeStream *chat = fake.waitForStream();
    ASSERT_TRUE(chat);
    chat->write("data: {\"chunk\":\"a\"}\n");
    made->cancel();
    EXPECT_TRUE(waitUntil([&] { return chat->clientClosed(); }));
    made.reset();
    // Sends bytes after the stream object is gone; there is no expectation, the test only has to
    // get through it.
    chat->write("data: {\"chunk\":\"b\"}\n");
}

TEST_F(ChatStreamTest, StalledBodyTimesOutWhileACancelledWaitEndsNormally)
{
    // Set before the stream starts, and raised again below so that the second stream cannot time
    // out before its 50 ms cancellation.
    client->transport().timeouts().chat = 300ms;
    fake.on("POST", "/api/chat").stream();

    // Time-out: the events so far, then the transfer's time-out error and no closing done.
    auto stalled = start();
    FakeStream *first = fake.waitForStream();
    ASSERT_TRUE(first);
    first->write("data: {\"chunk\":\"a\"}\n");
    ASSERT_TRUE(ended(stalled));
    EXPECT_EQ(stalled->kinds(), QStringList({"chunk:a"}));
    ASSERT_TRUE(stalled->error);
    try {
        std::rethrow_exception(stalled->error);
    } catch (const URLError &e) {
        EXPECT_EQ(e.code(), URLError::Code::timedOut);
    } catch (...) {
        ADD_FAILURE() << "expected a URLError";
    }

    // Cancellation before the time-out: the waiter ends with CancellationError, the
    // stream's own end is a normal one with the closing done.
    client->transport().timeouts().chat = 60s;
    auto stream = client->chat().streamChat("m", "m", "r", {}, {}, "s", "c", "t");
    FakeStream *second = fake.waitForStream(1);
    ASSERT_TRUE(second);
    CancelToken consumer;
    QTimer::singleShot(50, [&consumer] { consumer.cancel(); });
    // The closure keeps its captures by reference and must itself outlive the coroutine, hence a
    // named variable instead of a lambda called in place.
    auto wait = [&]() -> QCoro::Task<> {
        while (co_await stream.next(consumer)) {
        }
    };
    EXPECT_THROW(runSync(wait()), CancellationError);
    EXPECT_TRUE(waitUntil([&] { return second->clientClosed(); }));
}

// A line that never ends (or is absurdly long) is not buffered without bound: past
// the limit the stream fails with the transfer error and the connection is closed.
TEST_F(ChatStreamTest, LineLongerThanTheLimitFailsTheStream)
{
    client->transport().streamLimits().maxLineBytes = 64;
    fake.on("POST", "/api/chat").stream();
    auto seen = start();
    FakeStream *chat = fake.waitForStream();
    ASSERT_TRUE(chat);
    // The fixed parts take 19 bytes: 16 before the text and 3 after it, counting the carriage
    // return. With 45 letters the line is exactly 64 bytes, which is still accepted; the line feed
    // does not count.
    const QByteArray atLimit = "data: {\"chunk\":\"" + QByteArray(64 - 19, 'a') + "\"}\r";
    ASSERT_EQ(atLimit.size(), 64);
    chat->write(atLimit + "\n");
    ASSERT_TRUE(waitUntil([&] { return seen->events.size() == 1; }));
    // This piece is 16 + 40 = 56 bytes and within the limit. The next 40 make 96 with no line
    // feed, so the length has to add up across writes for the limit to be noticed.
    chat->write("data: {\"chunk\":\"" + QByteArray(40, 'b'));
    chat->write(QByteArray(40, 'b'));
    ASSERT_TRUE(ended(seen));
    EXPECT_EQ(seen->kinds(), QStringList({"chunk:" + QString(64 - 19, 'a')}));
    ASSERT_TRUE(seen->error);
    try {
        std::rethrow_exception(seen->error);
    } catch (const URLError &e) {
        EXPECT_EQ(e.code(), URLError::Code::badServerResponse);
    } catch (...) {
        ADD_FAILURE() << "expected a URLError";
    }
    EXPECT_TRUE(waitUntil([&] { return chat->clientClosed(); }));
}

TEST_F(ChatStreamTest, ConnectionLostMidAnswerFailsWithTheTransferError)
{
    fake.on("POST", "/api/chat").stream();
    auto seen = start();
    FakeStream *chat = fake.waitForStream();
    ASSERT_TRUE(chat);
    chat->write("data: {\"chunk\":\"a\"}\n");
    // Without this wait the connection could drop before the chunk is read, and the kept event
    // could not be checked.
    ASSERT_TRUE(waitUntil([&] { return seen->events.size() == 1; }));
    chat->drop();
    ASSERT_TRUE(ended(seen));
    // Unlike a body that finishes, a dropped one gets no closing done.
    EXPECT_EQ(seen->kinds(), QStringList({"chunk:a"}));
    ASSERT_TRUE(seen->error);
    EXPECT_THROW(std::rethrow_exception(seen->error), URLError);
}

}  // namespace
