/*
 * Exercises uploads against a fake server: names and part numbers that are refused before a
 * request goes out, the calls that finish or drop an upload, and the sending of one part from a
 * range of a local file. The fixture writes a small source into a temporary folder and wraps the
 * part upload so that its error comes back as a value, which lets tables of cases compare
 * outcomes. The fake part then tells how many tries arrived and what they held. Many tests end by
 * listing the folder, to show that sending left no copy of the part behind.
 */
#include "StorageFixture.h"

#include "api/APITransport.h"
#include "api/StorageClient.h"
#include "api/FileRangeDevice.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <numeric>

namespace {

// Each byte is its own offset in hex, so a received body shows which window was read: offset 4
// with length 5 must give "45678".
const QByteArray kSource = "0123456789abcdef";  // 16 bytes

// `source` is read at each call of upload(), so a test can point it at another path halfway
// through.
class UploadsTest : public StorageTest {
protected:
    void SetUp() override
    {
        // The override replaces the base's set-up, so it has to be called here.
        StorageTest::SetUp();
        source = QDir(folder.path()).filePath(QStringLiteral("report.pdf"));
        QFile f(source);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its source.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The bytes reach the disk when `f` is destroyed at the end of SetUp, before any test body
        // opens the file.
        f.write(kSource);
    }

    // Runs an upload and returns how it ended: none for success.
    std::optional<StackmereError> upload(FakePresignedPart &part, qint64 offset, qint64 length,
                                         std::function<void(qint64)> onSent = {})
    {
        // runSync returns only when the upload has ended, so callbacks that capture a test's
        // locals by reference stay valid throughout.
        try {
            runSync(client->storage().uploadPart(part.url(), source, offset, length, std::move(onSent)));
        } catch (const StackmereError &e) {
            // Only this type becomes a value. An exception of an unrelated type passes on to the
            // test and fails it.
            return e;
        }
        // An empty optional converts to false, which is why the tests can write
        // EXPECT_FALSE(upload(...)) for success.
        return std::nullopt;
    }

    // Compared with a list of one path, so one stray file is enough to fail a test.
    QStringList folderFiles() const { return filesUnder(folder.path()); }

