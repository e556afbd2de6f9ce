/*
 * Follows chat attachments from a picked, pasted or stored file to the message that carries them.
 * An upload adds an entry at once, hands its bytes to a fake queue and then mirrors the queue's
 * job. Tests play the queue's part: update changes a job, and finish ends the upload so that the
 * waiting add call can return. Entries pick up job changes through the event loop, so the tests
 * wait for them with waitUntil. The later tests cover previews, fingerprints and dragged
 * references, which need no upload.
 */
#include "api/StorageClient.h"
#include "ChatFixture.h"
#include "FakeUploadQueue.h"

#include "base/UuidText.h"
#include "records/LocalFiles.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QTemporaryDir>

namespace {

using State = ChatViewModel::Attachment::State;
using JobState = StackmereUploader::JobState;

// The key puts the name under the customer's and role's upload folder, so a.pdf becomes
// cust/r1/uploads/a.pdf. Equal names give equal references, which lets tests compare against a
// second call.
StackmereFileRef storedRef(const QString &name)
{
    StackmereFileRef ref;
    ref.customerId = QStringLiteral("cust");
    ref.roleId = QStringLiteral("r1");
    ref.bucket = QStringLiteral("bucket");
    ref.key = QStringLiteral("cust/r1/uploads/") + name;
    ref.filename = name;
    return ref;
}

// Encodes a picture of one colour in memory. The size is the only thing that varies, so 40 by 30
// and 41 by 30 give different bytes, while the same size can be used to check for duplicates.
QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class ChatAttachmentsTest : public ChatFixture {
protected:
    // Passes in the fake queue, so uploads started by the models show up in queue->calls.
    ChatServices services() override { return ChatServices{&files, &client, clock, {}, queue}; }

    void SetUp() override
    {
        ChatFixture::SetUp();
        // Being bound is what counts as signed in: the signed-out case further down resets the
        // store, and its uploads fail. These two names also form the scope that the upload folders
        // are built from.
        files.bind(QStringLiteral("acct"), QStringLiteral("cust"));
        fake.on("GET", "/api/stackmere/personal/config").json(200, R"({"files":[]})");
    }

    // Starts `task` and lets it run on; true in the flag once it has returned.
    std::shared_ptr<bool> inBackground(QCoro::Task<> task)
    {
        auto done = std::make_shared<bool>(false);
        // The task is moved into the coroutine's frame, which keeps it alive until it ends. It was
        // already started when the caller created it, so the entry it adds can be checked without
        // waiting.
        auto run = [](QCoro::Task<> t, std::shared_ptr<bool> finished) -> QCoro::Task<> {
            co_await std::move(t);
            *finished = true;
        };
        auto started = run(std::move(task), done);
        return done;
    }

    // The entry must exist, since at() does not tolerate an index out of range. Tests check the
    // size first where it is in question.
    const ChatViewModel::Attachment &entry(const std::shared_ptr<ChatViewModel> &model, int index = 0)
    {
        return model->attachments().at(index);
    }

    // Built on the fixture's uploader, so a job changed through the queue is the one the models
    // watch and the one uploader.jobs() returns.
    std::shared_ptr<FakeUploadQueue> queue = std::make_shared<FakeUploadQueue>(uploader);
};

}  // namespace

