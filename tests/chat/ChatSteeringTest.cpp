/*
 * Covers what a user can do while an answer is streaming: steer it, stop it or queue a follow-up.
 * Steering and stopping post to paths below the run, so they depend on the stream having named a
 * run first; a stop before that simply cancels the turn. The server's answer is a run whose
 * updates move the receipt of a steering bubble and whose stop flag turns steering off. A queued
 * follow-up stays in the chat and becomes a turn of its own once the current one ends.
 */
#include "ChatFixture.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace {

using State = SteerReceipt::State;

// The tests append "/steer" or "/stop" to this, so it must agree with the ids set in
// streamingChat.
const QByteArray kRun = "/api/console/chat/conversations/conv-1/runs/run-1";

// The stop_requested key is written only when true; otherwise it is absent, not false.
QByteArray runAnswer(const QJsonArray &updates, bool stopRequested = false)
{
    QJsonObject run{{"id", "run-1"}, {"status", "running"}, {"updates", updates}};
    if (stopRequested)
        run.insert("stop_requested", true);
    return QJsonDocument(QJsonObject{{"run", run}}).toJson(QJsonDocument::Compact);
}

class ChatSteeringTest : public ChatFixture {
protected:
    void SetUp() override
    {
        ChatFixture::SetUp();
        // Notes the role of each turn the store reports as finished, which lets a test tell a
        // reported turn from one that was dropped silently.
        store->setOnTurnComplete([this](const Role &r) { finished.append(r.roleId); });
    }

    // A chat whose answer streams under run "run-1" of conversation "conv-1".
    std::shared_ptr<ChatViewModel> streamingChat(FakeStream **stream)
    {
        auto model = chat();
        model->setConversationId(QStringLiteral("conv-1"));
        *stream = say(model, QStringLiteral("Plan the trip"));
        (*stream)->write(data({{"run", QJsonObject{{"id", "run-1"}}}}));
        // canSteer turns true only after the run frame has been read, so callers may steer or stop
        // through the server as soon as this returns.
        EXPECT_TRUE(waitUntil([&] { return model->canSteer(); }));
        return model;
    }

    // Hands out a reference, not a copy. A test that needs the values after the model has changed
    // must copy the message first, as the receipt test does with bubble.
    static const ChatMessage &last(const std::shared_ptr<ChatViewModel> &model) { return model->messages().last(); }

    QStringList finished;
};

}  // namespace

TEST_F(ChatSteeringTest, ASteeringBubbleFollowsItsReceipt)
{
    // The server answers with the run, its update naming the direction it got.
    fake.on("POST", kRun + "/steer").handle([](const FakeRequest &r) {
        // The id is made by the client, so the answer has to echo the one just received; a fixed
        // id would match no bubble.
        return FakeAnswer::json(200, runAnswer({QJsonObject{{"id", r.json().value("id")}, {"status", "received"}}}));
    });
    FakeStream *stream = nullptr;
    const auto model = streamingChat(&stream);

    model->setInput(QStringLiteral("  Go by train \n"));
    model->steer(model->input());
    EXPECT_EQ(model->input(), QString());
    // The question, the answer still streaming, and the steering bubble added at the end.
    ASSERT_EQ(model->messages().size(), 3);
    const ChatMessage bubble = last(model);
    // Lowercase hex in groups of 8-4-4-4-12 without braces. The same id is sent in the request
    // body and is what later updates are matched by.
    EXPECT_TRUE(
        QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$").match(bubble.id).hasMatch())
        << bubble.id.toStdString();
    EXPECT_EQ(bubble.author, ChatMessage::Author::user);
    EXPECT_EQ(bubble.text, QStringLiteral("Go by train"));
    // The bubble shows before the server has answered, so its first state is sending.
    EXPECT_EQ(bubble.steerState, State::sending);
    EXPECT_TRUE(model->isStreaming());

    ASSERT_TRUE(waitUntil([&] { return last(model).steerState == State::received; }));
    const FakeRequest request = fake.requestsTo("POST", kRun + "/steer").at(0);
    EXPECT_EQ(request.json(), QJsonObject({{"id", bubble.id}, {"text", "Go by train"}}));

    // Updates of later answers move it forward but never back.
    struct Step {
        const char *status;
        State expected;
    };
    // Run in order on one bubble, each step starting from the state the last one left. After
    // applied, both "received" and the unknown "bogus" change nothing, but not_applied replaces
    // applied and applied replaces it in turn.
    const Step steps[] = {
        {"applied", State::applied},        {"received", State::applied}, {"bogus", State::applied},
        {"not_applied", State::notApplied}, {"applied", State::applied},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.status);
        ::Run run;
        run.id = QStringLiteral("run-1");
        // Only the first field, the id, and the last, the status, matter here; the ones between
        // stay unset.
        run.updates = QList<RunUpdate>{
            RunUpdate{bubble.id, std::nullopt, std::nullopt, std::nullopt, QString::fromLatin1(step.status)}};
        model->applyRun(run);
        EXPECT_EQ(last(model).steerState, step.expected);
    }
    // Updates for no message, or for a message without a receipt, change nothing.
    ::Run stray;
    // Three entries that must have no effect: an id no message has, the user's question, which
    // carries no receipt, and the right bubble with no status.
    stray.updates = QList<RunUpdate>{RunUpdate{QStringLiteral("nobody"), {}, {}, {}, QStringLiteral("applied")},
                                     RunUpdate{model->messages().at(0).id, {}, {}, {}, QStringLiteral("applied")},
                                     RunUpdate{bubble.id, {}, {}, {}, std::nullopt}};
    model->applyRun(stray);
    EXPECT_FALSE(model->messages().at(0).steerState);
    EXPECT_EQ(last(model).steerState, State::applied);

    stream->write(data({{"done", true}, {"response", "Booked."}}));
    ASSERT_TRUE(settle(model));
}