    // Removed with its contents when the fixture is destroyed.
    QTemporaryDir folder;
    QString source;
};

// A name with two faults must report the first one checked. " a/b" gets the message about spaces,
// not slashes, and 201 letters followed by a slash get the one about slashes, not length.
TEST(ValidateFilenameTest, ChecksInOrder)
{
    const QString spaces = QStringLiteral("The filename can't start or end with spaces.");
    const QString slashes = QStringLiteral("The filename can't contain slashes.");
    const QString tooLong = QStringLiteral("The filename is too long (200 bytes max).");
    const QString unsupported = QStringLiteral("The filename contains unsupported characters.");
    struct Case {
        QString name;
        std::optional<QString> error;
    };
    // The limit counts UTF-8 bytes, not characters: 101 letters of U+00E9 take 202 bytes and are
    // refused, though 200 plain letters pass. An empty name shares the message about spaces.
    // U+007F is refused, while U+0080 just after it is accepted.
    const QList<Case> cases{
        {QStringLiteral("report.pdf"), std::nullopt},
        {QString(), spaces},
        {QStringLiteral(" report.pdf"), spaces},
        {QStringLiteral("report.pdf\n"), spaces},
        {QString::fromUtf8("report\xC2\xA0"), spaces},  // no-break space at the end
        {QStringLiteral("a/b"), slashes},
        {QStringLiteral("a\\b"), slashes},
        {QStringLiteral(" a/b"), spaces},
        {QStringLiteral("tab\tinside"), unsupported},
        {QStringLiteral("del\x7Finside"), unsupported},
        {QStringLiteral("ok\u0080inside"), std::nullopt},
        {QString(200, QLatin1Char('a')), std::nullopt},
        {QString(201, QLatin1Char('a')), tooLong},
        {QString(100, QChar(0x00E9)), std::nullopt},  // 200 bytes of UTF-8
        {QString(101, QChar(0x00E9)), tooLong},
        {QString(201, QLatin1Char('a')) + QLatin1Char('/'), slashes},
    };
    for (const Case &c : cases) {
        // Cut short because some names run to 200 characters and more.
        SCOPED_TRACE(c.name.left(40).toStdString());
        try {
            StorageClient::validateFilename(c.name);
            // Reached only if nothing was thrown, so a case that expects an error fails here.
            EXPECT_FALSE(c.error) << "accepted";
        } catch (const StackmereError &e) {
            // Fatal, because the next line dereferences the optional, which is undefined when it
            // is empty.
            ASSERT_TRUE(c.error) << "rejected with " << e.what();
            EXPECT_EQ(e, StackmereError::invalid(*c.error));
        }
    }
}

// The limit of 100 is on how many numbers one request holds, not on their size: {500} is accepted,
// while 1 to 101 is refused for its count. Duplicates, zero and negative numbers are refused as
// well.
TEST_F(UploadsTest, PartNumbersAreCheckedBeforeSending)
{
    // The same reply serves every accepted case, so what differs between them is checked on the
    // request.
    fake.on("POST", "/api/stackmere/personal/upload/part-urls")
        .json(200, R"({"urls":{"1":"https://store.example/p1"},"expires_in":900})");
    // The literal is split after the ellipsis bytes because a hex escape takes in all hex digits
    // that follow; joined up, "100" would become part of \xA6.
    const QString text = QString::fromUtf8("Part numbers must be 1\xE2\x80\xA6"
                                           "100 distinct values per request.");
    // Parentheses make a list of 101 elements; braces would make a list holding the one value 101.
    QList<qint64> hundredAndOne(101);
    std::iota(hundredAndOne.begin(), hundredAndOne.end(), 1);
    QList<qint64> hundred(100);
    std::iota(hundred.begin(), hundred.end(), 1);
    struct Case {
        QList<qint64> parts;
        bool accepted;
    };
    const QList<Case> cases{
        {{1}, true}, {{100}, true},          {{3, 1, 2}, true}, {{500}, true}, {hundred, true},
        {{}, false}, {hundredAndOne, false}, {{2, 2}, false},   {{0}, false},  {{-1, 1}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.parts.size());
        // Without this the counts below would include the requests of earlier cases.
        fake.clearLog();
        auto task = client->storage().fetchPartURLs(QStringLiteral("c"), QStringLiteral("r"), QStringLiteral("u"),
                                                    c.parts);
        if (!c.accepted) {
            EXPECT_EQ(errorOf(std::move(task)), StackmereError::invalid(text));
            // The refusal has to come from the client itself, before anything reaches the server.
            EXPECT_TRUE(fake.requests().isEmpty());
            continue;
        }
        const SMPartURLs urls = runSync(std::move(task));
        EXPECT_EQ(urls.urls.value(QStringLiteral("1")), QStringLiteral("https://store.example/p1"));
        ASSERT_EQ(fake.requests().size(), 1);
        const QJsonObject body = fake.requests().at(0).json();
        QJsonArray expected;
        // Built in the order given, since arrays compare by position: {3, 1, 2} must not arrive
        // sorted.
        for (const qint64 n : c.parts)
            expected.append(n);
        EXPECT_EQ(body.value(QStringLiteral("parts")).toArray(), expected);
        EXPECT_EQ(body.value(QStringLiteral("upload_id")).toString(), QStringLiteral("u"));
        // The count catches a field that slips into the body without being checked here.
        EXPECT_EQ(body.keys().size(), 4);
        EXPECT_FALSE(fake.requests().at(0).hasQuery);
    }
}

// All three calls must post the same body. The abort is answered with a conflict to show that the
// server's own message reaches the caller.
TEST_F(UploadsTest, SealingStatusAndAbortPostTheUploadIdentity)
{
    const QByteArray receipt = R"({"upload_id":"up 1","state":"published","ok":true})";
    fake.on("POST", "/api/stackmere/personal/upload/complete").json(200, receipt);
    fake.on("POST", "/api/stackmere/personal/upload/status").json(200, receipt);
    fake.on("POST", "/api/stackmere/personal/upload/abort").json(409, R"({"error":"Already published"})");

    // The role is empty on purpose: its key must still be sent, with an empty string, rather than
    // dropped.
    const QString c = QStringLiteral("cust"), r = QStringLiteral(""), u = QStringLiteral("up 1");
    EXPECT_EQ(runSync(client->storage().completeUpload(c, r, u)).value.uploadId, u);
    EXPECT_EQ(runSync(client->storage().fetchUploadStatus(c, r, u)).status, 200);
    EXPECT_EQ(errorOf(client->storage().abortUpload(c, r, u)),
              StackmereError::conflict(QStringLiteral("Already published")));

    // Three requests for three calls also shows that the refused abort was not tried again.
    ASSERT_EQ(fake.requests().size(), 3);
    const QJsonObject expected = StorageClient::uploadBody(c, r, u);
    // The helper's result is first held against a literal, so it can then serve as the measure for
    // each request.
    EXPECT_EQ(expected, QJsonDocument::fromJson(R"({"customer_id":"cust","role_id":"","upload_id":"up 1"})").object());
    for (const FakeRequest &request : fake.requests()) {
        EXPECT_EQ(request.json(), expected);
        EXPECT_EQ(request.header("Authorization"), "Bearer tok");
    }
}

TEST_F(UploadsTest, WholeFilePartIsSentFromTheSourceWithoutOurHeaders)
{
    FakePresignedPart &part = fake.presignedPart(1);
    EXPECT_FALSE(upload(part, 0, kSource.size()));
    ASSERT_EQ(part.hits(), 1);
    const FakeRequest &put = part.requests().at(0);
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.body, kSource);
    // A presigned link carries its own permission, so the bearer token and the client's other
    // usual headers must stay off this request.
    for (const char *header : {"Authorization", "X-Kestrova-Client-Caps", "Accept", "Content-Type", "Cookie"})
        EXPECT_FALSE(put.hasHeader(header)) << header;
    EXPECT_EQ(folderFiles(), QStringList{source});
}

TEST_F(UploadsTest, RangePartIsSentFromTheSourceInPlace)
{
    struct Case {
        qint64 offset;
        qint64 length;
        QByteArray body;
    };
    // Each case takes a fresh part number, so its hit count starts from zero.
    int partNumber = 1;
    // The windows cover the middle, the tail (10 + 6 ends exactly at 16), the first byte and the
    // last.
    for (const Case &c : QList<Case>{{4, 5, "45678"}, {10, 6, "abcdef"}, {0, 1, "0"}, {15, 1, "f"}}) {
        SCOPED_TRACE(QStringLiteral("%1+%2").arg(c.offset).arg(c.length).toStdString());
        FakePresignedPart &part = fake.presignedPart(++partNumber);
        EXPECT_FALSE(upload(part, c.offset, c.length));
        ASSERT_EQ(part.hits(), 1);
        EXPECT_EQ(part.requests().at(0).body, c.body);
        // The announced length is that of the window, not of the file: 5 for the first case,
        // though the source has 16 bytes.
        EXPECT_EQ(part.requests().at(0).header("Content-Length"), QByteArray::number(c.length));
        // Nothing beside the source: no copy of the part was written.
        EXPECT_EQ(folderFiles(), QStringList{source});
    }
    EXPECT_EQ(readAll(source), kSource);
}

// A part of many megabytes, its window inside a larger file at no round offset: it
// goes out in many pieces, byte for byte, over either scheme, and its progress
// climbs to its length.
TEST_F(UploadsTest, LargePartGoesOutWholeFromItsWindowOverEitherScheme)
{
    QByteArray bytes(5 << 20, Qt::Uninitialized);
    // The fixed seed gives the same bytes on each run. The size divides by four, so the 1,310,720
    // words fill the buffer and none of it stays uninitialized.
    QRandomGenerator(45).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    {
        // The inner scope closes the file, so all bytes are written out before the upload reads
        // them.
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    // The window runs from 1,048,583 to 4,194,314, which leaves unsent bytes of the 5,242,880 on
    // both sides. A wrong start or end would therefore change the body.
    const qint64 offset = (1 << 20) + 7;
    const qint64 length = (3 << 20) + 3;
    // The https round needs this first, or the handshake with the fake would fail.
    FakeConsole::trustCertificate();
    int partNumber = 0;
    for (const auto scheme : {FakeConsole::Scheme::http, FakeConsole::Scheme::https}) {
        SCOPED_TRACE(scheme == FakeConsole::Scheme::https ? "https" : "http");
        FakePresignedPart &part = fake.presignedPart(++partNumber);
        QUrl url = part.url();
        // Scheme and port have to change together, as the fake listens on a separate port for
        // each.
        url.setScheme(scheme == FakeConsole::Scheme::https ? QStringLiteral("https") : QStringLiteral("http"));
        url.setPort(fake.port(scheme));
        QList<qint64> sent;
        runSync(client->storage().uploadPart(url, source, offset, length, [&](qint64 n) { sent.append(n); }));
        ASSERT_EQ(part.hits(), 1);
        EXPECT_EQ(part.requests().at(0).body, bytes.mid(offset, length));
        // Fatal, because last() must not be called on an empty list.
        ASSERT_FALSE(sent.isEmpty());
        EXPECT_EQ(sent.last(), length);
        // Equal neighbours still count as sorted. The order holds because there was a single try;
        // a retry would start again from a low number.
        EXPECT_TRUE(std::is_sorted(sent.cbegin(), sent.cend()));
    }
    EXPECT_EQ(folderFiles(), QStringList{source});
}

// A range has to lie wholly inside the file and hold at least one byte. 10 + 7 ends at 17, one
// past the 16 bytes, and is refused rather than shortened.
TEST_F(UploadsTest, BadRangesAndMissingSourcesSendNothing)
{
    FakePresignedPart &part = fake.presignedPart(1);
    struct Case {
        qint64 offset;
        qint64 length;
    };
    for (const Case &c : QList<Case>{{10, 7}, {-1, 4}, {0, 0}, {4, -2}, {17, 1}, {0, 17}}) {
        SCOPED_TRACE(QStringLiteral("%1+%2").arg(c.offset).arg(c.length).toStdString());
        EXPECT_EQ(upload(part, c.offset, c.length), StackmereError::uploadInterrupted());
    }
    // From here the range is fine and the source itself is at fault.
    source = QDir(folder.path()).filePath(QStringLiteral("missing.bin"));
    EXPECT_EQ(upload(part, 0, 1), StackmereError::uploadInterrupted());
    source = folder.path();  // a folder holds no bytes to send
    EXPECT_EQ(upload(part, 0, 1), StackmereError::uploadInterrupted());
    // One check covers every case above, since they all share this part.
    EXPECT_EQ(part.hits(), 0);
    // The path is spelled out because `source` no longer names the report.
    EXPECT_EQ(folderFiles(), QStringList{QDir(folder.path()).filePath(QStringLiteral("report.pdf"))});
}

TEST(FileRangeDeviceTest, ReadsItsWindowAndFailsWhenTheFileShrinks)
{
    QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath(QStringLiteral("staged.bin"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kSource);
    }
    struct Case {
        qint64 offset;
        qint64 length;
        std::optional<QByteArray> bytes;  // none: the window can't be opened
    };
    // An empty window may be opened inside the file, though an upload of no bytes is refused. 17 +
    // 0 fails because it starts beyond the end, and 8 + 9 because it would end at 17.
    for (const Case &c : QList<Case>{{0, 16, kSource},
                                     {8, 8, "89abcdef"},
                                     {3, 0, ""},
                                     {8, 9, std::nullopt},
                                     {17, 0, std::nullopt},
                                     {-1, 2, std::nullopt}}) {
        SCOPED_TRACE(QStringLiteral("%1+%2").arg(c.offset).arg(c.length).toStdString());
        FileRangeDevice device(path, c.offset, c.length);
        ASSERT_EQ(device.open(QIODevice::ReadOnly), c.bytes.has_value());
        if (!c.bytes)
            continue;
        EXPECT_EQ(device.size(), c.length);
        EXPECT_EQ(device.readAll(), *c.bytes);
        EXPECT_TRUE(device.atEnd());
        // Sent again from the start (a redirect or a retry).
        ASSERT_TRUE(device.seek(0));
        EXPECT_EQ(device.readAll(), *c.bytes);
    }

    // The file shrank after the window was opened: a read error, never a short part.
    FileRangeDevice device(path, 8, 8);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    // Ten bytes remain, so the window that starts at 8 still has two to give. The first read gets
    // those two, and the next fails with -1 because six promised bytes are gone.
    ASSERT_TRUE(QFile::resize(path, 10));
    char buffer[8];
    EXPECT_EQ(device.read(buffer, 2), 2);
    EXPECT_EQ(device.read(buffer, 6), -1);
}

// Shows which answers are worth another try: 401, 429, 500 and 503 are, while 400, 403, 404 and
// 413 end the upload at once.
TEST_F(UploadsTest, RetriesFollowTheAnswer)
{
    struct Case {
        const char *name;
        QList<int> statuses;
        // Counts the first try too, so 4 means three retries.
        int tries;
        std::optional<StackmereError> error;
    };
    // The last status repeats once the list runs out, so {500} alone answers all four tries. In
    // {500, 404} the first answer is retried and the second ends the upload.
    const QList<Case> cases{
        {"ok", {200}, 1, std::nullopt},
        {"500 then ok", {500, 200}, 2, std::nullopt},
        {"500 four times", {500}, 4, StackmereError::unavailable()},
        {"503 thrice then ok", {503, 503, 503, 204}, 4, std::nullopt},
        {"403 never retried", {403}, 1, StackmereError::forbidden(QStringLiteral("The upload link expired."))},
        {"400 never retried",
         {400},
         1,
         StackmereError::invalid(QStringLiteral("The upload is no longer accepting this part."))},
        {"404 never retried",
         {500, 404},
         2,
         StackmereError::invalid(QStringLiteral("The upload is no longer accepting this part."))},
        {"413 never retried: the part size itself is refused",
         {413},
         1,
         StackmereError::tooLarge(StorageClient::partSizeRefusedMessage)},
        {"429 retried", {429}, 4, StackmereError::rateLimited()},
        {"401 retried, no notice", {401}, 4, StackmereError::unauthorized()},
    };
    int partNumber = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakePresignedPart &part = fake.presignedPart(++partNumber).statuses(c.statuses);
        EXPECT_EQ(upload(part, 0, kSource.size()), c.error);
        EXPECT_EQ(part.hits(), c.tries);
    }
    // A 401 here comes from the file store and says nothing about the console session, so it must
    // not be announced as a lost sign-in.
    EXPECT_EQ(unauthorizedNotices, 0);
}

TEST_F(UploadsTest, WaitsDoubleBetweenTries)
{
    // Short enough to keep the test quick, yet the doubling still shows: three equal waits of 25
    // ms would add up to only 75.
    client->storage().partUploadRetry().firstWait = 25ms;
    FakePresignedPart &part = fake.presignedPart(1).statuses({500});
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(upload(part, 0, 4), StackmereError::unavailable());
    // 25 + 50 + 100 ms of waiting across three waits (timers may fire a little early).
    EXPECT_GE(clock.elapsed(), 160);
    EXPECT_EQ(part.hits(), 4);
}

// Records the outcome instead of throwing, so a test can poll `done` while it steers the tries.
// The URL and path are taken by value because the coroutine keeps them across its suspensions; the
// two pointers must stay valid until it ends.
QCoro::Task<> uploadInto(APIClient *client, QUrl url, QString source, qint64 offset, qint64 length,
                         std::optional<StackmereError> *result, bool *done)
{
    try {
        co_await client->storage().uploadPart(std::move(url), std::move(source), offset, length, {});
    } catch (const StackmereError &e) {
        *result = e;
    }
    *done = true;
}

TEST_F(UploadsTest, TimeOutsAreRetriedLikeOtherFailures)
{
    // The limit is far away, so an answer that is merely slow never reaches it; the
    // test ends the wait of each stalled try by hand once that try has arrived.
    client->transport().timeouts().request = std::chrono::minutes(10);
    // Waits until try number `hit` has arrived and its idle timer runs, then makes that timer
    // fire. The exact hit number matters: it keeps the timer of the previous try from being taken
    // for the new one.
    const auto expireTry = [&](FakePresignedPart &part, int hit) {
        QTimer *idle = nullptr;
        const bool arrived = waitUntil([&] {
            idle = nullptr;
            for (QTimer *t : client->findChildren<QTimer *>(QStringLiteral("_kvtIdleTimer")))
                if (t->isActive())
                    idle = t;
            return part.hits() == hit && idle;
        });
        // An interval of zero fires on the next turn of the event loop, so the try ends through
        // the client's own time-out handling.
        if (arrived)
            idle->start(0);
        return arrived;
    };
    // Starts an upload, ends the given number of stalled tries one after another, then waits for
    // the outcome.
    const auto run = [&](FakePresignedPart &part, int stalls) {
        std::optional<StackmereError> result;
        bool done = false;
        QCoro::Task<> task = uploadInto(client.get(), part.url(), source, 2, 3, &result, &done);
        for (int hit = 1; hit <= stalls; ++hit)
            EXPECT_TRUE(expireTry(part, hit)) << "try " << hit;
        EXPECT_TRUE(waitUntil([&] { return done; }));
        return result;
    };

    // Three stalls use up three tries and the fourth is answered, so only three have to be expired
    // by hand.
    FakePresignedPart &recovers = fake.presignedPart(1).statuses(
        {FakePresignedPart::stall, FakePresignedPart::stall, FakePresignedPart::stall, 200});
    EXPECT_FALSE(run(recovers, 3));
    EXPECT_EQ(recovers.hits(), 4);

    // The single stall repeats, so all four tries must be expired before the upload gives up.
    FakePresignedPart &never = fake.presignedPart(2).statuses({FakePresignedPart::stall});
    EXPECT_EQ(run(never, 4),
              StackmereError::unavailable(QStringLiteral("The file service took too long to respond. Try again.")));
    EXPECT_EQ(never.hits(), 4);
    EXPECT_EQ(folderFiles(), QStringList{source});
}

// Progress belongs to one try. A running total over both would climb to 32, beyond the length of
// the source.
TEST_F(UploadsTest, BytesSentCountFromZeroOnEachTry)
{
    FakePresignedPart &part = fake.presignedPart(1).statuses({500, 200});
    QList<qint64> sent;
    EXPECT_FALSE(upload(part, 0, kSource.size(), [&](qint64 n) { sent.append(n); }));
    ASSERT_EQ(part.hits(), 2);
    EXPECT_TRUE(std::all_of(sent.cbegin(), sent.cend(), [](qint64 n) { return n >= 0 && n <= kSource.size(); }));
    // The full length of 16 is reported once by the refused try and once by the one that succeeds.
    EXPECT_EQ(std::count(sent.cbegin(), sent.cend(), qint64(kSource.size())), 2) << sent.size();
}

TEST_F(UploadsTest, CancellingDuringATransferIsCancelled)
{
    // The stalled answer keeps the transfer open, so the cancellation is sure to arrive while it
    // runs.
    FakePresignedPart &part = fake.presignedPart(1).statuses({FakePresignedPart::stall});
    CancelToken token;
    auto task = client->storage().uploadPart(part.url(), source, 4, 5, {}, token);
    ASSERT_TRUE(waitUntil([&] { return part.hits() == 1; }));
    token.cancel();
    // Cancelled during a transfer, the upload ends with a StackmereError; cancelled between tries
    // it ends with a CancellationError, as the next test shows.
    EXPECT_EQ(errorOf(std::move(task)), StackmereError::cancelled());
    EXPECT_EQ(folderFiles(), QStringList{source});
}

TEST_F(UploadsTest, CancellingDuringTheWaitEndsWithTheCancellationItself)
{
    // Far longer than the 2 s allowed below, so the cancellation has to break off the wait and not
    // merely be noticed at its end.
    client->storage().partUploadRetry().firstWait = 10s;
    FakePresignedPart &part = fake.presignedPart(1).statuses({500});
    CancelToken token;
    auto task = client->storage().uploadPart(part.url(), source, 4, 5, {}, token);
    // The try's reply goes once its answer has been read, and the wait begins in the
    // same turn of the event loop.
    ASSERT_TRUE(waitUntil([&] {
        return part.hits() == 1 && client->transport().smSession()->findChildren<QNetworkReply *>().isEmpty();
    }));
    token.cancel();
    EXPECT_THROW(runSync(std::move(task), 2s), CancellationError);
    // The cancelled wait must not lead to a second try.
    EXPECT_EQ(part.hits(), 1);
    EXPECT_EQ(folderFiles(), QStringList{source});
}

TEST_F(UploadsTest, ClientGoneDuringTheWaitEndsTheUpload)
{
    client->storage().partUploadRetry().firstWait = 50ms;
    FakePresignedPart &part = fake.presignedPart(1).statuses({500});
    auto task = client->storage().uploadPart(part.url(), source, 4, 5);
    ASSERT_TRUE(waitUntil([&] { return part.hits() == 1; }));
    // The task outlives its client here, so whatever resumes afterwards must end without using it.
    client.reset();
    EXPECT_EQ(errorOf(std::move(task)), StackmereError::cancelled());
    // The part belongs to the fake, so it can still be asked after the client is gone.
    EXPECT_EQ(part.hits(), 1);
    EXPECT_EQ(folderFiles(), QStringList{source});
}

}  // namespace
