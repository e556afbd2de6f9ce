// The storage previewer: one fetch at a time, busy marking, the PDF fallback, the
// retry of the last request, and where the shown copy lives.

#include "support/StorageUiTestSupport.h"

#include "base/Paths.h"
#include "files/StackmerePreviewer.h"
#include "ui/AttachmentFiles.h"

#include <QFileInfo>
#include <QSignalSpy>

using namespace storageui_test;
using Kind = StackmereError::Kind;

namespace {

// The fake console is scripted and its request log counted by these same paths, so an answer and
// the check on it cannot drift apart.
const QByteArray kDownload = "/api/stackmere/download";
const QByteArray kConvert = "/api/stackmere/convert-pdf";

// Each test gets its own previewer over the fixture's client. A test scripts the fake console
// first, then starts a fetch. open and openAsPDF return before the answer is in, so results are
// awaited with waitUntil, while anything checked straight after the call must have been set inside
// it.
class PreviewerTest : public ConsoleTest {
protected:
    void SetUp() override
    {
        ConsoleTest::SetUp();
        previewer = std::make_unique<StackmerePreviewer>(client.get());
    }

    QString downloadedKey(int request) const
    {
        return fake.requestsTo("GET", kDownload)
            .at(request)
            .queryItems()
            .queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded);
    }

    // A member of the derived fixture, so it is destroyed before the members of ConsoleTest, whose
    // client it was given as a plain pointer.
    std::unique_ptr<StackmerePreviewer> previewer;
};

}  // namespace

TEST_F(PreviewerTest, OpenShowsAPrivateOwnerOnlyCopyAndMarksTheFileBusyMeanwhile)
{
    // A held answer stays back until releaseHeld, which leaves a stretch of time in which the busy
    // state can be looked at.
    fake.on("GET", kDownload).reply(FakeAnswer(200, "hello").held());
    const StackmereFile file = storedFile(QStringLiteral("notes/today.txt"));
    previewer->open(file, scope);
    // Read with no wait in between: open has to mark the file busy before it returns.
    EXPECT_EQ(previewer->busyId(), file.id());
    EXPECT_EQ(previewer->busyName(), QStringLiteral("today.txt"));
    ASSERT_TRUE(fake.waitForRequests(1));
    EXPECT_FALSE(previewer->previewURL());
    fake.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return previewer->previewURL().has_value(); }));
    EXPECT_FALSE(previewer->busyId());
    EXPECT_FALSE(previewer->busyName());

    const QString path = previewer->previewURL()->toLocalFile();
    EXPECT_EQ(readAll(path), "hello");
    EXPECT_TRUE(AttachmentFiles::isPrivate(path));
    // Qt also reports what the current user may do, as ReadUser and WriteUser. Those bits are
    // masked out so that the exact comparison is about the owner: mode 0600 leaves just ReadOwner
    // and WriteOwner, and an execute bit would fail it.
    EXPECT_EQ(QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
              QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(QFileInfo(path).permissions()
                  & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFileDevice::Permissions());

    // Closing the preview lets the copy go.
    previewer->setPreviewURL(std::nullopt);
    // No wait here: the copy has to be gone by the time setPreviewURL returns.
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(PreviewerTest, ASecondOpenReplacesTheFirst)
{
    // Answers are handed out in the order they are scripted, so the request for a.txt gets "first"
    // and the one for b.txt gets "second".
    fake.on("GET", kDownload).reply(FakeAnswer(200, "first").held()).reply(FakeAnswer(200, "second").held());
    const StackmereFile first = storedFile(QStringLiteral("a.txt"));
    const StackmereFile second = storedFile(QStringLiteral("b.txt"));
    previewer->open(first, scope);
    // The first request must have arrived before the second is sent, or the two could take each
    // other's answers.
    ASSERT_TRUE(fake.waitForRequests(1));
    // Both spies start after the first open, so they count just what happens from the second open
    // on.
    QSignalSpy shown(previewer.get(), &StackmerePreviewer::previewURLChanged);
    QSignalSpy errors(previewer.get(), &StackmerePreviewer::errorChanged);
    previewer->open(second, scope);
    ASSERT_TRUE(fake.waitForRequests(2));
    EXPECT_EQ(previewer->busyId(), second.id());
    // This lets both answers go, the replaced one included, which gives the first fetch its chance
    // to show up wrongly.
    fake.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return previewer->previewURL().has_value(); }));
    EXPECT_EQ(readAll(previewer->previewURL()->toLocalFile()), "second");
    EXPECT_EQ(shown.count(), 1);
    // Being replaced is not a failure: the first fetch ends without an error.
    EXPECT_EQ(errors.count(), 0);
    EXPECT_FALSE(previewer->busyId());
}

