// The storage window's list holds still under the pointer: rows leaving above the
// view leave the rows in view where they were, and a click goes to the row that was
// under the pointer when the button went down.

#include "support/StorageViewFixture.h"

#include "storageui/StackmereFileList.h"
#include "storageui/StackmereFileRow.h"
#include "storageui/StackmereUploadRows.h"
#include "storageui/StackmereView.h"
#include "ui/ReduceMotion.h"
#include "ui/ViewClock.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace storageui_test;
using Job = StackmereUploader::Job;
using JobState = StackmereUploader::JobState;

namespace {

class StorageListHoldsStillTest : public StorageViewFixture {
protected:
    void SetUp() override { ReduceMotion::shared().setSetting(true); }
    void TearDown() override
    {
        window.reset();
        ReduceMotion::shared().setSetting(false);
    }

    static QList<StackmereFile> files(int count)
    {
        QList<StackmereFile> list;
        for (int i = 0; i < count; ++i)
            list.append(storedFile(QStringLiteral("file-%1.txt").arg(i, 3, 10, QLatin1Char('0'))));
        return list;
    }
    Job uploading(const QString &id)
    {
        Job job;
        job.id = id;
        job.scope = scopeOf();
        job.filename = id + QStringLiteral(".pdf");
        job.contentType = QStringLiteral("application/pdf");
        job.size = 2048;
        job.state = JobState::uploading;
        job.progress = 0.5;
        return job;
    }
    void open()
    {
        window = std::make_unique<StackmereWindow>(*app, nullptr, &clock);
        window->resize(760, 640);
        window->show();
    }
    StackmereView &view() { return *window->view(); }
    QScrollArea *scroll() { return window->findChild<QScrollArea *>(QStringLiteral("fileListPage")); }
    // Where the file's row stands in the scroll area's view, while it has a row.
    std::optional<int> rowTopInView(const QString &fileId)
    {
        QWidget *row = view().fileList()->rowFor(fileId);
        if (!row || !row->isVisible())
            return std::nullopt;
        return row->mapTo(scroll()->viewport(), QPoint(0, 0)).y();
    }
    // The first file whose row stands wholly inside the view.
    QString firstRowInView()
    {
        for (const StackmereFile &file : view().fileList()->files())
            if (std::optional<int> top = rowTopInView(file.id()); top && *top >= 0)
                return file.id();
        return QString();
    }

    ManualViewClock clock;
    std::unique_ptr<StackmereWindow> window;
};

}  // namespace

TEST_F(StorageListHoldsStillTest, RowsLeavingAboveTheViewLeaveTheRowsInViewInPlace)
{
    bind();
    const QList<StackmereFile> all = files(80);
    fake.on("GET", kConfig).json(200, configWith(all));
    uploader.setJobs({uploading(QStringLiteral("up-1")), uploading(QStringLiteral("up-2"))});
    open();
    ASSERT_TRUE(waitUntil([&] { return view().fileList()->files().size() == 80; }));
    auto *uploads = window->findChild<StackmereUploadRows *>(QStringLiteral("uploadRows"));
    ASSERT_TRUE(waitUntil([&] { return uploads->isVisible() && uploads->height() > 0; }));
    ASSERT_TRUE(waitUntil([&] { return scroll()->verticalScrollBar()->maximum() > 2000; }));
    // Scrolled past the upload rows and a few files.
    scroll()->verticalScrollBar()->setValue(uploads->geometry().bottom() + 400);
    settle();
    const QString anchor = firstRowInView();
    ASSERT_FALSE(anchor.isEmpty());
    const int top = *rowTopInView(anchor);

    // The uploads finish and their rows go.
    uploader.setJobs({});
    ASSERT_TRUE(waitUntil([&] { return !uploads->isVisible() || uploads->height() == 0; }));
    settle();
    EXPECT_EQ(rowTopInView(anchor), top);

    // Files above the first in view go from the list (deleted elsewhere).
    fake.on("GET", kConfig).json(200, configWith(all.mid(5)));
    load();
    ASSERT_TRUE(waitUntil([&] { return view().fileList()->files().size() == 75; }));
    settle();
    EXPECT_EQ(rowTopInView(anchor), top);

    // A scroll by the user still moves the list, and the rows stay put from there.
    scroll()->verticalScrollBar()->setValue(scroll()->verticalScrollBar()->value() + 200);
    settle();
    const QString next = firstRowInView();
    const int nextTop = *rowTopInView(next);
    ASSERT_GE(view().fileList()->indexOf(next), 2);
    fake.on("GET", kConfig).json(200, configWith(all.mid(7)));
    load();
    ASSERT_TRUE(waitUntil([&] { return view().fileList()->files().size() == 73; }));
    settle();
    EXPECT_EQ(rowTopInView(next), nextTop);
}

TEST_F(StorageListHoldsStillTest, AClickGoesToTheRowUnderThePointerAtThePress)
{
    bind();
    const QList<StackmereFile> all = files(20);
    fake.on("GET", kConfig).json(200, configWith(all));
    fake.on("GET", kDownload).reply(FakeAnswer(200, "text").held());
    uploader.setJobs({uploading(QStringLiteral("up-1"))});
    open();
    ASSERT_TRUE(waitUntil([&] { return view().fileList()->files().size() == 20; }));
    auto *uploads = window->findChild<StackmereUploadRows *>(QStringLiteral("uploadRows"));
    ASSERT_TRUE(waitUntil([&] { return uploads->isVisible() && uploads->height() > 0; }));
    settle();
    // At the top of the list the upload row is in view: when it goes, the files move up.
    const StackmereFile pressed = all.at(2);
    QWidget *row = view().fileList()->rowFor(pressed.id());
    ASSERT_TRUE(row);
    const QPoint at = row->mapToGlobal(QPoint(60, row->height() / 2));
    QTest::mousePress(row, Qt::LeftButton, {}, row->mapFromGlobal(at));
    uploader.setJobs({});
    ASSERT_TRUE(waitUntil([&] { return !uploads->isVisible() || uploads->height() == 0; }));
    settle();
    ASSERT_NE(row->mapFromGlobal(at).y(), row->height() / 2) << "the row moved under the pointer";
    QTest::mouseRelease(row, Qt::LeftButton, {}, row->mapFromGlobal(at));
    ASSERT_TRUE(waitUntil([&] { return view().model().isRowBusy(pressed); }));
    for (const StackmereFile &file : all)
        EXPECT_EQ(view().model().isRowBusy(file), file.id() == pressed.id()) << file.filename.toStdString();
    fake.releaseHeld();
}

TEST_F(StorageListHoldsStillTest, ARowHandedToAnotherFileBetweenPressAndReleaseOpensNeither)
{
    bind();
    const QList<StackmereFile> all = files(3);
    fake.on("GET", kConfig).json(200, configWith(all));
    open();
    ASSERT_TRUE(waitUntil([&] { return view().fileList()->files().size() == 3; }));
    auto *row = static_cast<StackmereFileRow *>(view().fileList()->rowFor(all.at(0).id()));
    ASSERT_TRUE(row);
    int clicks = 0;
    QObject::connect(row, &StackmereFileRow::clicked, [&] { ++clicks; });
    const QPoint at(60, row->height() / 2);
    QTest::mousePress(row, Qt::LeftButton, {}, at);
    row->setFile(all.at(1));
    QTest::mouseRelease(row, Qt::LeftButton, {}, at);
    EXPECT_EQ(clicks, 0);
    // An ordinary click still clicks.
    QTest::mouseClick(row, Qt::LeftButton, {}, at);
    EXPECT_EQ(clicks, 1);
}
