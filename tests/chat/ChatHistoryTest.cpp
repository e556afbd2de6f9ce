/*
 * Loads stored conversations from scripted JSON and checks the transcript that results. `stored`
 * and `page` build the server's answer, the model fetches it through `loadHistory`, and `texts`
 * reduces the outcome to a list that shows order and repeats at once. Request counts prove when a
 * load was started, refused or not repeated. Chats come either from the store, which begins
 * loading on opening, or from `storedChat`, which leaves the first load to the test.
 */
#include "ChatFixture.h"
#include "chat/ChatTurnStage.h"

#include <QJsonArray>

namespace {

// An empty id or time leaves its key out of the object, which is how the tests express a missing
// value.
QJsonObject stored(const QString &id, const QString &role, const QString &content, const QString &ts)
{
    QJsonObject o{{"role", role}, {"content", content}};
    if (!id.isEmpty())
        o.insert("id", id);
    if (!ts.isEmpty())
        o.insert("ts", ts);
    return o;
}

QByteArray page(const QJsonArray &messages)
{
    return QJsonDocument(QJsonObject{{"messages", messages}}).toJson(QJsonDocument::Compact);
}

class ChatHistoryTest : public ChatFixture {
protected:
    // The id "conv/1" contains a slash, which must travel as %2F to stay within one path segment.
    const QByteArray path = "/api/console/chat/conversations/conv%2F1/messages";

