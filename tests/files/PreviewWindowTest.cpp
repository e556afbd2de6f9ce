// The in-app preview: which files show as image, text or PDF, and how it follows
// the previewer.

#include "support/StorageUiTestSupport.h"

#include "base/Paths.h"
#include "files/PdfModule.h"
#include "files/StackmerePreviewWindow.h"
#include "files/StackmerePreviewer.h"
#include "files/StackmereToastModifier.h"
#include "fake/SamplePdf.h"
#include "ui/AttachmentFiles.h"

#include <QApplication>
#include <QBuffer>
#include <QAbstractButton>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QUuid>

using namespace storageui_test;
using PreviewKind = StackmerePreviewWindow::Kind;

namespace {

// Files as a download leaves them: in a private folder of ours.
class PreviewFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = Paths::temporaryFolder() + QStringLiteral("/kvt-stackmere/preview-test-")
                 + QUuid::createUuid().toString(QUuid::WithoutBraces);
        ASSERT_TRUE(Paths::makePrivateFolder(folder));
    }
    void TearDown() override { QDir(folder).removeRecursively(); }

    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = folder + QLatin1Char('/') + name;
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }

    static QByteArray png()
    {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    static QByteArray pdf()
    {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        {
            QPdfWriter writer(&buffer);
            QPainter painter(&writer);
            painter.drawText(100, 100, QStringLiteral("Quarterly report"));
        }
        return bytes;
    }

    QString folder;
};

}  // namespace

TEST_F(PreviewFiles, RoutesByContentThenByText)
{
    QByteArray binary("PK\x03\x04", 4);
    binary.append(QByteArray(64, '\0'));
    const struct {
        const char *name;
        QByteArray bytes;
        PreviewKind kind;
    } cases[] = {
        {"photo.png", png(), PreviewKind::image},
        // Content decides over the name.
        {"photo.txt", png(), PreviewKind::image},
        {"report.pdf", pdf(), PreviewKind::pdf},
        {"report.bin", pdf(), PreviewKind::pdf},
        {"notes.txt", "Line one\nLine two\n", PreviewKind::text},
        {"README", "Plain words, no extension.", PreviewKind::text},
        {"data.csv", "a,b\n1,2\n", PreviewKind::text},
        {"empty.txt", "", PreviewKind::text},
        {"archive.zip", binary, PreviewKind::other},
        {"disguised.txt", binary, PreviewKind::other},
        {"deck.pptx", binary, PreviewKind::other},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StackmerePreviewWindow::kindFor(file(QString::fromUtf8(c.name), c.bytes)), c.kind);
    }
}

TEST_F(PreviewFiles, FollowsThePreviewerAndLetsGoWhenClosed)
{
    StackmerePreviewer previewer(nullptr);
    StackmerePreviewWindow window(previewer);
    const QString photo = file(QStringLiteral("photo.png"), png());
    previewer.setPreviewURL(QUrl::fromLocalFile(photo));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.shownKind(), PreviewKind::image);

    const QString notes = file(QStringLiteral("notes.txt"), "hello");
    previewer.setPreviewURL(QUrl::fromLocalFile(notes));
    EXPECT_EQ(window.shownKind(), PreviewKind::text);
    EXPECT_EQ(window.findChild<QPlainTextEdit *>(QStringLiteral("previewText"))->toPlainText(),
              QStringLiteral("hello"));
    // The first copy was let go when the second replaced it.
    EXPECT_FALSE(QFileInfo::exists(photo));

    window.close();
    EXPECT_FALSE(previewer.previewURL());
    EXPECT_FALSE(QFileInfo::exists(notes));
    EXPECT_FALSE(window.isVisible());
}

