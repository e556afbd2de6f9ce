/*
 * Checks the two readers that turn server-sent event lines into values, first on plain lines and
 * then behind EventsClient over a real connection, and after them the notifications request.
 * ActivityEventReader yields parsed payloads and EventNameReader yields names; both remember the
 * last event name from line to line, so the order of the lines decides the result. In the
 * connection tests the fake opens a stream, the test writes bytes into it, and drain collects
 * values, end and error in a shared Drained object. That object has to be read only after its end
 * has been waited for.
 */
#include "ConsoleFixture.h"

#include "api/APITransport.h"
#include "api/EventsClient.h"
#include "api/EventStreamReaders.h"
#include "support/StreamDrain.h"

namespace {

QByteArray payloadJson(const char *id, int running)
{
    // Lists one subagent whatever the running count says, so id and count can be told apart: ("b",
    // 2) gives one entry "b" and a count of 2.
    return QByteArray(R"({"subagents":[{"id":")") + id
           + R"(","status":"running"}],"counts":{"approval_required":0,"error":0,"running":)"
           + QByteArray::number(running) + R"(,"waiting":0,"complete":0,"cancelled":0}})";
}

// Feeds lines to the activity reader; each yielded payload as "<first id>/<running>".
QStringList activityOf(const QStringList &lines)
{
    // One reader takes all the lines, because the event name it remembers is what the cases test.
    ActivityEventReader reader;
    QStringList out;
    for (const QString &line : lines)
        if (const auto payload = reader.handleLine(line))
            out.append(payload->subagents.value(0).id + "/" + QString::number(payload->counts.running));
    return out;
}

QStringList namesOf(const QStringList &lines)
{
    // One reader for all lines here too, since the name has to carry over between them.
    EventNameReader reader;
    QStringList out;
    for (const QString &line : lines)
        if (const auto name = reader.handleLine(line))
            out.append(*name);
    return out;
}

