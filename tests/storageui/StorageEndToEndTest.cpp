// The storage window's uploads end to end: the real window, its own file dialogs and
// drop target, the real uploader, and a fake console whose storage speaks the
// protocol. Every way in must reach the published state: the upload rows leave, and
// each file is listed once.

#include "support/StorageViewFixture.h"

#include "storageui/StackmereFileRow.h"
#include "storageui/StackmereUploadRows.h"
#include "storageui/StackmereView.h"
#include "fake/FakeStackmere.h"
#include "ui/ReduceMotion.h"
#include "ui/ViewClock.h"

#include <QAction>
#include <QBuffer>
#include <QDropEvent>
#include <QFileDialog>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QToolButton>

using namespace storageui_test;

namespace {

// Drives a shown StackmereWindow through three ways of adding files, each a table entry whose
// closure performs the user's steps against a FakeStackmere built on the fixture's fake console.
// After each way the test waits for publication, advances the manual clock so the finished rows
// leave, and checks the list. The ways share one window, uploader and storage, so files pile up
// from one to the next and the totals at the end count them together. open() must come before the
// helpers that search the window, since they use the pointer unchecked.
class StorageEndToEnd : public StorageViewFixture {
protected:
    StorageEndToEnd() { storage = std::make_unique<FakeStackmere>(fake); }
    void SetUp() override { ReduceMotion::shared().setSetting(true); }
    // The window goes first, while the fixture's app and the clock it was given still exist and
    // reduced motion is still on. The shared setting is then put back for later tests.
    void TearDown() override
    {
        window.reset();
        ReduceMotion::shared().setSetting(false);
    }

    StackmereView &open()
    {
        window = std::make_unique<StackmereWindow>(*app, nullptr, &clock);
        window->resize(760, 640);
        window->show();
        return *window->view();
    }
    QFileDialog *shownDialog(const QString &name)
    {
        QFileDialog *found = nullptr;
        waitUntil([&] {
            for (QFileDialog *d : window->findChildren<QFileDialog *>(name))
                if (d->isVisible())
                    found = d;
            return found != nullptr;
        });
        return found;
    }
    // How many rows of the list show a file of that name.
    int rowsNamed(const QString &name) const
    {
        int count = 0;
        // isVisibleTo() asks whether the row would show if the window did, so a row scrolled out
        // of sight still counts, while one hidden itself or inside a hidden parent does not.
        for (StackmereFileRow *r : window->findChildren<StackmereFileRow *>())
            if (r->isVisibleTo(window.get()) && r->file().filename == name)
                ++count;
        return count;
    }
    bool uploadRowsShown() const
    {
        for (StackmereUploadRows *rows : window->findChildren<StackmereUploadRows *>())
            if (rows->isVisibleTo(window.get()))
                return true;
        return false;
    }
    // True with no jobs as well, so right after an add it proves nothing by itself. The wait in
    // the test therefore also asks for the new files to be listed.
    bool allPublished() const
    {
        for (const StackmereUploader::Job &job : uploader.jobs())
            if (job.state != StackmereUploader::JobState::published)
                return false;
        return true;
    }

    // What the window and the uploader show, for a failure's message.
    std::string describe(const QStringList &names) const
    {
        QStringList parts;
        for (const StackmereUploader::Job &job : uploader.jobs())
            parts.append(QStringLiteral("job %1 state %2 error %3")
                             .arg(job.filename)
                             .arg(int(job.state))
                             .arg(job.error ? job.error->errorDescription().value_or(QString()) : QString()));
        for (const QString &name : names)
            parts.append(QStringLiteral("rows named %1: %2").arg(name).arg(rowsNamed(name)));
        for (StackmereFileRow *r : window->findChildren<StackmereFileRow *>())
            if (r->isVisibleTo(window.get()))
                parts.append(QStringLiteral("row ") + r->file().filename);
        parts.append(QStringLiteral("upload rows shown: %1").arg(uploadRowsShown()));
        return parts.join(QStringLiteral("; ")).toStdString();
    }

