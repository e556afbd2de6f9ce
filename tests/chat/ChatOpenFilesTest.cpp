/*
 * Opens attachments and stored-file links against a fake download endpoint and follows them to a
 * local preview copy or an error. An open sets `openingFileName` at once, then ends by setting
 * `previewURL` or `fileError` and clearing that name. Several tests hold answers back, to look at
 * the state in between or to let a superseded download finish late. The files store must be bound
 * to an account before an open can download, which SetUp does.
 */
#include "ChatFixture.h"

#include <QFile>
#include <QSignalSpy>
#include <QUrlQuery>

namespace {

const QByteArray kDownload = "/api/stackmere/download";

// The filename repeats the whole key, folders included, so the short names the tests expect show
// that just the last path part is displayed.
StackmereFileRef stored(const QString &key)
{
    StackmereFileRef ref;
    ref.customerId = QStringLiteral("cust");
    ref.roleId = QStringLiteral("r1");
    ref.bucket = QStringLiteral("bucket");
    ref.key = key;
    ref.filename = key;
    return ref;
}

class ChatOpenFilesTest : public ChatFixture {
protected:
    void SetUp() override
    {
        ChatFixture::SetUp();
        // Stands for being signed in; the signed-out test undoes it with `files.reset()`.
        files.bind(QStringLiteral("acct"), QStringLiteral("cust"));
    }

    static QString keyOf(const FakeRequest &request)
    {
        // Decoded in full so that an escaped slash compares equal to a plain one. A plus sign
        // stays a plus sign.
        return request.queryItems().queryItemValue("key", QUrl::FullyDecoded);
    }
};

}  // namespace

TEST_F(ChatOpenFilesTest, AnAttachmentOpensInThePreviewWithThePillMeanwhile)
{
    fake.on("GET", kDownload).reply(FakeAnswer(200, "summary text").held());
    const auto model = chat();
    model->openAttachment(stored(QStringLiteral("reports/2024/summary.pdf")));
    // Checked before any waiting: the name is there as soon as the open is requested.
    EXPECT_EQ(model->openingFileName(), QStringLiteral("summary.pdf"));
    ASSERT_TRUE(fake.waitForRequests(1));
    EXPECT_EQ(keyOf(fake.requests().at(0)), QStringLiteral("reports/2024/summary.pdf"));
    fake.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return model->previewURL().has_value(); }));
    EXPECT_FALSE(model->openingFileName());
    EXPECT_TRUE(model->previewURL()->isLocalFile());
    QFile copy(model->previewURL()->toLocalFile());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("summary text"));
    EXPECT_FALSE(model->fileError());

    // Setting the preview it already shows announces nothing.
    QSignalSpy preview(model.get(), &ChatViewModel::previewURLChanged);
    model->setPreviewURL(model->previewURL());
    EXPECT_EQ(preview.count(), 0);
}

TEST_F(ChatOpenFilesTest, OnlyTheLatestOpenIsShown)
{
    // Holds the first file's answer and lets the second through, so the later open finishes first.
    fake.on("GET", kDownload).handle([](const FakeRequest &r) {
        const QString key = r.queryItems().queryItemValue("key", QUrl::FullyDecoded);
        FakeAnswer answer(200, key.toUtf8());
        if (key == QLatin1String("first.txt"))
            answer.held();
        return answer;
    });
    const auto model = chat();
    model->openAttachment(stored(QStringLiteral("first.txt")));
    // The first request must have arrived before the second open, or there would be no held answer
    // to come late.
    ASSERT_TRUE(fake.waitForRequests(1));
    model->openAttachment(stored(QStringLiteral("second.txt")));
    EXPECT_EQ(model->openingFileName(), QStringLiteral("second.txt"));
    ASSERT_TRUE(waitUntil([&] { return model->previewURL().has_value(); }));
    EXPECT_TRUE(model->previewURL()->toLocalFile().endsWith(QStringLiteral("second.txt")));
    fake.releaseHeld();
    // The first download was given up; whatever becomes of it, the preview stays.
    QCoreApplication::processEvents();
    EXPECT_TRUE(model->previewURL()->toLocalFile().endsWith(QStringLiteral("second.txt")));
    EXPECT_FALSE(model->openingFileName());
}

