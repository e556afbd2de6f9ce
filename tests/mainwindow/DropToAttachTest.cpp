/*
 * Checks which drags the chat pane accepts, how it reads them and where the files end up. Tests
 * put a stored-file reference, local file URLs or something unusable into a QMimeData, send it to
 * the pane as drag events, and read the outcome from the chat's view model instead of from
 * widgets. A drop also acts on the app's pending stage file and selected tab, so several tests set
 * those beforehand and check them afterwards.
 */
#include "support/MainWindowFixture.h"

#include "chat/ChatStore.h"
#include "chat/ChatViewModel.h"
#include "mainwindow/MacChatDetail.h"
#include "files/StackmereDragItem.h"
#include "files/StackmereFileHelpers.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTemporaryDir>

using namespace mainwindow_test;

// The chat pane as a drop target, with synthesised drag events. The file store stays
// unbound, so a dropped local file lands in the tray without going to the network.
class DropToAttachTest : public MainWindowFixture {
protected:
    // Role-1 is selected before the pane is built, which gives drops a target from the first draw.
    // Role-2 is there to show that files do not end up in another chat.
    DropToAttachTest()
    {
        app->setRoles({tovrin("role-1", "Ledger"), tovrin("role-2", "Scout")});
        app->chatStore().setSelectedRoleId(QStringLiteral("role-1"));
        pane = std::make_unique<MacChatDetail>(*app, [] {});
        pane->resize(700, 500);
        pane->show();
    }
    // The pane refers to *app, so it is destroyed while the fixture still holds it.
    ~DropToAttachTest() override { pane.reset(); }

    // An unknown role id gives an empty list, so a check for emptiness passes for a mistyped id or
    // a removed role as well.
    QList<ChatViewModel::Attachment> tray(const QString &roleId = QStringLiteral("role-1"))
    {
        for (const Role &role : app->roles())
            if (role.roleId == roleId)
                return app->chatStore().viewModel(role)->attachments();
        return {};
    }
    QStringList trayNames(const QString &roleId = QStringLiteral("role-1"))
    {
        QStringList names;
        for (const ChatViewModel::Attachment &a : tray(roleId))
            names.append(a.name);
        return names;
    }
    // The file is really written, because the pane refuses a URL whose path does not exist.
    QString localFile(const QString &name)
    {
        const QString path = QDir(dir.path()).filePath(name);
        writeFile(path, "bytes of " + name.toUtf8());
        return path;
    }
    // Enter, then drop; whether each was accepted.
    std::pair<bool, bool> drag(QMimeData &mime)
    {
        const QPoint at(300, 200);
        // The events keep a bare pointer to the mime data, so the caller's object has to outlive
        // both of them. sendEvent() runs the handlers before it returns, which is why acceptance
        // can be read at once.
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(pane.get(), &enter);
        const bool entered = enter.isAccepted();
        // Sent even when the enter was refused, which a real drag would not do. The two answers
        // are therefore independent, and a test can check that a refused payload is refused at the
        // drop as well.
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(pane.get(), &drop);
        return {entered, drop.isAccepted()};
    }

    QTemporaryDir dir;
    std::unique_ptr<MacChatDetail> pane;
};

TEST_F(DropToAttachTest, AStoredFileReferenceWinsOverTheFilesOfTheSameDrag)
{
    const StackmereFile stored = storedFile(QStringLiteral("plan.pdf"));
    QMimeData mime;
    mime.setData(smfileType(), dragPayloadJSON(stored)->toUtf8());
    mime.setUrls({QUrl::fromLocalFile(localFile(QStringLiteral("other.txt")))});
    // Starting on another tab makes the switch to the chat, checked at the end, the drop's doing.
    app->setSelectedTab(AppState::Tab::files);

    EXPECT_EQ(drag(mime), std::make_pair(true, true));
    const QList<ChatViewModel::Attachment> entries = tray();
    // Reading the URL as well would have given two entries, the second being other.txt.
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].name, "plan.pdf");
    EXPECT_EQ(entries[0].ref, stored.ref());
    // The file is in storage already, so its entry is finished as soon as it is dropped, with no
    // upload to wait for.
    EXPECT_EQ(entries[0].state.kind, ChatViewModel::Attachment::State::Kind::done);
    EXPECT_EQ(app->selectedTab(), AppState::Tab::chat);
}