TEST(EventReadersTest, ActivityReaderYieldsOnlySubagentsDataAndResetsOnEmptyLines)
{
    const QString a = "data: " + payloadJson("a", 1);
    // No blank after the colon, unlike the line above: both forms have to be read.
    const QString b = "data:" + payloadJson("b", 2);
    struct Case {
        const char *name;
        QStringList lines;
        QStringList yielded;
    };
    // The empty line forgets the name, so in the fourth case b yields nothing, while a comment
    // leaves the name alone. The bad data are broken JSON, an object without counts and an array;
    // none of them ends the reading or clears the name, so b still comes through.
    const Case cases[] = {
        {"named event", {"event: subagents", a}, {"a/1"}},
        {"two data lines of one event", {"event: subagents", a, b}, {"a/1", "b/2"}},
        {"data before any event line", {a}, {}},
        {"data after the empty line ending the event", {"event: subagents", a, "", b}, {"a/1"}},
        {"comments keep the name", {"event: subagents", ": ping", b}, {"b/2"}},
        {"name without blank and with tabs", {"event:subagents", a, "event:\t subagents \t", b}, {"a/1", "b/2"}},
        {"other event", {"event: ping", a}, {}},
        {"name in other case", {"event: Subagents", a}, {}},
        {"bad data skipped, next still read",
         {"event: subagents", "data: {", "data: {\"subagents\":[]}", "data: [1]", b},
         {"b/2"}},
        {"unknown lines ignored", {"event: subagents", "id: 4", "retry: 10", a}, {"a/1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(activityOf(c.lines), c.yielded);
    }
}

TEST(EventReadersTest, NameReaderYieldsTheCurrentNameForEveryDataLineAndNeverResets)
{
    // Before any event line the name is empty, yet each data line still yields it.
    EXPECT_EQ(namesOf({"data: x", "data: y"}), QStringList({"", ""}));
    // The empty line doesn't clear the name here, unlike in the activity reader.
    EXPECT_EQ(namesOf({"event: ping", "", "data: 1", ": c", "data: 2"}), QStringList({"ping", "ping"}));
    // Blanks and tabs around the name are cut off, and a data line with nothing behind the colon
    // counts as well.
    EXPECT_EQ(namesOf({"event:a", "data:", "event: \tb\t ", "data: {}", "id: 9"}), QStringList({"a", "b"}));
    // Field names are matched by case, so "Data:" is no data line, and event lines alone yield
    // nothing.
    EXPECT_EQ(namesOf({"event: subagents", "Data: x", "event: x"}), QStringList());
}

class EventStreamsTest : public ConsoleFixture {};

TEST_F(EventStreamsTest, ActivityStreamYieldsPayloadsUntilTheBodyEnds)
{
    client->transport().setToken(QStringLiteral("tok"));
    fake.on("GET", "/api/events").stream();
    auto out = std::make_shared<Drained<AgentActivityPayload>>();
    drain(client->events().activityStream(), out);
    FakeStream *events = fake.waitForStream();
    ASSERT_TRUE(events);
    events->write("event: subagents\r\ndata: " + payloadJson("a", 1) + "\r\n\r\n");
    // The empty line before it ended the event, so this payload has no name and must not appear.
    events->write("data: " + payloadJson("ignored", 9) + "\n");
    // The data line is split after 20 bytes of JSON, and the reader has to join the pieces before
    // it parses them.
    events->write("event: subagents\ndata: " + payloadJson("b", 2).left(20));
    events->write(payloadJson("b", 2).mid(20) + "\n");
    events->finish();
    ASSERT_TRUE(waitUntil([&] { return out->ended; }));
    // A body that ends properly ends the stream without an error.
    EXPECT_EQ(out->error, nullptr);
    ASSERT_EQ(out->values.size(), 2);
    EXPECT_EQ(out->values[0].subagents.value(0).id, QStringLiteral("a"));
    EXPECT_EQ(out->values[1].counts.running, 2);

    const FakeRequest &request = onlyRequest();
    EXPECT_EQ(request.header("Accept"), "text/event-stream");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");
}

TEST_F(EventStreamsTest, EventNamesStreamYieldsNamesAndStopsWhenTheConsumerDoes)
{
    fake.on("GET", "/api/events").stream();
    // Held by pointer so that the test can destroy the stream while the connection is still open.
    auto stream = std::make_unique<AsyncStream<QString>>(client->events().eventNames());
    FakeStream *events = fake.waitForStream();
    ASSERT_TRUE(events);
    // Three data lines, so three names: the empty one before any event line, then "subagents"
    // twice, the second time across an empty line.
    events->write("data: 1\nevent: subagents\ndata: {}\n\ndata: {}\n");
    QStringList names;
    auto take = [&](int count) -> QCoro::Task<> {
        while (names.size() < count)
            if (auto name = co_await stream->next())
                names.append(*name);
    };
    runSync(take(3));
    EXPECT_EQ(names, QStringList({"", "subagents", "subagents"}));
    // Destroying the stream is all the consumer does to stop; the connection has to close as a
    // result.
    stream.reset();
    EXPECT_TRUE(waitUntil([&] { return events->clientClosed(); }));
}

TEST_F(EventStreamsTest, RefusedEventsStreamFailsWithoutNoticeAndABrokenOneWithTheTransferError)
{
    for (const int status : {401, 503}) {
        SCOPED_TRACE(status);
        fake.on("GET", "/api/events").json(status, "{}");
        auto names = std::make_shared<Drained<QString>>();
        drain(client->events().eventNames(), names);
        auto activity = std::make_shared<Drained<AgentActivityPayload>>();
        drain(client->events().activityStream(), activity);
        ASSERT_TRUE(waitUntil([&] { return names->ended && activity->ended; }));
        for (const std::exception_ptr &error : {names->error, activity->error}) {
            try {
                std::rethrow_exception(error);
            } catch (const APIError &e) {
                // The message names the stream and the status, as in "events 401", and not the
                // answer's body.
                expectAPIError(e, APIError::Kind::badStatus, status, "events " + QString::number(status));
            } catch (...) {
                ADD_FAILURE() << "expected an APIError";
            }
        }
    }
    // A 401 on these streams doesn't announce an expired session, though the same status on the
    // notifications request below does.
    EXPECT_EQ(notices, 0);

    fake.on("GET", "/api/events").stream();
    auto out = std::make_shared<Drained<AgentActivityPayload>>();
    drain(client->events().activityStream(), out);
    FakeStream *events = fake.waitForStream();
    ASSERT_TRUE(events);
    events->write("event: subagents\n");
    // The line before it was complete, so the failure comes from the lost connection and not from
    // half a line.
    events->drop();
    ASSERT_TRUE(waitUntil([&] { return out->ended; }));
    EXPECT_THROW(std::rethrow_exception(out->error), URLError);
}

TEST_F(EventStreamsTest, LineLongerThanTheLimitFailsBothReaders)
{
    // The short lines pass. The last one has 6 + 20 = 26 bytes after the first write and 46 after
    // the second, with no line end, so the limit has to act on an unfinished line.
    client->transport().streamLimits().maxLineBytes = 32;
    fake.on("GET", "/api/events").stream();
    auto names = std::make_shared<Drained<QString>>();
    drain(client->events().eventNames(), names);
    auto activity = std::make_shared<Drained<AgentActivityPayload>>();
    drain(client->events().activityStream(), activity);
    // Either reader's request may arrive first; both streams get the same bytes, so it doesn't
    // matter which is which.
    FakeStream *first = fake.waitForStream(0);
    FakeStream *second = fake.waitForStream(1);
    ASSERT_TRUE(first && second);
    for (FakeStream *events : {first, second}) {
        events->write("event: ping\ndata: 1\n");
        events->write("data: " + QByteArray(20, 'x'));
        events->write(QByteArray(20, 'x'));
    }
    ASSERT_TRUE(waitUntil([&] { return names->ended && activity->ended; }));
    EXPECT_EQ(names->values, QStringList({"ping"}));
    // The event was "ping", which the activity reader skips.
    EXPECT_TRUE(activity->values.isEmpty());
    for (const std::exception_ptr &error : {names->error, activity->error}) {
        try {
            std::rethrow_exception(error);
        } catch (const URLError &e) {
            EXPECT_EQ(e.code(), URLError::Code::badServerResponse);
        } catch (...) {
            ADD_FAILURE() << "expected a URLError";
        }
    }
    // The fake never ends these streams, so the readers must have closed the connections
    // themselves.
    EXPECT_TRUE(waitUntil([&] { return first->clientClosed() && second->clientClosed(); }));
}

TEST_F(EventStreamsTest, NotificationsAskSinceAPointOnlyWhenGiven)
{
    const QByteArray answer = R"({"notifications":[{"id":"n1","title":"T","body":"B"}]})";
    fake.on("GET", "/api/notifications").json(200, answer);
    // Colon, plus, ampersand and equals sign have to be escaped. A bare "&" would start a second
    // parameter, and a bare "+" could be read as a blank.
    fake.on("GET", "/api/notifications?since=2025-01-01T10%3A00%3A00%2B01%3A00%26x%3D1").json(200, answer);
    for (const std::optional<QString> &since : {std::optional<QString>(), std::optional<QString>(QString())}) {
        const NotificationsResponse response = runSync(client->events().fetchNotifications(since));
        ASSERT_EQ(response.notifications.size(), 1);
        // An absent and an empty point both send the plain path, without a question mark.
        EXPECT_EQ(fake.requests().back().target, "/api/notifications");
    }
    runSync(client->events().fetchNotifications(QStringLiteral("2025-01-01T10:00:00+01:00&x=1")));
    EXPECT_EQ(fake.requests().back().queryItems().queryItemValue("since", QUrl::FullyDecoded),
              QStringLiteral("2025-01-01T10:00:00+01:00&x=1"));

    fake.on("GET", "/api/notifications").json(401, "{}");
    // Here the error carries the answer's body, "{}".
    expectAPIError(apiErrorOf(client->events().fetchNotifications()), APIError::Kind::badStatus, 401, "{}");
    EXPECT_EQ(notices, 1);
}

}  // namespace