TEST_F(ChatSteeringTest, AFailedSteerIsUnconfirmedEvenAfterAReceipt)
{
    fake.on("POST", kRun + "/steer").reply(FakeAnswer::json(500, "{}").held());
    FakeStream *stream = nullptr;
    const auto model = streamingChat(&stream);
    model->steer(QStringLiteral("Faster"));
    // The chat's own stream is the first request and the steer is the second, so from here the
    // steer is known to be waiting at the server.
    ASSERT_TRUE(fake.waitForRequests(2));
    // Stands for a receipt that arrives by another way while the POST is still open. The 500 that
    // follows must still win and leave the bubble unconfirmed.
    model->advanceSteerState(last(model).id, State::received);
    fake.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return last(model).steerState == State::unconfirmed; }));
    // A failed steer shows on its bubble alone; the answer goes on streaming and the chat reports
    // no error.
    EXPECT_FALSE(model->errorMessage());
    EXPECT_TRUE(model->isStreaming());
    stream->write(data({{"done", true}, {"response", "ok"}}));
    ASSERT_TRUE(settle(model));
}

TEST_F(ChatSteeringTest, SteeringNeedsARunAndNoStop)
{
    fake.on("POST", kRun + "/steer").json(200, runAnswer({}, /*stopRequested=*/true));
    const auto model = chat();
    model->setConversationId(QStringLiteral("conv-1"));
    FakeStream *stream = say(model, QStringLiteral("Hi"));

    // Before the run is known: nothing happens, the composer keeps its text.
    model->setInput(QStringLiteral("left"));
    model->steer(model->input());
    EXPECT_FALSE(model->canSteer());
    EXPECT_EQ(model->input(), QStringLiteral("left"));
    EXPECT_EQ(model->messages().size(), 2);

    stream->write(data({{"run", QJsonObject{{"id", "run-1"}}}}));
    ASSERT_TRUE(waitUntil([&] { return model->canSteer(); }));
    // Trimming leaves nothing of this text, so no bubble is added even though steering is now
    // possible.
    model->steer(QStringLiteral(" \n "));
    EXPECT_EQ(model->messages().size(), 2);

    // A steer answer that reports a stop turns steering off.
    model->steer(QStringLiteral("left"));
    ASSERT_TRUE(waitUntil([&] { return model->stopRequested(); }));
    EXPECT_FALSE(model->canSteer());
    model->setInput(QStringLiteral("right"));
    model->steer(model->input());
    EXPECT_EQ(model->input(), QStringLiteral("right"));
    // Two messages from the turn plus the bubble for "left"; "right" was refused and stayed in the
    // composer.
    EXPECT_EQ(model->messages().size(), 3);
    stream->write(data({{"done", true}, {"response", "ok"}}));
    ASSERT_TRUE(settle(model));
}

TEST_F(ChatSteeringTest, StopAsksTheServerOnceTheRunIsKnownAndCancelsOnTheSecondPress)
{
    fake.on("POST", kRun + "/stop").reply(FakeAnswer::json(500, "{}"));
    FakeStream *stream = nullptr;
    const auto model = streamingChat(&stream);

    // With a run known, the first press only asks the server. The flag and the status change at
    // once, before any answer to the request.
    model->stop();
    EXPECT_TRUE(model->stopRequested());
    EXPECT_EQ(model->status(), QStringLiteral("Stop requested\u2026"));
    ASSERT_TRUE(waitUntil([&] { return requestCount("POST", kRun + "/stop") == 1; }));
    // A failed stop is ignored; the answer keeps streaming.
    stream->write(data({{"chunk", "More"}}));
    ASSERT_TRUE(waitUntil([&] { return model->pendingChunk() == QStringLiteral("More"); }));
    EXPECT_TRUE(model->isStreaming());
    EXPECT_TRUE(model->stopRequested());

    // The second press ends the turn here, silently; its text is kept and saved.
    model->stop();
    ASSERT_TRUE(settle(model));
    EXPECT_FALSE(model->errorMessage());
    // The clock was never moved on, and "More" was last seen in pendingChunk. Ending the turn must
    // bring such waiting text into the bubble, or it would be lost.
    EXPECT_EQ(last(model).text, QStringLiteral("More"));
    EXPECT_TRUE(waitUntil([&] { return stream->clientClosed(); }));
    EXPECT_TRUE(waitUntil([&] { return finished == QStringList{"r1"}; }));
    // The cancelled turn has text, so the client saves it with one POST. The second press adds no
    // further stop request, as the count below shows.
    EXPECT_EQ(requestCount("POST", "/api/console/chat/conversations/conv-1/messages"), 1);
    EXPECT_EQ(requestCount("POST", kRun + "/stop"), 1);
}

