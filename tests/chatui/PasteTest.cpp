// What a paste hands to the chat: images read from the clipboard without ever
// touching the network, local image files, and the Ctrl+V catcher's window rules.

#include "ChatScreenFixture.h"

#include "chatui/ComposerPaste.h"
#include "chatui/PasteImageCatcher.h"

#include <QBuffer>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QVBoxLayout>

using namespace chatui_test;

namespace {

// Encodes a 6 by 4 image of one colour in memory, so the tests need no image files of their own.
// The format name goes straight to QImage::save, so the TIFF cases depend on a Qt plugin that can
// write TIFF.
QByteArray encoded(const char *format, QColor color = Qt::red)
{
    QImage image(6, 4, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return out;
}

// Compares only the eight-byte PNG signature. That is enough to tell a re-encoded image from the
// TIFF or JPEG it came from, but it doesn't show that the pixels decode.
bool isPng(const QByteArray &bytes)
{
    return bytes.startsWith("\x89PNG\r\n\x1a\n");
}

// The QFile closes when the function returns, which flushes the bytes before a caller uses the
// path. The file lasts only as long as the caller's QTemporaryDir.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

}  // namespace

TEST(PasteboardImagesTest, ReadsEachKindOfPaste)
{
    QTemporaryDir dir;
    const QByteArray png = encoded("PNG", Qt::green);
    const QByteArray jpeg = encoded("JPEG");
    const QString pngFile = writeFile(dir, QStringLiteral("shot.png"), png);
    const QString jpegFile = writeFile(dir, QStringLiteral("photo.jpg"), jpeg);
    const QString pdfFile = writeFile(dir, QStringLiteral("report.pdf"), "%PDF-1.4\n1 0 obj << >> endobj\n%%EOF\n");
    const QString fakePng = writeFile(dir, QStringLiteral("fake.png"), "this is not an image at all");
    // Half of a real PNG still begins with the right signature but lacks its end, so a check of
    // the signature alone would wrongly accept it.
    const QString damaged = writeFile(dir, QStringLiteral("damaged.png"), png.left(png.size() / 2));

    // One row of the table: how to build the payload, how many images must come out of it, and an
    // optional look at their bytes. A row that gives {} for the check holds an empty
    // std::function, which the loop skips.
    struct Case {
        const char *name;
        std::function<QMimeData *()> make;
        int images;
        std::function<bool(const QList<QByteArray> &)> check;
    };
    // Turns a function that fills a payload into one that creates it, so nothing is built until
    // the loop reaches the row. The inner lambda copies fill because the parameter is gone once
    // mimeWith returns.
    const auto mimeWith = [](std::function<void(QMimeData *)> fill) {
        return [fill] {
            auto *mime = new QMimeData;
            fill(mime);
            return mime;
        };
    };
    const Case cases[] = {
        {"PNG and TIFF: the PNG alone", mimeWith([&](QMimeData *m) {
             // Comparing with the original bytes, rather than asking isPng, proves that a PNG
             // passes through without being encoded again.
             m->setData(QStringLiteral("image/png"), png);
             m->setData(QStringLiteral("image/tiff"), encoded("TIFF"));
         }),
         1, [&](const QList<QByteArray> &r) { return r.at(0) == png; }},
        {"TIFF alone: re-encoded as PNG",
         mimeWith([&](QMimeData *m) { m->setData(QStringLiteral("image/tiff"), encoded("TIFF")); }), 1,
         [](const QList<QByteArray> &r) { return isPng(r.at(0)); }},
        {"an image object: as PNG", mimeWith([](QMimeData *m) {
             QImage image(3, 3, QImage::Format_RGB32);
             image.fill(Qt::blue);
             m->setImageData(image);
         }),
         1, [](const QList<QByteArray> &r) { return isPng(r.at(0)); }},
        {"an http link: nothing (pasted as text)",
         mimeWith([](QMimeData *m) { m->setUrls({QUrl(QStringLiteral("http://127.0.0.1:9/cat.png"))}); }),
         0,
         {}},
        {"a local PNG file: its bytes", mimeWith([&](QMimeData *m) { m->setUrls({QUrl::fromLocalFile(pngFile)}); }), 1,
         [&](const QList<QByteArray> &r) { return r.at(0) == png; }},
        {"a local JPEG file: re-encoded as PNG",
         mimeWith([&](QMimeData *m) { m->setUrls({QUrl::fromLocalFile(jpegFile)}); }), 1,
         [](const QList<QByteArray> &r) { return isPng(r.at(0)); }},
        {"a local PDF: not an image", mimeWith([&](QMimeData *m) { m->setUrls({QUrl::fromLocalFile(pdfFile)}); }), 0, {}},
        {"text bytes named .png: not an image",
         mimeWith([&](QMimeData *m) { m->setUrls({QUrl::fromLocalFile(fakePng)}); }),
         0,
         {}},
        {"a cut PNG file: not an image",
         mimeWith([&](QMimeData *m) { m->setUrls({QUrl::fromLocalFile(damaged)}); }),
         0,
         {}},
        {"invalid TIFF data: nothing",
         mimeWith([](QMimeData *m) { m->setData(QStringLiteral("image/tiff"), "garbage"); }),
         0,
         {}},
        {"two local images and a missing one",
         mimeWith([&](QMimeData *m) {
             // The missing file stands between two good ones, so a count of 2 shows that it is
             // skipped and that the reading goes on past it.
             m->setUrls({QUrl::fromLocalFile(pngFile), QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.png"))),
                         QUrl::fromLocalFile(jpegFile)});
         }),
         2,
         {}},
        {"plain text: nothing", mimeWith([](QMimeData *m) { m->setText(QStringLiteral("hello")); }), 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // make() hands over a new object, and the unique_ptr frees it even when the assertion
        // below leaves the test early.
        std::unique_ptr<QMimeData> mime(c.make());
        const QList<QByteArray> images = ComposerPaste::readPasteboardImages(mime.get());
        // This has to be an ASSERT: the checks call at(0), which must not run on an empty list.
        ASSERT_EQ(images.size(), c.images);
        if (c.check) {
            EXPECT_TRUE(c.check(images));
        }
        // The catcher's quick look may say yes to more than the full read keeps.
        if (c.images > 0) {
            EXPECT_TRUE(ComposerPaste::hasImage(mime.get()));
        }
    }
}

TEST(PasteboardImagesTest, LocalFileLargerThanTheCapIsNotRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge.png"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(encoded("PNG"));
    // Resizing makes the file one byte larger than the limit without writing that much data. Its
    // start is still a real PNG, so the size is what the refusal is about.
    ASSERT_TRUE(file.resize(ComposerPaste::pastedFileLimit + 1));
    file.close();
    EXPECT_EQ(ComposerPaste::localImageBytes(path), std::nullopt);
}

TEST_F(ChatScreenFixture, PastingALinkNeverFetchesItAndPastesTheText)
{
    screen();
    // The server would answer with a real image, so a fetch, if one were made, would succeed and
    // be counted below.
    fake.on("GET", "/cat.png").reply(FakeAnswer(200, encoded("PNG")).header("Content-Type", "image/png"));
    const QUrl link = fake.url().resolved(QUrl(QStringLiteral("/cat.png")));
    auto *mime = new QMimeData;
    mime->setUrls({link});
    mime->setText(link.toString());
    // The clipboard takes ownership of the payload here, so this test must not delete it.
    QGuiApplication::clipboard()->setMimeData(mime);
    field()->textView()->setFocus();
    field()->textView()->paste();
    settle();
    EXPECT_EQ(requestCount("GET", "/cat.png"), 0);
    EXPECT_TRUE(vm->attachments().isEmpty());
    EXPECT_EQ(vm->input(), link.toString());
}

TEST_F(ChatScreenFixture, PastedImagesGoToTheTrayAsPng)
{
    screen();
    QTemporaryDir dir;
    const QString pdf = writeFile(dir, QStringLiteral("report.pdf"), "%PDF-1.4\n%%EOF\n");
    auto *mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(pdf)});
    EXPECT_FALSE(view->pastePasteboardImages(mime));
    EXPECT_TRUE(vm->attachments().isEmpty()) << "a local non-image is never uploaded as .png";
    // This payload never goes to the clipboard, so the test still owns it and frees it before
    // reusing the pointer.
    delete mime;

