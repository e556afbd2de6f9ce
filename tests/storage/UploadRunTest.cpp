/*
 * Runs whole uploads against a fake server and checks what reaches it, what the job shows and what
 * stays on disk. A case scripts the server's answers, starts an upload, and then either awaits the
 * finished job or holds an answer back, which stops the upload at a known point where its job and
 * record can be examined. An upload passes through begin, part addresses, parts and complete,
 * followed by status polls when complete does not settle it. Cases that loop over a table share
 * one uploader and one server, so they reset the uploader and script the answers again in each
 * round. Progress and the staging copy are checked through static functions, without a server.
 */
#include "UploaderFixture.h"

#include "api/StorageClient.h"
#include <QDirIterator>

#include <thread>

#include <sys/stat.h>

namespace {

// Every file under `folder`, hidden ones included.
QStringList filesUnder(const QString &folder)
{
    QStringList found;
    // Hidden is needed for the marker files, whose names begin with a dot. System adds entries
    // such as pipes and broken links, which Files alone leaves out.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    return found;
}

}  // namespace

TEST_F(UploaderTest, AFileGoesUpInPartsAndTheStoredBytesAreIdentical)
{
    serveUpload();
    // Removals an earlier test left running end first.
    settleStagingRemovals();
    // The staging root is shared with other tests and may already hold files, so the check at the
    // end compares with this list instead of expecting an empty folder.
    const QStringList before = filesUnder(StackmereUploader::stagingRoot());
    const QByteArray bytes = fileBytes(250);
    // The blanks around the content type show where it is trimmed: the begin request carries
    // "text/plain", while the job keeps the text it was given.
    const Job job = upload(bytes, QStringLiteral(" text/plain\n"));

    EXPECT_EQ(job.id, "up-1");
    EXPECT_EQ(job.state, JobState::published);
    EXPECT_EQ(storedBytes(3), bytes);
    EXPECT_EQ(part(3).requests().last().body.size(), 50);  // only the last part is short

    const QJsonObject begin = fake.requestsTo("POST", uploadpaths::begin).front().json();
    // Comparing the whole object also fails on a field too many, not only on a missing or wrong
    // one.
    EXPECT_EQ(begin, (QJsonObject{{"customer_id", "cust"},
                                  {"role_id", "role"},
                                  {"filename", "report.bin"},
                                  {"size", 250},
                                  {"content_type", "text/plain"}}));
    EXPECT_EQ(job.contentType, QStringLiteral(" text/plain\n"));
    EXPECT_EQ(fake.requestsTo("POST", uploadpaths::complete).front().json(),
              (QJsonObject{{"customer_id", "cust"}, {"role_id", "role"}, {"upload_id", "up-1"}}));
    // The presigned addresses get none of our credentials.
    for (int n = 1; n <= 3; ++n)
        EXPECT_FALSE(part(n).requests().front().hasHeader("Authorization"));

    // Nothing is left behind: no record, no staged copy, no part copies; the
    // user's own file is untouched.
    settleStagingRemovals();
    EXPECT_TRUE(uploader.loadRecords(kScope.accountId).isEmpty());
    EXPECT_EQ(filesUnder(StackmereUploader::stagingRoot()), before);
    EXPECT_TRUE(QFileInfo(userFolder.filePath("report.bin")).isFile());
}

TEST_F(UploaderTest, PartAddressesComeInHundredsAndTwoPartsGoAtOnce)
{
    const QByteArray bytes = fileBytes(250);
    // Parts of one byte make 250 parts out of 250 bytes, enough for three requests for addresses:
    // parts 1 to 100, 101 to 200 and 201 to 250.
    serveUpload(QStringLiteral("up-1"), 1, 250);
    // 250 parts take a while on a busy machine: the wait is for the outcome, not a limit.
    const Job job = runSync(uploader.enqueueFile(userFile(bytes, QStringLiteral("report.bin")),
                                                 QStringLiteral("report.bin"), QStringLiteral("text/plain"), kScope),
                            std::chrono::minutes(10));
    EXPECT_EQ(job.state, JobState::published);
    const QList<QList<qint64>> batches = partURLRequests();
    ASSERT_EQ(batches.size(), 3);
    EXPECT_EQ(batches[0].size(), 100);
    EXPECT_EQ(batches[1].size(), 100);
    EXPECT_EQ(batches[2].size(), 50);
    EXPECT_EQ(batches[2].front(), 201);
    EXPECT_EQ(storedBytes(250), bytes);
}