TEST_F(PreviewFiles, SaveAsWritesWhereTheUserChose)
{
    QTemporaryDir disk;
    const QString existing = disk.filePath(QStringLiteral("kept.txt"));
    const QString vanishing = disk.filePath(QStringLiteral("gone"));
    const struct {
        const char *what;
        QString target;  // none: the dialog is cancelled
        bool written;
        QString shows;  // the toast, or the alert's title
    } cases[] = {
        {"a new file", disk.filePath(QStringLiteral("copy.txt")), true, QStringLiteral("Saved copy.txt")},
        {"over a file already there", existing, true, QStringLiteral("Saved kept.txt")},
        {"cancelled", QString(), false, QString()},
        {"into a folder removed meanwhile", vanishing + QStringLiteral("/x.txt"), false,
         QStringLiteral("Couldn't save notes.txt")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString &left : QDir(disk.path()).entryList(QDir::Files))
            QFile::remove(disk.filePath(left));
        ASSERT_TRUE(writeFile(existing, "the user's own words"));
        ASSERT_TRUE(QDir().mkpath(vanishing));
        StackmerePreviewer previewer(nullptr);
        StackmerePreviewWindow window(previewer);
        const QString notes = file(QStringLiteral("notes.txt"), "hello");
        previewer.setPreviewURL(QUrl::fromLocalFile(notes));
        ASSERT_TRUE(window.isVisible());
        auto *save = findVisible<QAbstractButton>(&window, QStringLiteral("previewSaveButton"));
        ASSERT_TRUE(save);
        save->click();
        QFileDialog *dialog = shownSaveDialog();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        if (c.target.isEmpty()) {
            dialog->reject();
        } else {
            if (c.target.startsWith(vanishing)) {
                dialog->selectFile(c.target);
                QDir(vanishing).removeRecursively();
            }
            chooseInSaveDialog(dialog, c.target);
        }
        if (c.written) {
            ASSERT_TRUE(waitUntil([&] { return readAll(c.target) == "hello"; }));
            EXPECT_TRUE(waitUntil([&] {
                auto *toast = window.findChild<StackmereToastModifier *>(QStringLiteral("toast"));
                return toast && toast->shownText() == c.shows;
            }));
        } else if (!c.shows.isEmpty()) {
            QMessageBox *alert = nullptr;
            ASSERT_TRUE(waitUntil([&] {
                alert = window.findChild<QMessageBox *>(QStringLiteral("alert"));
                return alert && alert->isVisible();
            }));
            EXPECT_EQ(alert->text(), c.shows);
        }
        QCoreApplication::processEvents();
        // Nothing else was written or touched, and the preview keeps its copy.
        QStringList expected{QStringLiteral("kept.txt")};
        if (c.written && c.target != existing)
            expected.prepend(QFileInfo(c.target).fileName());
        QDir(vanishing).removeRecursively();
        EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot), expected);
        if (c.target != existing) {
            EXPECT_EQ(readAll(existing), "the user's own words");
        }
        EXPECT_EQ(readAll(notes), "hello");
    }
}

TEST_F(PreviewFiles, APreviewClosedUnderItsSaveDialogLetsGoOfItsCopy)
{
    StackmerePreviewer previewer(nullptr);
    auto window = std::make_unique<StackmerePreviewWindow>(previewer);
    const QString notes = file(QStringLiteral("notes.txt"), "hello");
    previewer.setPreviewURL(QUrl::fromLocalFile(notes));
    findVisible<QAbstractButton>(window.get(), QStringLiteral("previewSaveButton"))->click();
    ASSERT_TRUE(shownSaveDialog());
    window.reset();
    previewer.setPreviewURL(std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(notes) && AttachmentFiles::holders(notes) == 0; }));
}

TEST_F(PreviewFiles, LongTextIsCappedAndABrokenPdfSaysSo)
{
    StackmerePreviewer previewer(nullptr);
    StackmerePreviewWindow window(previewer);
    previewer.setPreviewURL(QUrl::fromLocalFile(file(QStringLiteral("log.txt"), QByteArray(2'000'000, 'a'))));
    EXPECT_EQ(window.shownKind(), PreviewKind::text);
    // One long line (minified data) is shown in pieces, all of the first 500 kB.
    EXPECT_EQ(window.findChild<QPlainTextEdit *>(QStringLiteral("previewText"))
                  ->toPlainText()
                  .remove(QLatin1Char('\n'))
                  .size(),
              StackmerePreviewWindow::textLimit);
    EXPECT_EQ(window.note(), QStringLiteral("Showing the first 500 kB of 2 MB."));

    previewer.setPreviewURL(QUrl::fromLocalFile(file(QStringLiteral("broken.pdf"), "%PDF-1.7\nnot really a pdf")));
    EXPECT_EQ(window.shownKind(), PreviewKind::other);
    EXPECT_EQ(window.note(), QStringLiteral("This PDF couldn't be opened."));
    EXPECT_TRUE(findVisible(&window, QStringLiteral("previewUnavailable")));
    EXPECT_TRUE(findVisible(&window, QStringLiteral("previewSaveButton")));

    previewer.setPreviewURL(QUrl::fromLocalFile(file(QStringLiteral("good.pdf"), pdf())));
    EXPECT_EQ(window.shownKind(), PreviewKind::pdf);
    EXPECT_TRUE(findVisible(&window, QStringLiteral("previewPdf")));
    EXPECT_TRUE(window.note().isEmpty());
}

