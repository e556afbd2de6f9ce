// Attachment previews: which mode shows, the fetch of stored images with its
// failures and retries, what is kept on disk, the file icons and the full-screen
// viewer's zoom.

#include "ChatUiTestSupport.h"

#include "api/APIClient.h"
#include "api/APITransport.h"
#include "api/StorageClient.h"
#include "base/Paths.h"
#include "ui/AttachmentFiles.h"
#include "chatui/AttachmentPreview.h"
#include "chatui/FullScreenImageView.h"
#include "chatui/MessageBubble.h"
#include "fake/FakeConsole.h"

#include <QBuffer>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using chatui_test::pngBytes;
using Mode = AttachmentPreview::Mode;

namespace {

// Everything but the customer, role and bucket is derived from the name, so equal names give equal
// references. For "report.pdf" the key is "role-1/report.pdf" and the identifier "fid-report.pdf".
// Tests rely on this to compare an opened reference with a newly built one, and to have two views
// name the same stored file.
StackmereFileRef fileRef(const QString &name = QStringLiteral("chart.png"))
{
    StackmereFileRef ref;
    ref.customerId = QStringLiteral("cust-1");
    ref.roleId = QStringLiteral("role-1");
    ref.bucket = QStringLiteral("bkt");
    ref.key = QStringLiteral("role-1/") + name;
    ref.fileId = QStringLiteral("fid-") + name;
    ref.filename = name;
    return ref;
}

// The customer and role match those in fileRef(), so a reference and this scope point at the same
// place.
StackmereScope scope()
{
    return {QStringLiteral("acct-1"), QStringLiteral("cust-1"), QStringLiteral("role-1")};
}

MessageAttachment attachment(bool isImage, std::optional<QByteArray> preview, std::optional<StackmereFileRef> ref,
                             const QString &name = QStringLiteral("chart.png"))
{
    MessageAttachment a;
    // A new identifier each time: two attachments built for one file differ here and agree only in
    // their reference. Sharing between views therefore cannot rest on this field.
    a.id = QUuid::createUuid();
    a.name = name;
    a.isImage = isImage;
    a.previewData = std::move(preview);
    a.ref = std::move(ref);
    return a;
}

}  // namespace

TEST(AttachmentPreviewTest, ModeByImageBytesReferenceScopeAndFailure)
{
    const QByteArray png = pngBytes();
    const QByteArray junk("not an image");
    // The columns after the name are the arguments of modeFor in order, then the expected mode.
    // The rows fix the precedence: anything that is not an image is a file row, bytes that decode
    // win, and loading needs a reference and a scope with no failure so far.
    const struct {
        const char *name;
        MessageAttachment attachment;
        std::optional<QByteArray> fetched;
        bool failed;
        bool scope;
        Mode mode;
    } cases[] = {
        {"image with preview bytes", attachment(true, png, std::nullopt), std::nullopt, false, false, Mode::image},
        {"image with reference and scope", attachment(true, std::nullopt, fileRef()), std::nullopt, false, true,
         Mode::loading},
        {"image with reference, no scope", attachment(true, std::nullopt, fileRef()), std::nullopt, false, false,
         Mode::fileRow},
        {"image fetched", attachment(true, std::nullopt, fileRef()), png, false, true, Mode::image},
        {"image whose fetch failed", attachment(true, std::nullopt, fileRef()), std::nullopt, true, true, Mode::fileRow},
        {"preview bytes that do not decode, fetched ones that do", attachment(true, junk, fileRef()), png, false, true,
         Mode::image},
        {"preview bytes that do not decode, no reference", attachment(true, junk, std::nullopt), std::nullopt, false,
         true, Mode::fileRow},
        {"not an image, with preview bytes", attachment(false, png, fileRef()), std::nullopt, false, true,
         Mode::fileRow},
        {"not an image, no reference", attachment(false, std::nullopt, std::nullopt), std::nullopt, false, true,
         Mode::fileRow},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // modeFor is called on the class with plain values, so the choice is checked without a
        // widget, a fetch or an event loop.
        EXPECT_EQ(AttachmentPreview::modeFor(c.attachment, c.fetched, c.failed, c.scope), c.mode);
    }
}