TEST_F(UploaderTest, NeverMoreThanTwoPartsInFlight)
{
    serveUpload(QStringLiteral("up-1"), 50, 5);
    // No part gets its answer until the test releases it, so a part that was sent stays in flight
    // and the limit becomes visible.
    for (int n = 1; n <= 5; ++n)
        part(n).statuses({}).reply(FakeAnswer(200).held());
    startUpload();

    // Counts the parts that have arrived at the server, whether or not they have been answered.
    auto sent = [&] {
        int total = 0;
        for (int n = 1; n <= 5; ++n)
            total += part(n).hits();
        return total;
    };
    for (int released = 0; released < 5; ++released) {
        // The finished parts plus the two in flight, capped by the number of parts: 2 at the
        // start, 4 after two have finished, and 5 from the third on.
        const int expected = std::min(released + 2, 5);
        ASSERT_TRUE(waitUntil([&] { return sent() == expected; }));
        // The wait above only shows that the number was reached. This pause gives a part too many
        // the time to arrive before the count is checked again.
        settle(50ms);
        EXPECT_EQ(sent(), expected) << "after " << released << " parts finished";
        // Finish the oldest part in flight.
        for (int n = 1; n <= 5; ++n) {
            // Parts go out in the order of their numbers, so the lowest one still held is the
            // oldest. Exactly one is released in each round, which frees one place.
            if (part(n).heldCount() > 0) {
                part(n).release();
                break;
            }
        }
    }
    runSync(std::move(*running));
    EXPECT_EQ(lastJob().state, JobState::published);
}

// A 150 MiB file whose begin receipt names no geometry goes as 64 + 64 + 22 MiB.
TEST_F(UploaderTest, WithoutAGeometryPartsAre64MiB)
{
    constexpr qint64 MiB = 1'048'576;
    struct Case {
        qint64 size;
        qint64 parts;
    };
    // The second size is an exact multiple: 64 MiB has to give one part, without an empty second
    // one.
    for (const Case c : {Case{150 * MiB, 3}, Case{64 * MiB, 1}}) {
        SCOPED_TRACE(c.size);
        fake.clearLog();
        // Sparse, and already in our staging folder: nothing is copied.
        const QString folder = StackmereUploader::stagingRoot() + QStringLiteral("/geometry-test");
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/big.bin"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_TRUE(file.resize(c.size));
        file.close();

        const QString uploadId = QStringLiteral("big-%1").arg(c.parts);
        fake.on("POST", uploadpaths::begin).json(200, receiptJson(uploadId, "uploading"));
        // Holding the addresses stops the upload after its record is written and before any of the
        // file is sent, so the large sizes cost no transfer.
        FakeRoute &urls = fake.on("POST", uploadpaths::partURLs).reply(FakeAnswer::json(200, "{}").held());
        QCoro::Task<Job> run = uploader.enqueueFile(file.fileName(), "big.bin", "application/octet-stream", kScope);
        ASSERT_TRUE(waitUntil([&] { return urls.heldCount() == 1; }));

        const SMUploadRecord r = *record(uploadId);
        EXPECT_EQ(r.partSize, 64 * MiB);
        EXPECT_EQ(r.partCount, c.parts);
        // The record holds the path with links resolved. The temporary folder may itself be
        // reached through a link, so the path as given need not match.
        EXPECT_EQ(r.sourceCopyPath, QFileInfo(file.fileName()).canonicalFilePath());
        EXPECT_EQ(partURLRequests().back().size(), c.parts);
        // The reset comes first, so that the empty answer released next finds no upload to carry
        // on with. Awaiting the run then ends it before the next round reuses the uploader and the
        // file.
        uploader.reset(kScope.accountId);
        fake.releaseHeld();
        runSync(std::move(run));
    }
}

