// The job states of the uploader, one row per transition: each row brings the job
// to the event on a fresh uploader and fake console, then checks where it ends.
#include "UploaderFixture.h"

#include "base/Paths.h"

namespace {

// These texts are compared whole with the message the job's error carries, so a reworded message
// in the uploader must be changed here too.
const QString kUnexpected = QStringLiteral("Unexpected upload receipt");
const QString kForeign = QStringLiteral("The upload receipt did not match the stored upload.");
const QString kStill = QStringLiteral("Still verifying. We'll keep checking when you come back.");
const QString kPartRefused = QStringLiteral("The upload is no longer accepting this part.");

// The empty fields don't all mean the same. An empty `error` or `record` is checked and demands
// that there be none, while an empty `message` leaves the text unchecked.
struct Expect {
    std::optional<JobState> state;   // none: the job has left the list
    std::optional<Kind> error;       // none: no error
    std::optional<QString> message;  // the carried text, when the row sets one
    std::optional<QString> record;   // the stored record's state; none: no record
};

// Drive and Check take the fixture by reference, and the fixture in turn needs Row as its
// parameter type. The forward declaration breaks that circle.
class TransitionTableTest;
using Drive = std::function<QString(TransitionTableTest &)>;
using Check = std::function<void(TransitionTableTest &, const std::optional<Job> &)>;

struct Row {
    const char *name;
    // The id is returned by the drive, not fixed beforehand, because a job starts under a local id
    // and takes the server's upload id once begin has succeeded.
    Drive drive;  // brings the transition about; yields the id of the job to look at
    Expect expect;
    // May be left empty; the test body tests it before the call. It also runs for rows that expect
    // no job, so such a check must not dereference its `job` argument.
    Check check = {};
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name for a failed
// parameter. Without it the output would be a dump of the object's bytes.
void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.name;
}

class TransitionTableTest : public UploaderTest, public ::testing::WithParamInterface<Row> {
public:
    // Begins the upload and lets it run until `path` gets its `n`th request, whose
    // answer is held (every request before it is answered as scripted).
    void runUntilHeld(FakeRoute &route, int n = 1)
    {
        // The route is passed in already scripted: the caller's argument is evaluated before this
        // body, so the held answer is in place before the upload sends anything.
        startUpload();
        // Both conditions matter when several answers precede the held one. With n = 3 the wait
        // ends at the third request, not before. A failed ASSERT here leaves this helper alone;
        // the calling drive still goes on to its next line.
        ASSERT_TRUE(waitUntil([&] { return route.heldCount() >= 1 && route.hits() >= n; }));
    }

    // Scripts sealing: the complete answer, then the status answers in order.
    // Returns the status route.
    FakeRoute &sealWith(const FakeAnswer &complete, const QList<FakeAnswer> &statuses = {})
    {
        // With no `statuses` given, the status route gets no answer from here. Rows that do so
        // expect the complete answer to settle the job by itself.
        fake.on("POST", uploadpaths::complete).reply(complete);
        FakeRoute &route = fake.on("POST", uploadpaths::status);
        for (const FakeAnswer &answer : statuses)
            route.reply(answer);
        return route;
    }

    // The id is read from the finished job, so it is the server's id when begin succeeded and the
    // local one when the job failed before that.
    QString uploadToEnd() { return upload().id; }

    // Runs an upload whose second part is held, so that the job stays uploading
    // with the server's receipt.
    void uploadingWithPartHeld()
    {
        serveUpload();
        runUntilHeld(part(2).statuses({}).reply(FakeAnswer(200).held()));
    }

    // Cancels the uploading job; the abort answer decides, and `status` answers the
    // verification that a late abort leads to. Waits until the abort request has
    // been answered (or held) and the job has moved on from it.
    void cancelWithAbort(const FakeAnswer &abort, const FakeAnswer &status = FakeAnswer::json(200, "{}").held())
    {
        // The upload must already be uploading under the server's id before the cancel below,
        // which addresses the job as "up-1". A cancel during preparation is another case and sends
        // no abort.
        uploadingWithPartHeld();
        FakeRoute &route = fake.on("POST", uploadpaths::abort).reply(abort);
        // The default status answer is held, so a job that turns to verification stays there for
        // the row to look at and doesn't run on to a final state.
        fake.on("POST", uploadpaths::status).reply(status);
        uploader.cancel(QStringLiteral("up-1"));
        ASSERT_TRUE(waitUntil([&] { return route.hits() == 1; }));
        // The request's arrival alone is not enough, since the job handles the answer later. A
        // held abort leaves the job uploading, hence the first alternative; otherwise the change
        // of state shows that the answer has been handled.
        ASSERT_TRUE(waitUntil([&] { return route.heldCount() == 1 || lastJob().state != JobState::uploading; }));
    }

    // Carries the result of retry() from the drive to the check, because the drive's return value
    // is taken up by the job id.
    bool retried = false;