TEST(AttachmentPreviewTest, FileRowsOpenStoredFilesAndNameTheirKind)
{
    const struct {
        const char *name;
        const char *icon;
    } icons[] = {
        {"report.pdf", "doc.richtext"},
        {"REPORT.PDF", "doc.richtext"},
        {"data.CSV", "tablecells"},
        {"sheet.xlsx", "tablecells"},
        {"old.xls", "tablecells"},
        {"config.json", "curlybraces"},
        {"feed.xml", "curlybraces"},
        {"notes.md", "doc.text"},
        {"letter.docx", "doc.text"},
        {"memo.doc", "doc.text"},
        {"readme.txt", "doc.text"},
        {"archive.zip", "doc"},
        {"Makefile", "doc"},
        {"trailing.", "doc"},
        {"", "doc"},
    };
    // The kind follows the text after the last dot, whatever its case: "REPORT.PDF" gives the same
    // icon as "report.pdf". With no dot, nothing after it, or an empty name, the plain "doc" icon
    // is the fallback.
    for (const auto &c : icons)
        EXPECT_EQ(attachmentIconName(QString::fromLatin1(c.name)), QString::fromLatin1(c.icon)) << c.name;

    QList<StackmereFileRef> opened;
    // The empty third argument is the handler for clicks on an image; the fourth receives the
    // reference when the file row is clicked. Only the fourth matters for this attachment.
    AttachmentPreview withRef(attachment(false, std::nullopt, fileRef(QStringLiteral("report.pdf")),
                                         QStringLiteral("report.pdf")),
                              scope(), {}, [&](const StackmereFileRef &ref) { opened.append(ref); });
    withRef.show();
    ASSERT_EQ(withRef.mode(), Mode::fileRow);
    EXPECT_TRUE(withRef.fileRow()->isEnabled());
    EXPECT_EQ(withRef.fileRow()->toolTip(), QStringLiteral("Open this file"));
    EXPECT_LE(withRef.fileRow()->sizeHint().width(), 220);
    QTest::mouseClick(withRef.fileRow(), Qt::LeftButton);
    // Comparing whole lists checks both that the handler ran exactly once and that it got the
    // complete reference, not just the file name.
    EXPECT_EQ(opened, QList<StackmereFileRef>{fileRef(QStringLiteral("report.pdf"))});

    // A name of 300 letters would be far wider than 220 pixels, so the width check below shows
    // that the row limits itself. Without a reference there is nothing to open: the row must be
    // disabled and must not offer a tooltip.
    AttachmentPreview withoutRef(attachment(false, std::nullopt, std::nullopt, QString(300, QLatin1Char('n'))), scope(),
                                 {}, [&](const StackmereFileRef &ref) { opened.append(ref); });
    EXPECT_FALSE(withoutRef.fileRow()->isEnabled());
    EXPECT_EQ(withoutRef.fileRow()->toolTip(), QString());
    EXPECT_LE(withoutRef.fileRow()->sizeHint().width(), 220);
}

TEST(AttachmentPreviewTest, PreviewBytesShowAtOnceAndAClickHandsThemOn)
{
    const QByteArray png = pngBytes();
    QList<QByteArray> tapped;
    int downloads = 0;
    ChatViewEnvironment environment;
    environment.downloadFile = [&](StackmereFile, StackmereScope, CancelToken) -> QCoro::Task<QString> {
        ++downloads;
        co_return QString();
    };
    AttachmentPreview preview(
        attachment(true, png, fileRef()), scope(), [&](const QByteArray &b) { tapped.append(b); }, {}, &environment);
    preview.show();
    ASSERT_EQ(preview.mode(), Mode::image);
    EXPECT_EQ(preview.imageView()->size(), QSize(180, 180));
    // The point lies close to the bottom right corner of the 180 by 180 square, so the click must
    // count there too and not only near the middle.
    QTest::mouseClick(preview.imageView(), Qt::LeftButton, {}, QPoint(170, 170));
    // The handler must get the bytes as they were given, not the picture encoded again.
    EXPECT_EQ(tapped, QList<QByteArray>{png});
    EXPECT_EQ(downloads, 0);
}