// One row for each way part 2 can be answered; the other parts succeed. Server errors and 429 are
// tried again at the same address, up to four tries in all. A 403 means the address has expired
// and gets a new one, once. A 413 is final, since the same bytes would be refused again.
struct PartCase {
    const char *name;
    // Given out in order, and the last one repeats: {500} answers all four tries.
    QList<int> statuses;  // of part 2
    int tries;            // of part 2
    // Requests for part addresses in the whole upload: 1 is the normal one, 2 means that an
    // expired address was renewed.
    int urlRequests;
    JobState state;
};

class PartRetryTest : public UploaderTest, public ::testing::WithParamInterface<PartCase> {};

TEST_P(PartRetryTest, RetriesAsThePartAnswers)
{
    const PartCase &c = GetParam();
    serveUpload();
    part(2).statuses(c.statuses);
    const QByteArray bytes = fileBytes(250);
    const Job job = upload(bytes);

    EXPECT_EQ(job.state, c.state);
    EXPECT_EQ(part(2).hits(), c.tries);
    EXPECT_EQ(int(partURLRequests().size()), c.urlRequests);
    // Every try sends the same bytes of the same range.
    for (const FakeRequest &r : part(2).requests())
        EXPECT_EQ(r.body, bytes.mid(100, 100));
    // A failed job keeps its record, and the refused part must not be listed there as done, or a
    // later resume would skip it.
    if (c.state == JobState::published)
        EXPECT_EQ(storedBytes(3), bytes);
    else
        EXPECT_EQ(record()->completedParts.contains(2), false);
    // A body limit says what it refused, not that the file is too large to download.
    if (c.statuses == QList<int>{413}) {
        ASSERT_TRUE(job.error);
        EXPECT_EQ(job.error->message(), StorageClient::partSizeRefusedMessage);
    }
}

// The last argument turns the row's name into part of the test's name. Googletest does not accept
// blanks or punctuation there, so the names are written as one word.
INSTANTIATE_TEST_SUITE_P(Parts, PartRetryTest,
                         ::testing::Values(PartCase{"ServerErrorThenStored", {500, 502, 200}, 3, 1, JobState::published},
                                           PartCase{"TooManyRequestsThenStored", {429, 200}, 2, 1, JobState::published},
                                           PartCase{"ExpiredAddressRenewedOnce", {403, 200}, 2, 2, JobState::published},
                                           PartCase{"ExpiredAgainAfterRenewal", {403, 403}, 2, 2, JobState::failed},
                                           PartCase{"ServerErrorFourTimes", {500}, 4, 1, JobState::failed},
                                           PartCase{"PartSizeRefusedAtOnce", {413}, 1, 1, JobState::failed}),
                         [](const ::testing::TestParamInfo<PartCase> &row) { return std::string(row.param.name); });

// Only the status of a part's answer is read; the server joins the parts itself.
TEST_F(UploaderTest, APartAnswerWithoutAnETagStillCounts)
{
    serveUpload();
    part(2).statuses({}).reply(FakeAnswer(200));
    const Job job = upload();
    EXPECT_EQ(job.state, JobState::published);
    EXPECT_TRUE(part(2).requests().front().body.size() == 100);
}