TEST_F(PreviewerTest, TheSameFileTwiceIsShownOnce)
{
    fake.on("GET", kDownload).reply(FakeAnswer(200, "same").held());
    const StackmereFile file = storedFile(QStringLiteral("a.txt"));
    QSignalSpy shown(previewer.get(), &StackmerePreviewer::previewURLChanged);
    previewer->open(file, scope);
    previewer->open(file, scope);
    ASSERT_TRUE(waitUntil([&] {
        // Released on every poll and not once: if the second open sends a request of its own, its
        // answer may be held only after an earlier release.
        fake.releaseHeld();
        return previewer->previewURL().has_value();
    }));
    // A preview on show does not mean all fetching is over. Counting earlier could miss a second
    // signal still to come.
    ASSERT_TRUE(waitUntil([&] { return !previewer->isFetching(); }));
    EXPECT_EQ(shown.count(), 1);
    EXPECT_FALSE(previewer->busyId());
}

TEST_F(PreviewerTest, PreviewAsPDFFallsBackToTheOriginalExceptWhenRefused)
{
    // Of the conversion failures only the 503 leads to the original; 404, 403, 429 and 401 are
    // reported as errors. The upper-case PPTX checks that the office extension is recognised
    // whatever its case.
    const struct {
        const char *name;
        int conversionStatus;  // 0: not asked (not an office file)
        bool fallsBack;
        std::optional<Kind> error;
    } cases[] = {
        {"notes.txt", 0, true, std::nullopt},        {"deck.PPTX", 503, true, std::nullopt},
        {"deck.pptx", 404, false, Kind::notFound},   {"deck.docx", 403, false, Kind::forbidden},
        {"deck.doc", 429, false, Kind::rateLimited}, {"deck.ppt", 401, false, Kind::unauthorized},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The request counts below are per case, so the log of the case before has to go.
        fake.clearLog();
        fake.on("GET", kDownload).reply(FakeAnswer(200, "original"));
        // A row with status 0 expects no conversion at all. The 500 just gives the fake a valid
        // status to hold, and the count of 0 below proves it was not asked for.
        fake.on("GET", kConvert).reply(FakeAnswer::json(c.conversionStatus ? c.conversionStatus : 500, "{}"));
        // A new previewer for each row, so that no toast, error or preview is carried over from
        // the last one.
        StackmerePreviewer p(client.get());
        const StackmereFile file = storedFile(QString::fromUtf8(c.name));
        p.openAsPDF(file, scope);
        // This works because the fetch is already marked as running when openAsPDF returns;
        // otherwise the wait would end at once.
        ASSERT_TRUE(waitUntil([&] { return !p.isFetching(); }));
        EXPECT_EQ(fake.requestsTo("GET", kConvert).size(), c.conversionStatus ? 1 : 0);
        EXPECT_EQ(fake.requestsTo("GET", kDownload).size(), c.fallsBack ? 1 : 0);
        if (c.fallsBack) {
            ASSERT_TRUE(p.previewURL());
            EXPECT_EQ(readAll(p.previewURL()->toLocalFile()), "original");
            // The note also appears for notes.txt, where no conversion was tried: it tells that
            // the original is on show.
            EXPECT_EQ(p.toast(), StackmerePreviewer::pdfFallbackNote);
            EXPECT_FALSE(p.error());
        } else {
            EXPECT_FALSE(p.previewURL());
            EXPECT_FALSE(p.toast());
            ASSERT_TRUE(p.error());
            // Each row that does not fall back names an error, so the optional can be read here.
            EXPECT_EQ(p.error()->kind(), *c.error);
            EXPECT_EQ(p.errorTitle(), QStringLiteral("Couldn't open ") + QString::fromUtf8(c.name));
        }
    }
}

TEST_F(PreviewerTest, AConvertedPDFShowsWithoutANote)
{
    fake.on("GET", kConvert).reply(FakeAnswer(200, "%PDF-1.4 converted"));
    previewer->openAsPDF(storedFile(QStringLiteral("reports/Q3.docx")), scope);
    ASSERT_TRUE(waitUntil([&] { return previewer->previewURL().has_value(); }));
    // The copy takes the last part of the key with its extension changed: reports/Q3.docx becomes
    // Q3.pdf.
    EXPECT_TRUE(previewer->previewURL()->toLocalFile().endsWith(QStringLiteral("/Q3.pdf")));
    EXPECT_FALSE(previewer->toast());
    EXPECT_TRUE(fake.requestsTo("GET", kDownload).isEmpty());
}

