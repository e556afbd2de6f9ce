// The chat screen's alerts, clearing, attachment chips and intake.

#include "ChatScreenFixture.h"

#include "chatui/AttachmentChip.h"
#include "chatui/FileActionAlert.h"
#include "chatui/OpeningFilePill.h"
#include "ui/ElidedLabel.h"
#include "files/StackmerePicker.h"
#include "files/StackmerePreviewWindow.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

using namespace chatui_test;
using Kind = StackmereError::Kind;

namespace {

// The whole label must match, and the result is null when no button carries it. Callers here click
// the result directly, so they have to pass a label that the box really shows.
QAbstractButton *buttonNamed(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *button : box->buttons())
        if (button->text() == text)
            return button;
    return nullptr;
}

// Sorting makes the result independent of the order in which the box lists its buttons. Expected
// lists must therefore be sorted too: "Cancel" before "Retry", "OK" before "Refresh Files".
QStringList buttonTexts(QMessageBox *box)
{
    QStringList out;
    for (QAbstractButton *button : box->buttons())
        out.append(button->text());
    out.sort();
    return out;
}

// Builds an attachment with a fresh id on every call, so two entries are never the same one to the
// model. With job false the jobId stays unset, which the chip table uses to tell a failure that
// can be retried from one that cannot.
ChatViewModel::Attachment entry(ChatViewModel::Attachment::State state, bool job = true)
{
    ChatViewModel::Attachment a;
    a.id = QUuid::createUuid();
    a.name = QStringLiteral("ledger.xlsx");
    a.state = std::move(state);
    if (job)
        a.jobId = QStringLiteral("job-1");
    return a;
}

}  // namespace

TEST(FileActionAlertTest, ButtonsByErrorCase)
{
    // The retry field says whether a retry action is at hand. The kind decides first: notFound
    // still offers a refresh and tooLarge a plain OK although retry is true, while transport
    // changes from Retry to OK when retry is false.
    struct Case {
        Kind kind;
        bool retry;
        QStringList buttons;
    };
    // Order counts in these lists, unlike in buttonTexts, because they are compared unsorted: the
    // action comes first and the dismissing button second.
    const QStringList refresh{QStringLiteral("Refresh Files"), QStringLiteral("OK")};
    const QStringList retry{QStringLiteral("Retry"), QStringLiteral("Cancel")};
    const QStringList ok{QStringLiteral("OK")};
    const QStringList signIn{QStringLiteral("Sign In"), QStringLiteral("Cancel")};
    const Case cases[] = {
        {Kind::forbidden, false, refresh}, {Kind::notFound, true, refresh},  {Kind::conflict, false, refresh},
        {Kind::gone, false, refresh},      {Kind::unavailable, true, retry}, {Kind::decoding, true, retry},
        {Kind::transport, true, retry},    {Kind::rateLimited, true, retry}, {Kind::uploadInterrupted, true, retry},
        {Kind::transport, false, ok},      {Kind::rateLimited, false, ok},   {Kind::unauthorized, false, signIn},
        {Kind::tooLarge, true, ok},        {Kind::quotaExceeded, false, ok}, {Kind::invalid, false, ok},
        {Kind::uploadRejected, false, ok}, {Kind::roleRequired, false, ok},  {Kind::uploadCancelled, true, ok},
        {Kind::cancelled, false, ok},
    };
    // The failure text prints the kind as its enum number together with the retry flag, since
    // several kinds appear in the table with the same buttons.
    for (const Case &c : cases)
        EXPECT_EQ(FileActionAlert::buttonTitles(c.kind, c.retry), c.buttons) << int(c.kind) << " retry " << c.retry;
}