namespace {

// Stored images fetched from the fake console through the real download path.
class StoredImageTest : public ::testing::Test {
protected:
    // The client may talk only to the two local host names given here, and it needs a token before
    // the first request. The download handler captures the fixture and looks up the client on each
    // call, so both must live as long as a preview can fetch.
    void SetUp() override
    {
        client = std::make_unique<APIClient>(fake.url(),
                                             QSet<QString>{FakeConsole::localHost, FakeConsole::loopbackHost});
        client->transport().setToken(QStringLiteral("tok"));
        environment.downloadFile = [this](StackmereFile file, StackmereScope s, CancelToken token) {
            return client->storage().downloadFile(std::move(file), std::move(s), {}, std::move(token));
        };
    }

    // Builds and shows a preview that has a reference but no bytes, so a fetch is its only way to
    // a picture. It keeps a pointer to the fixture's environment; the test owns the result, which
    // is gone before the fixture's members are.
    std::unique_ptr<AttachmentPreview> preview(const QString &name = QStringLiteral("chart.png"))
    {
        auto made = std::make_unique<AttachmentPreview>(
            attachment(true, std::nullopt, fileRef(name), name), scope(),
            [this](const QByteArray &bytes) { tapped.append(bytes); }, nullptr, &environment);
        made->show();
        return made;
    }

    // Declared first and so destroyed last: the client built on its address goes away before the
    // server does.
    FakeConsole fake;
    std::unique_ptr<APIClient> client;
    ChatViewEnvironment environment;
    QList<QByteArray> tapped;
};

}  // namespace

TEST_F(StoredImageTest, AReferenceIsFetchedShownAndKeptPrivatelyWhileTheViewLives)
{
    const QByteArray png = pngBytes(Qt::blue);
    FakeRoute &download = fake.on("GET", "/api/stackmere/download");
    // The answer is held so that the loading state can be observed. If it went out at once, the
    // preview might already show the picture when its mode is read.
    download.reply(FakeAnswer(200, png).header("Content-Type", "image/png").held());
    auto shown = preview();
    EXPECT_EQ(shown->mode(), Mode::loading);
    // Waiting for the held request proves that the fetch really reached the server; only then does
    // releasing it mean anything.
    ASSERT_TRUE(waitUntil([&] { return download.heldCount() == 1; }));
    download.release();
    ASSERT_TRUE(waitUntil([&] { return shown->mode() == Mode::image; }));
    EXPECT_EQ(shown->fetched(), png);
    QTest::mouseClick(shown->imageView(), Qt::LeftButton);
    EXPECT_EQ(tapped, QList<QByteArray>{png});

    // The copy on disk: in the private temporary folder, the owner's alone.
    const QString kept = shown->keptFile();
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_TRUE(QFile::exists(kept));
    EXPECT_TRUE(AttachmentFiles::isPrivate(kept));
    // The folder is resolved to its canonical path because a temporary folder may be reached
    // through a symbolic link. The added slash keeps a neighbour with the same beginning, such as
    // "tmp-other" beside "tmp", from matching.
    EXPECT_TRUE(kept.startsWith(QFileInfo(Paths::temporaryFolder()).canonicalFilePath() + QLatin1Char('/')));
    // Masks out the owner's bits and expects nothing to be left. Mode 0600 passes; 0644 would
    // leave the read bits of group and others and fail.
    EXPECT_EQ(QFileInfo(kept).permissions()
                  & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeGroup
                     | QFile::ExeOther),
              QFile::Permissions());

    // A second view of the same file shares it; the file goes with the last of them.
    fake.on("GET", "/api/stackmere/download").reply(FakeAnswer(200, png));
    // Same name, hence an equal reference, but a different attachment identifier. It makes its own
    // request and still ends up with the same file on disk.
    auto second = preview();
    ASSERT_TRUE(waitUntil([&] { return second->mode() == Mode::image; }));
    EXPECT_EQ(second->keptFile(), kept);
    EXPECT_EQ(AttachmentFiles::holders(kept), 2);
    // The holders go from 2 to 1 to 0, and the file may be removed only at the last step. Removing
    // it with the first view would take it from under the second.
    shown.reset();
    EXPECT_TRUE(QFile::exists(kept));
    second.reset();
    EXPECT_FALSE(QFile::exists(kept));
    EXPECT_EQ(AttachmentFiles::holders(kept), 0);
}

