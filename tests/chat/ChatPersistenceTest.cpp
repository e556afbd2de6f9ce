/*
 * Saves finished turns through `saveTurn` and inspects the requests the server receives. A chat
 * that has a conversation posts both messages at once; one without first creates a conversation
 * with a PUT and then posts to the new id. The later tests interrupt that sequence between its two
 * steps, by a failed creation or by clearing the id, and expect no messages to be sent.
 */
#include "ChatFixture.h"

#include "base/TextUnits.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace {

// Its 09:00 differs from the clock's 09:30, so a creation time of 09:30 can be told to come from
// the clock.
ChatMessage bubble(ChatMessage::Author author, const QString &text)
{
    ChatMessage m;
    m.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m.author = author;
    m.text = text;
    m.ts = QDateTime(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);
    return m;
}

class ChatPersistenceTest : public ChatFixture {
protected:
    const QByteArray conversations = "/api/console/chat/conversations";

    // Gives each message as "role:content", so one comparison covers author, text and order.
    static QStringList savedTexts(const FakeRequest &request)
    {
        QStringList out;
        for (const QJsonValue &m : request.json().value("messages").toArray())
            out.append(m.toObject().value("role").toString() + ":" + m.toObject().value("content").toString());
        return out;
    }
};

}  // namespace

TEST_F(ChatPersistenceTest, AChatWithAConversationAppendsTheTurnInOneRequest)
{
    const auto model = chat();
    model->setConversationId(QStringLiteral("conv-1"));
    runSync(model->saveTurn(bubble(ChatMessage::Author::user, "Hi"), bubble(ChatMessage::Author::assistant, "Hello")));

    // One request for both messages, and none to create the conversation, since the id was already
    // set.
    ASSERT_EQ(fake.requests().size(), 1);
    const FakeRequest &request = fake.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, conversations + "/conv-1/messages");
    EXPECT_EQ(savedTexts(request), QStringList({"user:Hi", "assistant:Hello"}));
}

TEST_F(ChatPersistenceTest, AChatWithoutOneCreatesItFirstNamedAfterTheUserText)
{
    struct Case {
        const char *name;
        QString userText;
        QString expectedName;
    };
    // The emoji is one character but two UTF-16 units, so the string has 121 characters in 122
    // units. The expected name keeps the 120 letters and no half of the emoji.
    const QString long121 = QString(120, QLatin1Char('a')) + QStringLiteral("\U0001F600");
    fake.on("PUT", conversations).status(200);
    const Case cases[] = {
        {"121 characters", long121, QString(120, QLatin1Char('a'))},
        {"attachments only", QString(), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.clearLog();
        const auto model = store->startNewChat(role("r1", "Atlas"));
        kept.push_back(model);
        runSync(model->saveTurn(bubble(ChatMessage::Author::user, c.userText),
                                bubble(ChatMessage::Author::assistant, "Answer")));

        ASSERT_EQ(fake.requests().size(), 2);
        const FakeRequest &put = fake.requests().at(0);
        EXPECT_EQ(put.method, "PUT");
        EXPECT_EQ(put.path, conversations);
        const QJsonObject record = put.json();
        const QString id = record.value("id").toString();
        EXPECT_TRUE(QRegularExpression("^conv-mac-[0-9A-F]{8}-[0-9A-F]{3}$").match(id).hasMatch()) << id.toStdString();
        EXPECT_EQ(model->conversationId(), id);
        // Compares whole objects, so an extra or missing field fails as well as a wrong value.
        EXPECT_EQ(record, QJsonObject({{"id", id},
                                       {"workspace_id", ""},
                                       {"session_id", model->sessionId()},
                                       {"role_id", "r1"},
                                       {"name", c.expectedName},
                                       {"preview", ""},
                                       {"message_count", 0},
                                       {"created_at", "2025-03-01T09:30:00Z"},
                                       {"updated_at", "2025-03-01T09:30:00Z"}}));
        // The messages go second, to the id that the PUT announced.
        const FakeRequest &post = fake.requests().at(1);
        EXPECT_EQ(post.path, conversations + "/" + id.toUtf8() + "/messages");
        EXPECT_EQ(savedTexts(post), QStringList({"user:" + c.userText, "assistant:Answer"}));
    }
}

TEST_F(ChatPersistenceTest, AFailedCreationKeepsTheNewIdentifierAndSavesNothing)
{
    fake.on("PUT", conversations).status(500);
    const auto model = chat();
    runSync(model->saveTurn(bubble(ChatMessage::Author::user, "Hi"), bubble(ChatMessage::Author::assistant, "Hello")));
    EXPECT_EQ(fake.requests().size(), 1);
    // The id survives the failed PUT, though the messages were not posted.
    ASSERT_TRUE(model->conversationId());
    EXPECT_TRUE(model->conversationId()->startsWith("conv-mac-"));
}

TEST_F(ChatPersistenceTest, AConversationClearedWhileItIsCreatedGetsNoMessages)
{
    fake.on("PUT", conversations).reply(FakeAnswer(200).held());
    const auto model = chat();
    bool done = false;
    // `runSync` would block while the PUT is held, so the save runs as a separate coroutine. Model
    // and flag are passed as parameters because those are copied into the coroutine frame, which
    // lambda captures are not.
    auto save = [](std::shared_ptr<ChatViewModel> m, bool *finished) -> QCoro::Task<> {
        co_await m->saveTurn(bubble(ChatMessage::Author::user, "Hi"), bubble(ChatMessage::Author::assistant, "Hello"));
        *finished = true;
    };
    auto running = save(model, &done);
    // The id is cleared once the PUT is under way, so the change falls between creating and
    // posting.
    ASSERT_TRUE(fake.waitForRequests(1));
    model->setConversationId(std::nullopt);
    fake.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // The PUT alone: after it returns, the missing id stops the post.
    EXPECT_EQ(fake.requests().size(), 1);
}