TEST_F(ChatScreenFixture, FileAlertRetryRunsOnceAfterTheFieldsAreCleared)
{
    screen();
    int retries = 0;
    bool clearedFirst = false;
    vm->setFileErrorTitle(QStringLiteral("Couldn’t open ledger.xlsx"));
    // The callback looks at the model at the moment it runs. clearedFirst becomes true only if
    // error, title and retry are all empty by then, so a retry that fails at once could set new
    // values without having them wiped afterwards.
    vm->setFileErrorRetry([&] {
        ++retries;
        clearedFirst = !vm->fileError() && !vm->fileErrorTitle() && !vm->fileErrorRetry();
    });
    // The error is set after its title and retry, because setting it is what raises the alert. The
    // alert is read on the next line without waiting, so it has to come up within this call.
    vm->setFileError(StackmereError::transport(QStringLiteral("The connection was lost.")));
    QMessageBox *box = view->fileActionAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Couldn’t open ledger.xlsx"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("The connection was lost."));
    EXPECT_EQ(buttonTexts(box), (QStringList{QStringLiteral("Cancel"), QStringLiteral("Retry")}));
    // One click must both run the stored callback and empty the fields; the counter would show a
    // second run.
    buttonNamed(box, QStringLiteral("Retry"))->click();
    EXPECT_EQ(retries, 1);
    EXPECT_TRUE(clearedFirst);
    EXPECT_FALSE(vm->fileError());
    // The fields are empty as soon as the click returns, but the box itself may go a little later,
    // so its disappearance is waited for.
    EXPECT_TRUE(waitUntil([&] { return view->fileActionAlert() == nullptr; }));

    // A second failure raises the alert again, with the default title.
    vm->setFileError(StackmereError::quotaExceeded(std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    // This error comes without a title or retry of its own. The default title and the lone OK
    // button therefore also show that nothing of the first alert was left behind.
    box = view->fileActionAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), FileActionAlert::defaultTitle);
    EXPECT_EQ(buttonTexts(box), QStringList{QStringLiteral("OK")});
    EXPECT_EQ(box->informativeText(),
              StackmereError::quotaExceeded(std::nullopt, std::nullopt, std::nullopt, std::nullopt)
                  .errorDescription()
                  .value_or(QString()));
}

TEST_F(ChatScreenFixture, FileAlertSignInPostsTheNoticeOnceAndCancelNothing)
{
    screen();
    int notices = 0;
    // The notice source is shared and outlives this test. The context object is declared after the
    // counter and so destroyed before it, which ends the connection while the counter that the
    // lambda refers to still exists.
    QObject context;
    QObject::connect(&Notices::shared(), &Notices::kvtUnauthorized, &context, [&] { ++notices; });
    for (const QString &button : {QStringLiteral("Cancel"), QStringLiteral("Sign In")}) {
        SCOPED_TRACE(button.toStdString());
        // The count starts again for each button, so Cancel must leave it at 0 and Sign In must
        // bring it to exactly 1.
        notices = 0;
        vm->setFileError(StackmereError::unauthorized());
        QMessageBox *box = view->fileActionAlert();
        ASSERT_NE(box, nullptr);
        buttonNamed(box, button)->click();
        EXPECT_EQ(notices, button == QLatin1String("Sign In") ? 1 : 0);
        EXPECT_FALSE(vm->fileError());
        // The closed box has to be gone before the next round, or fileActionAlert() could hand
        // back the old box instead of the one for the new error.
        waitUntil([&] { return view->fileActionAlert() == nullptr; });
    }
}

TEST_F(ChatScreenFixture, AlertsFollowTheirOwnFields)
{
    screen();
    // Both fields are filled before any alert is closed, so the two alerts are pending together
    // and a mix-up between them would show.
    vm->setFileError(StackmereError::gone());
    vm->setErrorMessage(QStringLiteral("This conversation isn’t available anymore."));
    ASSERT_NE(view->conversationAlert(), nullptr);
    EXPECT_EQ(view->conversationAlert()->text(), ChatView::conversationAlertTitle);
    EXPECT_EQ(view->conversationAlert()->informativeText(),
              QStringLiteral("This conversation isn’t available anymore."));
    buttonNamed(view->conversationAlert(), QStringLiteral("OK"))->click();
    EXPECT_FALSE(vm->errorMessage());
    EXPECT_TRUE(vm->fileError().has_value()) << "closing one alert leaves the other's field";
}

