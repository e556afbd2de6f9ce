#include "api/APIClient.h"
#include "chat/ChatStore.h"
#include "storage/StackmereStore.h"
#include "storage/StackmereUploader.h"
#include "support/FakeConsole.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

Role role(const QString &id, const QString &name)
{
    Role r;
    r.roleId = id;
    r.name = name;
    return r;
}

ChatMessage message(const QString &id, const QString &text, bool streaming)
{
    ChatMessage m;
    m.id = id;
    m.author = ChatMessage::Author::assistant;
    m.text = text;
    m.isStreaming = streaming;
    return m;
}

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

class ChatStoreTest : public ::testing::Test {
protected:
    FakeConsole fake;
    APIClient client{fake.url(), QSet<QString>{FakeConsole::localHost}};
    StackmereUploader uploader{&client};
    StackmereStore files{&uploader, &client};
    std::unique_ptr<ChatStore> store = std::make_unique<ChatStore>(&files, &client);
};

}  // namespace

TEST_F(ChatStoreTest, OneCachedModelPerTovrinWithItsOwnSession)
{
    QSignalSpy versions(store.get(), &ChatStore::versionsChanged);
    QSignalSpy selected(store.get(), &ChatStore::selectedRoleIdChanged);
    const auto first = store->viewModel(role("r1", "Atlas"));
    const auto again = store->viewModel(role("r1", "Renamed"));
    EXPECT_EQ(first, again);
    EXPECT_EQ(again->role().name, QStringLiteral("Atlas"));
    EXPECT_EQ(versions.count(), 0);
    EXPECT_EQ(selected.count(), 0);
    EXPECT_EQ(first->stackmere(), &files);
    EXPECT_EQ(first->api(), &client);

    const auto other = store->viewModel(role("r2", "Beacon"));
    EXPECT_NE(first, other);
    const QRegularExpression sessionId(QStringLiteral("^macos-r1-[0-9A-F]{8}$"));
    EXPECT_TRUE(sessionId.match(first->sessionId()).hasMatch()) << first->sessionId().toStdString();
    EXPECT_NE(ChatViewModel::newSessionId("r1"), ChatViewModel::newSessionId("r1"));
    EXPECT_EQ(first->workspaceId(), QString());
    EXPECT_FALSE(first->conversationId());

    // Dropping the cache (a sign-out) gives a fresh model next time.
    store->cache().clear();
    EXPECT_NE(store->viewModel(role("r1", "Atlas")), first);
}

TEST_F(ChatStoreTest, FinishedTurnsReachTheStoreOnlyWhileItExists)
{
    QStringList finished;
    store->setOnTurnComplete([&finished](const Role &r) { finished.append(r.roleId); });
    const auto model = store->viewModel(role("r1", "Atlas"));
    model->onTurnComplete()(model->role());
    EXPECT_EQ(finished, QStringList{"r1"});

    store->setOnTurnComplete(nullptr);
    model->onTurnComplete()(model->role());
    store.reset();
    model->onTurnComplete()(model->role());
    EXPECT_EQ(finished, QStringList{"r1"});
}

TEST_F(ChatStoreTest, EmptyingDropsEveryModelAndWhatTheyStillReport)
{
    QStringList finished;
    store->setOnTurnComplete([&finished](const Role &r) { finished.append(r.roleId); });
    const auto dropped = store->viewModel(role("r1", "Atlas"));
    store->setVersions({{QStringLiteral("r1"), 2}});
    store->setSelectedRoleId(QStringLiteral("r1"));
    QSignalSpy versions(store.get(), &ChatStore::versionsChanged);
    QSignalSpy selected(store.get(), &ChatStore::selectedRoleIdChanged);

    store->empty();

    EXPECT_TRUE(store->cache().isEmpty());
    EXPECT_TRUE(store->versions().isEmpty());
    EXPECT_FALSE(store->selectedRoleId());
    EXPECT_EQ(versions.count(), 1);
    EXPECT_EQ(selected.count(), 1);
    EXPECT_TRUE(store->onTurnComplete());

    // A dropped model's turn that ends later belongs to no one any more; the
    // store's new models still report theirs.
    dropped->onTurnComplete()(dropped->role());
    const auto fresh = store->viewModel(role("r1", "Atlas"));
    EXPECT_NE(fresh, dropped);
    fresh->onTurnComplete()(fresh->role());
    EXPECT_EQ(finished, QStringList{"r1"});
}

TEST_F(ChatStoreTest, ResyncSettlesAStreamingChat)
{
    store->resyncAll();  // an empty store: nothing to do

    const auto idle = store->viewModel(role("r1", "Atlas"));
    idle->setMessages({message("m1", QString(), true)});
    const auto emptyBubble = store->viewModel(role("r2", "Beacon"));
    emptyBubble->setMessages({message("m1", "Hi", false), message("m2", QString(), true)});
    emptyBubble->setIsStreaming(true);
    emptyBubble->setStatus(QStringLiteral("Thinking"));
    const auto halfAnswer = store->viewModel(role("r3", "Cirrus"));
    halfAnswer->setMessages({message("m1", "Half an ans", true)});
    halfAnswer->setIsStreaming(true);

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

TEST_F(ChatStoreTest, StoredFilesAreAttachedOncePerIdentity)
{
    const auto model = store->viewModel(role("r1", "Atlas"));
    QSignalSpy tray(model.get(), &ChatViewModel::attachmentsChanged);

    model->attachStoredFile(storedFile("notes.txt", QStringLiteral("f1")));
    model->attachStoredFile(storedFile("notes.txt", QStringLiteral("f1")));
    EXPECT_EQ(model->attachments().size(), 1);
    EXPECT_FALSE(model->attachments()[0].isImage);
    EXPECT_FALSE(model->attachments()[0].jobId);

    // Without a file identity the storage key tells files apart.
    model->attachStoredFile(storedFile("a/photo.jpeg", std::nullopt));
    model->attachStoredFile(storedFile("b/photo.jpeg", std::nullopt));
    EXPECT_EQ(model->attachments().size(), 3);
    EXPECT_TRUE(model->attachments()[1].isImage);
    EXPECT_EQ(model->attachments()[1].name, QStringLiteral("photo.jpeg"));
    EXPECT_EQ(tray.count(), 3);
    EXPECT_FALSE(model->fileError());

    EXPECT_FALSE(ChatViewModel::isImageName(QStringLiteral(".png")));
    EXPECT_TRUE(ChatViewModel::isImageName(QStringLiteral("scan.TIFF")));
    EXPECT_FALSE(ChatViewModel::isImageName(QStringLiteral("scan.svg")));
}