TEST_F(StoredImageTest, BytesThatAreNoImageShowTheFileRowAndLeaveNothingBehind)
{
    FakeRoute &download = fake.on("GET", "/api/stackmere/download");
    // The status is 200, so the request itself succeeds. The failure has to come from the bytes
    // not decoding, which is what a sign-in page in place of a picture leads to.
    download.reply(FakeAnswer(200, "<html>sign in</html>"));
    auto shown = preview(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(waitUntil([&] { return shown->mode() != Mode::loading; }));
    EXPECT_EQ(shown->mode(), Mode::fileRow);
    EXPECT_TRUE(shown->fetchFailed());
    EXPECT_FALSE(shown->fetched());
    EXPECT_TRUE(shown->keptFile().isEmpty());
    // Not fetched again: the file row stays.
    shown->hide();
    shown->show();
    // Gives a wrongly started second fetch the chance to reach the server before the hits are
    // counted.
    settle();
    EXPECT_EQ(download.hits(), 1);
    // The search goes through all subfolders, because the check must find a leftover copy wherever
    // it was put below the temporary folder.
    QDirIterator files(Paths::temporaryFolder(), {QStringLiteral("photo.jpg")}, QDir::Files,
                       QDirIterator::Subdirectories);
    EXPECT_FALSE(files.hasNext());
}

TEST_F(StoredImageTest, AFailedFetchShowsTheFileRowAndACutShortOneIsTriedAgain)
{
    FakeRoute &download = fake.on("GET", "/api/stackmere/download");
    // Here the server refuses, unlike the test above where the answer arrives and is unusable.
    // Both must end in the file row with the failure noted.
    download.status(500);
    auto failed = preview(QStringLiteral("a.png"));
    ASSERT_TRUE(waitUntil([&] { return failed->mode() == Mode::fileRow; }));
    EXPECT_TRUE(failed->fetchFailed());

    // The placeholder leaves while the download is held: nothing changes, and the
    // next showing fetches again.
    const QByteArray png = pngBytes(Qt::green);
    fake.on("GET", "/api/stackmere/download").reply(FakeAnswer(200, png).held());
    // Taken after the failed fetch, so the later check counts only the requests of the second
    // preview.
    const int before = download.hits();
    auto retried = preview(QStringLiteral("b.png"));
    ASSERT_TRUE(waitUntil([&] { return download.heldCount() == 1; }));
    retried->hide();
    // Being hidden during a fetch is not a failure. If it were recorded as one, the preview would
    // turn into a file row and showing it again would not fetch.
    EXPECT_EQ(retried->mode(), Mode::loading);
    EXPECT_FALSE(retried->fetchFailed());
    fake.on("GET", "/api/stackmere/download").reply(FakeAnswer(200, png));
    retried->show();
    ASSERT_TRUE(waitUntil([&] { return retried->mode() == Mode::image; }));
    // One request was held when the view was hidden and one came from showing it again: with 1 hit
    // before, the count is now 3.
    EXPECT_EQ(download.hits(), before + 2);
    // Lets the answer still held from the cut-short fetch go before the server is torn down.
    fake.releaseHeld();
}

TEST(AttachmentPreviewTest, UserMessagesShowTheirFilesAnswersDoNot)
{
    ChatViewEnvironment environment;
    environment.now = [] { return QDateTime::currentDateTime(); };
    // The same message is built for both authors, so the author alone decides whether previews
    // appear.
    for (const ChatAuthor author : {ChatAuthor::user, ChatAuthor::assistant}) {
        ChatMessage message;
        message.id = QStringLiteral("m");
        message.author = author;
        message.ts = QDateTime::currentDateTime();
        message.attachments = {attachment(true, pngBytes(), std::nullopt),
                               attachment(false, std::nullopt, fileRef(QStringLiteral("r.pdf")),
                                          QStringLiteral("r.pdf"))};
        QWidget window;
        auto *bubble = new MessageBubble(message, std::nullopt, 800, QStringLiteral("Atlas"), scope(), {}, &environment,
                                         &window);
        window.show();
        const QList<AttachmentPreview *> previews = bubble->findChildren<AttachmentPreview *>();
        if (author == ChatAuthor::assistant) {
            EXPECT_TRUE(previews.isEmpty());
            continue;
        }
        ASSERT_EQ(previews.size(), 2);
        // Empty text: previews and the meta row, no text bubble.
        EXPECT_FALSE(bubble->findChild<QWidget *>(QStringLiteral("userBubble"))->isVisibleTo(bubble));
        EXPECT_TRUE(bubble->findChild<QWidget *>(QStringLiteral("metaRow"))->isVisibleTo(bubble));
        // A changed message keeps the preview of an unchanged file.
        QPointer<AttachmentPreview> first
            = bubble->findChild<QWidget *>(QStringLiteral("attachments"))->findChildren<AttachmentPreview *>().value(0);
        message.text = QStringLiteral("and the chart");
        // Removes the PDF and leaves the picture, whose preview must survive the update.
        message.attachments.removeLast();
        bubble->setMessage(message);
        // Lets pending events run, so that a preview removed with deferred deletion is really gone
        // before the children are counted.
        settle();
        EXPECT_EQ(bubble->findChildren<AttachmentPreview *>().size(), 1);
        // The pointer turns null when its widget is deleted. A count of 1 would also be met by a
        // newly built preview; this shows that it is the same one.
        EXPECT_TRUE(first);
    }
}

TEST(FullScreenImageViewTest, PinchZoomStaysBetweenOneAndFourAndDoubleClickToggles)
{
    const struct {
        const char *name;
        QList<double> pinch;  // magnifications while changing; then it ends
        double during;
        double after;
    } cases[] = {
        {"pinch to 6 settles at 4", {2.0, 6.0}, 6.0, 4.0},
        {"pinch below 1 stays at 1", {0.5}, 1.0, 1.0},
        {"pinch to 2.5 stays", {1.5, 2.5}, 2.5, 2.5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FullScreenImageView::Zoom zoom;
        // Each value is the total magnification since the pinch began, not a further factor: 2.0
        // followed by 6.0 gives 6, not 12. The lower limit holds during the pinch, while the upper
        // one applies only when it ends, so 6 is allowed until then.
        for (const double m : c.pinch)
            zoom.pinchChanged(m);
        EXPECT_DOUBLE_EQ(zoom.scale, c.during);
        zoom.pinchEnded();
        EXPECT_DOUBLE_EQ(zoom.scale, c.after);
    }
    FullScreenImageView::Zoom zoom;
    zoom.doubleClicked();
    EXPECT_EQ(zoom.scale, 2);
    zoom.doubleClicked();
    EXPECT_EQ(zoom.scale, 1);
    // The double click left the scale at 1, so a pinch of 3 gives 3. That is neither of the two
    // values a double click sets, which shows that any zoomed-in scale goes back to 1.
    zoom.pinchChanged(3);
    zoom.pinchEnded();
    zoom.doubleClicked();  // zoomed in: back to 1
    EXPECT_EQ(zoom.scale, 1);
}

TEST(FullScreenImageViewTest, CtrlWithTheWheelOrPlusMinusAndZeroZoomsWithinOneToFour)
{
    FullScreenImageView view(pngBytes(), {});
    view.resize(800, 600);
    view.show();
    ASSERT_TRUE(view.hasImage());
    const auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
        // The pixel distance is left empty, so only the angle counts; in Qt 120 units are one
        // notch of an ordinary wheel. The position is the centre of the 800 by 600 view.
        QWheelEvent event(QPointF(400, 300), view.mapToGlobal(QPointF(400, 300)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &event);
    };
    const double step = FullScreenImageView::Zoom::step;
    // The rows run in order on one view, and each starts from the scale the previous one left, so
    // they cannot be reordered or removed singly. The factor is the step raised to delta / 120:
    // half a notch down divides by the square root of the step.
    const struct {
        const char *name;
        std::function<void()> input;
        double scale;
    } steps[] = {
        {"a wheel without Ctrl scrolls, no zoom", [&] { wheel(120, Qt::NoModifier); }, 1.0},
        {"Ctrl and a notch up", [&] { wheel(120, Qt::ControlModifier); }, step},
        {"Ctrl and half a notch down", [&] { wheel(-60, Qt::ControlModifier); }, step / std::sqrt(step)},
        {"Ctrl+0", [&] { QTest::keyClick(&view, Qt::Key_0, Qt::ControlModifier); }, 1.0},
        {"Ctrl+plus", [&] { QTest::keyClick(&view, Qt::Key_Plus, Qt::ControlModifier); }, step},
        {"Ctrl+= (plus without Shift)", [&] { QTest::keyClick(&view, Qt::Key_Equal, Qt::ControlModifier); },
         step * step},
        {"Ctrl+minus", [&] { QTest::keyClick(&view, Qt::Key_Minus, Qt::ControlModifier); }, step},
        {"far in stops at 4", [&] { wheel(120 * 20, Qt::ControlModifier); }, 4.0},
        {"Ctrl+plus at 4 stays", [&] { QTest::keyClick(&view, Qt::Key_Plus, Qt::ControlModifier); }, 4.0},
        {"far out stops at 1",
         [&] {
             // Twelve presses bring 4 down to 1 only if the step is at least about 1.123, the
             // twelfth root of 4. A smaller step would need more presses here.
             for (int i = 0; i < 12; ++i)
                 QTest::keyClick(&view, Qt::Key_Minus, Qt::ControlModifier);
         },
         1.0},
        {"Ctrl and a notch down at 1 stays", [&] { wheel(-120, Qt::ControlModifier); }, 1.0},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        s.input();
        EXPECT_NEAR(view.zoom().scale, s.scale, 1e-9);
        // The zoom state changes at once, but the scale the view draws with may reach it later.
        // Waiting here keeps one row's change from running into the next.
        ASSERT_TRUE(waitUntil([&] { return std::abs(view.scale() - s.scale) < 1e-9; }));
    }
}

TEST(FullScreenImageViewTest, GesturesAndClicksDriveTheViewAndCloseDismisses)
{
    int dismissed = 0;
    FullScreenImageView view(pngBytes(), [&] { ++dismissed; });
    view.resize(800, 600);
    view.show();
    ASSERT_TRUE(view.hasImage());
    const QPointingDevice *device = QPointingDevice::primaryPointingDevice();
    // The value of a native zoom event is a change, not a total: each event multiplies the scale
    // by 1 + value. The event is sent straight to the view, so no touchpad is needed.
    const auto gesture = [&](Qt::NativeGestureType type, double value) {
        QNativeGestureEvent event(type, device, 1, QPointF(400, 300), QPointF(400, 300), QPointF(400, 300), value,
                                  QPointF());
        QApplication::sendEvent(&view, &event);
    };
    gesture(Qt::BeginNativeGesture, 0);
    gesture(Qt::ZoomNativeGesture, 1.0);  // × 2
    gesture(Qt::ZoomNativeGesture, 2.0);  // × 3: 6
    EXPECT_DOUBLE_EQ(view.zoom().scale, 6.0);
    gesture(Qt::EndNativeGesture, 0);
    EXPECT_DOUBLE_EQ(view.zoom().scale, 4.0);
    ASSERT_TRUE(waitUntil([&] { return view.scale() == 4.0; }));
    // A new pinch counts from 1 again.
    gesture(Qt::BeginNativeGesture, 0);
    // The scale was 4 before this pinch. Starting again from 1 gives 1 × 1.2 = 1.2, where carrying
    // on would have given 4.8.
    gesture(Qt::ZoomNativeGesture, 0.2);
    EXPECT_DOUBLE_EQ(view.zoom().scale, 1.2);
    gesture(Qt::EndNativeGesture, 0);

    QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(400, 300));
    EXPECT_EQ(view.zoom().scale, 1);
    QTest::mouseClick(view.closeButton(), Qt::LeftButton);
    QTest::keyClick(&view, Qt::Key_Escape);
    // The button and Escape each report once. The handler only counts and does not destroy the
    // view, which is why the same view can take the second input.
    EXPECT_EQ(dismissed, 2);

    // Bytes that are no image: black and the close button only.
    FullScreenImageView broken(QByteArray("junk"), {});
    broken.resize(200, 200);
    EXPECT_FALSE(broken.hasImage());
    // Grabbing paints the widget into a picture without it having to be shown.
    const QImage shot = broken.grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(100, 150)), QColor(Qt::black));
}