TEST_F(ChatScreenFixture, AnAlertOnScreenShowsTheNewestError)
{
    screen();
    vm->setErrorMessage(QStringLiteral("Server 500: the first turn failed"));
    QMessageBox *box = view->conversationAlert();
    ASSERT_NE(box, nullptr);
    vm->setErrorMessage(QStringLiteral("Server 503: the second turn failed"));
    // Comparing pointers shows that the open box was updated in place. A second box on top would
    // leave the user to dismiss an outdated error as well.
    EXPECT_EQ(view->conversationAlert(), box);
    EXPECT_EQ(box->informativeText(), QStringLiteral("Server 503: the second turn failed"));

    // The file alert takes the newest error's title and buttons as well.
    vm->setFileErrorRetry([] {});
    // A transport error with a retry gives the box Retry and Cancel. The later change to OK and
    // Refresh Files thus proves that the buttons are rebuilt along with the text.
    vm->setFileError(StackmereError::transport(QStringLiteral("The connection was lost.")));
    QMessageBox *file = view->fileActionAlert();
    ASSERT_NE(file, nullptr);
    // The new title goes in before the new error, the same order as when an alert is first raised.
    vm->setFileErrorTitle(QStringLiteral("Couldn’t open Q1 report.pdf"));
    vm->setFileError(StackmereError::gone());
    EXPECT_EQ(view->fileActionAlert(), file);
    EXPECT_EQ(file->text(), QStringLiteral("Couldn’t open Q1 report.pdf"));
    EXPECT_EQ(file->informativeText(), StackmereError::gone().errorDescription().value_or(QString()));
    EXPECT_EQ(buttonTexts(file), (QStringList{QStringLiteral("OK"), QStringLiteral("Refresh Files")}));
}

TEST_F(ChatScreenFixture, ClearConfirmationClearsExactlyOnce)
{
    fake.on("DELETE", "/api/console/chat/conversations/conv-1").reply(FakeAnswer(204));
    // Transcript and conversation id are in the model before the screen is made, so the view has
    // to pick up existing state and start with the clear button enabled.
    vm->setMessages(transcript(4));
    vm->setConversationId(QStringLiteral("conv-1"));
    screen();
    ASSERT_TRUE(view->clearButton()->isEnabled());

    // Cancel first: nothing happens.
    view->clearButton()->click();
    QMessageBox *box = view->clearConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), ChatView::clearTitle);
    EXPECT_EQ(box->informativeText(), QStringLiteral("This deletes the thread and starts a fresh chat with Atlas."));
    buttonNamed(box, QStringLiteral("Cancel"))->click();
    // Settling gives a deletion wrongly started by Cancel time to take effect before the four
    // messages are counted.
    settle();
    EXPECT_FALSE(view->showClearConfirm());
    EXPECT_EQ(vm->messages().size(), 4);

    view->clearButton()->click();
    box = view->clearConfirmation();
    ASSERT_NE(box, nullptr);
    // The button is kept in a variable so that both clicks hit the same object, even though the
    // first one already answers the confirmation.
    QAbstractButton *clear = buttonNamed(box, QStringLiteral("Clear Conversation"));
    clear->click();
    // This stands for a quick double click. The confirmation was answered by the first click, so
    // the second must not start another deletion.
    clear->click();
    // The transcript empties at once, without waiting for the server; the request is waited for
    // separately below.
    EXPECT_TRUE(vm->messages().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return requestCount("DELETE", "/api/console/chat/conversations/conv-1") == 1; }));
    settle();
    // The count is taken again after settling. The wait above ends at the first request and would
    // not notice a second one that came shortly after.
    EXPECT_EQ(requestCount("DELETE", "/api/console/chat/conversations/conv-1"), 1);
    EXPECT_FALSE(view->clearButton()->isEnabled());
    ASSERT_NE(view->messageList()->emptyStateRow(), nullptr);
    EXPECT_EQ(view->messageList()->emptyStateRow()->objectName(), QStringLiteral("hintRow"));
}

