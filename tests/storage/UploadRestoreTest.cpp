#include "UploaderFixture.h"

// Quitting mid-upload and starting again: a new uploader over the same records
// resumes the job from its staged copy, and the object store ends up with exactly
// the bytes of the file.
TEST_F(UploaderTest, AnUploadInterruptedByQuittingResumesAfterARelaunch)
{
    const QByteArray bytes = fileBytes(450);
    serveUpload(QStringLiteral("up-1"), 100, 5);
    part(2).statuses({}).reply(FakeAnswer(200).held());

    auto first = relaunched();
    const QString original = userFile(bytes);
    QCoro::Task<Job> run = first->enqueueFile(original, "report.bin", "text/plain", kScope);
    ASSERT_TRUE(waitUntil([&] {
        const auto r = first->storedRecord("up-1", kScope.accountId);
        return r && r->completedParts.size() >= 2 && part(2).heldCount() == 1;
    }));
    const QList<qint64> doneBeforeQuitting = first->storedRecord("up-1", kScope.accountId)->completedParts;
    // Quit: the process goes away mid-part; the user's own file goes too.
    first.reset();
    runSync(std::move(run));
    ASSERT_TRUE(QFile::remove(original));
    fake.releaseHeld();
    part(2).statuses({200});

    auto second = relaunched();
    second->restore(kScope.accountId);
    ASSERT_EQ(second->jobs().size(), 1);
    EXPECT_EQ(second->jobs().front().state, JobState::uploading);
    ASSERT_TRUE(waitUntil([&] { return second->jobs().front().state == JobState::published; }));

    EXPECT_EQ(storedBytes(5), bytes);
    for (const qint64 n : doneBeforeQuitting)
        EXPECT_EQ(part(int(n)).hits(), 1) << "part " << n << " was sent again";
    EXPECT_EQ(hits(uploadpaths::begin), 1);
    EXPECT_TRUE(second->loadRecords(kScope.accountId).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(second->recordsFileURL(kScope.accountId)));
}

TEST_F(UploaderTest, RestoringAgainAddsAndStartsNothingTwice)
{
    serveUpload();
    seedRecord(QStringLiteral("uploading"), {}, 250, true, QStringLiteral("up-1"));
    seedRecord(QStringLiteral("verifying"), {1, 2, 3}, 250, true, QStringLiteral("up-2"));
    FakeRoute &urls = fake.on("POST", uploadpaths::partURLs).reply(FakeAnswer::json(200, "{}").held());
    FakeRoute &status = fake.on("POST", uploadpaths::status).reply(FakeAnswer::json(200, "{}").held());

    uploader.restore(kScope.accountId);
    ASSERT_TRUE(waitUntil([&] { return urls.heldCount() == 1 && status.heldCount() == 1; }));
    const QList<Job> jobs = uploader.jobs();
    uploader.restore(kScope.accountId);
    uploader.restore(kScope.accountId);
    waitUntil([] { return false; }, 50ms);

    EXPECT_EQ(uploader.jobs(), jobs);
    EXPECT_EQ(urls.hits(), 1);
    EXPECT_EQ(status.hits(), 1);
    // Another account's restore leaves these alone, and so does its sign-out.
    uploader.restore(QStringLiteral("someone-else"));
    uploader.reset(QStringLiteral("someone-else"));
    EXPECT_EQ(uploader.jobs(), jobs);
}

// An upload brought back from its record carries no receipt, but the server knows
// it all the same: cancelling it must abort it there too. Otherwise the server keeps
// listing it, and the next reconciliation takes it up and completes it with the
// parts sent so far, undoing the cancel.
TEST_F(UploaderTest, CancellingARestoredUploadAbortsItOnTheServer)
{
    serveUpload();
    seedRecord(QStringLiteral("uploading"), {1});
    part(2).statuses({}).reply(FakeAnswer(200).held());
    FakeRoute &abort = fake.on("POST", uploadpaths::abort).reply(FakeAnswer::json(200, receiptJson("up-1", "aborted")));
    uploader.restore(kScope.accountId);
    ASSERT_TRUE(waitUntil([&] { return part(2).heldCount() == 1; }));
    ASSERT_FALSE(lastJob().receipt);

    uploader.cancel(QStringLiteral("up-1"));
    ASSERT_TRUE(waitUntil([&] { return lastJob().state == JobState::cancelled; }));
    EXPECT_EQ(abort.hits(), 1);
    EXPECT_EQ(abort.requests().front().json().value("upload_id"), "up-1");
    EXPECT_EQ(lastJob().error->kind(), Kind::uploadCancelled);
    EXPECT_FALSE(record());

    // Signed in again later: nothing of the upload comes back, nothing is completed.
    auto next = relaunched();
    next->restore(kScope.accountId);
    EXPECT_TRUE(next->jobs().isEmpty());
    waitUntil([] { return false; }, 50ms);
    EXPECT_EQ(hits(uploadpaths::complete), 0);
}