// A message too long for one line is shown whole: wrapped, at the height its lines need.
TEST_F(PreviewFiles, ALongUnavailableMessageShowsAllItsLines)
{
    StackmerePreviewer previewer(nullptr);
    StackmerePreviewWindow window(previewer);
    window.resize(760, 600);
    previewer.setPreviewURL(QUrl::fromLocalFile(file(QStringLiteral("broken.pdf"), "%PDF-1.7\nnot really a pdf")));
    window.show();
    auto *state = findVisible(&window, QStringLiteral("previewUnavailable"));
    ASSERT_TRUE(state);
    auto *message = state->findChild<QLabel *>(QStringLiteral("emptyStateMessage"));
    ASSERT_TRUE(message);
    ASSERT_TRUE(waitUntil([&] { return message->isVisible() && message->width() > 0; }));
    QApplication::processEvents();
    EXPECT_GT(message->heightForWidth(message->width()), message->fontMetrics().lineSpacing() * 3 / 2);
    EXPECT_GE(message->height(), message->heightForWidth(message->width()));
}

// PDF pages come from a module loaded with the first PDF: the build puts it where
// its programs look, and one that is missing or not a module is refused with a reason.
TEST_F(PreviewFiles, ThePdfModuleIsFoundBesideTheProgramAndABadOneIsRefused)
{
    QString problem;
    const PdfModule::Api *api = PdfModule::load(PdfModule::searchPaths(), &problem);
    ASSERT_TRUE(api) << problem.toStdString();
    EXPECT_EQ(api->abiVersion, PdfModule::abiVersion);
    EXPECT_EQ(PdfModule::api(), api);

    EXPECT_FALSE(PdfModule::load({folder + QStringLiteral("/lib/kestrova-pdf.so")}, &problem));
    EXPECT_EQ(problem, QStringLiteral("Kestrova's PDF viewer (kestrova-pdf.so) is not installed."));
    EXPECT_FALSE(PdfModule::load({file(QStringLiteral("kestrova-pdf.so"), "not a library")}, &problem));
    EXPECT_TRUE(problem.startsWith(QStringLiteral("Kestrova's PDF viewer could not be loaded (")))
        << problem.toStdString();
}

TEST_F(PreviewFiles, APdfShowsItsPagesDrawnAcrossTheWidth)
{
    // A landscape page with a line of large text and a black band across its top.
    const QByteArray bytes = onePagePdf("0 0 0 rg 0 220 420 80 re f BT /F1 22 Tf 40 180 Td (Q1 report) Tj ET");

    // Its own size first: there the fitted page is about as tall as the view, so a
    // zoom taken from the viewport makes the scroll bar come and go for ever.
    for (const QSize size : {QSize(), QSize(700, 600), QSize(1000, 800)}) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
        StackmerePreviewer previewer(nullptr);
        StackmerePreviewWindow window(previewer);
        if (size.isValid())
            window.resize(size);
        // The window lets go of (removes) its file when it closes: one file each.
        const QString path = file(QStringLiteral("band-%1.pdf").arg(size.width()), bytes);
        // As the client does it: the file is there before the window shows.
        previewer.setPreviewURL(QUrl::fromLocalFile(path));
        ASSERT_EQ(window.shownKind(), PreviewKind::pdf);
        window.show();
        auto *view = window.findChild<QWidget *>(QStringLiteral("previewPdf"));
        ASSERT_TRUE(view);
        // Pages are drawn on a worker thread: wait for the band to appear and to span
        // most of the view (the page is fitted to the width).
        const auto darkBandWidth = [view] {
            const QImage shot = view->grab().toImage();
            int widest = 0;
            for (int y = 0; y < shot.height(); y += 4) {
                int run = 0;
                for (int x = 0; x < shot.width(); ++x)
                    if (qGray(shot.pixel(x, y)) < 60)
                        ++run;
                widest = std::max(widest, run);
            }
            return widest;
        };
        EXPECT_TRUE(waitUntil([&] { return darkBandWidth() > view->width() * 3 / 4; }));
    }
}