TEST(AttachmentChipTest, StatusTextAndBadge)
{
    using State = ChatViewModel::Attachment::State;
    using Badge = AttachmentChip::Badge;
    // A missing text means that the chip shows no status at all, as for a finished upload, where
    // the check badge is enough.
    struct Case {
        const char *name;
        ChatViewModel::Attachment att;
        std::optional<QString> text;
        Badge badge;
    };
    // Progress of exactly 0 has no percentage yet. After that the value is rounded: 0.004 is 0.4
    // percent and shows 0%, while 0.005 is 0.5 percent and shows 1%. For failures, the retry badge
    // needs both a kind that can be retried and a job: the same transport error gets a retry badge
    // with job-1 and an exclamation mark without it.
    const Case cases[] = {
        {"uploading 0", entry(State::uploading(0)), QStringLiteral("Uploading…"), Badge::ring},
        {"uploading 0.004", entry(State::uploading(0.004)), QStringLiteral("Uploading 0%"), Badge::ring},
        {"uploading 0.005", entry(State::uploading(0.005)), QStringLiteral("Uploading 1%"), Badge::ring},
        {"uploading 1", entry(State::uploading(1)), QStringLiteral("Uploading 100%"), Badge::ring},
        {"verifying", entry(State::verifying()), QStringLiteral("Verifying…"), Badge::spinner},
        {"done", entry(State::done()), std::nullopt, Badge::check},
        {"transport with a job", entry(State::failed(StackmereError::transport(QStringLiteral("x")))),
         QStringLiteral("Failed"), Badge::retry},
        {"transport without a job", entry(State::failed(StackmereError::transport(QStringLiteral("x"))), false),
         QStringLiteral("Failed"), Badge::exclamation},
        {"rate limited", entry(State::failed(StackmereError::rateLimited())), QStringLiteral("Failed"), Badge::retry},
        {"quota",
         entry(State::failed(StackmereError::quotaExceeded(std::nullopt, std::nullopt, std::nullopt, std::nullopt))),
         QStringLiteral("Storage full"), Badge::exclamation},
        {"rejected", entry(State::failed(StackmereError::uploadRejected())), QStringLiteral("Didn't verify"),
         Badge::exclamation},
        {"unauthorized", entry(State::failed(StackmereError::unauthorized())), QStringLiteral("Sign in again"),
         Badge::exclamation},
        {"role required", entry(State::failed(StackmereError::roleRequired())), QStringLiteral("Select a Tovrin"),
         Badge::exclamation},
        {"cancelled", entry(State::failed(StackmereError::uploadCancelled())), QStringLiteral("Cancelled"),
         Badge::retry},
        {"interrupted", entry(State::failed(StackmereError::uploadInterrupted())), QStringLiteral("Interrupted"),
         Badge::retry},
        {"too large", entry(State::failed(StackmereError::tooLarge())), QStringLiteral("Failed"), Badge::exclamation},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AttachmentChip::statusText(c.att), c.text);
        EXPECT_EQ(AttachmentChip::badgeKind(c.att), c.badge);
        int retries = 0;
        // The three callbacks are remove, retry and open, in that order. Only retry is given here,
        // because the other two are not triggered in this loop.
        AttachmentChip chip(c.att, {}, [&] { ++retries; }, {});
        auto *status = chip.findChild<QLabel *>(QStringLiteral("chipStatus"));
        // The chip is never shown in this loop, so isVisible() would be false throughout.
        // isVisibleTo() asks whether the label would appear once the chip does.
        EXPECT_EQ(status->isVisibleTo(&chip), c.text.has_value());
        auto *retry = chip.findChild<QToolButton *>(QStringLiteral("chipRetry"));
        // The retry button must not exist for other badges; it is not enough for it to be hidden.
        EXPECT_EQ(retry != nullptr, c.badge == Badge::retry);
        if (retry) {
            EXPECT_EQ(retry->toolTip(), QStringLiteral("Retry uploading ledger.xlsx"));
            retry->click();
            EXPECT_EQ(retries, 1);
        }
    }
    // The arc never shrinks below a twentieth of the circle, so a ring at 0 is still visible, and
    // progress above 1 is cut to a full circle.
    EXPECT_DOUBLE_EQ(ProgressRing::arcFraction(0), 0.05);
    EXPECT_DOUBLE_EQ(ProgressRing::arcFraction(1.5), 1);
}

