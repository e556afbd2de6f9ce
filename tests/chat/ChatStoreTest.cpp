/*
 * Tests the store that keeps one chat model per role, and the notices that store and models give.
 * Looking a role up reuses its model, while a new chat or an opened conversation puts another in
 * its place, raises that role's version and selects the role. Finished turns travel from the model
 * through a callback to the store and on to whoever listens there. Emptying the store, as on
 * sign-out, cuts that path for the dropped models and must also stop whatever they still had
 * running or queued. Most tests set model state directly; the sign-out test uses real requests to
 * the fake server.
 */
#include "api/APITransport.h"
#include "ChatFixture.h"
#include "chat/ChatTurnStage.h"

#include <QRegularExpression>
#include <QSignalSpy>

namespace {

// The author is always the assistant, even for texts that read like a question, so use this only
// where the author plays no part.
ChatMessage message(const QString &id, const QString &text, bool streaming)
{
    ChatMessage m;
    m.id = id;
    m.author = ChatMessage::Author::assistant;
    m.text = text;
    m.isStreaming = streaming;
    return m;
}

// The storage key is built from the name, so "a/photo.jpeg" gives "cust/r1/a/photo.jpeg"; two
// files without an id differ only if their names do.
StackmereFile storedFile(const QString &name, std::optional<QString> fileId)
{
    StackmereFile f;
    f.filename = name;
    f.bucket = QStringLiteral("bucket");
    f.s3Key = QStringLiteral("cust/r1/") + name;
    f.fileId = std::move(fileId);
    f.customerId = QStringLiteral("cust");
    f.roleId = QStringLiteral("r1");
    return f;
}

Conversation conversation(const QString &id, const QString &sessionId, std::optional<QString> workspace)
{
    Conversation c;
    c.id = id;
    c.sessionId = sessionId;
    c.workspaceId = std::move(workspace);
    // Deliberately not the role the tests open it under, so that filing by the conversation's own
    // role would be noticed.
    c.roleId = QStringLiteral("someone-else");
    return c;
}

// Fits ids made for role "r1" only: the prefix, the role id and eight uppercase hex digits.
const QRegularExpression sessionPattern(QStringLiteral("^macos-r1-[0-9A-F]{8}$"));

using ChatStoreTest = ChatFixture;

}  // namespace

TEST_F(ChatStoreTest, OneCachedModelPerTovrinWithItsOwnSession)
{
    QSignalSpy versions(store.get(), &ChatStore::versionsChanged);
    QSignalSpy selected(store.get(), &ChatStore::selectedRoleIdChanged);
    const auto first = store->viewModel(role("r1", "Atlas"));
    const auto again = store->viewModel(role("r1", "Renamed"));
    EXPECT_EQ(first, again);
    // The cached model keeps the role it was made with; a later lookup under the same id does not
    // rename it.
    EXPECT_EQ(again->role().name, QStringLiteral("Atlas"));
    // A plain lookup, even one that creates the model, is neither a new version nor a selection.
    EXPECT_EQ(versions.count(), 0);
    EXPECT_EQ(selected.count(), 0);
    EXPECT_EQ(first->stackmere(), &files);
    EXPECT_EQ(first->api(), &client);

    const auto other = store->viewModel(role("r2", "Beacon"));
    EXPECT_NE(first, other);
    EXPECT_TRUE(sessionPattern.match(first->sessionId()).hasMatch()) << first->sessionId().toStdString();
    EXPECT_NE(ChatViewModel::newSessionId("r1"), ChatViewModel::newSessionId("r1"));
    EXPECT_EQ(first->workspaceId(), QString());
    EXPECT_FALSE(first->conversationId());

    // Dropping the cache (a sign-out) gives a fresh model next time.
    store->cache().clear();
    // first is still held here, so its memory cannot be reused and a differing pointer really
    // means another model.
    EXPECT_NE(store->viewModel(role("r1", "Atlas")), first);
}

