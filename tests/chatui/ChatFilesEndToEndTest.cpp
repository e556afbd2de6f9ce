// Files attached in the chat, end to end: the real chat screen, its dialogs and its
// paste paths, the real uploader, and a fake console whose storage speaks the
// protocol (64-character identifiers, receipts, listings). Each upload must reach the
// published state, its chip must turn ready, and the message must carry it.

#include "ChatScreenFixture.h"

#include "chatui/AttachmentChip.h"
#include "files/StackmerePreviewWindow.h"
#include "fake/FakeStackmere.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QFileDialog>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace chatui_test;

namespace {

using StateKind = ChatViewModel::Attachment::State::Kind;

class ChatFilesEndToEnd : public ChatScreenFixture {
protected:
    ChatFilesEndToEnd()
    {
        // Replaces the fixture's fixed listing with the protocol-speaking storage.
        storage = std::make_unique<FakeStackmere>(fake);
    }
    ~ChatFilesEndToEnd() override = default;

    // The composer's "+" menu item with that text, triggered as a click would.
    void chooseFromAttachMenu(const QString &text)
    {
        QMenu *menu = view->composer()->attachMenuButton()->menu();
        for (QAction *action : menu->actions())
            if (action->text() == text) {
                action->trigger();
                return;
            }
        ADD_FAILURE() << "no menu item " << text.toStdString();
    }
    // The file dialog with that object name once it is on screen.
    QFileDialog *shownDialog(const QString &name)
    {
        QFileDialog *found = nullptr;
        waitUntil([&] {
            for (QFileDialog *d : view->findChildren<QFileDialog *>(name))
                if (d->isVisible())
                    found = d;
            return found != nullptr;
        });
        return found;
    }
    QList<AttachmentChip *> chips() const
    {
        QList<AttachmentChip *> shown;
        for (AttachmentChip *chip : view->composer()->findChildren<AttachmentChip *>())
            if (chip->isVisibleTo(view.get()))
                shown.append(chip);
        return shown;
    }
    bool allDone() const
    {
        if (vm->attachments().isEmpty())
            return false;
        for (const ChatViewModel::Attachment &att : vm->attachments())
            if (att.state.kind != StateKind::done || !att.ref)
                return false;
        return true;
    }

    std::unique_ptr<FakeStackmere> storage;
};

}  // namespace