TEST(AttachmentChipTest, ThumbnailOnlyForImagesThatDecodeAndNamesOnOneLine)
{
    using State = ChatViewModel::Attachment::State;
    ChatViewModel::Attachment image = entry(State::failed(StackmereError::transport(QStringLiteral("x"))));
    // File names may hold control characters. This one has a line feed, which would break the
    // one-line label, and U+202E, which reverses the display order of the text after it.
    image.name = QStringLiteral("scan\nof\u202Ereceipt.png");
    image.isImage = true;
    image.previewData = pngBytes(Qt::darkCyan);
    int opens = 0;
    int retries = 0;
    int removes = 0;
    AttachmentChip chip(
        image, [&] { ++removes; }, [&] { ++retries; }, [&] { ++opens; });
    chip.show();
    EXPECT_TRUE(chip.hasThumbnail());
    // The failed state with a job from entry() is what makes the retry button exist beside preview
    // and remove. One click on each, with three separate counters, shows that no two are wired to
    // the same callback.
    find<QToolButton>(&chip, "chipPreview")->click();
    find<QToolButton>(&chip, "chipRetry")->click();
    find<QToolButton>(&chip, "chipRemove")->click();
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(removes, 1);
    EXPECT_FALSE(find<ElidedLabel>(&chip, "chipName")->shownText().contains(QLatin1Char('\n')));

    // This copy keeps the valid PNG bytes and drops the flag, the next one keeps the flag and
    // spoils the bytes. Together they show that a thumbnail needs both.
    ChatViewModel::Attachment notImage = image;
    notImage.isImage = false;
    EXPECT_FALSE(AttachmentChip(notImage, {}, {}, {}).hasThumbnail());
    ChatViewModel::Attachment broken = image;
    broken.previewData = QByteArray("not an image");
    EXPECT_FALSE(AttachmentChip(broken, {}, {}, {}).hasThumbnail());
}

TEST_F(ChatScreenFixture, TrayChipsFollowTheModel)
{
    screen();
    using State = ChatViewModel::Attachment::State;
    ChatViewModel::Attachment a = entry(State::uploading(0.3));
    vm->setAttachments({a});
    auto *chip = view->composer()->tray()->findChild<AttachmentChip *>();
    ASSERT_NE(chip, nullptr);
    // The state changes but the id stays, and the id is what marks this as the same entry. Keeping
    // the chip avoids rebuilding widgets on each progress step.
    a.state = State::done();
    vm->setAttachments({a});
    EXPECT_EQ(view->composer()->tray()->findChild<AttachmentChip *>(), chip) << "same entry, same chip";
    EXPECT_EQ(chip->attachment().state, State::done());
    // The click goes from the chip through the view into the model, whose list must then be empty.
    find<QToolButton>(chip, "chipRemove")->click();
    EXPECT_TRUE(vm->attachments().isEmpty());
    EXPECT_FALSE(
        view->composer()->tray()->isVisibleTo(view.get())
        && view->composer()->findChild<QWidget *>(QStringLiteral("attachmentTrayScroll"))->isVisibleTo(view.get()));

    // Opening a chip: preview bytes open full screen, with a new identity each time.
    ChatViewModel::Attachment picture = entry(State::done(), false);
    picture.previewData = pngBytes(Qt::darkCyan);
    view->openTrayAttachment(picture);
    ASSERT_TRUE(view->fullscreenImage());
    const QUuid first = view->fullscreenImage()->id;
    view->openTrayAttachment(picture);
    ASSERT_TRUE(view->fullscreenImage());
    EXPECT_NE(view->fullscreenImage()->id, first);
    // The image is reset first; otherwise the last check would find the picture opened before it.
    view->setFullscreenImage(std::nullopt);
    // Neither a reference nor bytes: nothing.
    view->openTrayAttachment(entry(State::done(), false));
    EXPECT_FALSE(view->fullscreenImage());
}