TEST_F(ChatStoreTest, NewChatsAndOpenedConversationsReplaceTheModelAndCountUp)
{
    const auto shown = chat();
    QSignalSpy versions(store.get(), &ChatStore::versionsChanged);
    QSignalSpy selected(store.get(), &ChatStore::selectedRoleIdChanged);

    const auto fresh = store->startNewChat(role("r1", "Atlas"));
    EXPECT_NE(fresh, shown);
    EXPECT_EQ(store->viewModel(role("r1", "Atlas")), fresh);
    // Versions count replacements only, so the model made by chat() before this left no count and
    // the first new chat gives 1.
    EXPECT_EQ(store->versions().value("r1"), 1);
    EXPECT_EQ(store->selectedRoleId(), QStringLiteral("r1"));

    // Again for the selected Tovrin: one more version, no selection notice.
    const auto second = store->startNewChat(role("r1", "Atlas"));
    EXPECT_EQ(store->versions().value("r1"), 2);
    EXPECT_NE(second->sessionId(), fresh->sessionId());
    EXPECT_EQ(versions.count(), 2);
    EXPECT_EQ(selected.count(), 1);

    struct Case {
        const char *name;
        Conversation stored;
        bool keepsSession;
        QString workspace;
    };
    const Case cases[] = {
        {"its own session and workspace", conversation("conv-1", "anything goes", QStringLiteral("ws-9")), true,
         QStringLiteral("ws-9")},
        {"no session, no workspace", conversation("conv-2", QString(), std::nullopt), false, QString()},
    };
    // Each conversation is opened over the model before it under the same role, adding one version
    // per case.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Stored conversations have no messages here: the load answers an empty page.
        fake.on("GET", "/api/console/chat/conversations/" + c.stored.id.toUtf8() + "/messages")
            .json(200, R"({"messages":[]})");
        const auto opened = store->openConversation(c.stored, role("r1", "Atlas"));
        kept.push_back(opened);
        EXPECT_EQ(opened->conversationId(), c.stored.id);
        EXPECT_EQ(opened->workspaceId(), c.workspace);
        if (c.keepsSession)
            EXPECT_EQ(opened->sessionId(), c.stored.sessionId);
        else
            EXPECT_TRUE(sessionPattern.match(opened->sessionId()).hasMatch()) << opened->sessionId().toStdString();
        // Filed under the Tovrin given, not the one the conversation names.
        EXPECT_EQ(store->cache().value("r1"), opened);
        EXPECT_FALSE(store->cache().contains("someone-else"));
    }
    // Two new chats and two opened conversations.
    EXPECT_EQ(store->versions().value("r1"), 4);
}

TEST_F(ChatStoreTest, FinishedTurnsReachTheStoreOnlyWhileItExists)
{
    QStringList finished;
    store->setOnTurnComplete([&finished](const Role &r) { finished.append(r.roleId); });
    const auto model = store->viewModel(role("r1", "Atlas"));
    // Calls the callback the store put into the model, just as a finished turn would, without
    // running one.
    model->onTurnComplete()(model->role());
    EXPECT_EQ(finished, QStringList{"r1"});

    // With no listener set, the model's callback must still be callable and do nothing.
    store->setOnTurnComplete(nullptr);
    model->onTurnComplete()(model->role());
    // The model is held by this test and outlives the store, so its callback must cope with the
    // store being gone instead of reaching into it.
    store.reset();
    model->onTurnComplete()(model->role());
    EXPECT_EQ(finished, QStringList{"r1"});
}

TEST_F(ChatStoreTest, EmptyingDropsEveryModelAndWhatTheyStillReport)
{
    QStringList finished;
    store->setOnTurnComplete([&finished](const Role &r) { finished.append(r.roleId); });
    const auto dropped = store->viewModel(role("r1", "Atlas"));
    // Set by hand so that emptying has something to clear and both signals have a reason to fire.
    store->setVersions({{QStringLiteral("r1"), 2}});
    store->setSelectedRoleId(QStringLiteral("r1"));
    QSignalSpy versions(store.get(), &ChatStore::versionsChanged);
    QSignalSpy selected(store.get(), &ChatStore::selectedRoleIdChanged);

    store->empty();

    EXPECT_TRUE(store->cache().isEmpty());
    EXPECT_TRUE(store->versions().isEmpty());
    EXPECT_FALSE(store->selectedRoleId());
    // One notice for the whole clearing, not one per role.
    EXPECT_EQ(versions.count(), 1);
    EXPECT_EQ(selected.count(), 1);
    // Emptying drops the models but not the listener, which has to serve the chats made
    // afterwards.
    EXPECT_TRUE(store->onTurnComplete());

    // A dropped model's turn that ends later belongs to no one any more; the
    // store's new models still report theirs.
    dropped->onTurnComplete()(dropped->role());
    const auto fresh = store->viewModel(role("r1", "Atlas"));
    EXPECT_NE(fresh, dropped);
    fresh->onTurnComplete()(fresh->role());
    // Exactly one entry: the fresh model's. If the dropped model still reported, there would be
    // two.
    EXPECT_EQ(finished, QStringList{"r1"});
}