    std::unique_ptr<FakeStackmere> storage;
    // Declared before the window, which gets its address: members are destroyed in reverse order,
    // so the clock outlives the window.
    ManualViewClock clock;
    std::unique_ptr<StackmereWindow> window;
};

QByteArray png()
{
    QImage image(24, 16, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace

TEST_F(StorageEndToEnd, EveryWayInPublishesAndListsEachFileOnce)
{
    bind();
    QTemporaryDir disk;
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        const QString path = disk.filePath(name);
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    };
    const QByteArray ledger = "date,amount\n" + QByteArray(200'000, '7');
    const QByteArray photo = png();

    // The closures capture by reference and run in the loop below, after open(). The window is
    // still null while this table is being built.
    const struct {
        const char *way;
        QStringList names;
        std::function<void()> add;
    } ways[] = {
        {"Add Files…",
         {QStringLiteral("ledger.csv"), QStringLiteral("memo.txt")},
         [&] {
             window->findChild<QAction *>(QStringLiteral("addFilesAction"))->trigger();
             QFileDialog *dialog = shownDialog(QStringLiteral("fileImporter"));
             ASSERT_TRUE(dialog);
             // Never the folder the program was started in.
             EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(QDir::homePath()).canonicalPath());
             write(QStringLiteral("ledger.csv"), ledger);
             write(QStringLiteral("memo.txt"), "memo");
             // The quoted names that follow carry no path, so the dialog must already stand in
             // their folder. The size check confirms that the one string was split into two files.
             dialog->setDirectory(disk.path());
             dialog->selectFile(QStringLiteral("\"ledger.csv\" \"memo.txt\""));
             ASSERT_EQ(dialog->selectedFiles().size(), 2) << dialog->selectedFiles().join(", ").toStdString();
             // QFileDialog's own accept() is protected. Calling it through QDialog is allowed, and
             // being virtual it still runs the file dialog's version.
             static_cast<QDialog *>(dialog)->accept();
         }},
        {"Add Photos",
         {QStringLiteral("harbour.png")},
         [&] {
             window->findChild<QAction *>(QStringLiteral("photoLibraryAction"))->trigger();
             QFileDialog *dialog = shownDialog(QStringLiteral("photoPicker"));
             ASSERT_TRUE(dialog);
             dialog->selectFile(write(QStringLiteral("harbour.png"), photo));
             static_cast<QDialog *>(dialog)->accept();
         }},
        {"drop",
         {QStringLiteral("dropped.txt")},
         [&] {
             // Both events hold a pointer to this object. sendEvent() delivers before it returns,
             // so a local lives long enough.
             QMimeData mime;
             mime.setUrls({QUrl::fromLocalFile(write(QStringLiteral("dropped.txt"), "dropped"))});
             QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(window->view(), &enter);
             QDropEvent dropped(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(window->view(), &dropped);
             EXPECT_TRUE(dropped.isAccepted());
         }},
    };

    open();
    ASSERT_TRUE(waitUntil([&] { return requestCount("GET", kConfig) >= 1; }));
    for (const auto &way : ways) {
        SCOPED_TRACE(way.way);
        way.add();
        // Every upload is published and its file listed once; then its row leaves.
        ASSERT_TRUE(waitUntil(
            [&] {
                // The count must be exactly one: a file shown by two rows for a moment keeps the
                // wait going, and one that stays doubled fails it.
                bool listed = true;
                for (const QString &name : way.names)
                    listed = listed && rowsNamed(name) == 1;
                return allPublished() && listed;
            },
            std::chrono::seconds(60)))
            << describe(way.names);
        // Published rows go by themselves 4 seconds after they show it.
        clock.advance(4.0);
        ASSERT_TRUE(waitUntil([&] { return !uploadRowsShown(); })) << describe(way.names);
        QCoreApplication::processEvents();
        for (const QString &name : way.names)
            EXPECT_EQ(rowsNamed(name), 1) << name.toStdString();
        EXPECT_EQ(window->findChild<QToolButton *>(QStringLiteral("uploadsMenuButton"))->text(),
                  QStringLiteral("File Uploads"));
        EXPECT_EQ(storage->openUploads(), 0);
    }
    // Two files from the importer, one photo and one drop: 2 + 1 + 1 = 4. A file published twice
    // would raise the count even if the list showed it once.
    EXPECT_EQ(storage->publishedUploads(), 4);
    EXPECT_EQ(storage->contentOf(QStringLiteral("cust-1"), QStringLiteral("role-1"), QStringLiteral("ledger.csv")),
              ledger);
    EXPECT_EQ(storage->contentOf(QStringLiteral("cust-1"), QStringLiteral("role-1"), QStringLiteral("harbour.png")),
              photo);
    // A refresh lists the same files, each once.
    runSync(store.refresh(scopeOf(), QStringLiteral("test")));
    QCoreApplication::processEvents();
    for (const char *name : {"ledger.csv", "memo.txt", "harbour.png", "dropped.txt"})
        EXPECT_TRUE(waitUntil([&] { return rowsNamed(QString::fromLatin1(name)) == 1; })) << name;
}
