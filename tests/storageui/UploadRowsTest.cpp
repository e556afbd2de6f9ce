// The upload rows: status, colour, icon and buttons through every job state, the
// buttons' effect on the uploader, and the removal of published rows.

#include "support/StorageUiTestSupport.h"

#include "storageui/StackmereUploadRows.h"
#include "ui/ViewClock.h"

#include <QPushButton>
#include <QTemporaryDir>

using namespace storageui_test;
using Job = StackmereUploader::Job;
using JobState = StackmereUploader::JobState;
using Action = StackmereUploadRow::Action;
using Tone = StackmereUploadRow::Tone;

namespace {

// Every job built here has the id "local-1", so a later put() of such a job stands for the same
// job in a new state. A test that needs two rows must change one id. The default size of 2048 is
// what yields the "2 kB" prefix in the status table below.
Job job(JobState state, std::optional<StackmereError> error = std::nullopt, qint64 size = 2048, double progress = 0)
{
    Job j;
    j.id = QStringLiteral("local-1");
    j.scope = scope;
    j.filename = QStringLiteral("report.pdf");
    j.contentType = QStringLiteral("application/pdf");
    j.size = size;
    j.state = state;
    j.progress = progress;
    j.error = std::move(error);
    return j;
}

class UploadRowsTest : public ConsoleTest {
protected:
    void SetUp() override
    {
        ConsoleTest::SetUp();
        // A fatal failure here ends SetUp and GoogleTest skips the test body. TearDown still runs,
        // and resetting the null pointers there does nothing.
        ASSERT_TRUE(records.isValid());
        uploader = std::make_unique<StackmereUploader>(client.get());
        uploader->setApplicationSupportFolder(records.path());
        rows = std::make_unique<StackmereUploadRows>(*uploader, &clock);
        rows->resize(520, 400);
        // With rows as the context object, the connection ends when rows is destroyed, so the
        // lambda cannot run on a null pointer. Changes made inside the uploader reach the widget
        // by this path, without a put().
        QObject::connect(uploader.get(), &StackmereUploader::jobsChanged, rows.get(),
                         [this] { rows->setJobs(uploader->jobs()); });
        rows->show();
    }
    void TearDown() override
    {
        // The rows were built on a reference to the uploader, so they must go first.
        rows.reset();
        uploader.reset();
    }
    // Hands the list to the rows explicitly as well, so the widget matches the uploader whether or
    // not setJobs() emits jobsChanged.
    void put(QList<Job> jobs)
    {
        uploader->setJobs(std::move(jobs));
        rows->setJobs(uploader->jobs());
    }
    // Searches the whole widget, so use it when only one row can carry the button; with several
    // rows, search inside the row. A null result means that no such button is visible, which some
    // tests assert.
    QPushButton *button(const QString &name) const { return findVisible<QPushButton>(rows.get(), name); }

    QTemporaryDir records;
    // Time moves only through advance(), so the four-second removal is tested without waiting.
    ManualViewClock clock;
    std::unique_ptr<StackmereUploader> uploader;
    std::unique_ptr<StackmereUploadRows> rows;
};

}  // namespace