// A file that is sent where it lies and disappears mid-upload ends the job with the
// interrupted text; the record stays for a retry, and nothing else is touched.
TEST_F(UploaderTest, AFileThatDisappearsWhileItUploads)
{
    // Inside the staging root the file is sent from where it lies. Anywhere else the uploader
    // would work from its own copy, and removing the original would go unnoticed.
    const QString folder = StackmereUploader::stagingRoot() + QStringLiteral("/chat-staging");
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/note.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(fileBytes(250));
    file.close();

    serveUpload();
    // With parts 1 and 2 both held, the two places in flight are taken and part 3 cannot be read
    // yet. That makes the moment of removal certain.
    part(1).statuses({}).reply(FakeAnswer(200).held());
    part(2).statuses({}).reply(FakeAnswer(200).held());
    running.emplace(uploader.enqueueFile(file.fileName(), "note.txt", "text/plain", kScope));
    ASSERT_TRUE(waitUntil([&] { return part(1).heldCount() == 1 && part(2).heldCount() == 1; }));
    // Gone before part 3 is read.
    ASSERT_TRUE(QFile::remove(file.fileName()));
    // Frees one place, so the upload turns to part 3 and finds the file gone. Part 2 is never
    // answered, which is why the record lists part 1 alone.
    part(1).release();
    const Job job = runSync(std::move(*running));

    EXPECT_EQ(job.state, JobState::failed);
    ASSERT_TRUE(job.error);
    EXPECT_EQ(job.error->kind(), Kind::uploadInterrupted);
    EXPECT_EQ(record()->state, "uploading");
    EXPECT_EQ(record()->completedParts, QList<qint64>{1});
    EXPECT_EQ(part(3).hits(), 0);
}

// The server never gets past verifying, so only the deadline ends the polling. The fixture's clock
// notes the pauses, which lets ten minutes of them be compared as a list.
TEST_F(UploaderTest, SealingPollsWithGrowingPausesUntilTheDeadline)
{
    serveUpload();
    fake.on("POST", uploadpaths::complete).json(200, receiptJson("up-1", "queued"));
    fake.on("POST", uploadpaths::status).json(200, receiptJson("up-1", "verifying"));
    const Job job = upload();

    using std::chrono::seconds;
    // The growing pauses add up to 1 + 2 + 3 + 5 + 8 + 13 + 20 = 52 seconds; after them every
    // pause is 30 seconds.
    QList<std::chrono::milliseconds> expected{seconds(1), seconds(2),  seconds(3), seconds(5),
                                              seconds(8), seconds(13), seconds(20)};
    std::chrono::milliseconds total = seconds(52);
    // The deadline is looked at before a pause, and a pause is not cut short. After 18 long pauses
    // 592 seconds have passed, so a nineteenth follows and ends at 622. That makes 26 pauses, each
    // with one status request.
    while (total < seconds(600)) {
        expected.append(seconds(30));
        total += seconds(30);
    }
    EXPECT_EQ(clock.pauses, expected);
    EXPECT_EQ(hits(uploadpaths::status), expected.size());
    // Running out of time is not a failure: the job stays in verifying with full progress and
    // carries a text that says so.
    EXPECT_EQ(job.state, JobState::verifying);
    EXPECT_EQ(job.progress, 1);
    EXPECT_EQ(job.error->message(), "Still verifying. We'll keep checking when you come back.");
}

TEST_F(UploaderTest, SealingShowsTheLastPassingErrorUntilAStatusAnswers)
{
    serveUpload();
    // The connection breaks without an answer, so the uploader cannot know whether the server took
    // the request. It goes on to ask for the status instead of failing the job.
    fake.on("POST", uploadpaths::complete).reply(FakeAnswer::closeConnection());
    // Three answers in turn: a refusal for too many requests, a held one and the published
    // receipt. While the second is held, the job has to show the error left by the first.
    FakeRoute &status = fake.on("POST", uploadpaths::status)
                            .json(429, "{}")
                            .reply(FakeAnswer::json(200, receiptJson("up-1", "verifying")).held())
                            .json(200, publishedJson("up-1"));
    startUpload();
    ASSERT_TRUE(waitUntil([&] { return status.heldCount() == 1; }));
    EXPECT_EQ(lastJob().state, JobState::verifying);
    // It is the status poll's error that shows, not the earlier one from the broken connection:
    // the latest passing error replaces the one before.
    EXPECT_EQ(lastJob().error->kind(), Kind::rateLimited);

    status.release();
    const Job job = runSync(std::move(*running));
    EXPECT_EQ(job.state, JobState::published);
    EXPECT_FALSE(job.error);
}