TEST_F(ChatAttachmentsTest, AFileIsStagedUploadedAndSent)
{
    QTemporaryDir picked;
    const QString source = QDir(picked.path()).filePath(QStringLiteral("Q1 report.pdf"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.7 quarterly numbers");
    // Closing flushes the buffered bytes to disk. The model opens the file by its path and would
    // otherwise find it empty or cut short.
    file.close();

    const auto model = chat();
    const auto added = inBackground(model->addFiles(source, QStringLiteral("Q1 report.pdf"), "application/pdf"));
    ASSERT_EQ(model->attachments().size(), 1);
    // The entry shows progress zero at once, before the file has been copied.
    EXPECT_EQ(entry(model).state, State::uploading(0));
    EXPECT_FALSE(entry(model).isImage);

    // Staged into the chat's own upload folder, then handed to the queue.
    ASSERT_TRUE(waitUntil([&] { return queue->calls.size() == 1; }));
    const FakeUploadQueue::Call &call = queue->calls[0];
    const StackmereScope scope{QStringLiteral("acct"), QStringLiteral("cust"), QStringLiteral("r1")};
    EXPECT_EQ(call.kind, QStringLiteral("file"));
    // The folder is named after the entry's id, so two picks with the same name cannot overwrite
    // each other and the file can keep its own name.
    EXPECT_EQ(call.path, QDir(cacheDirectory(scope, "chat-upload:" + uuidText(entry(model).id), "source"))
                             .filePath(QStringLiteral("Q1 report.pdf")));
    EXPECT_EQ(call.bytes, QByteArray("%PDF-1.7 quarterly numbers"));
    EXPECT_EQ(call.filename, QStringLiteral("Q1 report.pdf"));
    EXPECT_EQ(call.contentType, QStringLiteral("application/pdf"));
    EXPECT_EQ(call.scope, scope);

    // The entry follows its job: claimed when it shows up, again under the server's
    // identifier, through verification to the stored file.
    queue->update(0, [](StackmereUploader::Job &job) {
        job.state = JobState::uploading;
        job.progress = 0.5;
    });
    ASSERT_TRUE(waitUntil([&] { return entry(model).state == State::uploading(0.5); }));
    // The claim is settled: the entry knows its job, and nothing is left pending.
    EXPECT_EQ(entry(model).jobId, queue->calls[0].jobId);
    EXPECT_TRUE(model->pendingClaims().isEmpty());
    // The job changes its id in place, as when the server assigns one. The entry must follow, or
    // it would miss the verification that comes next.
    queue->update(0, [](StackmereUploader::Job &job) { job.id = QStringLiteral("upload-77"); });
    queue->update(0, [](StackmereUploader::Job &job) { job.state = JobState::verifying; });
    ASSERT_TRUE(waitUntil([&] { return entry(model).state == State::verifying(); }));
    EXPECT_EQ(entry(model).jobId, QStringLiteral("upload-77"));
    // Verifying still blocks sending. The input is empty here, and it still is when canSend turns
    // true below, so the unfinished attachment is what makes the difference.
    EXPECT_FALSE(model->canSend());
    // The reference is what turns a published job into a finished entry. Without it the entry
    // fails, as the table in the next test shows.
    queue->update(0, [](StackmereUploader::Job &job) {
        job.state = JobState::published;
        job.progress = 1;
        job.published = storedRef(QStringLiteral("Q1 report.pdf"));
    });
    ASSERT_TRUE(waitUntil([&] { return entry(model).state == State::done(); }));
    EXPECT_EQ(entry(model).ref, storedRef(QStringLiteral("Q1 report.pdf")));
    // The entry was done before this. Ending the upload is what lets addFiles return.
    queue->finish(0);
    ASSERT_TRUE(waitUntil([&] { return *added; }));
    EXPECT_FALSE(model->fileError());

    // Sent with the next message.
    EXPECT_TRUE(model->canSend());
    FakeStream *stream = say(model, QStringLiteral("See attached"));
    // The file reaches the server as text in the message, by its name and its storage key.
    EXPECT_TRUE(stream->request().json().value("message").toString().contains(
        QStringLiteral("Q1 report.pdf (key: cust/r1/uploads/Q1 report.pdf)")));
    // Sending moves the attachments from the draft to the message, so the next message starts
    // without them.
    EXPECT_TRUE(model->attachments().isEmpty());
    ASSERT_EQ(model->messages()[0].attachments.size(), 1);
    EXPECT_EQ(model->messages()[0].attachments[0].ref, storedRef(QStringLiteral("Q1 report.pdf")));
    stream->write(data({{"done", true}, {"response", "Got it."}}));
    ASSERT_TRUE(settle(model));
}

TEST_F(ChatAttachmentsTest, AnEndedUploadRaisesTheAlertItsErrorCallsFor)
{
    // The error is what the job reports, shown is the alert the user gets, and entryState is what
    // the entry keeps. The last two are separate because an entry can fail without an alert.
    struct Case {
        const char *name;
        JobState state;
        std::optional<StackmereError> error;
        bool published;
        std::optional<StackmereError> shown;  // none: no alert
        bool retry;
        State entryState;
    };
    // A cancelled upload raises no alert, whether it comes as a state or as an error. A retry is
    // offered for the lost connection and for the interruption that gives its reason, but not for
    // a refusal.
    const Case cases[] = {
        {"failed on the network", JobState::failed, StackmereError::transport("lost"), false,
         StackmereError::transport("lost"), true, State::failed(StackmereError::transport("lost"))},
        {"rejected without a reason", JobState::rejected, std::nullopt, false, StackmereError::uploadRejected(), false,
         State::failed(StackmereError::uploadRejected())},
        {"failed as cancelled", JobState::failed, StackmereError::cancelled(), false, std::nullopt, false,
         State::failed(StackmereError::cancelled())},
        {"cancelled", JobState::cancelled, std::nullopt, false, std::nullopt, false,
         State::failed(StackmereError::uploadCancelled())},
        {"published without a reference", JobState::published, std::nullopt, false, std::nullopt, false,
         State::failed(StackmereError::decoding("The published receipt had no file reference."))},
        {"interrupted with its reason", JobState::interrupted, StackmereError::uploadInterrupted(), false,
         StackmereError::uploadInterrupted(), true, State::failed(StackmereError::uploadInterrupted())},
        // Without a reason the alert names the refusal.
        {"interrupted without a reason", JobState::interrupted, std::nullopt, false, StackmereError::uploadRejected(),
         false, State::failed(StackmereError::uploadInterrupted())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto model = store->startNewChat(role("r1", "Atlas"));
        kept.push_back(model);
        // The queue is shared by the cases, so the number of calls so far is the index of the next
        // one: 0 in the first case, 1 in the second.
        const int call = int(queue->calls.size());
        const auto added = inBackground(model->addAttachment("data", QStringLiteral("notes.txt"), "text/plain"));
        ASSERT_TRUE(waitUntil([&] { return queue->calls.size() == call + 1; }));
        // Nothing waits for the entry between this change and the end of the upload. Once the add
        // has returned, the final state must already be in place.
        queue->update(call, [&c](StackmereUploader::Job &job) {
            job.state = c.state;
            job.error = c.error;
        });
        queue->finish(call);
        ASSERT_TRUE(waitUntil([&] { return *added; }));
        EXPECT_EQ(entry(model).state, c.entryState);
        EXPECT_EQ(model->fileError(), c.shown);
        // The title exists exactly when there is an alert, and it names the file.
        EXPECT_EQ(model->fileErrorTitle(),
                  c.shown ? std::optional<QString>(QStringLiteral("Couldn\u2019t upload notes.txt")) : std::nullopt);
        EXPECT_EQ(bool(model->fileErrorRetry()), c.retry);
        if (c.retry) {
            // The first pair of parentheses fetches the stored action and the second runs it. It
            // passes the job's id to the queue, sets the entry back to zero and clears the alert,
            // all before returning.
            model->fileErrorRetry()();
            EXPECT_EQ(queue->retried.last(), *entry(model).jobId);
            EXPECT_EQ(entry(model).state, State::uploading(0));
            EXPECT_FALSE(model->fileError());
        }
    }
}

TEST_F(ChatAttachmentsTest, WithoutAStoreToUploadIntoTheEntryFailsAtOnce)
{
    struct Case {
        const char *name;
        QString roleId;
        bool signedIn;
        StackmereError error;
    };
    const Case cases[] = {
        {"signed out", QStringLiteral("r1"), false, StackmereError::unauthorized()},
        {"no Tovrin", QString(), true, StackmereError::roleRequired()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Done before the model is created; the bind at the end of the loop signs in again for the
        // next case.
        if (!c.signedIn)
            files.reset();
        const auto model = store->startNewChat(role(c.roleId, "Nobody"));
        kept.push_back(model);
        runSync(model->addAttachment("data", QStringLiteral("a.txt"), "text/plain"));
        // This path does not exist, yet the error expected is the one about the account or the
        // role. That check therefore comes before the file is read.
        runSync(model->addFiles(QStringLiteral("/nonexistent"), QStringLiteral("b.txt"), "text/plain"));
        ASSERT_EQ(model->attachments().size(), 2);
        EXPECT_EQ(entry(model, 0).state, State::failed(c.error));
        EXPECT_EQ(entry(model, 1).state, State::failed(c.error));
        EXPECT_EQ(model->fileError(), c.error);
        // There is one alert for the whole chat, so the second failure replaces the first and the
        // title names b.txt.
        EXPECT_EQ(model->fileErrorTitle(), QStringLiteral("Couldn\u2019t upload b.txt"));
        EXPECT_TRUE(queue->calls.isEmpty());
        // An entry without a job cannot be retried.
        model->retryAttachment(entry(model, 0).id);
        EXPECT_TRUE(queue->retried.isEmpty());
        files.bind(QStringLiteral("acct"), QStringLiteral("cust"));
    }
}

TEST_F(ChatAttachmentsTest, AFileThatCannotBeReadFailsAndLeavesNoCopy)
{
    const auto model = chat();
    // Can be run to its end without touching the queue, because the add stops before any upload
    // starts.
    runSync(model->addFiles(QStringLiteral("/nonexistent/file.pdf"), QStringLiteral("file.pdf"), "application/pdf"));
    // This text has a plain apostrophe, while the title below uses the typographic one, U+2019.
    // The comparison is exact, so the two must not be swapped.
    EXPECT_EQ(entry(model).state,
              State::failed(StackmereError::transport(QStringLiteral("Couldn't read that file. Pick it again."))));
    EXPECT_EQ(model->fileErrorTitle(), QStringLiteral("Couldn\u2019t upload file.pdf"));
    const StackmereScope scope{QStringLiteral("acct"), QStringLiteral("cust"), QStringLiteral("r1")};
    // Looks where the staged copy would have been, under the entry's own id.
    EXPECT_FALSE(QDir(cacheDirectory(scope, "chat-upload:" + uuidText(entry(model).id), "source"))
                     .exists(QStringLiteral("file.pdf")));
    EXPECT_TRUE(queue->calls.isEmpty());
}

TEST_F(ChatAttachmentsTest, AnEntryRemovedWhileItsFileIsCopiedUploadsNothing)
{
    QTemporaryDir picked;
    const QString source = QDir(picked.path()).filePath(QStringLiteral("big.bin"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One mebibyte, 1,048,576 bytes.
    file.write(QByteArray(1 << 20, 'x'));
    file.close();
    const auto model = chat();
    const auto added = inBackground(model->addFiles(source, QStringLiteral("big.bin"), "application/octet-stream"));
    // The copy runs on another thread; its result comes back through the event loop.
    const QUuid id = entry(model).id;
    // The event loop has not run since the add, so the result of the copy cannot have been handled
    // yet. The id was read beforehand because the entry is gone after this line.
    model->removeAttachment(id);
    ASSERT_TRUE(waitUntil([&] { return *added; }));
    EXPECT_TRUE(model->attachments().isEmpty());
    EXPECT_TRUE(queue->calls.isEmpty());
    const StackmereScope scope{QStringLiteral("acct"), QStringLiteral("cust"), QStringLiteral("r1")};
    // The copy may have been completed on its thread, so it has to be deleted once the entry turns
    // out to be gone.
    EXPECT_FALSE(QDir(cacheDirectory(scope, "chat-upload:" + uuidText(id), "source")).exists(QStringLiteral("big.bin")));
}

TEST_F(ChatAttachmentsTest, RemovingAnEntryCancelsOrDismissesItsJobAsItStands)
{
    // The action names the list in which the job's id must appear; with "none", both lists stay
    // empty.
    struct Case {
        JobState state;
        const char *action;
    };
    // Work still under way is cancelled, and an ended failure is dismissed. A job that is
    // verifying or published is left alone.
    const Case cases[] = {
        {JobState::uploading, "cancel"}, {JobState::preparing, "cancel"}, {JobState::failed, "dismiss"},
        {JobState::rejected, "dismiss"}, {JobState::verifying, "none"},   {JobState::published, "none"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.state));
        // Both lists belong to the shared queue and would otherwise still hold the ids of earlier
        // cases.
        queue->cancelled.clear();
        queue->dismissed.clear();
        const auto model = store->startNewChat(role("r1", "Atlas"));
        kept.push_back(model);
        const int call = int(queue->calls.size());
        const auto added = inBackground(model->addAttachment("x", QStringLiteral("r.txt"), "text/plain"));
        ASSERT_TRUE(waitUntil([&] { return queue->calls.size() == call + 1; }));
        queue->update(call, [&c](StackmereUploader::Job &job) { job.state = c.state; });
        // Until the job is claimed, the entry has no id to cancel or dismiss by.
        ASSERT_TRUE(waitUntil([&] { return entry(model).jobId.has_value(); }));
        const QString jobId = *entry(model).jobId;
        model->removeAttachment(entry(model).id);
        EXPECT_TRUE(model->attachments().isEmpty());
        // QLatin1String makes this compare the characters. Two plain char pointers would be
        // compared by address.
        EXPECT_EQ(queue->cancelled, c.action == QLatin1String("cancel") ? QStringList{jobId} : QStringList());
        EXPECT_EQ(queue->dismissed, c.action == QLatin1String("dismiss") ? QStringList{jobId} : QStringList());
        // When its upload ends, nothing is applied and nothing shown.
        queue->finish(call);
        ASSERT_TRUE(waitUntil([&] { return *added; }));
        EXPECT_TRUE(model->attachments().isEmpty());
        EXPECT_FALSE(model->fileError());
    }
}

TEST_F(ChatAttachmentsTest, EachEntryClaimsOnlyItsOwnJob)
{
    // An older, finished upload of the same name is never taken.
    StackmereUploader::Job older;
    older.id = QStringLiteral("old-1");
    older.scope = StackmereScope{QStringLiteral("acct"), QStringLiteral("cust"), QStringLiteral("r1")};
    older.filename = QStringLiteral("report.pdf");
    older.state = JobState::published;
    // Set before the entries are added, so a job with the right name and scope is already there
    // when they look for theirs.
    uploader.setJobs({older});

    const auto model = chat();
    const auto first = inBackground(model->addAttachment("one", QStringLiteral("report.pdf"), "application/pdf"));
    const auto second = inBackground(model->addAttachment("two", QStringLiteral("report.pdf"), "application/pdf"));
    ASSERT_TRUE(waitUntil([&] { return queue->calls.size() == 2; }));
    // The second job is changed first, on purpose. An entry that took the first job of its name
    // would end up with the other one's progress, 0.2 in place of 0.7.
    queue->update(1, [](StackmereUploader::Job &job) {
        job.state = JobState::uploading;
        job.progress = 0.2;
    });
    queue->update(0, [](StackmereUploader::Job &job) {
        job.state = JobState::uploading;
        job.progress = 0.7;
    });
    ASSERT_TRUE(waitUntil([&] { return entry(model, 0).jobId && entry(model, 1).jobId; }));
    EXPECT_EQ(entry(model, 0).jobId, queue->calls[0].jobId);
    EXPECT_EQ(entry(model, 1).jobId, queue->calls[1].jobId);
    EXPECT_EQ(entry(model, 0).state, State::uploading(0.7));
    EXPECT_EQ(entry(model, 1).state, State::uploading(0.2));

    // A job dismissed elsewhere while its entry is verifying leaves the entry failed.
    queue->update(0, [](StackmereUploader::Job &job) { job.state = JobState::verifying; });
    ASSERT_TRUE(waitUntil([&] { return entry(model, 0).state == State::verifying(); }));
    // Works on a copy of the list and puts it back, so the uploader sees the job vanish in a
    // single change.
    QList<StackmereUploader::Job> jobs = uploader.jobs();
    jobs.removeIf([&](const StackmereUploader::Job &job) { return job.id == queue->calls[0].jobId; });
    uploader.setJobs(jobs);
    ASSERT_TRUE(waitUntil([&] { return entry(model, 0).state == State::failed(StackmereError::uploadInterrupted()); }));
    // The id goes with the job, so nothing can later be cancelled or retried under it.
    EXPECT_FALSE(entry(model, 0).jobId);
    EXPECT_FALSE(model->fileError());
    // Both uploads are ended so that the two add calls return before the test does.
    queue->finish(0);
    queue->finish(1);
    ASSERT_TRUE(waitUntil([&] { return *first && *second; }));
}

TEST_F(ChatAttachmentsTest, ARetriedUploadThatRestartsUnderANewIdentifierKeepsItsEntry)
{
    const auto model = chat();
    const auto added = inBackground(model->addAttachment("x", QStringLiteral("r.txt"), "text/plain"));
    ASSERT_TRUE(waitUntil([&] { return queue->calls.size() == 1; }));
    // A first failure while the add call is still waiting: this is the kind that raises an alert
    // with a retry.
    queue->update(0, [](StackmereUploader::Job &job) {
        job.state = JobState::failed;
        job.error = StackmereError::transport(QStringLiteral("lost"));
    });
    queue->finish(0);
    ASSERT_TRUE(waitUntil([&] { return *added; }));
    ASSERT_TRUE(model->fileErrorRetry());

    model->fileErrorRetry()();
    // Back to zero before the queue has reacted at all.
    EXPECT_EQ(entry(model).state, State::uploading(0));
    // The queue restarts the upload as a new job in the old one's place.
    queue->update(0, [](StackmereUploader::Job &job) {
        job.id = QStringLiteral("local-restarted");
        job.state = JobState::uploading;
        job.progress = 0.25;
        job.error.reset();
    });
    ASSERT_TRUE(waitUntil([&] { return entry(model).jobId == QStringLiteral("local-restarted"); }));
    EXPECT_EQ(entry(model).state, State::uploading(0.25));
    // A failure after a retry shows in the entry only.
    model->setFileError(std::nullopt);
    // The add call returned long ago, so this failure reaches the model through the job alone.
    queue->update(0, [](StackmereUploader::Job &job) {
        job.state = JobState::failed;
        job.error = StackmereError::transport(QStringLiteral("again"));
    });
    // Compares the kind alone and leaves the error inside the state unchecked.
    ASSERT_TRUE(waitUntil([&] { return entry(model).state.kind == State::Kind::failed; }));
    EXPECT_FALSE(model->fileError());
}

TEST_F(ChatAttachmentsTest, PastedImagesAreNamedByTheirContentAndAddedOnce)
{
    const auto model = chat();
    const QByteArray image = png(40, 30);
    const auto first = inBackground(model->addPastedImage(image));
    // The same bytes as before: the call returns at once and adds no entry, so its flag is already
    // true below.
    const auto again = inBackground(model->addPastedImage(image));
    // One pixel wider, hence other bytes, another name and an entry of its own.
    const auto other = inBackground(model->addPastedImage(png(41, 30)));
    EXPECT_TRUE(*again);
    ASSERT_EQ(model->attachments().size(), 2);
    // The name depends on the content alone, which is how a repeated paste can be recognised.
    EXPECT_EQ(entry(model).name, "pasted-" + ChatViewModel::fingerprintHex(image) + ".png");
    EXPECT_TRUE(entry(model).isImage);
    EXPECT_TRUE(entry(model).previewData);
    ASSERT_TRUE(waitUntil([&] { return queue->calls.size() == 2; }));
    EXPECT_EQ(queue->calls[0].contentType, QStringLiteral("image/png"));
    EXPECT_EQ(queue->calls[0].bytes, image);
    queue->finish(0);
    queue->finish(1);
    ASSERT_TRUE(waitUntil([&] { return *first && *other; }));
}

TEST_F(ChatAttachmentsTest, StoredImagesGetAPreviewOnceOtherFilesNone)
{
    const QByteArray image = png(2800, 1400);
    fake.on("GET", "/api/stackmere/download").reply(FakeAnswer(200, image).header("Content-Type", "image/png"));
    const auto model = chat();
    StackmereFile photo;
    // The folder and the upper-case ending are deliberate: the entry shows just the last part of
    // the path, and the file must still be recognised as an image.
    photo.filename = QStringLiteral("reports/Q1.PNG");
    photo.bucket = QStringLiteral("bucket");
    photo.s3Key = QStringLiteral("cust/r1/reports/Q1.PNG");
    photo.customerId = QStringLiteral("cust");
    photo.roleId = QStringLiteral("r1");
    model->attachStoredFile(photo);
    ASSERT_EQ(model->attachments().size(), 1);
    EXPECT_EQ(entry(model).name, QStringLiteral("Q1.PNG"));
    EXPECT_TRUE(entry(model).isImage);
    // A stored file needs no upload, so it is done from the start. Its preview comes later, once
    // the download has finished.
    EXPECT_EQ(entry(model).state, State::done());
    ASSERT_TRUE(waitUntil([&] { return entry(model).previewData.has_value(); }));
    const QImage preview = QImage::fromData(*entry(model).previewData);
    EXPECT_EQ(preview.size(), QSize(1400, 700));
    // The finished fetch stays in the list, so the count below shows that the text file adds none.
    EXPECT_EQ(model->stagedPreviewFetches().size(), 1);

    // Copied from the photo with another name and key, so the ending is what decides against a
    // preview.
    StackmereFile notes = photo;
    notes.filename = QStringLiteral("notes.txt");
    notes.s3Key = QStringLiteral("cust/r1/notes.txt");
    model->attachStoredFile(notes);
    EXPECT_EQ(model->stagedPreviewFetches().size(), 1);
    EXPECT_EQ(fake.requestsTo("GET", "/api/stackmere/download").size(), 1);
}

TEST_F(ChatAttachmentsTest, APreviewFinishedAfterTheAccountChangedIsDropped)
{
    // Held, so that the account can change between the request and its answer.
    fake.on("GET", "/api/stackmere/download").reply(FakeAnswer(200, png(20, 20)).held());
    const auto model = chat();
    StackmereFile photo;
    photo.filename = QStringLiteral("a.png");
    photo.bucket = QStringLiteral("bucket");
    photo.s3Key = QStringLiteral("cust/r1/a.png");
    model->attachStoredFile(photo);
    // The request must have gone out under the first account; changing the account earlier would
    // test something else.
    ASSERT_TRUE(waitUntil([&] { return fake.requestsTo("GET", "/api/stackmere/download").size() == 1; }));
    files.bind(QStringLiteral("other-account"), QStringLiteral("cust"));
    fake.releaseHeld();
    // The preview is decided as the download lands; it is dropped.
    const StackmereScope asked{QStringLiteral("acct"), QStringLiteral("cust"), QStringLiteral("r1")};
    // The download is stored under the scope that asked for it, so the path is worked out with the
    // old account. The file appearing there shows that the download has landed.
    const QString landed = StorageClient::downloadDestination(photo, asked, QStringLiteral("a.png"));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(landed); }));
    // Lets a completion that is still queued run first. Without this, the check below could pass
    // merely because it came too early.
    QCoreApplication::processEvents();
    EXPECT_FALSE(entry(model).previewData);
}

TEST_F(ChatAttachmentsTest, PreviewsFingerprintsAndDraggedReferences)
{
    // Previews: a large image is scaled to 1400 on its longer side, a smaller one
    // re-encoded at its size, anything else has none.
    const std::optional<QByteArray> wide = ChatViewModel::makePreviewData(png(2800, 1400), 1400);
    ASSERT_TRUE(wide);
    EXPECT_EQ(QImage::fromData(*wide).size(), QSize(1400, 700));
    // FF D8 opens a JPEG, so the PNG was re-encoded and not just scaled.
    EXPECT_TRUE(wide->startsWith("\xFF\xD8"));
    // The longer side is 1000, below the limit of 1400, so the picture is not enlarged.
    const std::optional<QByteArray> small = ChatViewModel::makePreviewData(png(1000, 800), 1400);
    ASSERT_TRUE(small);
    EXPECT_EQ(QImage::fromData(*small).size(), QSize(1000, 800));
    EXPECT_TRUE(small->startsWith("\xFF\xD8"));
    EXPECT_FALSE(ChatViewModel::makePreviewData("not an image", 1400));

    // Fingerprints: known values; above 4096 bytes only every stride-th byte counts.
    EXPECT_EQ(ChatViewModel::fingerprintHex(QByteArray()), QStringLiteral("af63bd4c8601b7df"));
    EXPECT_EQ(ChatViewModel::fingerprintHex("abc"), QStringLiteral("34186a89cedc1e56"));
    // With 8192 bytes the stride is 8192 / 4096 = 2, so positions 0, 2, 4 and so on count. A
    // change at 1 goes unnoticed, and one at 2 gives another fingerprint.
    QByteArray even(8192, 'a');
    QByteArray changedOdd = even;
    changedOdd[1] = 'b';
    QByteArray changedEven = even;
    changedEven[2] = 'b';
    EXPECT_EQ(ChatViewModel::fingerprintHex(changedOdd), ChatViewModel::fingerprintHex(even));
    EXPECT_NE(ChatViewModel::fingerprintHex(changedEven), ChatViewModel::fingerprintHex(even));
    // One byte over the limit, the stride is still 4097 / 4096 = 1 in whole numbers. Rounded up to
    // 2, it would skip the odd position 4095 and miss the change.
    QByteArray every(4097, 'a');
    QByteArray changed = every;
    changed[4095] = 'b';
    EXPECT_NE(ChatViewModel::fingerprintHex(changed), ChatViewModel::fingerprintHex(every));

    // A dragged stored file carries its reference as JSON.
    const QString json = QString::fromUtf8(QJsonDocument(storedRef(QStringLiteral("a.pdf")).toJson()).toJson());
    EXPECT_EQ(ChatViewModel::decodeFileRef(json), storedRef(QStringLiteral("a.pdf")));
    // A JSON parser would skip the leading space, but the decoder refuses it: the text has to
    // start with the object itself.
    EXPECT_FALSE(ChatViewModel::decodeFileRef(" " + json));
    EXPECT_FALSE(ChatViewModel::decodeFileRef(QString()));
    // Valid JSON, but without a key there is no stored file to point to, so it is refused.
    EXPECT_FALSE(ChatViewModel::decodeFileRef(R"({"customer_id":"c","role_id":"r","bucket":"b","filename":"f"})"));
    // Dragging an ordinary file gives a URL like this one, which must not be taken for a stored
    // reference.
    EXPECT_FALSE(ChatViewModel::decodeFileRef(QStringLiteral("file:///tmp/a.pdf")));
}
