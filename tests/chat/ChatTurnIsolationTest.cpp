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