TEST(UploadRowTest, StatusColourAndIconThroughEveryState)
{
    // Expected only while uploading and only for a known size: the case with size 0 has no prefix
    // and reads just "Uploading 0%".
    const QString size = QStringLiteral("2 kB \u00B7 ");
    const struct {
        Job job;
        QString status;
        Tone colour;
        bool spinner;
        QString symbol;
        // Compared as a list, so the order of the buttons counts as well as their presence.
        QList<Action> actions;
    } cases[] = {
        {job(JobState::preparing), QStringLiteral("Preparing\u2026"), Tone::secondary, true, {}, {Action::cancel}},
        {job(JobState::uploading, std::nullopt, 2048, 0.25),
         size + QStringLiteral("Uploading 25%"),
         Tone::secondary,
         false,
         QStringLiteral("arrow.up.circle"),
         {Action::cancel}},
        {job(JobState::uploading, std::nullopt, 0, 0),
         QStringLiteral("Uploading 0%"),
         Tone::secondary,
         false,
         QStringLiteral("arrow.up.circle"),
         {Action::cancel}},
        {job(JobState::uploading, std::nullopt, 2048, 0.999),
         size + QStringLiteral("Uploading 99%"),
         Tone::secondary,
         false,
         QStringLiteral("arrow.up.circle"),
         {Action::cancel}},
        {job(JobState::uploading, std::nullopt, 2048, 1.0),
         size + QStringLiteral("Uploading 100%"),
         Tone::secondary,
         false,
         QStringLiteral("arrow.up.circle"),
         {Action::cancel}},
        {job(JobState::verifying), QStringLiteral("Verifying\u2026"), Tone::secondary, true, {}, {}},
        {job(JobState::verifying, StackmereError::cancelled()),
         QStringLiteral("Verifying \u2014 checking status"),
         Tone::orange,
         true,
         {},
         {}},
        {job(JobState::verifying, StackmereError::unavailable(QStringLiteral("Storage is busy."))),
         QStringLiteral("Verifying \u2014 Storage is busy."),
         Tone::orange,
         true,
         {},
         {}},
        {job(JobState::published),
         QStringLiteral("Published"),
         Tone::green,
         false,
         QStringLiteral("checkmark.circle.fill"),
         {Action::dismiss}},
        {job(JobState::rejected, StackmereError::unauthorized()),
         QStringLiteral("Rejected"),
         Tone::orange,
         false,
         QStringLiteral("exclamationmark.triangle.fill"),
         {Action::signIn, Action::dismiss}},
        {job(JobState::rejected, StackmereError::uploadRejected()),
         QStringLiteral("Rejected"),
         Tone::orange,
         false,
         QStringLiteral("exclamationmark.triangle.fill"),
         {Action::retry, Action::dismiss}},
        {job(JobState::cancelled, StackmereError::uploadCancelled()),
         QStringLiteral("Cancelled"),
         Tone::secondary,
         false,
         QStringLiteral("xmark.circle"),
         {Action::dismiss}},
        {job(JobState::interrupted, StackmereError::uploadInterrupted()),
         QStringLiteral("Interrupted"),
         Tone::orange,
         false,
         QStringLiteral("bolt.slash"),
         {Action::dismiss}},
        {job(JobState::failed),
         QStringLiteral("Upload failed"),
         Tone::orange,
         false,
         QStringLiteral("exclamationmark.triangle.fill"),
         {Action::retry, Action::dismiss}},
        {job(JobState::failed, StackmereError::uploadInterrupted()),
         QStringLiteral("Upload failed"),
         Tone::orange,
         false,
         QStringLiteral("exclamationmark.triangle.fill"),
         {Action::dismiss}},
        {job(JobState::failed, StackmereError::quotaExceeded(10, 10, 5)),
         QStringLiteral("Upload failed"),
         Tone::orange,
         false,
         QStringLiteral("exclamationmark.triangle.fill"),
         {Action::retry, Action::dismiss}},
    };
    // Pins number formatting, so that the size and percentage texts do not depend on the locale of
    // the machine.
    QLocale::setDefault(QLocale::c());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        // The percentage is cut, not rounded: 0.999 must give 99%, and 100% appears only at 1.0.
        // While verifying, an error changes the text: a cancelled error reads "checking status",
        // and the unavailable error shows its own message.
        EXPECT_EQ(StackmereUploadRow::statusText(c.job), c.status);
        EXPECT_EQ(StackmereUploadRow::statusColor(c.job), c.colour);
        // The icon is chosen from the state alone, so verifying keeps its spinner with or without
        // an error. States with a spinner expect an empty symbol.
        const auto icon = StackmereUploadRow::stateIcon(c.job.state);
        EXPECT_EQ(icon.spinner, c.spinner);
        EXPECT_EQ(icon.symbol, c.symbol);
        // The error decides among the buttons of a stopped job. A rejected job offers signIn in
        // place of retry when unauthorized, and a failed job loses retry when its error is
        // uploadInterrupted, but keeps it with a quota error or none.
        EXPECT_EQ(StackmereUploadRow::actions(c.job), c.actions);
    }
    // EXPECT failures do not leave the function, so the default locale is changed back even when a
    // case fails.
    QLocale::setDefault(QLocale::system());
}

TEST(UploadRowTest, ErrorTextOnlyUnderStoppedJobs)
{
    const StackmereError error = StackmereError::transport(QStringLiteral("The network connection was lost."));
    // Covers every state only while the enumerators run from 0 without gaps and failed stays last.
    for (int s = 0; s <= int(JobState::failed); ++s) {
        const JobState state = JobState(s);
        // Each state gets the same error, so the state alone decides here. A verifying job is not
        // in the list because its error already appears in the status text.
        const bool shown = state == JobState::rejected || state == JobState::interrupted || state == JobState::failed;
        EXPECT_EQ(StackmereUploadRow::errorText(job(state, error)).has_value(), shown) << s;
    }
    // A stopped job without an error has no text to show.
    EXPECT_FALSE(StackmereUploadRow::errorText(job(JobState::failed)));
}

TEST_F(UploadRowsTest, NoJobsDrawNothingNotEvenTheHeader)
{
    put({});
    // SetUp() called show(), so it is the empty list that hides the widget.
    EXPECT_FALSE(rows->isVisible());
    put({job(JobState::preparing)});
    EXPECT_TRUE(rows->isVisible());
    EXPECT_TRUE(findVisible<QLabel>(rows.get(), QStringLiteral("uploadRowsHeader")));
}