    // A chat over a stored conversation that has not asked for its messages yet.
    std::shared_ptr<ChatViewModel> storedChat()
    {
        Conversation c;
        c.id = QStringLiteral("conv/1");
        // Built directly and not through the store, so nothing has triggered a load; `kept` makes
        // TearDown wait for it all the same.
        auto model = std::make_shared<ChatViewModel>(role("r1", "Atlas"), c, services());
        kept.push_back(model);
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

TEST_F(ChatHistoryTest, OpenedConversationLoadsOnceInAStableOrderWithoutRepeats)
{
    const QString ten = QStringLiteral("2025-03-01T10:00:00Z");
    // The server sends metadata as a string that itself holds JSON, not as a nested object.
    const QString metadata = QStringLiteral(
        R"({"attachments":[{"name":"a.pdf","isImage":false,"ref":{"customer_id":"c","role_id":"r1","bucket":"b","key":"k1","filename":"a.pdf"}}]})");
    QJsonObject withFiles = stored("conv-x-2", "user", "numbered 2", ten);
    withFiles.insert("metadata", metadata);
    QJsonObject badMetadata = stored("conv-x-9", "assistant", "bad metadata", "2025-03-01T11:00:00Z");
    badMetadata.insert("metadata", "{not json");
    // Deliberately out of order, so that the expected list cannot come from arrival order alone.
    const QJsonArray answer{
        stored("m-late", "assistant", "half past", "2025-03-01T10:00:00.500Z"),
        stored("conv-x-10", "assistant", "numbered 10", ten),
        stored("plain", "assistant", "not numbered", ten),
        withFiles,
        stored("conv-y-10", "user", "user before assistant", ten),
        stored("", "user", "no time", ""),
        stored("", "system", "other role, no time", ""),
        stored("dup-a", "user", "said twice", "2025-03-01T09:00:00Z"),
        stored("dup-b", "user", "said twice", "2025-03-01T09:00:00Z"),
        stored("dup-c", "user", "said twice", "2025-03-01T09:30:00+00:00"),
        stored("same-id", "assistant", "first with this id", "2025-03-01T08:00:00Z"),
        stored("same-id", "assistant", "second with this id", "2025-03-01T08:01:00Z"),
        badMetadata,
    };
    fake.on("GET", path).json(200, page(answer));

    Conversation c;
    c.id = QStringLiteral("conv/1");
    const auto model = store->openConversation(c, role("r1", "Atlas"));
    kept.push_back(model);
    EXPECT_TRUE(model->isLoadingHistory());
    ASSERT_TRUE(waitUntil([&] { return !model->isLoadingHistory(); }));
    // Loading again after a finished load must do nothing; the request count at the end stays 1.
    model->loadHistory();
    model->loadHistory();

    // Time decides first. The four messages at 10:00 are then ordered by the number ending their
    // id, compared as a number: 2 before 10. At 10 the user precedes the assistant, and an id
    // without a number comes last. Messages without a time follow all others in arrival order. Of
    // the three "said twice", dup-b goes because author, text and time equal those of dup-a, while
    // dup-c is half an hour later and stays.
    EXPECT_EQ(texts(model), QStringList({"first with this id", "second with this id", "said twice", "said twice",
                                         "numbered 2", "user before assistant", "numbered 10", "not numbered",
                                         "half past", "bad metadata", "no time", "other role, no time"}));
    const QList<ChatMessage> &messages = model->messages();
    // Identifiers are kept, missing ones made, a repeated one replaced.
    EXPECT_EQ(messages[0].id, QStringLiteral("same-id"));
    EXPECT_NE(messages[1].id, QStringLiteral("same-id"));
    EXPECT_EQ(messages[2].id, QStringLiteral("dup-a"));
    EXPECT_EQ(messages[3].id, QStringLiteral("dup-c"));
    EXPECT_FALSE(messages[10].id.isEmpty());
    // "user" is the only user word; any other role shows as the Tovrin's.
    EXPECT_EQ(messages[5].author, ChatMessage::Author::user);
    EXPECT_EQ(messages[6].author, ChatMessage::Author::assistant);
    EXPECT_EQ(messages[11].author, ChatMessage::Author::assistant);
    // Times as stored; a missing one reads as now.
    EXPECT_EQ(messages[8].ts, QDateTime(QDate(2025, 3, 1), QTime(10, 0, 0, 500), Qt::UTC));
    // Shown as 09:30 yet placed after the 11:00 message, so sorting goes by the missing time and
    // not by the substitute.
    EXPECT_EQ(messages[10].ts, clock->now());
    // Attachments from the metadata; unreadable metadata costs only them.
    ASSERT_EQ(messages[4].attachments.size(), 1);
    EXPECT_EQ(messages[4].attachments[0].name, QStringLiteral("a.pdf"));
    EXPECT_EQ(messages[4].attachments[0].ref->key, QStringLiteral("k1"));
    EXPECT_TRUE(messages[9].attachments.isEmpty());
    for (const ChatMessage &m : messages) {
        EXPECT_FALSE(m.isStreaming);
        EXPECT_FALSE(m.steerState);
    }
    EXPECT_EQ(requestCount("GET", path), 1);
    EXPECT_FALSE(model->errorMessage());
}

TEST_F(ChatHistoryTest, LoadsOnlyWithAConversationAndNotWhileAnAnswerStreams)
{
    fake.on("GET", path).json(200, page({stored("m1", "user", "Hi", "2025-03-01T10:00:00Z")}));

    const auto fresh = chat();
    fresh->loadHistory();
    // Without a conversation there is nothing to fetch, so no task is created.
    EXPECT_FALSE(fresh->loadTask());

    const auto model = storedChat();
    // Raises the streaming flag directly, without running a turn.
    ChatTurnStage(*model).setIsStreaming(true);
    model->loadHistory();
    EXPECT_FALSE(model->loadTask());
    ChatTurnStage(*model).setIsStreaming(false);
    // The refused call must not use up the single load, so this one still fetches.
    model->loadHistory();
    ASSERT_TRUE(waitUntil([&] { return texts(model) == QStringList{"Hi"}; }));
    EXPECT_EQ(requestCount("GET", path), 1);
    // Counts requests to any path, which also covers the fresh chat above.
    EXPECT_EQ(fake.requests().size(), 1);
}

TEST_F(ChatHistoryTest, AFailedLoadShowsItsTextKeepsTheTranscriptAndIsNotRetried)
{
    struct Case {
        const char *name;
        int status;
        QString shown;
    };
    // A 404 has a text of its own, whereas the 500 shows its status and the body "oops".
    const Case cases[] = {
        {"gone", 404, QStringLiteral("This conversation isn\u2019t available anymore.")},
        {"server error", 500, QStringLiteral("Server 500: oops")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the request log, so that the counts below start from zero in each case.
        fake.clearLog();
        // Held back so that the loading state can be observed before the failure arrives.
        fake.on("GET", path).reply(FakeAnswer::text(c.status, "oops").held());
        const auto model = storedChat();
        ChatMessage earlier;
        earlier.id = QStringLiteral("keep");
        earlier.text = QStringLiteral("kept");
        // Gives the failed load a transcript that it could wrongly replace.
        model->setMessages({earlier});

        model->loadHistory();
        ASSERT_TRUE(fake.waitForRequests(1));
        EXPECT_TRUE(model->isLoadingHistory());
        fake.releaseHeld();
        ASSERT_TRUE(waitUntil([&] { return !model->isLoadingHistory(); }));
        EXPECT_EQ(model->errorMessage(), c.shown);
        EXPECT_EQ(texts(model), QStringList{"kept"});
        // A failed load counts as the one attempt, so this call sends nothing.
        model->loadHistory();
        EXPECT_EQ(requestCount("GET", path), 1);
    }
}