TEST_F(ChatScreenFixture, TheChatsPickerPreviewAndImageViewerAreSheetsOfItsWindow)
{
    QTemporaryDir folder;
    const QString file = QDir(folder.path()).filePath(QStringLiteral("notes.txt"));
    {
        // The inner block closes the file at its end, so its contents are written out before the
        // preview opens it.
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("Pay both invoices on Friday.");
    }
    screen(QSize(1000, 800));
    // An ASSERT in here returns from the lambda alone, not from the test. The sheet is a window of
    // its own, so its parent's window is the one compared with the chat's.
    const auto expectSheet = [&](QWidget *sheet, const char *name) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(sheet);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->parentWidget()->window(), view->window());
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_TRUE(sheet->windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_FALSE(sheet->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    };

    // The stored-file picker: at least 520 wide and 560 high, and it may grow.
    view->setShowStackmerePicker(true);
    auto *picker = view->findChild<StackmerePicker *>();
    expectSheet(picker, "stored-file picker");
    EXPECT_GE(picker->width(), 520);
    EXPECT_GE(picker->height(), 560);
    EXPECT_EQ(picker->minimumSize(), QSize(520, 560));
    EXPECT_TRUE(picker->isSizeGripEnabled());
    // Growing past the minimum shows that the size is not fixed: a fixed size of 520 by 560 would
    // satisfy the checks above but refuse 720 by 780.
    picker->resize(720, 780);
    EXPECT_EQ(picker->size(), QSize(720, 780));
    picker->reject();
    settle();

    // The preview of an opened file; "Done" closes it and the model lets go.
    vm->setPreviewURL(QUrl::fromLocalFile(file));
    settle();
    auto *preview = view->findChild<StackmerePreviewWindow *>();
    expectSheet(preview, "preview");
    find<QPushButton>(preview, "previewDoneButton")->click();
    settle();
    EXPECT_FALSE(preview->isVisible());
    // An emptied previewURL matters as much as the closed window: with the old value still in
    // place, the model would claim that a file is open.
    EXPECT_FALSE(vm->previewURL());

    // The full-screen image.
    view->setFullscreenImage(ChatView::FullscreenImage{QUuid::createUuid(), pngBytes(Qt::darkCyan)});
    expectSheet(view->fullscreenImageSheet(), "full-screen image");
}

