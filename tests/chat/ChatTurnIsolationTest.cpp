// A turn's writes reach only its own messages and its own chat state, whatever
// happened to the transcript or to newer turns meanwhile.
#include "ChatFixture.h"

#include <QJsonArray>

namespace {

class ChatTurnIsolationTest : public ChatFixture {
protected:
    void SetUp() override
    {
        ChatFixture::SetUp();
        store->setOnTurnComplete([this](const Role &r) { finished.append(r.roleId); });
        fake.on("PUT", "/api/console/chat/conversations").status(200);
    }

    // The message bodies the client stored itself, as "role:content".
    QStringList clientSaves() const
    {
        QStringList out;
        for (const FakeRequest &r : fake.requests()) {
            if (r.method != "POST" || !r.path.endsWith("/messages"))
                continue;
            for (const QJsonValue &m : r.json().value("messages").toArray())
                out.append(m.toObject().value("role").toString() + ":" + m.toObject().value("content").toString());
        }
        return out;
    }

    static QStringList texts(const std::shared_ptr<ChatViewModel> &model)
    {
        QStringList out;
        for (const ChatMessage &m : model->messages())
            out.append(m.text);
        return out;
    }

    QStringList finished;
};

}  // namespace

TEST_F(ChatTurnIsolationTest, AnEndingTurnNeverWritesIntoMessagesOfANewerTurn)
{
    const auto model = chat();
    FakeStream *first = say(model, QStringLiteral("First"));
    // Text that has arrived but is not written yet.
    first->write(data({{"chunk", "stale"}}));
    ASSERT_TRUE(waitUntil([&] { return model->pendingChunk() == QStringLiteral("stale"); }));

    // Back after a long absence, before the run was known: the empty answer goes at
    // once, and the user sends again before the first turn has wound down.
    model->resync();
    ASSERT_EQ(texts(model), QStringList{"First"});
    FakeStream *second = say(model, QStringLiteral("Second"));
    ASSERT_TRUE(second);
    ASSERT_TRUE(waitUntil([&] { return first->clientClosed(); }));

    second->write(data({{"chunk", "Answer two"}}));
    second->write(data({{"history_saved", true}}));
    second->write(data({{"done", true}}));
    ASSERT_TRUE(settle(model));

    EXPECT_EQ(texts(model), QStringList({"First", "Second", "Answer two"}));
    EXPECT_EQ(model->messages()[1].author, ChatMessage::Author::user);
    EXPECT_EQ(model->messages()[2].author, ChatMessage::Author::assistant);
    // The first turn's answer was never shown, so nothing of it is stored.
    EXPECT_EQ(clientSaves(), QStringList());
    EXPECT_EQ(finished, QStringList{"r1"});
}

TEST_F(ChatTurnIsolationTest, AnEndingTurnLeavesTheNewerTurnsStreamingStateAlone)
{
    const auto model = chat();
    FakeStream *first = say(model, QStringLiteral("First"));
    first->write(data({{"chunk", "Old answer"}}));
    ASSERT_TRUE(waitUntil([&] { return model->pendingChunk() == QStringLiteral("Old answer"); }));
    clock->advance(60ms);

    model->resync();
    FakeStream *second = say(model, QStringLiteral("Second"));
    // The first turn winds down: it stores its own answer, with its own question.
    ASSERT_TRUE(waitUntil([&] { return clientSaves().size() == 2; }));
    EXPECT_EQ(clientSaves(), QStringList({"user:First", "assistant:Old answer"}));

    // The second turn still streams, and still belongs to the stop button.
    EXPECT_TRUE(model->isStreaming());
    EXPECT_EQ(model->status(), QStringLiteral("Thinking\u2026"));
    EXPECT_TRUE(model->messages().last().isStreaming);
    second->write(data({{"chunk", "New"}}));
    ASSERT_TRUE(waitUntil([&] { return model->pendingChunk() == QStringLiteral("New"); }));
    clock->advance(60ms);
    EXPECT_EQ(model->messages().last().text, QStringLiteral("New"));
    model->stop();
    ASSERT_TRUE(waitUntil([&] { return second->clientClosed(); }));
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(model->messages().last().text, QStringLiteral("New"));
}