TEST_F(DropToAttachTest, APendingFileAttachesOnlyWhenItIsTheOneDropped)
{
    const StackmereFile stale = storedFile(QStringLiteral("stale.pdf"));
    const StackmereFile dropped = storedFile(QStringLiteral("dropped.pdf"));

    // A drag from inside the client that ended elsewhere left "stale.pdf" pending;
    // another copy of the client drops "dropped.pdf".
    app->setPendingStageFile(stale);
    QMimeData other;
    other.setData(smfileType(), dragPayloadJSON(dropped)->toUtf8());
    drag(other);
    // The payload decides what is attached, not the pending record. The mismatch also uses the
    // pending file up, so it cannot slip into a later drop.
    EXPECT_EQ(trayNames(), QStringList{"dropped.pdf"});
    EXPECT_FALSE(app->pendingStageFile());

    // The file whose drag started here is attached as the record it was.
    app->setPendingStageFile(stale);
    app->setSelectedTab(AppState::Tab::history);
    QMimeData same;
    same.setData(smfileType(), dragPayloadJSON(stale)->toUtf8());
    drag(same);
    EXPECT_EQ(trayNames(), (QStringList{"dropped.pdf", "stale.pdf"}));
    EXPECT_FALSE(app->pendingStageFile());
    EXPECT_EQ(app->selectedTab(), AppState::Tab::chat);

    // A payload that is not a reference attaches nothing, pending or not.
    app->setPendingStageFile(stale);
    QMimeData junk;
    // The bytes are the pending file's own name, yet a bare name is no reference and must not
    // count as a match.
    junk.setData(smfileType(), "stale.pdf");
    drag(junk);
    // Still the two entries from the drops above; the failed drop has cleared the pending file all
    // the same.
    EXPECT_EQ(tray().size(), 2);
    EXPECT_FALSE(app->pendingStageFile());
}

TEST_F(DropToAttachTest, PayloadsThatAreNoReferenceAreIgnored)
{
    // Different ways to fail: text that is not JSON, nothing at all, an array in place of an
    // object, a number where the filename should be text, bytes that are not valid UTF-8, and a
    // long run of braces that never close.
    const QByteArray payloads[] = {
        "not json", "", "[1,2]", "{\"filename\": 3}", "\xff\xfe{\"a\":1}", QByteArray(100'000, '{'),
    };
    for (const QByteArray &payload : payloads) {
        QMimeData mime;
        mime.setData(smfileType(), payload);
        drag(mime);
    }
    // One check after the loop is enough, since anything attached by an earlier payload would
    // still be in the same tray.
    EXPECT_TRUE(tray().isEmpty());
}

TEST_F(DropToAttachTest, LocalFilesAreAttachedEachOnItsOwn)
{
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(localFile(QStringLiteral("photo.png"))),
                  QUrl::fromLocalFile(localFile(QStringLiteral("notes.txt"))),
                  QUrl::fromLocalFile(localFile(QStringLiteral("README")))});
    // The pending file has nothing to do with this drag; it is set to show that a drop of plain
    // URLs clears it too.
    app->setPendingStageFile(storedFile());
    EXPECT_EQ(drag(mime), std::make_pair(true, true));
    // The tray keeps the order of the URL list, and a name without an extension is accepted like
    // the others.
    EXPECT_EQ(trayNames(), (QStringList{"photo.png", "notes.txt", "README"}));
    EXPECT_TRUE(tray()[0].isImage);
    EXPECT_FALSE(tray()[1].isImage);
    // Every file drop ends what an inside drag left pending.
    EXPECT_FALSE(app->pendingStageFile());
    // The files went to the Tovrin selected at drop time.
    EXPECT_TRUE(tray(QStringLiteral("role-2")).isEmpty());

    // The function is given a bare name, so the type cannot come from the contents. A missing or
    // unknown extension falls back to application/octet-stream, and report.PDF shows that case
    // does not matter.
    struct Case {
        const char *name;
        const char *type;
    } types[] = {{"photo.png", "image/png"},
                 {"notes.txt", "text/plain"},
                 {"README", "application/octet-stream"},
                 {"a.weirdext", "application/octet-stream"},
                 {"report.PDF", "application/pdf"}};
    for (const Case &c : types)
        EXPECT_EQ(MacChatDetail::droppedFileMimeType(QString::fromLatin1(c.name)), QString::fromLatin1(c.type))
            << c.name;
}