// A server that stalls half-way is nudged on: an upload it still calls "uploading"
// is completed again, one it calls "aborting" is aborted again.
TEST_F(UploaderTest, VerificationNudgesAStalledServer)
{
    struct Case {
        const char *state;
        QByteArray nudgePath;
        QByteArray nudgeAnswer;
        JobState end;
    };
    // The first row ends in a publication and the second in a cancelled job, each through the
    // answer to the nudge itself.
    const Case cases[] = {
        {"uploading", uploadpaths::complete, publishedJson("up-1"), JobState::published},
        {"aborting", uploadpaths::abort, receiptJson("up-1", "aborted"), JobState::cancelled},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        uploader.reset(kScope.accountId);
        fake.clearLog();
        serveUpload();
        // The first answer belongs to the normal complete request and the second to the nudge, if
        // it goes there.
        fake.on("POST", uploadpaths::complete).json(200, receiptJson("up-1", "queued")).json(200, c.nudgeAnswer);
        fake.on("POST", uploadpaths::abort).json(200, c.nudgeAnswer);
        fake.on("POST", uploadpaths::status).json(200, receiptJson("up-1", c.state));
        const Job job = upload();
        EXPECT_EQ(job.state, c.end);
        // One status request is enough: the answer to the nudge already carries the final state,
        // so no further poll follows.
        EXPECT_EQ(hits(uploadpaths::status), 1);
        // Complete counts 2 because the normal request comes before the nudge. Abort is reached by
        // the nudge alone and counts 1.
        EXPECT_EQ(hits(c.nudgePath), c.nudgePath == uploadpaths::complete ? 2 : 1);
    }
}