TEST_F(ChatTurnIsolationTest, AFollowUpQueuedDuringANewerTurnWaitsForThatTurn)
{
    const auto model = chat();
    model->setConversationId(QStringLiteral("conv-1"));
    const QByteArray saves = "/api/console/chat/conversations/conv-1/messages";
    fake.on("POST", saves).reply(FakeAnswer(200).held());

    FakeStream *first = say(model, QStringLiteral("First"));
    first->write(data({{"done", true}, {"response", "One"}}));
    // The first turn waits for its save; meanwhile the user goes on.
    ASSERT_TRUE(waitUntil([&] { return requestCount("POST", saves) == 1; }));
    ASSERT_FALSE(model->isStreaming());
    FakeStream *second = say(model, QStringLiteral("Second"));
    model->queueFollowUp(QStringLiteral("Third"));

    fake.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }));
    // The follow-up is the second turn's, and so is the send task.
    EXPECT_EQ(model->queuedFollowUp(), QStringLiteral("Third"));
    EXPECT_TRUE(model->sendTask().isRunning());
    EXPECT_EQ(fake.streams().size(), 2);

    second->write(data({{"history_saved", true}}));
    second->write(data({{"done", true}, {"response", "Two"}}));
    FakeStream *third = fake.waitForStream(2);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->request().json().value("display_message").toString(), QStringLiteral("Third"));
    third->write(data({{"history_saved", true}}));
    third->write(data({{"done", true}, {"response", "Three"}}));
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(texts(model), QStringList({"First", "One", "Second", "Two", "Third", "Three"}));
}

TEST_F(ChatTurnIsolationTest, ClearingWhileAnAnswerStreamsStopsItAndKeepsItOutOfTheFreshChat)
{
    const auto model = chat();
    FakeStream *stream = say(model, QStringLiteral("Hi"));
    const QString cleared = *model->conversationId();
    fake.on("DELETE", "/api/console/chat/conversations/" + cleared.toUtf8()).status(204);
    stream->write(data({{"run", QJsonObject{{"id", "run-1"}, {"conversation_id", cleared}}}}));
    stream->write(data({{"chunk", "Partial"}}));
    ASSERT_TRUE(waitUntil([&] { return model->pendingChunk() == QStringLiteral("Partial"); }));

    runSync(model->clearConversation());
    // Stopped first: the fresh chat is idle at once.
    EXPECT_FALSE(model->isStreaming());
    EXPECT_FALSE(model->status());
    EXPECT_TRUE(model->messages().isEmpty());
    EXPECT_FALSE(model->conversationId());
    EXPECT_EQ(requestCount("DELETE", "/api/console/chat/conversations/" + cleared.toUtf8()), 1);

    // Whatever the old answer still says never reaches the fresh chat.
    stream->write(data({{"run", QJsonObject{{"id", "run-1"}, {"conversation_id", cleared}}}}));
    stream->write(data({{"history", QJsonObject{{"conversation_id", cleared}}}}));
    stream->write(data({{"chunk", " and more"}}));
    stream->write(data({{"done", true}}));
    ASSERT_TRUE(waitUntil([&] { return stream->clientClosed() && !model->hasRunningTurn(); }));
    clock->advance(60ms);
    EXPECT_FALSE(model->conversationId());
    EXPECT_FALSE(model->runId() && model->isStreaming());
    EXPECT_TRUE(model->messages().isEmpty());
    EXPECT_FALSE(model->errorMessage());
    // The cleared turn is not stored anywhere: no conversation is made for it.
    EXPECT_EQ(requestCount("PUT", "/api/console/chat/conversations"), 0);
    EXPECT_EQ(clientSaves(), QStringList());
    EXPECT_TRUE(finished.isEmpty());

    // The next message starts a conversation of its own.
    FakeStream *next = say(model, QStringLiteral("Fresh start"));
    const QJsonObject body = next->request().json();
    EXPECT_NE(body.value("conversation_id").toString(), cleared);
    EXPECT_EQ(body.value("session_id").toString(), model->sessionId());
    next->write(data({{"history_saved", true}}));
    next->write(data({{"done", true}, {"response", "Hello again"}}));
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(texts(model), QStringList({"Fresh start", "Hello again"}));
}
