/*
 * Checks how a chat that was streaming catches up with the server after a break. Each chat is
 * driven against a scripted fake server: a stream gives it a run id and perhaps some text, then a
 * resync cancels the local turn and, if the run is known, fetches a snapshot of that run. Held
 * answers let the tests look at the chat between the cancel and the snapshot's arrival. The
 * snapshot may replace the bubble's text, drop an empty bubble, record a stop or carry steering
 * receipts, and none of these outcomes may leave an error message.
 */
#include "ChatFixture.h"

#include <QJsonArray>

namespace {

// The path must match the conversation and run ids that streamingChat gives the model, or the
// scripted answer and the request counts would miss the request.
const QByteArray kSnapshot = "/api/console/chat/conversations/conv-1/runs/run-1";

// nullopt leaves the "messages" key out altogether, while an empty array still writes
// "messages":[], so a test can choose between the two.
QByteArray snapshot(const QJsonObject &run, const std::optional<QJsonArray> &messages)
{
    QJsonObject o{{"run", run}};
    if (messages)
        o.insert("messages", *messages);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QJsonObject run(const QString &id = QStringLiteral("run-1"))
{
    return {{"id", id}, {"conversation_id", "conv-1"}, {"status", "complete"}};
}

QJsonObject stored(const QString &id, const QString &role, const QString &content)
{
    return {{"id", id}, {"role", role}, {"content", content}};
}

class ChatResyncTest : public ChatFixture {
protected:
    // A chat streaming under run "run-1", its bubble holding `text` so far.
    std::shared_ptr<ChatViewModel> streamingChat(const QString &text, FakeStream **stream = nullptr)
    {
        // A new chat per call, so a loop can run many cases without messages or a run id left from
        // the last one. The extra reference in kept holds the model after the store replaces it.
        const auto model = store->startNewChat(role("r1", "Atlas"));
        kept.push_back(model);
        model->setConversationId(QStringLiteral("conv-1"));
        FakeStream *answer = say(model, QStringLiteral("Summarise"));
        answer->write(data({{"run", QJsonObject{{"id", "run-1"}}}}));
        // Empty text writes no chunk at all, which leaves the answer bubble empty.
        if (!text.isEmpty())
            answer->write(data({{"chunk", text}}));
        // The run id has to be in place before a test resyncs: without it the chat asks the server
        // nothing. The same wait covers the text, which shows up in pendingChunk first.
        EXPECT_TRUE(waitUntil([&] { return model->runId() && model->pendingChunk() == text; }));
        // Time here moves only by hand; 60 ms are let pass so that the waiting chunk can reach the
        // bubble.
        clock->advance(60ms);
        if (stream)
            *stream = answer;
        return model;
    }

    static QStringList texts(const std::shared_ptr<ChatViewModel> &model)
    {
        QStringList out;
        for (const ChatMessage &m : model->messages())
            out.append(m.text);
        return out;
    }
};

}  // namespace

TEST_F(ChatResyncTest, AnAbsenceOfMoreThanTwentySecondsCatchesUpWithTheServer)
{
    // The snapshot lists three messages, but the chat holds only the question and its unfinished
    // answer. "Earlier answer" is there to show that just the last answer is taken and the list is
    // not copied over.
    fake.on("GET", kSnapshot)
        .reply(FakeAnswer::json(200, snapshot(run(), QJsonArray{stored("a0", "assistant", "Earlier answer"),
                                                                stored("u1", "user", "Summarise"),
                                                                stored("a1", "assistant", "The whole summary.")}))
                   .held());
    FakeStream *stream = nullptr;
    const auto model = streamingChat(QStringLiteral("The wh"), &stream);

    // The limit itself does not count as too long: 20'000 ms leaves the stream running, and one
    // millisecond more ends it.
    store->resyncAfterAbsence(20'000ms);
    EXPECT_TRUE(model->isStreaming());
    store->resyncAfterAbsence(20'001ms);
    // Idle at once; the composer may send again.
    EXPECT_FALSE(model->isStreaming());
    EXPECT_FALSE(model->status());
    EXPECT_FALSE(model->messages().last().isStreaming);
    model->setInput(QStringLiteral("next"));
    EXPECT_TRUE(model->canSend());

    // The cancelled turn stops reading and ends without an error.
    EXPECT_TRUE(waitUntil([&] { return stream->clientClosed(); }));
    ASSERT_TRUE(waitUntil([&] { return !model->hasRunningTurn(); }));
    EXPECT_FALSE(model->errorMessage());

    // Exactly one request also proves that the 20'000 ms call above asked for nothing.
    ASSERT_TRUE(waitUntil([&] { return requestCount("GET", kSnapshot) == 1; }));
    EXPECT_EQ(fake.requestsTo("GET", kSnapshot).at(0).query, QByteArray());
    fake.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return model->messages().last().text == QStringLiteral("The whole summary."); }));
    // The bubble takes over the server's id along with the full text, so "The wh" becomes message
    // "a1" in place and no second answer is added.
    EXPECT_EQ(model->messages().last().id, QStringLiteral("a1"));
    EXPECT_EQ(texts(model), QStringList({"Summarise", "The whole summary."}));
    // Nothing of the snapshot is saved by the client, and the chat stays idle.
    EXPECT_FALSE(model->isStreaming());
    EXPECT_EQ(model->runId(), QStringLiteral("run-1"));
}