TEST_F(ChatFilesEndToEnd, EveryWayOfAttachingUploadsToThePublishedFileAndGoesWithTheMessage)
{
    QTemporaryDir disk;
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(disk.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    const QByteArray notes = "Quarter close notes\n" + QByteArray(300'000, 'n');
    const QByteArray photo = pngBytes(Qt::darkCyan);
    const QString longText(100'001, QLatin1Char('t'));

    const struct {
        const char *way;
        std::function<void()> attach;
        QByteArray stored;  // the bytes that must reach the store
    } ways[] = {
        {"Upload File…",
         [&] {
             chooseFromAttachMenu(QStringLiteral("Upload File\u2026"));
             QFileDialog *dialog = shownDialog(QStringLiteral("fileImporter"));
             ASSERT_TRUE(dialog);
             dialog->selectFile(write(QStringLiteral("notes.txt"), notes));
             static_cast<QDialog *>(dialog)->accept();
         },
         notes},
        {"Upload Photo…",
         [&] {
             chooseFromAttachMenu(QStringLiteral("Upload Photo\u2026"));
             QFileDialog *dialog = shownDialog(QStringLiteral("photoPicker"));
             ASSERT_TRUE(dialog);
             dialog->selectFile(write(QStringLiteral("harbour.png"), photo));
             static_cast<QDialog *>(dialog)->accept();
         },
         {}},
        {"pasted image",
         [&] {
             auto *mime = new QMimeData;
             mime->setData(QStringLiteral("image/png"), photo);
             QGuiApplication::clipboard()->setMimeData(mime);
             field()->textView()->paste();
         },
         {}},
        {"long pasted text",
         [&] {
             auto *mime = new QMimeData;
             mime->setText(longText);
             QGuiApplication::clipboard()->setMimeData(mime);
             field()->textView()->paste();
         },
         longText.toUtf8()},
    };

    screen();
    int sent = 0;
    for (const auto &way : ways) {
        SCOPED_TRACE(way.way);
        const int publishedBefore = storage->publishedUploads();
        way.attach();
        ASSERT_TRUE(waitUntil([&] { return vm->attachments().size() == 1; }));
        // The upload runs to the end: the entry is done with the stored file's reference.
        ASSERT_TRUE(waitUntil([&] { return allDone(); }, std::chrono::seconds(60)))
            << "state " << int(vm->attachments().at(0).state.kind);
        EXPECT_EQ(storage->publishedUploads(), publishedBefore + 1);
        EXPECT_EQ(storage->openUploads(), 0);
        const ChatViewModel::Attachment done = vm->attachments().at(0);
        ASSERT_TRUE(done.ref->fileId);
        EXPECT_EQ(done.ref->fileId->size(), 64);
        if (!way.stored.isEmpty()) {
            EXPECT_EQ(storage->contentOf(QStringLiteral("cust-1"), QStringLiteral("role-1"), done.name), way.stored);
        }
        // The chip shows it ready: the check, no status line.
        ASSERT_TRUE(waitUntil([&] { return chips().size() == 1; }));
        EXPECT_EQ(AttachmentChip::badgeKind(chips().at(0)->attachment()), AttachmentChip::Badge::check);
        EXPECT_FALSE(chips().at(0)->findChild<QWidget *>(QStringLiteral("chipStatus"))->isVisibleTo(chips().at(0)));

        // A click on the chip opens the stored file in the preview, as the sent message's file does.
        AttachmentChip *chip = chips().at(0);
        const QWidget *name = chip->findChild<QWidget *>(QStringLiteral("chipName"));
        QTest::mouseClick(chip, Qt::LeftButton, {}, name->mapTo(chip, name->rect().center()));
        StackmerePreviewWindow *preview = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            preview = view->findChild<StackmerePreviewWindow *>();
            return preview && preview->isVisible();
        }));
        QTest::mouseClick(preview->findChild<QAbstractButton *>(QStringLiteral("previewDoneButton")), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !preview->isVisible(); }));

        // Sent with a word: the message carries the file, and the tray empties.
        vm->setInput(QStringLiteral("see attached"));
        ASSERT_TRUE(waitUntil([&] { return view->composer()->sendButton()->isEnabled(); }));
        QTest::mouseClick(view->composer()->sendButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return fake.streams().size() == sent + 1; }));
        ++sent;
        FakeStream *stream = fake.streams().last();
        EXPECT_TRUE(stream->request().json().value("message").toString().contains(done.name))
            << stream->request().json().value("message").toString().left(400).toStdString();
        stream->finish();
        ASSERT_TRUE(waitUntil([&] { return vm->attachments().isEmpty() && !vm->hasRunningTurn(); }));
        EXPECT_TRUE(waitUntil([&] { return chips().isEmpty(); }));
        const ChatMessage *asked = nullptr;
        for (const ChatMessage &m : vm->messages())
            if (m.author == ChatAuthor::user)
                asked = &m;
        ASSERT_TRUE(asked);
        ASSERT_EQ(asked->attachments.size(), 1);
        ASSERT_TRUE(asked->attachments.at(0).ref);
        EXPECT_EQ(asked->attachments.at(0).ref->fileId, done.ref->fileId);
    }
    // One stored file per upload, none twice.
    QStringList ids;
    for (const QJsonObject &f : storage->files(QStringLiteral("cust-1"), QStringLiteral("role-1")))
        ids.append(f.value("file_id").toString());
    EXPECT_EQ(ids.size(), 4);
    EXPECT_EQ(QSet<QString>(ids.cbegin(), ids.cend()).size(), 4);
}