TEST_F(DropToAttachTest, WebAddressesAndFoldersAreRefusedWithoutUpload)
{
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.com/file.pdf")), QUrl(QStringLiteral("ftp://example.com/x"))});
    EXPECT_EQ(drag(web), std::make_pair(false, false));
    // A refused enter must not leave the pane marked as a target.
    EXPECT_FALSE(pane->dropTargeted());
    EXPECT_TRUE(tray().isEmpty());

    QMimeData folder;
    // An existing folder and a path with no file behind it, so neither URL leads to a regular
    // file.
    folder.setUrls({QUrl::fromLocalFile(dir.path()), QUrl::fromLocalFile(dir.path() + QStringLiteral("/missing.txt"))});
    EXPECT_EQ(drag(folder), std::make_pair(false, false));
    EXPECT_TRUE(tray().isEmpty());
    QMimeData text;
    text.setText(QStringLiteral("plain words"));
    EXPECT_EQ(drag(text), std::make_pair(false, false));

    // Mixed: only the local file goes.
    QMimeData mixed;
    mixed.setUrls({QUrl(QStringLiteral("https://example.com/a.txt")),
                   QUrl::fromLocalFile(localFile(QStringLiteral("b.txt"))), QUrl::fromLocalFile(dir.path())});
    // One usable URL is enough for the whole drag to be accepted; the web address and the folder
    // are then passed over.
    EXPECT_EQ(drag(mixed), std::make_pair(true, true));
    EXPECT_EQ(trayNames(), QStringList{"b.txt"});
}

TEST_F(DropToAttachTest, HoveringWithAStoredFileDownloadsNothing)
{
    // A recent file without an exact reference offers itself as a local file, which
    // it downloads only when the data is asked for.
    bind();
    StackmereFile file = storedFile(QStringLiteral("scan.png"));
    // Without the bucket the item offers URLs but no smfileType() data, as the two asserts below
    // confirm, so the pane has to judge the drag by its URLs.
    file.bucket.reset();
    fake.on("GET", kDownload).reply(FakeAnswer(200, QByteArray("png bytes")).header("Content-Type", "image/png"));
    StackmereDragItem item(file, scopeOf(), &client);
    ASSERT_TRUE(item.hasUrls());
    ASSERT_FALSE(item.hasFormat(smfileType()));

    const QPoint at(300, 200);
    // The events are sent one by one because drag() ends in a drop, and a drop would ask for the
    // data. Accepting the hover has to rest on which formats are offered, since reading the URLs
    // would start the download.
    QDragEnterEvent enter(at, Qt::CopyAction, &item, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pane.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(pane->dropTargeted());
    QDragMoveEvent move(at + QPoint(5, 5), Qt::CopyAction, &item, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pane.get(), &move);
    EXPECT_TRUE(move.isAccepted());
    EXPECT_EQ(requestCount("GET", kDownload), 0);
    EXPECT_FALSE(item.downloaded());
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(pane.get(), &leave);
    // Counted again after the leave, so that ending the hover is covered as well as entering and
    // moving.
    EXPECT_EQ(requestCount("GET", kDownload), 0);
}

TEST_F(DropToAttachTest, TwoHundredFilesAllReachTheTray)
{
    QList<QUrl> urls;
    for (int i = 0; i < 200; ++i)
        urls.append(QUrl::fromLocalFile(localFile(QStringLiteral("f%1.txt").arg(i))));
    QMimeData mime;
    mime.setUrls(urls);
    EXPECT_EQ(drag(mime), std::make_pair(true, true));
    EXPECT_EQ(tray().size(), 200);
    // Numbering starts at 0, so f199.txt is the two-hundredth file and its place at the end shows
    // the list was not cut short.
    EXPECT_EQ(tray().constLast().name, "f199.txt");
}

TEST_F(DropToAttachTest, TheOverlayFollowsTheHoverAndTakesNoClicks)
{
    auto *overlay = pane->findChild<QWidget *>(QStringLiteral("dropOverlay"));
    ASSERT_TRUE(overlay);
    EXPECT_FALSE(overlay->isVisible());
    // The overlay covers the whole pane while shown; without this attribute it would take the
    // mouse events meant for the widgets beneath it.
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(localFile(QStringLiteral("a.txt")))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pane.get(), &enter);
    EXPECT_TRUE(pane->dropTargeted());
    EXPECT_TRUE(overlay->isVisible());
    // Geometry is given in the parent's coordinates, so matching the pane's rect means it starts
    // at 0,0 and has the pane's full size.
    EXPECT_EQ(overlay->geometry(), pane->rect());
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(pane.get(), &leave);
    EXPECT_FALSE(pane->dropTargeted());
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_TRUE(tray().isEmpty());
}

TEST_F(DropToAttachTest, ADropOnNoTovrinsIsTakenButAttachesNothing)
{
    // The roles go away after the pane was built, so it has to cope with losing its target while
    // open.
    app->setRoles({});
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(localFile(QStringLiteral("a.txt")))});
    EXPECT_TRUE(drag(mime).first);
    QMimeData stored;
    stored.setData(smfileType(), dragPayloadJSON(storedFile())->toUtf8());
    EXPECT_EQ(drag(stored), std::make_pair(true, true));
    // With no roles left, tray() would return an empty list whatever had happened, so the check
    // goes through the models still in the store's cache.
    for (const std::shared_ptr<ChatViewModel> &model : app->chatStore().cache())
        EXPECT_TRUE(model->attachments().isEmpty());
}