    mime = new QMimeData;
    mime->setData(QStringLiteral("image/png"), encoded("PNG"));
    EXPECT_TRUE(view->pastePasteboardImages(mime));
    delete mime;
    // The attachment may appear only after the call has returned, hence the wait. Stopping on
    // failure also protects the at(0) calls that follow.
    ASSERT_TRUE(waitUntil([&] { return vm->attachments().size() == 1; }));
    EXPECT_TRUE(vm->attachments().at(0).name.startsWith(QStringLiteral("pasted-")));
    EXPECT_TRUE(vm->attachments().at(0).name.endsWith(QStringLiteral(".png")));
}

TEST_F(ChatScreenFixture, CtrlVCatcherActsOnlyInTheActiveChatWindowWithoutADialog)
{
    screen();
    int caught = 0;
    // Counts the calls, so each key press below can be judged by whether the catcher acted on it.
    view->pasteCatcher()->setOnPaste([&] {
        ++caught;
        return true;
    });
    auto *mime = new QMimeData;
    // The clipboard holds an image throughout, so a count of 0 comes from the window or the
    // modifiers and not from a lack of anything to paste.
    mime->setData(QStringLiteral("image/png"), encoded("PNG"));
    QGuiApplication::clipboard()->setMimeData(mime);

    QWidget other;
    auto *otherField = new QLineEdit(&other);
    other.resize(200, 60);
    other.show();

    struct Case {
        const char *name;
        QWidget *active;
        QWidget *target;
        Qt::KeyboardModifiers modifiers;
        int caught;
    };
    // Only plain Ctrl+V in the chat window may count. The Shift and Alt rows keep the same window
    // and field, so the extra modifier alone makes the difference between 1 and 0.
    const Case cases[] = {
        {"another window is active", &other, otherField, Qt::ControlModifier, 0},
        {"the chat window, Ctrl+V", view.get(), field()->textView(), Qt::ControlModifier, 1},
        {"the chat window, Ctrl+Shift+V", view.get(), field()->textView(), Qt::ControlModifier | Qt::ShiftModifier, 0},
        {"the chat window, Ctrl+Alt+V", view.get(), field()->textView(), Qt::ControlModifier | Qt::AltModifier, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QApplication::setActiveWindow(c.active);
        // Activation can arrive later through the event loop, and a key sent too early would be
        // judged against the previous window.
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == c.active; }));
        caught = 0;
        QTest::keyClick(c.target, Qt::Key_V, c.modifiers);
        EXPECT_EQ(caught, c.caught);
    }

    // A dialog over the chat keeps its own paste.
    QDialog dialog(view.get());
    auto *dialogField = new QLineEdit(&dialog);
    // Modality has to be set before the dialog is shown, because Qt ignores a change while the
    // window is visible.
    dialog.setWindowModality(Qt::WindowModal);
    dialog.open();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeModalWidget() == &dialog; }));
    caught = 0;
    // The same key counted once in the chat's own field above. Here the target belongs to a child
    // dialog of the chat window, and the count must stay at 0.
    QTest::keyClick(dialogField, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(caught, 0);
    dialog.close();
}