TEST_F(ChatScreenFixture, TwoPhotosInOneSecondGetDifferentNames)
{
    screen();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("IMG_0001.png"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pngBytes(Qt::darkCyan));
    file.close();
    // The first photo is taken at 15:42:07.100 and the second at 15:42:07.600. Both fall into the
    // same whole second, which is the part of the time that goes into the name.
    now = QDateTime(QDate(2025, 3, 6), QTime(15, 42, 7), Qt::UTC).addMSecs(100);
    view->loadPhotoItem(path);
    now = now.addMSecs(500);
    view->loadPhotoItem(path);
    ASSERT_TRUE(waitUntil([&] { return vm->attachments().size() == 2; }));
    // The counter is optional in the pattern because either photo may carry one. The names already
    // given out for a second are remembered between calls, so the test requires only that the two
    // differ.
    const QRegularExpression pattern(QStringLiteral("^photo-%1(-[0-9]+)?\\.png$").arg(now.toSecsSinceEpoch()));
    for (const ChatViewModel::Attachment &photo : vm->attachments())
        EXPECT_TRUE(pattern.match(photo.name).hasMatch()) << photo.name.toStdString();
    EXPECT_NE(vm->attachments().at(0).name, vm->attachments().at(1).name);

    // A second of its own: the first name is plain, the next ones counted.
    static qint64 unique = 0;
    const QDateTime fresh = QDateTime::fromSecsSinceEpoch(2'000'000'000 + ++unique, Qt::UTC);
    const QString s = QString::number(fresh.toSecsSinceEpoch());
    EXPECT_EQ(ChatView::photoFileName(fresh, QStringLiteral("heic")),
              QStringLiteral("photo-") + s + QStringLiteral(".heic"));
    // 999 ms later is still the same second, so this is the second name and gets "-2". The count
    // belongs to the second and not to the extension: the first name ended in heic, this one in
    // jpg.
    EXPECT_EQ(ChatView::photoFileName(fresh.addMSecs(999), QStringLiteral("jpg")),
              QStringLiteral("photo-") + s + QStringLiteral("-2.jpg"));
    // One second further the count starts over and the name is plain again.
    EXPECT_EQ(ChatView::photoFileName(fresh.addSecs(1), QStringLiteral("jpg")),
              QStringLiteral("photo-") + QString::number(fresh.toSecsSinceEpoch() + 1) + QStringLiteral(".jpg"));
    EXPECT_TRUE(waitUntil([&] { return !view->photoItem(); }));
}

TEST_F(ChatScreenFixture, ImportedFilesKeepTheirNamesAndFoldersOrMissingFilesFailClearly)
{
    screen();
    QTemporaryDir dir;
    // Returns the full path. The file closes when the local QFile goes out of scope, so its
    // contents are on disk before the import reads them.
    const auto write = [&](const QString &name) {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write("contents");
        return file.fileName();
    };
    // One name has no extension and the next an unknown one. Neither may be given a guessed
    // extension or be turned away.
    const QString notes = write(QStringLiteral("notes"));
    const QString odd = write(QStringLiteral("weird.zzqq"));
    const QString missing = dir.filePath(QStringLiteral("gone.txt"));
    view->importFiles({notes, odd, missing});
    // The three chips must be there right after the call, including the one for the missing file;
    // its failure shows up later and is waited for below.
    ASSERT_EQ(vm->attachments().size(), 3);
    EXPECT_EQ(vm->attachments().at(0).name, QStringLiteral("notes"));
    EXPECT_EQ(vm->attachments().at(1).name, QStringLiteral("weird.zzqq"));
    EXPECT_EQ(vm->attachments().at(2).name, QStringLiteral("gone.txt"));
    EXPECT_TRUE(waitUntil([&] {
        // The size is checked before at(2), which must not be called with an index outside the
        // list.
        return vm->attachments().size() == 3
               && vm->attachments().at(2).state.kind == ChatViewModel::Attachment::State::Kind::failed;
    })) << "a file that vanished before its upload fails in its chip";

    view->importFiles({dir.path()});
    // A folder is refused before it gets a chip, so the error goes to the file alert instead, and
    // the three earlier entries stay untouched.
    EXPECT_EQ(vm->attachments().size(), 3) << "a folder is not attached";
    ASSERT_TRUE(vm->fileError());
    EXPECT_EQ(vm->fileError()->kind(), Kind::invalid);
    EXPECT_TRUE(vm->fileErrorTitle()->startsWith(QStringLiteral("Couldn’t attach ")));
}

TEST_F(ChatScreenFixture, OpeningFilePillShowsAndCancels)
{
    screen();
    const QString name = QStringLiteral("a-very-long-name-of-a-quarterly-report-for-the-auditors-final-v2.pdf");
    vm->setOpeningFileName(name);
    OpeningFilePill *pill = view->openingFilePill();
    EXPECT_TRUE(pill->isVisible());
    // The name is far too long for the pill, so this limit holds only if the text is shortened.
    EXPECT_LE(pill->width(), OpeningFilePill::maxWidth);
    // Assistive technology gets the full name, although the visible text is cut in the middle.
    EXPECT_EQ(pill->cancelButton()->accessibleName(), QStringLiteral("Cancel opening ") + name);
    // The middle goes; the beginning and the extension stay.
    EXPECT_TRUE(pill->shownText().contains(QStringLiteral("Opening a-very")));
    EXPECT_TRUE(pill->shownText().contains(QStringLiteral("v2.pdf")));
    // Cancelling must empty the name in the model, and the pill hides as a result of that or
    // together with it.
    pill->cancelButton()->click();
    EXPECT_FALSE(vm->openingFileName());
    EXPECT_FALSE(pill->isVisible());
}