TEST_F(ChatSteeringTest, StopBeforeTheRunIsKnownCancelsTheTurn)
{
    const auto model = chat();
    FakeStream *stream = say(model, QStringLiteral("Hi"));
    // No run means there is nothing to address a stop to, so a single press ends the turn and
    // stopRequested stays false.
    model->stop();
    ASSERT_TRUE(settle(model));
    EXPECT_FALSE(model->errorMessage());
    EXPECT_FALSE(model->stopRequested());
    // No text came: the empty answer goes, nothing is saved.
    ASSERT_EQ(model->messages().size(), 1);
    EXPECT_TRUE(waitUntil([&] { return stream->clientClosed(); }));
    // The chat request is the only one: neither a stop nor a save followed it.
    EXPECT_EQ(fake.requests().size(), 1);
}

TEST_F(ChatSteeringTest, AStopTheServerRecordsTurnsSteeringOff)
{
    fake.on("POST", kRun + "/stop").json(200, runAnswer({}, true));
    FakeStream *stream = nullptr;
    const auto model = streamingChat(&stream);
    model->stop();
    ASSERT_TRUE(waitUntil([&] { return requestCount("POST", kRun + "/stop") == 1; }));
    EXPECT_FALSE(model->canSteer());
    // A recorded stop does not cut the stream off here. The server still ends the answer itself,
    // and its closing text is the one shown.
    stream->write(data({{"done", true}, {"response", "Stopped."}}));
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(last(model).text, QStringLiteral("Stopped."));
}

TEST_F(ChatSteeringTest, AQueuedFollowUpGoesOutWhenTheAnswerEnds)
{
    struct Case {
        const char *name;
        QJsonObject end;
        bool error;
    };
    const Case cases[] = {
        {"after success", {{"done", true}, {"response", "First answer"}}, false},
        {"after an error", {{"error", "Broke"}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto model = store->startNewChat(role("r1", "Atlas"));
        kept.push_back(model);
        // The fake server keeps the streams of earlier cases. In the second case before is 2, so
        // the question opens stream 2 and the follow-up stream 3, counted from zero; before + 1
        // picks the follow-up both times.
        const int before = int(fake.streams().size());
        FakeStream *stream = say(model, QStringLiteral("First"));

        model->setInput(QStringLiteral("one"));
        model->queueFollowUp(model->input());
        EXPECT_EQ(model->input(), QString());
        model->queueFollowUp(QStringLiteral("  second  "));
        model->queueFollowUp(QStringLiteral("   "));
        // Only one follow-up is held: "second" replaced "one" and was trimmed, while the blank
        // text after it neither replaced nor cleared it.
        EXPECT_EQ(model->queuedFollowUp(), QStringLiteral("second"));

        stream->write(data(c.end));
        FakeStream *next = fake.waitForStream(before + 1);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->request().json().value("display_message").toString(), QStringLiteral("second"));
        EXPECT_FALSE(model->queuedFollowUp());
        EXPECT_TRUE(model->isStreaming());
        // In the error case "Broke" ended the first turn; the follow-up's turn must start without
        // that message.
        EXPECT_EQ(model->errorMessage(), std::nullopt);
        next->write(data({{"done", true}, {"response", "Second answer"}}));
        ASSERT_TRUE(settle(model));
        EXPECT_EQ(last(model).text, QStringLiteral("Second answer"));
    }
}

TEST_F(ChatSteeringTest, ACancelledFollowUpIsNotSent)
{
    const auto model = chat();
    FakeStream *stream = say(model, QStringLiteral("First"));
    model->queueFollowUp(QStringLiteral("later"));
    model->cancelQueuedFollowUp();
    EXPECT_FALSE(model->queuedFollowUp());
    stream->write(data({{"done", true}, {"response", "Done"}}));
    ASSERT_TRUE(settle(model));
    // Still the one stream from the first question, although that turn ended normally and would
    // have sent a queued text.
    EXPECT_EQ(fake.streams().size(), 1);
}