TEST_F(UploadRowsTest, RowsShowTheirJobAndFollowTheUploader)
{
    Job uploading = job(JobState::uploading, std::nullopt, 2048, 0.5);
    // Needs its own id, because rows and jobs are looked up by id.
    uploading.id = QStringLiteral("up-2");
    put({job(JobState::interrupted, StackmereError::uploadInterrupted()), uploading});
    StackmereUploadRow *row = rows->row(QStringLiteral("up-2"));
    ASSERT_TRUE(row);
    EXPECT_TRUE(findVisible(row, QStringLiteral("uploadRowProgress")));
    EXPECT_TRUE(findVisible<QPushButton>(row, QStringLiteral("uploadCancelButton")));
    StackmereUploadRow *stopped = rows->row(QStringLiteral("local-1"));
    EXPECT_EQ(findVisible<QLabel>(stopped, QStringLiteral("uploadRowError"))->text(),
              *StackmereError::uploadInterrupted().errorDescription());
    EXPECT_FALSE(findVisible(stopped, QStringLiteral("uploadRowProgress")));

    // Dismiss goes through the uploader; the row goes with the job.
    findVisible<QPushButton>(stopped, QStringLiteral("uploadDismissButton"))->click();
    // No put() follows the click, so the row can vanish only through the jobsChanged connection.
    // Do not use the stopped pointer after this point.
    EXPECT_FALSE(uploader->job(QStringLiteral("local-1")));
    EXPECT_FALSE(rows->row(QStringLiteral("local-1")));
    // The same pointer shows that the remaining row was kept and not rebuilt when its neighbour
    // went.
    EXPECT_EQ(rows->row(QStringLiteral("up-2")), row);
}

TEST_F(UploadRowsTest, ButtonsCallTheUploader)
{
    put({job(JobState::preparing)});
    button(QStringLiteral("uploadCancelButton"))->click();
    // Cancelling keeps the job in the list in its new state, and the row then offers dismiss.
    EXPECT_EQ(uploader->job(QStringLiteral("local-1"))->state, JobState::cancelled);
    EXPECT_TRUE(button(QStringLiteral("uploadDismissButton")));

    // A failed job whose staged copy is gone: the retry finds nothing to send.
    put({job(JobState::failed, StackmereError::transport(QStringLiteral("lost")))});
    button(QStringLiteral("uploadRetryButton"))->click();
    EXPECT_EQ(uploader->job(QStringLiteral("local-1"))->state, JobState::interrupted);
    EXPECT_FALSE(button(QStringLiteral("uploadRetryButton")));

    put({job(JobState::rejected, StackmereError::unauthorized())});
    button(QStringLiteral("uploadSignInButton"))->click();
    EXPECT_EQ(unauthorizedNotices, 1);
    // Signing in raises the notice but does not send the job again or change its state.
    EXPECT_EQ(uploader->job(QStringLiteral("local-1"))->state, JobState::rejected);
}

TEST_F(UploadRowsTest, APublishedRowGoesFourSecondsAfterItShowsSo)
{
    put({job(JobState::published)});
    clock.advance(3.9);
    EXPECT_TRUE(uploader->job(QStringLiteral("local-1")));
    // 3.9 + 0.1 reaches exactly four seconds, so the limit itself already counts as due.
    clock.advance(0.1);
    EXPECT_FALSE(uploader->job(QStringLiteral("local-1")));
    EXPECT_FALSE(rows->isVisible());
}

TEST_F(UploadRowsTest, AJobThatLeavesPublishedInTimeStays)
{
    put({job(JobState::published)});
    clock.advance(2);
    put({job(JobState::verifying)});
    // The clock is now at 2 + 5 = 7 seconds, past the 4 at which the first countdown would have
    // ended. Leaving the published state must therefore have stopped it.
    clock.advance(5);
    EXPECT_TRUE(uploader->job(QStringLiteral("local-1")));
    // Published again: a new four seconds from now.
    put({job(JobState::published)});
    clock.advance(3.5);
    EXPECT_TRUE(uploader->job(QStringLiteral("local-1")));
    clock.advance(0.5);
    EXPECT_FALSE(uploader->job(QStringLiteral("local-1")));
}

TEST_F(UploadRowsTest, AHiddenRowDoesNotDismissAndStartsAgainWhenShown)
{
    put({job(JobState::published)});
    clock.advance(3);
    rows->hide();
    clock.advance(5);
    EXPECT_TRUE(uploader->job(QStringLiteral("local-1")));
    // Three seconds had passed before hiding. A countdown that resumed would end after one more
    // second; the job surviving 3.9 shows that a full four start again.
    rows->show();
    clock.advance(3.9);
    EXPECT_TRUE(uploader->job(QStringLiteral("local-1")));
    clock.advance(0.1);
    EXPECT_FALSE(uploader->job(QStringLiteral("local-1")));
}