TEST_F(ChatStoreTest, ResyncSettlesAStreamingChat)
{
    store->resyncAll();  // an empty store: nothing to do

    const auto idle = store->viewModel(role("r1", "Atlas"));
    // The message is marked as streaming but the chat is not. Resync goes by the chat's state, so
    // this bubble must stay even though it is empty.
    idle->setMessages({message("m1", QString(), true)});
    const auto emptyBubble = store->viewModel(role("r2", "Beacon"));
    emptyBubble->setMessages({message("m1", "Hi", false), message("m2", QString(), true)});
    // Puts the model into the streaming state directly. No request or run lies behind it, so
    // resync settles the chat without the server.
    ChatTurnStage(*emptyBubble).setIsStreaming(true);
    ChatTurnStage(*emptyBubble).setStatus(QStringLiteral("Thinking"));
    const auto halfAnswer = store->viewModel(role("r3", "Cirrus"));
    halfAnswer->setMessages({message("m1", "Half an ans", true)});
    ChatTurnStage(*halfAnswer).setIsStreaming(true);

    store->resyncAll();

    // Not streaming: untouched.
    EXPECT_TRUE(idle->messages()[0].isStreaming);
    // Streaming before the run is known: an empty bubble goes, a started answer stays.
    EXPECT_FALSE(emptyBubble->isStreaming());
    EXPECT_FALSE(emptyBubble->status());
    ASSERT_EQ(emptyBubble->messages().size(), 1);
    EXPECT_EQ(emptyBubble->messages()[0].id, QStringLiteral("m1"));
    EXPECT_FALSE(halfAnswer->isStreaming());
    ASSERT_EQ(halfAnswer->messages().size(), 1);
    EXPECT_EQ(halfAnswer->messages()[0].text, QStringLiteral("Half an ans"));
    EXPECT_FALSE(halfAnswer->messages()[0].isStreaming);
}