TEST_F(ChatOpenFilesTest, AFailedOpenOffersARetryOnlyWhereOneCanHelp)
{
    struct Case {
        const char *name;
        FakeAnswer answer;
        StackmereError::Kind kind;
        bool retry;
    };
    const Case cases[] = {
        {"connection lost", FakeAnswer::closeConnection(), StackmereError::Kind::transport, true},
        {"server busy", FakeAnswer::json(503, "{}"), StackmereError::Kind::unavailable, true},
        {"not found", FakeAnswer::json(404, "{}"), StackmereError::Kind::notFound, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.clearLog();
        fake.on("GET", kDownload).reply(c.answer);
        // A new chat for each case, so that no error or preview carries over from the case before.
        const auto model = store->startNewChat(role("r1", "Atlas"));
        kept.push_back(model);
        model->openAttachment(stored(QStringLiteral("a/b/plan.docx")));
        ASSERT_TRUE(waitUntil([&] { return model->fileError().has_value(); }));
        EXPECT_EQ(model->fileError()->kind(), c.kind);
        EXPECT_EQ(model->fileErrorTitle(), QStringLiteral("Couldn\u2019t open plan.docx"));
        EXPECT_FALSE(model->openingFileName());
        // The retry is a callable that is empty when none is offered: a lost connection or a 503
        // may pass, a 404 will not.
        EXPECT_EQ(bool(model->fileErrorRetry()), c.retry);
        if (c.retry) {
            // The retry opens again from scratch.
            fake.on("GET", kDownload).reply(FakeAnswer(200, "plan"));
            // The first parentheses fetch the retry, the second run it.
            model->fileErrorRetry()();
            EXPECT_FALSE(model->fileError());
            ASSERT_TRUE(waitUntil([&] { return model->previewURL().has_value(); }));
        }
    }
}

TEST_F(ChatOpenFilesTest, OpeningWhileSignedOutDownloadsNothing)
{
    files.reset();
    const auto model = chat();
    model->openAttachment(stored(QStringLiteral("x/report.pdf")));
    // Compared without waiting, since the refusal is immediate and sends no request.
    EXPECT_EQ(model->fileError(), StackmereError::unauthorized());
    EXPECT_EQ(model->fileErrorTitle(), QStringLiteral("Couldn\u2019t open report.pdf"));
    EXPECT_FALSE(model->fileErrorRetry());
    EXPECT_FALSE(model->openingFileName());
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST_F(ChatOpenFilesTest, StoredFileLinksOpenAndOtherLinksAreLeftAlone)
{
    fake.on("GET", kDownload).handle([](const FakeRequest &r) {
        const QString key = r.queryItems().queryItemValue("key", QUrl::FullyDecoded);
        return FakeAnswer(200, key.isEmpty() ? "no key" : key.toUtf8()).held();
    });
    const auto model = chat();

    model->openLink(QUrl(QStringLiteral("https://example.com/page")));
    // The path matches the download endpoint, but the link names another host, so it is not
    // treated as a stored file.
    model->openLink(QUrl(QStringLiteral("https://example.com/api/stackmere/download?key=x.txt")));
    EXPECT_FALSE(model->openingFileName());
    EXPECT_TRUE(fake.requests().isEmpty());

    model->openLink(QUrl(QStringLiteral("/api/stackmere/download?key=folder/My+Notes.txt")));
    // The displayed name turns the plus into a space, while the key that reaches the server keeps
    // it.
    EXPECT_EQ(model->openingFileName(), QStringLiteral("My Notes.txt"));
    ASSERT_TRUE(fake.waitForRequests(1));
    EXPECT_EQ(keyOf(fake.requests().at(0)), QStringLiteral("folder/My+Notes.txt"));
    model->openLink(QUrl(QStringLiteral("/api/stackmere/download?bucket=b")));
    // A link without a key is still opened, under the fallback name "file".
    EXPECT_EQ(model->openingFileName(), QStringLiteral("file"));
    // Both answers come; only the latest open shows.
    ASSERT_TRUE(waitUntil([&] {
        // Released on each poll, because the second request may not have arrived at the first
        // release.
        fake.releaseHeld();
        return model->previewURL().has_value();
    }));
    QFile copy(model->previewURL()->toLocalFile());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    // The handler echoes the key, so "no key" proves that the second link supplied the preview.
    EXPECT_EQ(copy.readAll(), QByteArray("no key"));
    EXPECT_FALSE(model->openingFileName());
}

TEST_F(ChatOpenFilesTest, ClearingTheChatDropsARunningOpen)
{
    fake.on("GET", kDownload).reply(FakeAnswer(200, "late").held());
    const auto model = chat();
    // Gives the clearing an existing preview to remove besides the running download.
    model->setPreviewURL(QUrl::fromLocalFile(QStringLiteral("/tmp/earlier.pdf")));
    model->openAttachment(stored(QStringLiteral("late.pdf")));
    ASSERT_TRUE(fake.waitForRequests(1));
    runSync(model->clearConversation());
    EXPECT_FALSE(model->openingFileName());
    EXPECT_FALSE(model->previewURL());
    EXPECT_FALSE(model->openTask());
    // Released after the clearing, so a late answer would show up as a preview or an error below.
    fake.releaseHeld();
    QCoreApplication::processEvents();
    EXPECT_FALSE(model->previewURL());
    EXPECT_FALSE(model->fileError());
}