    // A scope whose staging folder cannot be made: a file stands where it would go,
    // as when the disk has no room left for it.
    StackmereScope blockedScope()
    {
        // A role of its own keeps the blocked path apart from the folder that kScope uses.
        const StackmereScope scope{kScope.accountId, kScope.customerId, QStringLiteral("blocked-role")};
        // The path has to be built just as the uploader builds it: root, hash of the account, hash
        // of customer and role joined by a bar. If the two differ, the file blocks nothing and the
        // rows that use it see staging succeed.
        const QString blocker = StackmereUploader::stagingRoot() + QLatin1Char('/') + sha256Hex(scope.accountId)
                                + QLatin1Char('/') + sha256Hex(scope.customerId + QLatin1Char('|') + scope.roleId);
        // A folder left at this path would make the open below fail. The parent is then created,
        // because QFile doesn't make missing folders.
        QDir(blocker).removeRecursively();
        QDir().mkpath(QFileInfo(blocker).path());
        // The QFile closes when it goes out of scope but the file stays on disk, so no folder can
        // be made at or below that path.
        QFile f(blocker);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return scope;
    }
};

FakeAnswer receiptAnswer(const QString &state, const QJsonObject &extra = {})
{
    return FakeAnswer::json(200, receiptJson(QStringLiteral("up-1"), state, extra));
}

// A held answer is not sent until it is released, which freezes the job in the state between
// request and answer.
FakeAnswer held(FakeAnswer answer)
{
    return answer.held();
}

// Begin answers that cannot start the upload.
Row unusableBegin(const char *name, const QJsonObject &receipt)
{
    // The receipt is captured by value: the row is stored in a table and its drive runs long after
    // this function has returned.
    return {name,
            [receipt](TransitionTableTest &t) {
                t.serveUpload();
                // Scripted after the ordinary answers of serveUpload, so that this receipt is the
                // one the job gets.
                t.fake.on("POST", uploadpaths::begin).json(200, compactJson(receipt));
                return t.uploadToEnd();
            },
            {JobState::failed, Kind::decoding, kUnexpected, std::nullopt},
            [](TransitionTableTest &t, const std::optional<Job> &job) {
                // The job can be dereferenced because the test body has already asserted that it
                // exists. A failed job still keeps the receipt that was turned down.
                EXPECT_TRUE(job->receipt);
                EXPECT_EQ(t.hits(uploadpaths::partURLs), 0);
                // The test body looks for a record under the job's id alone. This looks through
                // the whole account, so a record kept under some other id would show up as well.
                EXPECT_TRUE(t.uploader.loadRecords(kScope.accountId).isEmpty());
            }};
}

QJsonObject beginReceipt(const QJsonObject &extra)
{
    // The test file has 250 bytes, so with a part size of 100 the count that fits is 3: 100 + 100
    // + 50. Two parts would cover 200 bytes, and a fourth would begin at byte 300. The fields in
    // `extra` are laid over an otherwise usable receipt.
    return receiptObject(QStringLiteral("up-1"), QStringLiteral("uploading"), extra);
}

// The rows copy kUnexpected and the other texts during static initialisation, which runs in order
// of definition within a file. Those constants must therefore stay above the table.
const Row kRows[] = {
    // ---- enqueue and staging
    {"EnqueuedJobIsPreparing",
     [](TransitionTableTest &t) {
         t.serveUpload();
         t.runUntilHeld(t.fake.on("POST", uploadpaths::begin).reply(held(receiptAnswer("uploading"))));
         // The local id is made by the uploader and not known to the row, so it is read from the
         // job while the begin answer is held.
         return t.lastJob().id;
     },
     {JobState::preparing, std::nullopt, std::nullopt, std::nullopt},
     [](TransitionTableTest &, const std::optional<Job> &job) {
         EXPECT_TRUE(job->id.startsWith("local-"));
         EXPECT_EQ(job->progress, 0);
     }},
    {"NoTovrinFailsAtOnce",
     [](TransitionTableTest &t) {
         // No answers are scripted, since the job must fail before it sends anything. The empty
         // role is the third field of the scope.
         return t.upload(fileBytes(), QStringLiteral("text/plain"), StackmereScope{"acct", "cust", ""}).id;
     },
     {JobState::failed, Kind::roleRequired, std::nullopt, std::nullopt},
     [](TransitionTableTest &t, const std::optional<Job> &) {
         EXPECT_TRUE(t.fake.requests().isEmpty());
         // With an empty role the folder name is the hash of "cust|", the customer, the bar and
         // nothing after it. Its absence shows that the job was refused before staging.
         EXPECT_FALSE(
             QFileInfo::exists(StackmereUploader::stagingRoot() + "/" + sha256Hex("acct") + "/" + sha256Hex("cust|")));
     }},
    {"DataThatCannotBeStaged",
     [](TransitionTableTest &t) {
         return runSync(t.uploader.enqueueData(fileBytes(), "pasted.png", "image/png", t.blockedScope())).id;
     },
     {JobState::failed, Kind::transport,
      QStringLiteral("Couldn't stage the file for upload. Free up some space and try again."), std::nullopt},
     [](TransitionTableTest &t, const std::optional<Job> &job) {
         // The size comes from the data handed in, so it is known even though no copy could be
         // written.
         EXPECT_EQ(job->size, 250);
         EXPECT_TRUE(t.fake.requests().isEmpty());
     }},
    {"FileThatCannotBeStaged",
     [](TransitionTableTest &t) {
         // The same blocked folder gives a different error here than for data in memory: a file
         // that can't be copied fails as uploadInterrupted, just like one that is missing, while
         // data fails as transport with a hint about space.
         return runSync(t.uploader.enqueueFile(t.userFile(), "report.bin", "text/plain", t.blockedScope())).id;
     },
     {JobState::failed, Kind::uploadInterrupted, std::nullopt, std::nullopt}},
    {"FileThatIsGone",
     [](TransitionTableTest &t) {
         return runSync(
                    t.uploader.enqueueFile(t.userFolder.filePath("missing.bin"), "missing.bin", "text/plain", kScope))
             .id;
     },
     {JobState::failed, Kind::uploadInterrupted, std::nullopt, std::nullopt}},

    // ---- begin
    {"EmptyFile",
     [](TransitionTableTest &t) {
         t.serveUpload();
         // An empty file can be staged but is turned down before begin, which the check confirms
         // by the absence of a begin request.
         return t.upload(QByteArray()).id;
     },
     {JobState::failed, Kind::invalid, QStringLiteral("Empty files can't be uploaded."), std::nullopt},
     [](TransitionTableTest &t, const std::optional<Job> &) { EXPECT_EQ(t.hits(uploadpaths::begin), 0); }},
    {"BadFileName",
     [](TransitionTableTest &t) {
         t.serveUpload();
         // The name is passed separately from the path, so a real file can be enqueued under a
         // name that is not allowed.
         return runSync(t.uploader.enqueueFile(t.userFile(), "a/b.bin", "text/plain", kScope)).id;
     },
     {JobState::failed, Kind::invalid, QStringLiteral("The filename can't contain slashes."), std::nullopt}},
    {"NoContentType",
     [](TransitionTableTest &t) {
         t.serveUpload();
         // A type made of white space alone counts as no type at all.
         return t.upload(fileBytes(), QStringLiteral(" \n\t")).id;
     },
     {JobState::failed, Kind::invalid, QStringLiteral("A content type is required for uploads."), std::nullopt}},
    {"BeginRefused",
     [](TransitionTableTest &t) {
         t.serveUpload();
         // The error kind must show the full quota and not just a refused request. The message is
         // not set in this row, so its text is free.
         t.fake.on("POST", uploadpaths::begin)
             .json(413, R"({"error":"Storage is full.","quota_exceeded":true,"used_bytes":10,"limit_bytes":10})");
         return t.uploadToEnd();
     },
     {JobState::failed, Kind::quotaExceeded, std::nullopt, std::nullopt}},
    unusableBegin("UnusableNoBucket",
                  [] {
                      // `extra` can add or replace fields but not take one away, so the receipt is
                      // edited in a lambda that is called on the spot.
                      QJsonObject o = beginReceipt({});
                      o.remove("bucket");
                      return o;
                  }()),
    unusableBegin("UnusableEmptyKey", beginReceipt({{"key", ""}})),
    unusableBegin("UnusableNotUploading", receiptObject("up-1", "sealing")),
    unusableBegin("UnusableNoUploadId", receiptObject("", "uploading")),
    // Too few parts would seal a truncated file; too many reach past its end.
    unusableBegin("UnusableTooFewParts", beginReceipt({{"part_size", 100}, {"part_count", 2}})),
    unusableBegin("UnusablePartBeyondTheEnd", beginReceipt({{"part_size", 100}, {"part_count", 4}})),
    unusableBegin("UnusablePartCountZeroTakenAsOne", beginReceipt({{"part_size", 100}, {"part_count", 0}})),
    unusableBegin("UnusableAbsurdPartCount", beginReceipt({{"part_size", 1}, {"part_count", 1e12}})),
    {"UsableReceiptStartsTheParts",
     [](TransitionTableTest &t) {
         t.serveUpload();
         // Holding the address request stops the job just after begin, when the record exists but
         // no part has been sent.
         t.runUntilHeld(t.fake.on("POST", uploadpaths::partURLs).reply(held(FakeAnswer::json(200, "{}"))));
         return QStringLiteral("up-1");
     },
     {JobState::uploading, std::nullopt, std::nullopt, QStringLiteral("uploading")},
     [](TransitionTableTest &t, const std::optional<Job> &job) {
         // The server's id replaces the local one on the same job. A second entry would mean that
         // the local job had been left behind.
         EXPECT_EQ(t.uploader.jobs().size(), 1);
         EXPECT_EQ(job->progress, 0);
         EXPECT_EQ(job->receipt->uploadId, "up-1");
         const SMUploadRecord r = *t.record();
         EXPECT_EQ(r.partSize, 100);
         EXPECT_EQ(r.partCount, 3);
         EXPECT_TRUE(r.completedParts.isEmpty());
         EXPECT_EQ(r.bucket, "bkt");
         // The record points to the copy in the staging area, not to the user's file, so a later
         // resume doesn't depend on the user's file still being there.
         EXPECT_TRUE(QFileInfo(r.sourceCopyPath).isFile());
         EXPECT_TRUE(StackmereUploader::liesInside(r.sourceCopyPath, StackmereUploader::stagingRoot()));
     }},

    // ---- parts
    {"StagedCopyGoneWhenThePartsStart",
     [](TransitionTableTest &t) {
         t.serveUpload();
         // This answer is released further down, so unlike begin answers that stay held to the end
         // it must be usable, and it carries a part size for that.
         t.runUntilHeld(
             t.fake.on("POST", uploadpaths::begin).reply(held(receiptAnswer("uploading", {{"part_size", 100}}))));
         // The staging folder is looked up by the job's id, which is still the local one here. The
         // copy must be gone before begin is answered, since the parts read from it afterwards.
         QDir(UploaderTest::stagingFolderFor(t.lastJob().id)).removeRecursively();
         t.fake.releaseHeld();
         EXPECT_TRUE(t.waitForLastJob([](const Job &j) { return j.state == JobState::interrupted; }));
         // Read afresh after the wait, because the answered begin may have changed the id.
         return t.lastJob().id;
     },
     {JobState::interrupted, Kind::uploadInterrupted, std::nullopt, std::nullopt}},
    {"FinishedPartIsRecordedFirst",
     [](TransitionTableTest &t) {
         t.serveUpload();
         t.part(2).statuses({}).reply(FakeAnswer(200).held());
         // Parts 2 and 3 are both held, so part 1 is the one that can finish.
         t.runUntilHeld(t.part(3).statuses({}).reply(FakeAnswer(200).held()));
         // Part 1 is 100 of 250 bytes, which is 0.4. Once the progress shows the part, the record
         // must already contain it; otherwise a restart at that moment would send it again.
         EXPECT_TRUE(waitUntil([&] { return t.lastJob().progress >= 0.4; }));
         return QStringLiteral("up-1");
     },
     {JobState::uploading, std::nullopt, std::nullopt, QStringLiteral("uploading")},
     [](TransitionTableTest &t, const std::optional<Job> &) {
         EXPECT_EQ(t.record()->completedParts, QList<qint64>{1});
     }},
    {"RefusedPartButTheUploadIsFinished",
     [](TransitionTableTest &t) {
         t.serveUpload();
         // After a 404 for a part the uploader asks for the upload's status before giving up. Here
         // that status says published, which outweighs the refused part, and nothing is aborted.
         t.part(2).statuses({404});
         return t.uploadToEnd();
     },
     {JobState::published, std::nullopt, std::nullopt, std::nullopt},
     [](TransitionTableTest &t, const std::optional<Job> &) { EXPECT_EQ(t.hits(uploadpaths::abort), 0); }},
    {"RefusedPartAndTheUploadIsNot",
     [](TransitionTableTest &t) {
         t.serveUpload();
         t.part(2).statuses({400});
         // The same question gets the answer "uploading", so the refusal stands. The job fails
         // with the part's error, the upload is aborted on the server and its record is dropped.
         t.fake.on("POST", uploadpaths::status).reply(receiptAnswer("uploading"));
         return t.uploadToEnd();
     },
     {JobState::failed, Kind::invalid, kPartRefused, std::nullopt},
     [](TransitionTableTest &t, const std::optional<Job> &) {
         EXPECT_EQ(t.hits(uploadpaths::status), 1);
         EXPECT_EQ(t.hits(uploadpaths::abort), 1);
         EXPECT_EQ(t.hits(uploadpaths::complete), 0);
     }},
    {"ExpiredAddressTwice",
     [](TransitionTableTest &t) {
         t.serveUpload();
         // The 403 meets both tries. The first request asks for the addresses of parts 1 to 3
         // together, the second for part 2 alone; after the second refusal the job fails.
         t.part(2).statuses({403});
         return t.uploadToEnd();
     },
     {JobState::failed, Kind::forbidden, QStringLiteral("The upload link expired."), QStringLiteral("uploading")},
     [](TransitionTableTest &t, const std::optional<Job> &) {
         EXPECT_EQ(t.partURLRequests(), (QList<QList<qint64>>{{1, 2, 3}, {2}}));
         EXPECT_EQ(t.part(2).hits(), 2);
         // No abort is sent and the record stays, so that a retry can send just the missing parts.
         EXPECT_EQ(t.hits(uploadpaths::abort), 0);
     }},
    {"ServerErrorAfterEveryTry",
     [](TransitionTableTest &t) {
         t.serveUpload();
         // A server error is tried again, four requests in all, before the job fails. The record
         // is kept, as the fault may pass.
         t.part(2).statuses({500});
         return t.uploadToEnd();
     },
     {JobState::failed, Kind::unavailable, std::nullopt, QStringLiteral("uploading")},
     [](TransitionTableTest &t, const std::optional<Job> &) { EXPECT_EQ(t.part(2).hits(), 4); }},
    {"NoAddressForAPart",
     [](TransitionTableTest &t) {
         t.serveUpload();
         // A value from this function replaces a part's address and nullopt keeps the usual one,
         // so part 2 alone gets an empty address.
         t.servePartURLs("up-1", [](qint64 n) { return n == 2 ? std::optional<QString>(QString()) : std::nullopt; });
         return t.uploadToEnd();
     },
     {JobState::failed, Kind::decoding, QStringLiteral("Missing URL for part 2"), QStringLiteral("uploading")}},
    {"LocalFileAsAddress",
     [](TransitionTableTest &t) {
         t.serveUpload();
         const QString target = t.userFolder.filePath("overwritten");
         // Qt's network classes can write to file: addresses. Such an address must be treated like
         // a missing one, or the server's answer could make the uploader write over a file on the
         // user's disk.
         t.servePartURLs("up-1", [target](qint64 n) {
             return n == 2 ? std::optional<QString>(QUrl::fromLocalFile(target).toString()) : std::nullopt;
         });
         return t.uploadToEnd();
     },
     {JobState::failed, Kind::decoding, QStringLiteral("Missing URL for part 2"), QStringLiteral("uploading")},
     [](TransitionTableTest &t, const std::optional<Job> &) {
         EXPECT_FALSE(QFileInfo::exists(t.userFolder.filePath("overwritten")));
     }},
    {"PartURLRequestFails",
     [](TransitionTableTest &t) {
         t.serveUpload();
         // A failure to get addresses says nothing against the upload itself, so the record is
         // kept.
         t.fake.on("POST", uploadpaths::partURLs).json(429, "{}");
         return t.uploadToEnd();
     },
     {JobState::failed, Kind::rateLimited, std::nullopt, QStringLiteral("uploading")}},

    // ---- sealing
    {"AllPartsSentSeals",
     [](TransitionTableTest &t) {
         t.serveUpload();
         // The record says "sealing" while the complete request is still open. Should the program
         // end now, a restore finds that state and asks for the status instead of sending parts
         // again.
         t.runUntilHeld(t.fake.on("POST", uploadpaths::complete).reply(held(receiptAnswer("queued"))));
         return QStringLiteral("up-1");
     },
     {JobState::verifying, std::nullopt, std::nullopt, QStringLiteral("sealing")},
     [](TransitionTableTest &, const std::optional<Job> &job) { EXPECT_EQ(job->progress, 1); }},
    {"SealedAndPublished",
     [](TransitionTableTest &t) {
         t.serveUpload();
         return t.uploadToEnd();
     },
     {JobState::published, std::nullopt, std::nullopt, std::nullopt},
     [](TransitionTableTest &t, const std::optional<Job> &job) {
         EXPECT_EQ(job->progress, 1);
         // ASSERT leaves the check here, before the lines below dereference `published`.
         ASSERT_TRUE(job->published);
         EXPECT_EQ(job->published->fileId, kFileId);
         EXPECT_EQ(job->published->key, "role/report.bin");
         EXPECT_EQ(job->published->roleId, "role");
         ASSERT_EQ(t.publishedCalls.size(), 1);
         EXPECT_EQ(t.publishedCalls.front().first, kScope);
         // The complete answer already says published, so there is no status to ask for.
         EXPECT_EQ(t.hits(uploadpaths::status), 0);
     }},
    {"SealFailsInTransit",
     [](TransitionTableTest &t) {
         t.serveUpload();
         // When the connection breaks, it is unknown whether the server sealed the upload. The job
         // goes on to verification and carries the transport error meanwhile.
         t.runUntilHeld(t.sealWith(FakeAnswer::closeConnection(), {held(receiptAnswer("verifying"))}));
         return QStringLiteral("up-1");
     },
     {JobState::verifying, Kind::transport, std::nullopt, QStringLiteral("sealing")}},
    {"SealRefusedButPublished",
     [](TransitionTableTest &t) {
         t.serveUpload();
         // A refused complete request is not final either: the status decides, and here the upload
         // had been published all the same.
         t.sealWith(FakeAnswer::json(403, "{}"), {FakeAnswer::json(200, publishedJson("up-1"))});
         return t.uploadToEnd();
     },
     {JobState::published, std::nullopt, std::nullopt, std::nullopt}},
    {"SealRefusedAndNotFinished",
     [](TransitionTableTest &t) {
         t.serveUpload();
         // The status shows an unfinished upload, so the job fails with the error of the complete
         // request, 403, and the record goes.
         t.sealWith(FakeAnswer::json(403, "{}"), {receiptAnswer("verifying")});
         return t.uploadToEnd();
     },
     {JobState::failed, Kind::forbidden, std::nullopt, std::nullopt}},
    {"SealWithExpiredSessionKeepsTheRecord",
     [](TransitionTableTest &t) {
         t.serveUpload();
         // An expired session says nothing about the upload, so the record survives and a retry
         // can verify later.
         t.sealWith(FakeAnswer::json(401, "{}"), {FakeAnswer::json(401, "{}")});
         return t.uploadToEnd();
     },
     {JobState::failed, Kind::unauthorized, std::nullopt, QStringLiteral("sealing")}},

    // ---- verification
    {"StatusPublishes",
     [](TransitionTableTest &t) {
         t.serveUpload();
         t.sealWith(receiptAnswer("queued"),
                    {receiptAnswer("verifying"), FakeAnswer::json(200, publishedJson("up-1"))});
         return t.uploadToEnd();
     },
     {JobState::published, std::nullopt, std::nullopt, std::nullopt},
     [](TransitionTableTest &t, const std::optional<Job> &) { EXPECT_EQ(t.hits(uploadpaths::status), 2); }},
    {"StatusStillPending",
     [](TransitionTableTest &t) {
         t.serveUpload();
         // The third status request is the held one. By then the 503 has been followed by a good
         // answer, and the expected empty error shows that it cleared the earlier one. The record
         // has moved from "queued" to "verifying".
         t.runUntilHeld(t.sealWith(receiptAnswer("queued"), {FakeAnswer::json(503, "{}"), receiptAnswer("verifying"),
                                                             held(receiptAnswer("verifying"))}),
                        3);
         return QStringLiteral("up-1");
     },
     {JobState::verifying, std::nullopt, std::nullopt, QStringLiteral("verifying")}},
    {"StatusUnavailableKeepsPolling",
     [](TransitionTableTest &t) {
         t.serveUpload();
         // Stops one answer earlier than the row above, so the 503 is still the latest news: its
         // error shows on the job, and the record keeps the state from the complete answer.
         t.runUntilHeld(t.sealWith(receiptAnswer("queued"),
                                   {FakeAnswer::json(503, "{}"), held(receiptAnswer("verifying"))}),
                        2);
         return QStringLiteral("up-1");
     },
     {JobState::verifying, Kind::unavailable, std::nullopt, QStringLiteral("queued")}},
    {"StatusNotFound",
     [](TransitionTableTest &t) {
         t.serveUpload();
         // Unlike a 503, a 404 ends the polling, and the record goes because the server doesn't
         // know the upload.
         t.sealWith(receiptAnswer("queued"), {FakeAnswer::json(404, "{}")});
         return t.uploadToEnd();
     },
     {JobState::failed, Kind::notFound, std::nullopt, std::nullopt}},
    {"StatusWithExpiredSessionKeepsTheRecord",
     [](TransitionTableTest &t) {
         t.serveUpload();
         t.sealWith(receiptAnswer("queued"), {FakeAnswer::json(401, "{}")});
         return t.uploadToEnd();
     },
     {JobState::failed, Kind::unauthorized, std::nullopt, QStringLiteral("queued")}},
    {"DeadlinePasses",
     [](TransitionTableTest &t) {
         t.serveUpload();
         // The status never gets beyond "verifying", so polling runs into its deadline. That is
         // not a failure: the job stays in verifying with a note, and the record is kept for a
         // later restore or retry.
         t.sealWith(receiptAnswer("queued"), {receiptAnswer("verifying")});
         return t.uploadToEnd();
     },
     {JobState::verifying, Kind::unavailable, kStill, QStringLiteral("verifying")},
     [](TransitionTableTest &, const std::optional<Job> &job) { EXPECT_EQ(job->progress, 1); }},
    {"ForeignReceipt",
     [](TransitionTableTest &t) {
         t.serveUpload();
         // The bucket differs from the stored one, "bkt". A receipt that doesn't match the record
         // must not be taken as the state of this upload.
         t.sealWith(receiptAnswer("queued", {{"bucket", "someone-elses"}}));
         return t.uploadToEnd();
     },
     {JobState::failed, Kind::decoding, kForeign, std::nullopt}},
    {"Aborted",
     [](TransitionTableTest &t) {
         t.serveUpload();
         t.sealWith(receiptAnswer("aborted"));
         return t.uploadToEnd();
     },
     {JobState::cancelled, Kind::uploadCancelled, std::nullopt, std::nullopt}},
    {"RejectedWithAShortReason",
     [](TransitionTableTest &t) {
         t.serveUpload();
         // The server's own reason is passed on to the user if it is short and plain.
         t.sealWith(receiptAnswer("rejected", {{"error", "The file looks damaged."}}));
         return t.uploadToEnd();
     },
     {JobState::rejected, Kind::uploadRejected, QStringLiteral("The file looks damaged."), std::nullopt}},
    {"RejectedWithATechnicalReason",
     [](TransitionTableTest &t) {
         t.serveUpload();
         // A reason with paths and a trace must not reach the user. An empty `message` in the row
         // means unchecked, so the check has to state that there is none.
         t.sealWith(receiptAnswer("rejected", {{"error", "Traceback: s3://bkt/role/x failed at /srv/app.py:12"}}));
         return t.uploadToEnd();
     },
     {JobState::rejected, Kind::uploadRejected, std::nullopt, std::nullopt},
     [](TransitionTableTest &, const std::optional<Job> &job) { EXPECT_FALSE(job->error->message()); }},
    {"UnknownStateIsStillPending",
     [](TransitionTableTest &t) {
         t.serveUpload();
         // A state the uploader doesn't know is stored as it came and polled further, so a new
         // server state doesn't fail running uploads.
         t.runUntilHeld(t.sealWith(receiptAnswer("scanning"), {held(receiptAnswer("scanning"))}));
         return QStringLiteral("up-1");
     },
     {JobState::verifying, std::nullopt, std::nullopt, QStringLiteral("scanning")}},

    // ---- job control
    {"CancelWhilePreparing",
     [](TransitionTableTest &t) {
         t.serveUpload();
         t.runUntilHeld(t.fake.on("POST", uploadpaths::begin).reply(held(receiptAnswer("uploading"))));
         const QString id = t.lastJob().id;
         t.uploader.cancel(id);
         // Runs the cancelled upload to its end, so that its result can be checked and no task is
         // left over. The optional still holds a moved-from value afterwards, hence the reset.
         EXPECT_EQ(runSync(std::move(*t.running)).state, JobState::cancelled);
         t.running.reset();
         // Staged copies are removed in the background; without this wait the file might still be
         // there when it is looked for.
         UploaderTest::settleStagingRemovals();
         EXPECT_FALSE(QFileInfo::exists(UploaderTest::stagingFolderFor(id) + "/report.bin"));
         return id;
     },
     {JobState::cancelled, Kind::uploadCancelled, std::nullopt, std::nullopt},
     [](TransitionTableTest &t, const std::optional<Job> &) { EXPECT_EQ(t.hits(uploadpaths::abort), 0); }},
    {"CancelOfARestoredUploadAbortsOnTheServer",
     [](TransitionTableTest &t) {
         t.serveUpload();
         // The record has to be in place before restore() reads it. It lists part 1 as done, so
         // the job resumes with the others.
         t.seedRecord(QStringLiteral("uploading"), {1});
         t.part(2).statuses({}).reply(FakeAnswer(200).held());
         FakeRoute &abort = t.fake.on("POST", uploadpaths::abort).reply(held(receiptAnswer("aborted")));
         t.uploader.restore(kScope.accountId);
         EXPECT_TRUE(waitUntil([&] { return t.part(2).heldCount() == 1; }));
         t.uploader.cancel(QStringLiteral("up-1"));
         // The abort answer is held, so the job must still be uploading: a cancel counts only when
         // the server has confirmed it.
         EXPECT_TRUE(waitUntil([&] { return abort.heldCount() == 1; }));
         return QStringLiteral("up-1");
     },
     {JobState::uploading, std::nullopt, std::nullopt, QStringLiteral("uploading")}},
    {"CancelWaitsForTheServersAbort",
     [](TransitionTableTest &t) {
         t.cancelWithAbort(held(receiptAnswer("aborted")));
         return QStringLiteral("up-1");
     },
     {JobState::uploading, std::nullopt, std::nullopt, QStringLiteral("uploading")}},
    {"AbortedByTheServer",
     [](TransitionTableTest &t) {
         t.cancelWithAbort(receiptAnswer("aborted"));
         return QStringLiteral("up-1");
     },
     {JobState::cancelled, Kind::uploadCancelled, std::nullopt, std::nullopt},
     [](TransitionTableTest &t, const std::optional<Job> &job) {
         // The job takes over the receipt from the abort answer, and the part still held doesn't
         // lead to sealing.
         EXPECT_EQ(job->receipt->state, "aborted");
         EXPECT_EQ(t.hits(uploadpaths::complete), 0);
     }},
    {"CancelledFlag",
     [](TransitionTableTest &t) {
         // The flag alone is enough, although the state is not yet "aborted".
         t.cancelWithAbort(receiptAnswer("aborting", {{"cancelled", true}}));
         return QStringLiteral("up-1");
     },
     {JobState::cancelled, Kind::uploadCancelled, std::nullopt, std::nullopt}},
    {"AbortComesTooLate",
     [](TransitionTableTest &t) {
         t.cancelWithAbort(receiptAnswer("sealing"));
         // The server was already sealing, so the cancel has no effect and the job verifies
         // instead. The wait makes sure that polling has begun.
         EXPECT_TRUE(waitUntil([&] { return t.hits(uploadpaths::status) == 1; }));
         return QStringLiteral("up-1");
     },
     {JobState::verifying, std::nullopt, std::nullopt, QStringLiteral("sealing")},
     [](TransitionTableTest &, const std::optional<Job> &job) { EXPECT_EQ(job->receipt->state, "sealing"); }},
    {"AbortRefusedWith409",
     [](TransitionTableTest &t) {
         // A 409 means the same as a late abort but brings no receipt. The record is moved to
         // "sealing" all the same, and the job carries the conflict as its error while it
         // verifies.
         t.cancelWithAbort(FakeAnswer::json(409, "{}"));
         return QStringLiteral("up-1");
     },
     {JobState::verifying, Kind::conflict, QStringLiteral("This upload is already finishing and can't be cancelled."),
      QStringLiteral("sealing")}},
    {"AbortFails",
     [](TransitionTableTest &t) {
         // Whether the server dropped the upload is unknown, so the job fails and keeps its
         // record.
         t.cancelWithAbort(FakeAnswer::json(503, "{}"));
         return QStringLiteral("up-1");
     },
     {JobState::failed, Kind::unavailable, std::nullopt, QStringLiteral("uploading")}},
    {"RetryWhileUploading",
     [](TransitionTableTest &t) {
         t.uploadingWithPartHeld();
         t.retried = t.uploader.retry(QStringLiteral("up-1"));
         return QStringLiteral("up-1");
     },
     {JobState::uploading, std::nullopt, std::nullopt, QStringLiteral("uploading")},
     [](TransitionTableTest &t, const std::optional<Job> &) { EXPECT_FALSE(t.retried); }},
    {"RetryOfAPublishedJob",
     [](TransitionTableTest &t) {
         t.serveUpload();
         const QString id = t.uploadToEnd();
         // The second call is reached when the first returns false, so a false result proves that
         // both the published job and the unknown id were refused.
         t.retried = t.uploader.retry(id) || t.uploader.retry(QStringLiteral("unknown"));
         return id;
     },
     {JobState::published, std::nullopt, std::nullopt, std::nullopt},
     [](TransitionTableTest &t, const std::optional<Job> &) { EXPECT_FALSE(t.retried); }},
    {"RetryWhileItsTaskRuns",
     [](TransitionTableTest &t) {
         t.serveUpload();
         // The job already shows an error, but its task is still polling with a request held. A
         // retry now would start a second task for the same upload.
         t.runUntilHeld(t.sealWith(FakeAnswer::json(503, "{}"), {held(receiptAnswer("verifying"))}));
         t.retried = t.uploader.retry(QStringLiteral("up-1"));
         return QStringLiteral("up-1");
     },
     {JobState::verifying, Kind::unavailable, std::nullopt, QStringLiteral("sealing")},
     [](TransitionTableTest &t, const std::optional<Job> &) { EXPECT_FALSE(t.retried); }},
    {"RetryResumesTheMissingParts",
     [](TransitionTableTest &t) {
         t.serveUpload();
         t.part(2).statuses({403});
         EXPECT_EQ(t.upload().state, JobState::failed);
         // Read before the retry changes the record. Part 3 may or may not have finished when part
         // 2 failed, so the list is taken as it is and just part 1 is required in it.
         const QList<qint64> done = t.record()->completedParts;
         t.part(2).statuses({200});
         t.retried = t.uploader.retry(QStringLiteral("up-1"));
         EXPECT_TRUE(t.waitForLastJob([](const Job &j) { return j.state == JobState::published; }));
         EXPECT_TRUE(done.contains(1));
         for (const qint64 n : done)
             EXPECT_EQ(t.part(int(n)).hits(), 1) << "part " << n << " was sent again";
         // Joins the three stored parts and compares them with the whole file, which would show a
         // part with the wrong offset or length.
         EXPECT_EQ(t.storedBytes(3), fileBytes());
         return QStringLiteral("up-1");
     },
     {JobState::published, std::nullopt, std::nullopt, std::nullopt},
     [](TransitionTableTest &t, const std::optional<Job> &) {
         EXPECT_TRUE(t.retried);
         EXPECT_EQ(t.hits(uploadpaths::begin), 1);
     }},
    {"RetryOfASealedUploadVerifies",
     [](TransitionTableTest &t) {
         t.serveUpload();
         // The first 401 of the status route belongs to the first run and the published answer to
         // the retry, two status requests in all. The complete request must not be repeated.
         t.sealWith(FakeAnswer::json(401, "{}"),
                    {FakeAnswer::json(401, "{}"), FakeAnswer::json(200, publishedJson("up-1"))});
         EXPECT_EQ(t.upload().error->kind(), Kind::unauthorized);
         t.retried = t.uploader.retry(QStringLiteral("up-1"));
         EXPECT_TRUE(t.waitForLastJob([](const Job &j) { return j.state == JobState::published; }));
         return QStringLiteral("up-1");
     },
     {JobState::published, std::nullopt, std::nullopt, std::nullopt},
     [](TransitionTableTest &t, const std::optional<Job> &) {
         EXPECT_TRUE(t.retried);
         EXPECT_EQ(t.hits(uploadpaths::complete), 1);
         EXPECT_EQ(t.hits(uploadpaths::status), 2);
     }},
    {"RetryOfAJobStillVerifying",
     [](TransitionTableTest &t) {
         t.serveUpload();
         t.sealWith(receiptAnswer("queued"), {receiptAnswer("verifying")});
         // Same state as in RetryWhileItsTaskRuns, but here the task has ended, so the retry is
         // accepted.
         EXPECT_EQ(t.upload().state, JobState::verifying);  // the deadline passed
         t.fake.on("POST", uploadpaths::status).json(200, publishedJson("up-1"));
         t.retried = t.uploader.retry(QStringLiteral("up-1"));
         EXPECT_TRUE(t.waitForLastJob([](const Job &j) { return j.state == JobState::published; }));
         return QStringLiteral("up-1");
     },
     {JobState::published, std::nullopt, std::nullopt, std::nullopt},
     [](TransitionTableTest &t, const std::optional<Job> &) { EXPECT_TRUE(t.retried); }},
    {"RetryStartsOverFromTheStagedCopy",
     [](TransitionTableTest &t) {
         t.serveUpload();
         t.part(2).statuses({400});
         t.fake.on("POST", uploadpaths::status).reply(receiptAnswer("uploading"));
         EXPECT_EQ(t.upload().state, JobState::failed);
         // Without a record there is nothing to resume, so the retry below has to begin a new
         // upload from the staged copy.
         EXPECT_FALSE(t.record());
         t.serveUpload(QStringLiteral("up-2"));
         // Set after serveUpload for "up-2", so that the new begin is held and the job can be seen
         // in between.
         FakeRoute &begin = t.fake.on("POST", uploadpaths::begin)
                                .reply(held(
                                    FakeAnswer::json(200, receiptJson("up-2", "uploading", {{"part_size", 100}}))));
         t.retried = t.uploader.retry(QStringLiteral("up-1"));
         EXPECT_TRUE(waitUntil([&] { return begin.heldCount() == 1; }));
         // The retried job takes the place of the failed one and is back under a local id until
         // the new begin is answered.
         EXPECT_EQ(t.uploader.jobs().size(), 1);
         EXPECT_TRUE(t.lastJob().id.startsWith("local-"));
         EXPECT_EQ(t.lastJob().state, JobState::preparing);
         begin.release();
         EXPECT_TRUE(t.waitForLastJob([](const Job &j) { return j.state == JobState::published; }));
         return QStringLiteral("up-2");
     },
     {JobState::published, std::nullopt, std::nullopt, std::nullopt},
     [](TransitionTableTest &t, const std::optional<Job> &) {
         EXPECT_TRUE(t.retried);
         EXPECT_EQ(t.uploader.jobs().size(), 1);
         EXPECT_EQ(t.storedBytes(3, "up-2"), fileBytes());
     }},
    {"RetryWithoutAStagedCopy",
     [](TransitionTableTest &t) {
         t.serveUpload();
         t.runUntilHeld(t.fake.on("POST", uploadpaths::begin).reply(held(receiptAnswer("uploading"))));
         const QString id = t.lastJob().id;
         t.uploader.cancel(id);  // a local cancel discards the copy
         // Refused for want of a copy, yet not without effect: the job changes from cancelled to
         // interrupted.
         t.retried = t.uploader.retry(id);
         return id;
     },
     {JobState::interrupted, Kind::uploadInterrupted, std::nullopt, std::nullopt},
     [](TransitionTableTest &t, const std::optional<Job> &) { EXPECT_FALSE(t.retried); }},
    {"DismissAFailedUploadStillOpen",
     [](TransitionTableTest &t) {
         t.serveUpload();
         t.part(2).statuses({403});
         const Job failed = t.upload();
         // The path must be read now, since the record goes with the dismissal.
         const QString source = t.record()->sourceCopyPath;
         t.uploader.dismiss(failed.id);
         UploaderTest::settleStagingRemovals();
         EXPECT_FALSE(QFileInfo::exists(source));
         // The upload was still open on the server, so dismissing the job also aborts it there.
         EXPECT_TRUE(waitUntil([&] { return t.hits(uploadpaths::abort) == 1; }));
         return failed.id;
     },
     {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
    {"DismissAPublishedJob",
     [](TransitionTableTest &t) {
         t.serveUpload();
         const QString id = t.uploadToEnd();
         const int requests = int(t.fake.requests().size());
         t.uploader.dismiss(id);
         // A published upload has nothing to abort, so the number of requests must not change.
         EXPECT_EQ(t.fake.requests().size(), requests);
         return id;
     },
     {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
    {"DismissWhileUploadingDoesNothing",
     [](TransitionTableTest &t) {
         t.uploadingWithPartHeld();
         t.uploader.dismiss(QStringLiteral("up-1"));
         return QStringLiteral("up-1");
     },
     {JobState::uploading, std::nullopt, std::nullopt, QStringLiteral("uploading")}},

    // ---- restore and reconcile
    {"RestoredUploadResumesItsMissingParts",
     [](TransitionTableTest &t) {
         t.serveUpload(QStringLiteral("up-1"), 100, 4);
         // 350 bytes in parts of 100 make four parts, the last with 50 bytes. Parts 1 and 3 are
         // recorded as done, so progress starts at 200 / 350, about 0.57.
         t.seedRecord(QStringLiteral("uploading"), {1, 3}, 350);
         t.part(4).statuses({}).reply(FakeAnswer(200).held());
         t.uploader.restore(kScope.accountId);
         EXPECT_EQ(t.lastJob().state, JobState::uploading);
         EXPECT_DOUBLE_EQ(t.lastJob().progress, 200.0 / 350);
         // Part 4 is held, so a third recorded part must be part 2. Waiting for both keeps the
         // check from looking too early.
         EXPECT_TRUE(waitUntil([&] { return t.part(4).heldCount() == 1 && t.record()->completedParts.size() == 3; }));
         return QStringLiteral("up-1");
     },
     {JobState::uploading, std::nullopt, std::nullopt, QStringLiteral("uploading")},
     [](TransitionTableTest &t, const std::optional<Job> &job) {
         // A restored job is built from its record and has no receipt until the server sends one.
         EXPECT_FALSE(job->receipt);
         EXPECT_EQ(t.partURLRequests(), (QList<QList<qint64>>{{2, 4}}));
         EXPECT_EQ(t.part(1).hits() + t.part(3).hits(), 0);
     }},
    {"RestoredCopyFoundAfterTheTemporaryFolderMoved",
     [](TransitionTableTest &t) {
         t.serveUpload();
         SMUploadRecord r = t.seedRecord(QStringLiteral("uploading"));
         // The stored path leads nowhere, while the seeded copy is still in the present staging
         // area. The restore must find it there.
         r.sourceCopyPath = QStringLiteral("/gone/tmp/kvt-stackmere/earlier-run/up-1/report.bin");
         t.relaunched()->upsertRecord(r);
         t.uploader.restore(kScope.accountId);
         EXPECT_TRUE(t.waitForLastJob([](const Job &j) { return j.state == JobState::published; }));
         EXPECT_EQ(t.storedBytes(3), fileBytes());
         return QStringLiteral("up-1");
     },
     {JobState::published, std::nullopt, std::nullopt, std::nullopt}},
    {"RestoredUploadWithoutItsCopy",
     [](TransitionTableTest &t) {
         t.serveUpload();
         // The last argument leaves out the staged copy. The missing parts can't be sent, so the
         // job is interrupted and the open upload is aborted on the server.
         t.seedRecord(QStringLiteral("uploading"), {1}, 250, false);
         t.uploader.restore(kScope.accountId);
         EXPECT_TRUE(waitUntil([&] { return t.hits(uploadpaths::abort) == 1; }));
         return QStringLiteral("up-1");
     },
     {JobState::interrupted, Kind::uploadInterrupted, std::nullopt, std::nullopt},
     [](TransitionTableTest &t, const std::optional<Job> &) {
         EXPECT_EQ(t.fake.requestsTo("POST", uploadpaths::abort).front().json().value("upload_id"), "up-1");
     }},
    {"RestoredSealedUploadVerifies",
     [](TransitionTableTest &t) {
         t.serveUpload();
         // The record's state decides the way back: "sealing" leads to the status request, and
         // neither parts nor complete are sent again.
         t.seedRecord(QStringLiteral("sealing"), {1, 2, 3});
         FakeRoute &status = t.fake.on("POST", uploadpaths::status).reply(held(receiptAnswer("verifying")));
         t.uploader.restore(kScope.accountId);
         EXPECT_TRUE(waitUntil([&] { return status.heldCount() == 1; }));
         return QStringLiteral("up-1");
     },
     {JobState::verifying, std::nullopt, std::nullopt, QStringLiteral("sealing")},
     [](TransitionTableTest &t, const std::optional<Job> &job) {
         EXPECT_EQ(job->progress, 1);
         EXPECT_EQ(t.hits(uploadpaths::complete), 0);
     }},
    {"RestoreVerifiesAgainAfterTheDeadline",
     [](TransitionTableTest &t) {
         t.serveUpload();
         t.sealWith(receiptAnswer("queued"), {receiptAnswer("verifying")});
         EXPECT_EQ(t.upload().error->message(), kStill);
         t.fake.on("POST", uploadpaths::status).json(200, publishedJson("up-1"));
         // The job is still in the list here, not freshly loaded; restore() must take up its
         // polling again.
         t.uploader.restore(kScope.accountId);
         EXPECT_TRUE(t.waitForLastJob([](const Job &j) { return j.state == JobState::published; }));
         return QStringLiteral("up-1");
     },
     {JobState::published, std::nullopt, std::nullopt, std::nullopt}},
    {"RestoreRetriesAPassingFailure",
     [](TransitionTableTest &t) {
         t.serveUpload();
         t.part(2).statuses({}).reply(FakeAnswer::closeConnection());
         EXPECT_EQ(t.upload().error->kind(), Kind::transport);
         t.part(2).statuses({200});
         // A transport failure counts as passing, so restore() resumes the upload without being
         // asked to retry.
         t.uploader.restore(kScope.accountId);
         EXPECT_TRUE(t.waitForLastJob([](const Job &j) { return j.state == JobState::published; }));
         return QStringLiteral("up-1");
     },
     {JobState::published, std::nullopt, std::nullopt, std::nullopt}},
    {"RestoreLeavesOtherFailures",
     [](TransitionTableTest &t) {
         t.serveUpload();
         t.part(2).statuses({403});
         EXPECT_EQ(t.upload().error->kind(), Kind::forbidden);
         const int requests = int(t.fake.requests().size());
         t.uploader.restore(kScope.accountId);
         // A 403 is not taken up again by itself. The job stays failed and its record remains for
         // a retry by the user.
         EXPECT_EQ(t.fake.requests().size(), requests);
         return QStringLiteral("up-1");
     },
     {JobState::failed, Kind::forbidden, std::nullopt, QStringLiteral("uploading")}},
    {"ReconciledPendingUpload",
     [](TransitionTableTest &t) {
         FakeRoute &status = t.fake.on("POST", uploadpaths::status).reply(held(FakeAnswer::json(200, "{}")));
         SMUploadReceipt pending;
         pending.uploadId = QStringLiteral("server-1");
         pending.state = QStringLiteral("sealing");
         SMUploadReceipt empty;
         empty.state = QStringLiteral("uploading");
         // One receipt has no upload id and one comes twice. The first is skipped and the repeated
         // one yields a single job.
         t.uploader.reconcile({pending, empty, pending}, kScope);
         EXPECT_TRUE(waitUntil([&] { return status.heldCount() == 1; }));
         return QStringLiteral("server-1");
     },
     {JobState::verifying, std::nullopt, std::nullopt, std::nullopt},
     [](TransitionTableTest &t, const std::optional<Job> &job) {
         EXPECT_EQ(t.uploader.jobs().size(), 1);
         EXPECT_EQ(job->filename, "Upload");
         EXPECT_EQ(job->size, 0);
         EXPECT_EQ(job->contentType, "");
         EXPECT_EQ(job->progress, 1);
         EXPECT_EQ(job->receipt->uploadId, "server-1");
         EXPECT_EQ(t.fake.requestsTo("POST", uploadpaths::status).front().json().value("upload_id"), "server-1");
     }},
    {"PendingUploadWithARecordIsLeftToRestore",
     [](TransitionTableTest &t) {
         t.seedRecord(QStringLiteral("uploading"), {1});
         SMUploadReceipt pending;
         pending.uploadId = QStringLiteral("up-1");
         pending.state = QStringLiteral("uploading");
         // An upload with a record is not turned into a job here, since restore() would resume it
         // with its file and finished parts. No request is sent.
         t.uploader.reconcile({pending}, kScope);
         return QStringLiteral("up-1");
     },
     {std::nullopt, std::nullopt, std::nullopt, QStringLiteral("uploading")},
     [](TransitionTableTest &t, const std::optional<Job> &) { EXPECT_TRUE(t.fake.requests().isEmpty()); }},

    // ---- sign-out
    {"ResetRemovesTheAccountsJobs",
     [](TransitionTableTest &t) {
         t.serveUpload();
         t.runUntilHeld(t.part(2).statuses({}).reply(FakeAnswer(200).held()));
         t.uploader.reset(kScope.accountId);
         return QStringLiteral("up-1");
     },
     {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
     [](TransitionTableTest &t, const std::optional<Job> &) {
         EXPECT_TRUE(t.uploader.jobs().isEmpty());
         EXPECT_FALSE(QFileInfo::exists(t.uploader.recordsFileURL(kScope.accountId)));
         ASSERT_TRUE(t.running);
         // The task outlives the job it belonged to. Running it to its end shows that, even after
         // the reset, it doesn't go on to seal the upload.
         runSync(std::move(*t.running));
         t.running.reset();
         EXPECT_EQ(t.hits(uploadpaths::complete), 0);
     }},
};

}  // namespace

TEST_P(TransitionTableTest, EndsWhereTheTableSays)
{
    const Row &row = GetParam();
    const QString id = row.drive(*this);
    const std::optional<Job> job = uploader.job(id);
    // Must be fatal: the lines below and the checks dereference the job on the strength of this
    // comparison.
    ASSERT_EQ(job.has_value(), row.expect.state.has_value());
    if (job) {
        EXPECT_EQ(job->state, *row.expect.state);
        // Both sides are optionals, so an unexpected error fails the row just as a missing one
        // does.
        EXPECT_EQ(job->error ? std::optional<Kind>(job->error->kind()) : std::nullopt, row.expect.error);
        if (row.expect.message) {
            EXPECT_EQ(job->error ? job->error->message() : std::nullopt, row.expect.message);
        }
    }
    // Looked up apart from the job, because the two can exist without each other: a dismissed job
    // has neither, a pending upload may have a record but no job.
    const std::optional<SMUploadRecord> stored = uploader.storedRecord(id, kScope.accountId);
    EXPECT_EQ(stored ? std::optional<QString>(stored->state) : std::nullopt, row.expect.record);
    // Comes before the check so that checks on staged files see the disk after the background
    // removals.
    settleStagingRemovals();
    if (row.check)
        row.check(*this, job);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Rows, TransitionTableTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &row) { return std::string(row.param.name); });