TEST_F(ChatStoreTest, ChatsCatchUpOnlyAfterMoreThanTheAbsenceThreshold)
{
    struct Case {
        const char *name;
        std::chrono::milliseconds away;
        bool resynced;
    };
    const Case cases[] = {
        {"exactly 20 s", 20'000ms, false},
        {"20.001 s", 20'001ms, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto model = store->startNewChat(role("r1", "Atlas"));
        // An empty bubble with no run is removed by a resync at once, so an empty message list
        // shows that one took place and a remaining bubble shows that none did.
        model->setMessages({message("m1", QString(), true)});
        ChatTurnStage(*model).setIsStreaming(true);
        store->resyncAfterAbsence(c.away);
        EXPECT_EQ(model->isStreaming(), !c.resynced);
        EXPECT_EQ(model->messages().isEmpty(), c.resynced);
    }
}

TEST_F(ChatStoreTest, ObservedFieldsAnnounceOnlyRealChanges)
{
    const auto model = chat();
    QSignalSpy input(model.get(), &ChatViewModel::inputChanged);
    QSignalSpy messages(model.get(), &ChatViewModel::messagesChanged);
    QSignalSpy reset(model.get(), &ChatViewModel::messagesReset);

    // Both values equal what a new chat already holds, so no signal may fire.
    model->setInput(QString());
    model->setMessages({});
    EXPECT_EQ(input.count(), 0);
    EXPECT_EQ(messages.count(), 0);

    model->setInput(QStringLiteral("Hi"));
    model->setInput(QStringLiteral("Hi"));
    model->setMessages({message("m1", "a", false)});
    model->setMessages({message("m1", "a", false)});
    EXPECT_EQ(input.count(), 1);
    EXPECT_EQ(messages.count(), 1);
    // Replacing the whole list announces a reset as well as a change, and setting an equal list
    // announces neither.
    EXPECT_EQ(reset.count(), 1);
}

TEST_F(ChatStoreTest, StoredFilesAreAttachedOncePerIdentity)
{
    const auto model = store->viewModel(role("r1", "Atlas"));
    QSignalSpy tray(model.get(), &ChatViewModel::attachmentsChanged);

    model->attachStoredFile(storedFile("notes.txt", QStringLiteral("f1")));
    // The same file id a second time is ignored without a notice or a file error.
    model->attachStoredFile(storedFile("notes.txt", QStringLiteral("f1")));
    EXPECT_EQ(model->attachments().size(), 1);
    EXPECT_FALSE(model->attachments()[0].isImage);
    EXPECT_FALSE(model->attachments()[0].jobId);

    // Without a file identity the storage key tells files apart.
    model->attachStoredFile(storedFile("a/photo.jpeg", std::nullopt));
    model->attachStoredFile(storedFile("b/photo.jpeg", std::nullopt));
    EXPECT_EQ(model->attachments().size(), 3);
    EXPECT_TRUE(model->attachments()[1].isImage);
    // Only the last part of the path is shown, so both photos carry the same name and yet remain
    // two attachments.
    EXPECT_EQ(model->attachments()[1].name, QStringLiteral("photo.jpeg"));
    // Four calls but three notices, since the repeated file changed nothing.
    EXPECT_EQ(tray.count(), 3);
    EXPECT_FALSE(model->fileError());

    // A bare extension is not an image name, the extension is matched whatever its case, and svg
    // does not count as an image.
    EXPECT_FALSE(ChatViewModel::isImageName(QStringLiteral(".png")));
    EXPECT_TRUE(ChatViewModel::isImageName(QStringLiteral("scan.TIFF")));
    EXPECT_FALSE(ChatViewModel::isImageName(QStringLiteral("scan.svg")));
}

TEST_F(ChatStoreTest, SignOutStopsTheDroppedChatsSoNothingTheyQueuedGoesOutLater)
{
    QStringList finished;
    store->setOnTurnComplete([&finished](const Role &r) { finished.append(r.roleId); });
    // Held so that the approval is still open when the store is emptied; its answer then reaches a
    // chat that has already been dropped.
    fake.on("POST", "/api/chat/approve").reply(FakeAnswer::json(200, R"({"success":true,"message":"Sent."})").held());

    // One chat streams an answer, with a follow-up queued behind it.
    const auto streaming = chat();
    streaming->setInput(QStringLiteral("Draft the letter"));
    streaming->send();
    FakeStream *stream = fake.waitForStream();
    ASSERT_TRUE(stream);
    stream->write(data({{"chunk", "Dear"}}));
    ASSERT_TRUE(waitUntil([&] { return streaming->pendingChunk() == QStringLiteral("Dear"); }));
    clock->advance(60ms);
    streaming->queueFollowUp(QStringLiteral("Now sign it"));
    // Another waits for the server to run an approved action.
    const auto approving = chat(QStringLiteral("r2"), QStringLiteral("Beacon"));
    approving->setConversationId(QStringLiteral("conv-2"));
    PendingApproval card;
    card.id = QUuid::createUuid();
    card.toolName = QStringLiteral("send_email");
    card.toolInputJSON = "{}";
    approving->setPendingApprovals({card});
    bool approved = false;
    // The coroutine takes its model and card by value, so they live in its frame while it is
    // suspended, and it captures nothing, as captures would live in the lambda object instead.
    // done points to a local, so the test waits for it to be set before going on to its end.
    auto approve = [](std::shared_ptr<ChatViewModel> m, PendingApproval a, bool *done) -> QCoro::Task<> {
        co_await m->approve(a);
        *done = true;
    };
    auto running = approve(approving, card, &approved);
    // The streaming chat's request and the approval. Both must be out before the count is taken,
    // or one of them would look like a late request.
    ASSERT_TRUE(fake.waitForRequests(2));
    store->setVersions({{"r1", 3}});
    store->setSelectedRoleId(QStringLiteral("r1"));
    // Requests from this index on were sent after the store was emptied.
    const int before = int(fake.requests().size());

    store->empty();
    // The next account signs in on the same client, so a late request from a dropped chat would go
    // out under the wrong account.
    client.transport().setToken(QStringLiteral("next-account"));

    EXPECT_TRUE(store->cache().isEmpty());
    EXPECT_TRUE(store->versions().isEmpty());
    EXPECT_FALSE(store->selectedRoleId());
    EXPECT_TRUE(store->onTurnComplete());
    EXPECT_FALSE(streaming->isStreaming());

    // Whatever the server still sends, nothing more leaves the dropped chats.
    stream->write(data({{"done", true}}));
    fake.releaseHeld();
    // The wait also ends when a second stream opens, so a follow-up that does go out is reported
    // by the checks below instead of as a timeout. approved must be set either way, since the
    // coroutine has to finish before its locals go.
    ASSERT_TRUE(waitUntil([&] { return approved && (!streaming->hasRunningTurn() || fake.streams().size() > 1); }));
    EXPECT_TRUE(waitUntil([&] { return stream->clientClosed(); }));
    EXPECT_EQ(fake.streams().size(), 1);
    // Reports each late request by itself with its method, target and authorization header, which
    // shows what was sent and for which account.
    for (qsizetype i = before; i < fake.requests().size(); ++i) {
        const FakeRequest &late = fake.requests().at(i);
        ADD_FAILURE() << "sent after sign-out: " << late.method.toStdString() << " " << late.target.toStdString()
                      << " as " << late.header("Authorization").toStdString();
    }
    EXPECT_TRUE(finished.isEmpty());
    // The queued "Now sign it" is discarded, not merely held back, so a turn ending later has
    // nothing to send.
    EXPECT_EQ(streaming->queuedFollowUp(), std::nullopt);
}