// Four kinds of useless snapshot are each tried with an empty bubble and with "Partial" streamed.
// What was streamed decides the outcome, not the kind of snapshot.
TEST_F(ChatResyncTest, ASnapshotWithoutAFinalTextRemovesOnlyAnEmptyBubble)
{
    struct Case {
        const char *name;
        QByteArray answer;
        int status;
        QString streamed;
        bool bubbleStays;
    };
    const QByteArray noMessages = snapshot(run(), std::nullopt);
    // "Earlier" comes before the empty last answer and must not be used in its place.
    const QByteArray emptyLast = snapshot(run(), QJsonArray{stored("a0", "assistant", "Earlier"),
                                                            stored("a1", "assistant", "")});
    // The run id "run-9" differs from the chat's "run-1", so this text must never show up in the
    // chat.
    const QByteArray otherRun = snapshot(run("run-9"), QJsonArray{stored("a9", "assistant", "Someone else's")});
    const Case cases[] = {
        {"no messages, empty bubble", noMessages, 200, QString(), false},
        {"no messages, text kept", noMessages, 200, QStringLiteral("Partial"), true},
        {"last answer empty, empty bubble", emptyLast, 200, QString(), false},
        {"last answer empty, text kept", emptyLast, 200, QStringLiteral("Partial"), true},
        {"failed, empty bubble", "{}", 500, QString(), false},
        {"failed, text kept", "{}", 500, QStringLiteral("Partial"), true},
        {"another run, empty bubble", otherRun, 200, QString(), false},
        {"another run, text kept", otherRun, 200, QStringLiteral("Partial"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The count below expects exactly one snapshot request, so those of earlier cases have to
        // go first.
        fake.clearLog();
        fake.on("GET", kSnapshot).reply(FakeAnswer::json(c.status, c.answer).held());
        const auto model = streamingChat(c.streamed);
        const QString bubbleId = model->messages().last().id;
        model->resync();
        // Both the cancelled turn and the outgoing request are awaited before the release, so the
        // snapshot meets a chat whose turn is over.
        ASSERT_TRUE(waitUntil([&] { return !model->hasRunningTurn() && requestCount("GET", kSnapshot) == 1; }));
        fake.releaseHeld();
        // The cancelled turn removes an empty bubble itself; the snapshot then finds none.
        ASSERT_TRUE(waitUntil([&] { return model->messages().size() == (c.bubbleStays ? 2 : 1); }));
        // A kept bubble is the same one as before: neither its text nor its id changes.
        if (c.bubbleStays) {
            EXPECT_EQ(model->messages().last().text, c.streamed);
            EXPECT_EQ(model->messages().last().id, bubbleId);
        }
        EXPECT_FALSE(model->errorMessage());
    }
}

TEST_F(ChatResyncTest, TheSnapshotsRunRecordsAStopAndRaisesSteeringReceipts)
{
    QJsonObject recorded = run();
    recorded.insert("stop_requested", true);
    const auto model = streamingChat(QStringLiteral("Partial"));
    ChatMessage steering;
    steering.id = QStringLiteral("steer-1");
    steering.author = ChatMessage::Author::user;
    // The receipt starts at applied while the snapshot says received, so taking the snapshot at
    // its word would move it back.
    steering.steerState = SteerReceipt::State::applied;
    QList<ChatMessage> messages = model->messages();
    messages.append(steering);
    model->setMessages(messages);
    recorded.insert("updates", QJsonArray{QJsonObject{{"id", "steer-1"}, {"status", "received"}}});
    fake.on("GET", kSnapshot).json(200, snapshot(recorded, QJsonArray()));

    model->resync();
    // The stop flag comes from the same snapshot as the receipt, so once it is seen the check on
    // steerState below runs against an applied snapshot.
    ASSERT_TRUE(waitUntil([&] { return model->stopRequested(); }));
    EXPECT_EQ(model->messages().last().steerState, SteerReceipt::State::applied);
}

TEST_F(ChatResyncTest, WithoutARunTheEmptyBubbleGoesAtOnceAndNothingIsAsked)
{
    const auto model = chat();
    FakeStream *stream = say(model, QStringLiteral("Hi"));
    // The stream never named a run, so there is no snapshot to wait for. The bubble must be gone
    // as soon as resync returns, which is why the next checks do not wait.
    model->resync();
    EXPECT_FALSE(model->isStreaming());
    EXPECT_EQ(texts(model), QStringList{"Hi"});
    ASSERT_TRUE(waitUntil([&] { return stream->clientClosed() && !model->hasRunningTurn(); }));
    for (const FakeRequest &request : fake.requests())
        EXPECT_NE(request.method, "GET") << request.target.toStdString();
}