TEST_F(PreviewerTest, TheRetryRepeatsExactlyTheLastRequestAndADownloadClearsIt)
{
    // The 503 is used up by the first open. "at last" is left for the download at the end, which
    // works only if the retry in between sends no plain download.
    fake.on("GET", kDownload).reply(FakeAnswer::json(503, "{}")).reply(FakeAnswer(200, "at last"));
    fake.on("GET", kConvert).reply(FakeAnswer::json(404, "{}"));
    const StackmereFile pdf = storedFile(QStringLiteral("deck.pptx"));
    const StackmereFile text = storedFile(QStringLiteral("a.txt"));

    previewer->open(text, scope);
    ASSERT_TRUE(waitUntil([&] { return previewer->error().has_value(); }));
    // A plain open has nothing to fall back to, so here a 503 is an error, unlike the 503 of a
    // conversion.
    EXPECT_EQ(previewer->error()->kind(), Kind::unavailable);
    // A new request clears the error at once.
    previewer->openAsPDF(pdf, scope);
    // Checked before any waiting, so it is the call itself that clears the error and not the
    // answer.
    EXPECT_FALSE(previewer->error());
    ASSERT_TRUE(waitUntil([&] { return previewer->error().has_value(); }));
    EXPECT_EQ(previewer->errorTitle(), QStringLiteral("Couldn't open deck.pptx"));
    ASSERT_TRUE(previewer->lastRequest());

    // Without this the wait below would be satisfied by the old error, before the retry had done
    // anything.
    previewer->setError(std::nullopt);
    // The first pair of brackets fetches the stored request, the second runs it.
    previewer->lastRequest()();
    ASSERT_TRUE(waitUntil([&] { return previewer->error().has_value(); }));
    // Repeated as PDF, for the same file: a second conversion, no plain download.
    EXPECT_EQ(fake.requestsTo("GET", kConvert).size(), 2);
    // The one download is the failed open of a.txt.
    EXPECT_EQ(fake.requestsTo("GET", kDownload).size(), 1);

    const std::optional<QString> saved = runSync(previewer->download(text, scope));
    ASSERT_TRUE(saved);
    EXPECT_EQ(readAll(*saved), "at last");
    // After the download there is nothing to retry, although openAsPDF had left a request behind.
    EXPECT_FALSE(previewer->lastRequest());
    EXPECT_FALSE(previewer->busyId());
}

TEST_F(PreviewerTest, AFailedDownloadReportsUnderItsOwnTitle)
{
    // The connection breaks after 100 of 4096 bytes. The status was 200, so only the short body
    // shows the failure, which counts as transport.
    fake.on("GET", kDownload).reply(FakeAnswer(200, QByteArray(4096, 'x')).cutAfter(100));
    const std::optional<QString> saved = runSync(previewer->download(storedFile(QStringLiteral("big.bin")), scope));
    EXPECT_FALSE(saved);
    ASSERT_TRUE(previewer->error());
    EXPECT_EQ(previewer->error()->kind(), Kind::transport);
    EXPECT_EQ(previewer->errorTitle(), QStringLiteral("Couldn't download big.bin"));
    EXPECT_FALSE(previewer->busyId());
    EXPECT_FALSE(previewer->lastRequest());
}

TEST_F(PreviewerTest, TheServerGoingAwayMidDownloadShowsAFailureAndNoPreview)
{
    fake.on("GET", kDownload).reply(FakeAnswer(200, QByteArray(4096, 'x')).cutAfter(100));
    previewer->open(storedFile(QStringLiteral("big.txt")), scope);
    ASSERT_TRUE(waitUntil([&] { return previewer->error().has_value(); }));
    EXPECT_EQ(previewer->errorTitle(), QStringLiteral("Couldn't open big.txt"));
    // The bytes that did arrive are not shown as if they were the file.
    EXPECT_FALSE(previewer->previewURL());
    EXPECT_FALSE(previewer->busyId());
}

TEST_F(PreviewerTest, ACancelledFetchShowsNothing)
{
    fake.on("GET", kDownload).reply(FakeAnswer(200, "never").held());
    CancelToken started = previewer->open(storedFile(QStringLiteral("a.txt")), scope);
    // Cancelling waits for the request to be out, so that it stops a running fetch and not one
    // still to start.
    ASSERT_TRUE(fake.waitForRequests(1));
    started.cancel();
    ASSERT_TRUE(waitUntil([&] { return !previewer->isFetching(); }));
    // Cancelling is no failure either, so no error is left behind.
    EXPECT_FALSE(previewer->error());
    EXPECT_FALSE(previewer->previewURL());
    EXPECT_FALSE(previewer->busyId());
}

TEST_F(PreviewerTest, AFileWithoutAnExactReferenceFailsWithoutARequest)
{
    StackmereFile loose = storedFile(QStringLiteral("a.txt"));
    // Without its bucket the file cannot be named exactly, and the previewer refuses it as
    // invalid.
    loose.bucket.reset();
    previewer->open(loose, scope);
    ASSERT_TRUE(waitUntil([&] { return previewer->error().has_value(); }));
    EXPECT_EQ(previewer->error()->kind(), Kind::invalid);
    // The whole log is checked, not just the download path, so any request at all would fail the
    // test.
    EXPECT_TRUE(fake.requests().isEmpty());
}