TEST_F(UploaderTest, OnlyAFullyPublishedReceiptPublishes)
{
    struct Case {
        const char *name;
        QJsonObject extra;
    };
    // Each receipt says "published" but lacks something: ok is false, or the file id is too short
    // or absent. The state by itself must not publish the job.
    const Case cases[] = {
        {"not ok", {{"ok", false}, {"file_id", kFileId}}},
        {"short file id", {{"ok", true}, {"file_id", "abc"}}},
        {"no file id", {{"ok", true}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uploader.reset(kScope.accountId);
        publishedCalls.clear();
        serveUpload();
        fake.on("POST", uploadpaths::complete).json(200, receiptJson("up-1", "published", c.extra));
        // The same incomplete receipt waits here as well. Holding it leaves the job as the answer
        // to complete left it, ready to be checked.
        FakeRoute &status = fake.on("POST", uploadpaths::status)
                                .reply(FakeAnswer::json(200, receiptJson("up-1", "published", c.extra)).held());
        startUpload();
        ASSERT_TRUE(waitUntil([&] { return status.heldCount() == 1; }));
        EXPECT_EQ(lastJob().state, JobState::verifying);
        EXPECT_FALSE(lastJob().published);
        EXPECT_TRUE(publishedCalls.isEmpty());
        // The record takes over the server's word for the state even though the job is still
        // verifying, and it is kept because nothing has been published.
        EXPECT_EQ(record()->state, "published");
        // The reset lets the run end while the status answer is still held; without it the await
        // on the next line would have nothing to end it.
        uploader.reset(kScope.accountId);
        runSync(std::move(*running));
        fake.releaseHeld();
    }
}

TEST(UploadProgressTest, CountsEachFinishedPartOnceAndInFlightBytesUpToTheirPart)
{
    // Progress needs only the three sizes; the remaining fields are left unset.
    SMUploadRecord r;
    r.size = 250;
    r.partSize = 100;
    r.partCount = 3;
    struct Case {
        const char *name;
        QList<qint64> completed;
        QMap<qint64, qint64> inFlight;
        double expected;
    };
    // The parts hold 100, 100 and 50 bytes. Two finished parts and 30 bytes make 230 of 250. A
    // report of 500 bytes for part 3 counts as its 50, the 60 bytes reported for the finished part
    // 1 add nothing, and the numbers 0 and 7 belong to no part.
    const Case cases[] = {
        {"nothing yet", {}, {}, 0},
        {"two parts and 30 bytes", {1, 2}, {{3, 30}}, 230.0 / 250},
        {"a part listed twice", {1, 1}, {}, 100.0 / 250},
        {"more bytes than the part", {}, {{3, 500}}, 50.0 / 250},
        {"a late report of a finished part", {1}, {{1, 60}}, 100.0 / 250},
        {"everything", {3, 1, 2}, {}, 1},
        {"a number outside the upload", {7}, {{0, 40}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(StackmereUploader::progress(c.completed, c.inFlight, r), c.expected);
    }
    // Without a size there is nothing to divide by, so the answer has to be 0 and not the result
    // of a division by zero.
    r.size = 0;
    EXPECT_EQ(StackmereUploader::progress({1}, {}, r), 0);
}

// A file is sent where it lies only when, links resolved, it lies inside our own
// staging folder; and forgetting an upload removes only a folder the uploader made.
TEST_F(UploaderTest, OnlyFilesInsideOurStagingFolderAreSentWhereTheyLie)
{
    const QString root = StackmereUploader::stagingRoot();
    QDir().mkpath(root);
    QTemporaryDir elsewhere;
    // Returns the path it was given so that the table below can create its files in place. The
    // bytes are on disk on return, because the file object closes with the lambda.
    auto write = [](const QString &path) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(fileBytes(250));
        return path;
    };
    // The link's own name lies inside the staging root while the bytes lie elsewhere. Going by the
    // name would send a file from outside where it lies.
    const QString linked = root + QStringLiteral("/links/outside.bin");
    QDir().mkpath(QFileInfo(linked).path());
    QFile::remove(linked);
    ASSERT_TRUE(QFile::link(write(elsewhere.filePath("outside.bin")), linked));

    struct Case {
        const char *name;
        QString path;
        bool inPlace;
    };
    const Case cases[] = {
        {"inside, staged by someone else", write(root + QStringLiteral("/chat-staging/a/note.bin")), true},
        {"a sibling that shares the text prefix", write(root + QStringLiteral("-other/note.bin")), false},
        {"a link inside to a file outside", linked, false},
        {"a user's file", write(elsewhere.filePath("mine.bin")), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uploader.reset(kScope.accountId);
        serveUpload();
        // Once the job is published its record is gone. Holding the last answer keeps the record
        // readable after all parts have been sent.
        FakeRoute &complete = fake.on("POST", uploadpaths::complete)
                                  .reply(FakeAnswer::json(200, publishedJson("up-1")).held());
        running.emplace(uploader.enqueueFile(c.path, "note.bin", "text/plain", kScope));
        ASSERT_TRUE(waitUntil([&] { return complete.heldCount() == 1; }));

        const QString source = record()->sourceCopyPath;
        // True for each row: the source is either the given file, already inside the root, or the
        // uploader's copy, which is made there.
        EXPECT_TRUE(StackmereUploader::liesInside(source, root));
        EXPECT_EQ(source == QFileInfo(c.path).canonicalFilePath(), c.inPlace);
        complete.release();
        EXPECT_EQ(runSync(std::move(*running)).state, JobState::published);

        // The file given stays; a copy we made goes with its folder.
        settleStagingRemovals();
        EXPECT_TRUE(QFileInfo(c.path).isFile());
        // The folder is checked, not just the file: for a copy the whole folder made for it has to
        // go, while a folder that someone else made stays.
        EXPECT_EQ(QFileInfo::exists(QFileInfo(source).path()), c.inPlace);
    }
    EXPECT_TRUE(QFileInfo(elsewhere.filePath("outside.bin")).isFile());
}

// The staged copy is the user's file byte for byte, or nothing: whether the kernel
// copies it (in several pieces for a large file) or, from a pipe or another
// filesystem, it goes through memory; a file whose size is no longer the one picked
// leaves nothing behind.
TEST(UploadStagingCopyTest, TheCopyIsTheFileOrNothing)
{
    QTemporaryDir from;
    QTemporaryDir to;
    ASSERT_TRUE(from.isValid() && to.isValid());
    constexpr qint64 MiB = 1'048'576;
    const QByteArray large = fileBytes(17 * MiB + 3);  // more than two of the kernel's pieces
    auto write = [](const QString &path, const QByteArray &bytes) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(f.write(bytes), bytes.size());
        return path;
    };
    // The text for a failed open keeps a missing copy from passing as the copy of an empty file.
    auto read = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
    };
    // Another filesystem when the machine has one at hand (the kernel can't copy across).
    QString otherFilesystem;
    // /dev/shm is usually a filesystem in memory on Linux. Where it cannot be written the path
    // stays empty and the row that needs it is skipped. The process id in the name keeps runs at
    // the same time apart.
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        otherFilesystem = write(QStringLiteral("/dev/shm/kvt-copy-test-%1").arg(QCoreApplication::applicationPid()),
                                fileBytes(3 * MiB + 1));
    // A pipe does not tell its size beforehand, so whether it held what was picked shows only
    // while it is read.
    const QString pipe = from.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    struct Case {
        const char *name;
        QString source;
        QByteArray bytes;     // what the file holds
        qint64 expectedSize;  // what was picked
        bool copied;
        bool fromPipe = false;
    };
    // The rows for a file that grew or shrank reuse large.bin, which the first row writes; the
    // entries of a braced list are evaluated in order. Each is off by a single byte. The pipe with
    // 69,999 expected and 70,000 delivered shows that the copy has to look beyond the expected
    // end.
    const Case cases[] = {
        {"a large file", write(from.filePath("large.bin"), large), large, large.size(), true},
        {"a small file", write(from.filePath("small.bin"), fileBytes(250)), fileBytes(250), 250, true},
        {"an empty file", write(from.filePath("empty.bin"), QByteArray()), QByteArray(), 0, true},
        {"grew since it was picked", from.filePath("large.bin"), large, large.size() - 1, false},
        {"shrank since it was picked", from.filePath("large.bin"), large, large.size() + 1, false},
        {"from a pipe", pipe, fileBytes(70'000), 70'000, true, true},
        {"from a pipe that says more", pipe, fileBytes(70'000), 69'999, false, true},
        {"from another filesystem", otherFilesystem, fileBytes(3 * MiB + 1), 3 * MiB + 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.source.isEmpty())
            continue;  // no other filesystem here
        const QString target = to.filePath(QStringLiteral("copy.bin"));
        std::thread writer;
        if (c.fromPipe) {
            // Opening a pipe for writing blocks until someone opens it for reading, so the writer
            // needs a thread of its own beside the copy.
            writer = std::thread([&] {
                QFile f(c.source);
                if (f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
                    f.write(c.bytes);
            });
        }
        EXPECT_EQ(StackmereUploader::copyWhole(c.source, target, c.expectedSize), c.copied);
        // The thread refers to this round's case, so it has to end within the round. Destroying a
        // std::thread that was not joined would also terminate the program.
        if (writer.joinable())
            writer.join();
        // After a refusal the folder has to be empty, hidden files included, so a partial copy
        // under a temporary name would be found too.
        if (c.copied)
            EXPECT_TRUE(read(target) == c.bytes);  // not printed: megabytes
        else
            EXPECT_TRUE(QDir(to.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        // Every round uses the same target name, and a copy left here would make the next refused
        // case look as if it had left something behind.
        QFile::remove(target);
    }
    if (!otherFilesystem.isEmpty())
        QFile::remove(otherFilesystem);
}
