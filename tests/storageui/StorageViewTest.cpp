// The storage window on screen (offscreen): what each state shows, the rows and
// their actions, drops, and the sheets and alerts the actions present.

#include "support/StorageViewFixture.h"

#include "base/FileCopy.h"
#include "base/WorkerPools.h"
#include "records/LocalFiles.h"
#include "ui/SegmentedControl.h"
#include "files/StackmereFileHelpers.h"
#include "files/StackmerePreviewWindow.h"
#include "files/StackmereEmptyState.h"
#include "storageui/StackmereFileList.h"
#include "storageui/StackmereFileRow.h"
#include "storageui/StackmereSharingSheet.h"
#include "storageui/StackmereUploadRows.h"
#include "storageui/StackmereView.h"
#include "ui/ReduceMotion.h"
#include "ui/ViewClock.h"

#include <QCursor>
#include <QDirIterator>
#include <QLinearGradient>
#include <QPainter>
#include <QThreadPool>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace storageui_test;
using Model = StackmereViewModel;

namespace {

// Drives a real StackmereWindow against the scripted replies of the base fixture. A test scripts
// its replies first, then calls open(), since showing the window starts the load. After that it
// reads widgets by object name or goes straight to the view's model.
class StorageViewTest : public StorageViewFixture {
protected:
    // The setting is shared by the whole process, so TearDown has to put it back for the tests
    // that follow.
    void SetUp() override { ReduceMotion::shared().setSetting(true); }
    void TearDown() override
    {
        // The window goes while the setting it ran under still holds. A test that has already
        // reset it is fine, as resetting an empty unique_ptr does nothing.
        window.reset();
        ReduceMotion::shared().setSetting(false);
    }

    // Builds and shows a fresh window. The fixed size matters to the tests that put a bound on how
    // many rows are live. The returned reference dies with the window, at the latest in TearDown.
    StackmereView &open()
    {
        window = std::make_unique<StackmereWindow>(*app, nullptr, &clock);
        window->resize(760, 640);
        window->show();
        return *window->view();
    }
    // Valid only between open() and the reset of the window, because the pointer is followed
    // unchecked.
    StackmereView &view() { return *window->view(); }
    // Finds a widget that is visible, not one that merely exists, so a null result is how the
    // tests say "this is not on screen". Use window->findChild where a hidden widget should be
    // found too.
    template<typename T = QWidget>
    T *shown(const QString &name)
    {
        return findVisible<T>(window.get(), name);
    }
    QStringList tabLabels() { return window->findChild<SegmentedControl *>(QStringLiteral("tabPicker"))->segments(); }
    // Gives null for a null widget as well as for one that is no message box, so the result can be
    // compared with nullptr to say that no alert is up.
    QMessageBox *box(QWidget *w) { return qobject_cast<QMessageBox *>(w); }
    void press(QMessageBox *b, const QString &text)
    {
        // A fatal assertion in a helper leaves the helper, not the test that called it. The test
        // runs on after a failed press.
        ASSERT_TRUE(b);
        for (QAbstractButton *button : b->buttons())
            if (button->text() == text) {
                // The click runs its handlers before it returns, and these may take the box down.
                // Hence the return straight after it, without another look at the buttons.
                button->click();
                return;
            }
        FAIL() << "no button " << text.toStdString();
    }
    // Looks a row up by the name of the file it shows now. Rows are reused, so hidden ones may
    // still hang under the window; the visibility check skips them. With duplicate names the first
    // match wins.
    StackmereFileRow *row(const QString &name)
    {
        for (StackmereFileRow *r : window->findChildren<StackmereFileRow *>())
            if (r->isVisibleTo(window.get()) && r->file().filename == name)
                return r;
        return nullptr;
    }
    // Plays a drag entering and then dropping on the view, without the platform's drag machinery.
    // Both events are handled before the call returns. They only borrow the mime data: the caller
    // keeps owning it and may drop the same object again.
    void drop(QMimeData *mime, bool *accepted)
    {
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view(), &enter);
        QDropEvent dropped(QPointF(50, 50), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view(), &dropped);
        *accepted = dropped.isAccepted();
    }

    // Declared before the window, which holds a pointer to it, so that it is destroyed after the
    // window.
    ManualViewClock clock;
    std::unique_ptr<StackmereWindow> window;
};

}  // namespace

TEST_F(StorageViewTest, SignedOutShowsOnlyTheSignInState)
{
    open();
    EXPECT_TRUE(shown(QStringLiteral("signInState")));
    // The button has to be visible and disabled, not hidden: shown() finds visible widgets only.
    EXPECT_FALSE(shown<QToolButton>(QStringLiteral("refreshButton"))->isEnabled());
    EXPECT_FALSE(shown(QStringLiteral("roleHint")));
    EXPECT_FALSE(shown(QStringLiteral("quotaBar")));
    EXPECT_EQ(tabLabels(), (QStringList{"My files (0)", "Shared with me (0)", "Legacy shared (0)"}));
    // Without bind() nobody is signed in, and showing the window must not send anything.
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST_F(StorageViewTest, LoadsOnShowAndOnEveryTovrinChange)
{
    bind();
    // The held reply keeps the first load in flight, so the loading state and the spinner can be
    // seen before releaseHeld() lets it finish.
    fake.on("GET", kConfig).reply(FakeAnswer::json(200, configWith({storedFile("a.txt")})).held());
    open();
    ASSERT_TRUE(fake.waitForRequests(1));
    EXPECT_TRUE(shown(QStringLiteral("loadingState")));
    EXPECT_TRUE(shown(QStringLiteral("refreshSpinner")));
    fake.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return row(QStringLiteral("a.txt")) != nullptr; }));
    EXPECT_EQ(tabLabels().first(), QStringLiteral("My files (1)"));
    // The quota follows the completed load.
    ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("quotaBar")) != nullptr; }));
    EXPECT_EQ(shown<QLabel>(QStringLiteral("quotaText"))->text(), QStringLiteral("Using 1 kB of 10 kB"));

    // Scripted before the selection changes, because the change itself starts the second load.
    fake.on("GET", kConfig).json(200, configWith({}));
    select(QStringLiteral("role-2"));
    ASSERT_TRUE(waitUntil([&] { return requestCount("GET", kConfig) == 2; }));
    // The new request has to carry the newly selected role. A reload for the old one would satisfy
    // the count above just as well.
    EXPECT_EQ(fake.requestsTo("GET", kConfig).last().queryItems().queryItemValue(QStringLiteral("role_id")),
              QStringLiteral("role-2"));
    ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("tabEmptyState")) != nullptr; }));
    EXPECT_EQ(shown<StackmereEmptyState>(QStringLiteral("tabEmptyState"))->title(), QStringLiteral("No files yet"));
}

TEST_F(StorageViewTest, TabsShowTheirFilesAndOtherOnlyWhileItHasAny)
{
    bind();
    StackmereFile odd = storedFile("odd.bin");
    // A visibility that none of the three fixed tabs stands for. The file must still be reachable,
    // so it makes the fourth tab, "Other (1)", appear.
    odd.visibilityRaw = QStringLiteral("team");
    fake.on("GET", kConfig).json(200, configWith({storedFile("mine.txt"), storedFile("theirs.txt", "shared"), odd}));
    open();
    ASSERT_TRUE(waitUntil([&] { return row(QStringLiteral("mine.txt")) != nullptr; }));
    EXPECT_EQ(tabLabels(), (QStringList{"My files (1)", "Shared with me (1)", "Legacy shared (0)", "Other (1)"}));
    auto *tabs = window->findChild<SegmentedControl *>(QStringLiteral("tabPicker"));
    // Indexes follow the labels checked above: 0 is "My files", 1 "Shared with me", 2 "Legacy
    // shared" and 3 "Other".
    tabs->activate(1);
    EXPECT_TRUE(row(QStringLiteral("theirs.txt")));
    EXPECT_FALSE(row(QStringLiteral("mine.txt")));
    EXPECT_EQ(row(QStringLiteral("theirs.txt"))->shownLocation(), QStringLiteral("Shared with you"));
    tabs->activate(2);
    EXPECT_EQ(shown<StackmereEmptyState>(QStringLiteral("tabEmptyState"))->title(), QStringLiteral("No legacy files"));
    tabs->activate(3);
    EXPECT_TRUE(row(QStringLiteral("odd.bin")));

    // The last other-file goes: "My files" is shown, and "Other" comes back selected with its files.
    fake.on("GET", kConfig).json(200, configWith({storedFile("mine.txt")}));
    view().model().toolbarRefresh();
    ASSERT_TRUE(waitUntil([&] { return tabLabels().size() == 3; }));
    // Index 3 was selected and three segments are left, 0 to 2, so the old index can't stay.
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_TRUE(row(QStringLiteral("mine.txt")));
    fake.on("GET", kConfig).json(200, configWith({storedFile("mine.txt"), odd}));
    view().model().toolbarRefresh();
    ASSERT_TRUE(waitUntil([&] { return tabLabels().size() == 4; }));
    // Nothing called activate() since the tab vanished, so the view itself must have remembered
    // the choice.
    EXPECT_EQ(tabs->currentIndex(), 3);
    EXPECT_TRUE(row(QStringLiteral("odd.bin")));
}

TEST_F(StorageViewTest, OnlyRowsNearTheViewportExist)
{
    bind();
    QList<StackmereFile> files;
    // The number is padded to five digits, so 42 gives file-00042.txt. Order by name and order by
    // number are then the same, and files.first() and files.last() are the top and bottom of the
    // list either way.
    for (int i = 0; i < 10'000; ++i)
        files.append(storedFile(QStringLiteral("file-%1.txt").arg(i, 5, 10, QLatin1Char('0'))));
    fake.on("GET", kConfig).json(200, configWith(files));
    open();
    // Waits on the list's files, not its rows: the list knows all 10,000 files while few have a
    // widget.
    ASSERT_TRUE(waitUntil([&] { return view().fileList()->files().size() == 10'000; }));
    StackmereFileList *list = view().fileList();
    // Both bounds are needed. Zero rows would pass the upper one with nothing drawn, and a row for
    // each file would pass the lower one.
    EXPECT_GT(list->liveRowCount(), 0);
    EXPECT_LT(list->liveRowCount(), 60);
    EXPECT_EQ(tabLabels().first(), QStringLiteral("My files (10000)"));

    auto *scroll = window->findChild<QScrollArea *>(QStringLiteral("fileListPage"));
    // A scroll bar clamps setValue() to its present maximum, so the range must have grown first or
    // the jump would stop short of the end. The bound asks for just over 10 pixels for each of the
    // 10,000 rows.
    ASSERT_TRUE(waitUntil([&] { return scroll->verticalScrollBar()->maximum() > 100'000; }));
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    // Checked with no wait in between, so the rows must have been exchanged by the time setValue()
    // returns.
    EXPECT_LT(list->liveRowCount(), 60);
    EXPECT_TRUE(list->rowFor(files.last().id()));
    EXPECT_FALSE(list->rowFor(files.first().id()));
}

// The action of a row's menu, by its text.
QAction *menuAction(QWidget *row, const QString &text)
{
    auto *button = row ? row->findChild<QToolButton *>(QStringLiteral("rowMenuButton")) : nullptr;
    // Null stands for a missing row, a missing button or menu, and a missing action alike. Callers
    // that need the action assert on it; others compare with nullptr to check that it isn't
    // offered.
    if (!button || !button->menu())
        return nullptr;
    for (QAction *a : button->menu()->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

TEST_F(StorageViewTest, ScrollingHandsRowsToTheFilesComingIntoViewAndTheirActionsFollow)
{
    bind();
    QList<StackmereFile> files;
    for (int i = 0; i < 400; ++i) {
        StackmereFile f = storedFile(QStringLiteral("file-%1.txt").arg(i, 3, 10, QLatin1Char('0')));
        // Some files offer fewer actions: their rows' buttons and menus differ.
        f.canShare = i % 3 != 0;
        files.append(f);
    }
    fake.on("GET", kConfig).json(200, configWith(files));
    open();
    ASSERT_TRUE(waitUntil([&] { return view().fileList()->files().size() == 400; }));
    StackmereFileList *list = view().fileList();
    // The rows that exist before the scroll, hidden ones included. The later checks compare
    // against these pointers to tell a reused row from a new one.
    const QList<StackmereFileRow *> made = window->findChildren<StackmereFileRow *>();
    ASSERT_FALSE(made.isEmpty());

    auto *scroll = window->findChild<QScrollArea *>(QStringLiteral("fileListPage"));
    ASSERT_TRUE(waitUntil([&] { return scroll->verticalScrollBar()->maximum() > 10'000; }));
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    ASSERT_TRUE(waitUntil([&] { return list->rowFor(files.last().id()) != nullptr; }));
    EXPECT_FALSE(list->rowFor(files.first().id()));
    // No row was made for the scroll: those at the end are the ones from the top.
    EXPECT_LE(window->findChildren<StackmereFileRow *>().size(), made.size());
    // These are files 399, 398 and 397. 399 divides by 3, so it can't be shared, while the other
    // two can. Reused rows are thus checked both with and without the share action.
    for (const StackmereFile &file : {files.last(), files.at(files.size() - 2), files.at(files.size() - 3)}) {
        SCOPED_TRACE(file.filename.toStdString());
        auto *row = qobject_cast<StackmereFileRow *>(list->rowFor(file.id()));
        ASSERT_TRUE(row);
        EXPECT_TRUE(made.contains(row));
        EXPECT_EQ(row->nameText(), file.filename);
        EXPECT_EQ(row->findChild<QToolButton *>(QStringLiteral("rowMenuButton"))->toolTip(),
                  QStringLiteral("Actions for ") + oneLine(file.filename));
        EXPECT_EQ(menuAction(row, QStringLiteral("Share with Teammate\u2026")) != nullptr, *file.canShare);
        QAction *remove = menuAction(row, QStringLiteral("Delete\u2026"));
        ASSERT_TRUE(remove);
        // Triggering the action shows which file it is bound to. One still tied to the row's
        // earlier file would name the wrong file to delete.
        remove->trigger();
        ASSERT_TRUE(view().model().deleteTarget());
        EXPECT_EQ(view().model().deleteTarget()->id(), file.id());
        // Cancelling clears the delete target, so the next file starts with no confirmation open.
        press(box(view().deleteConfirmation()), QStringLiteral("Cancel"));
    }
    // Tab walks the rows' menu buttons top to bottom, however the rows were handed out.
    QList<QWidget *> menus;
    // Going through the files in order gives the buttons from top to bottom. Files without a live
    // row have no widget and are left out.
    for (const StackmereFile &file : files)
        if (QWidget *row = list->rowFor(file.id()))
            menus.append(row->findChild<QToolButton *>(QStringLiteral("rowMenuButton")));
    ASSERT_GT(menus.size(), 3);
    for (qsizetype i = 0; i + 1 < menus.size(); ++i) {
        QWidget *next = menus.at(i)->nextInFocusChain();
        // The focus chain is a ring, so the walk passes over other widgets and stops at the next
        // menu button. If there is none it comes back to its start, and the comparison below fails
        // instead of looping forever.
        while (next != menus.at(i) && next->objectName() != QStringLiteral("rowMenuButton"))
            next = next->nextInFocusChain();
        EXPECT_EQ(next, menus.at(i + 1)) << "after row " << i;
    }
}

TEST_F(StorageViewTest, AWheelScrollUnderAStillPointerMovesTheHoverToTheRowNowUnderIt)
{
    bind();
    QList<StackmereFile> files;
    for (int i = 0; i < 60; ++i)
        files.append(storedFile(QStringLiteral("file-%1.txt").arg(i, 2, 10, QLatin1Char('0'))));
    fake.on("GET", kConfig).json(200, configWith(files));
    open();
    ASSERT_TRUE(waitUntil([&] { return view().fileList()->files().size() == 60; }));
    StackmereFileList *list = view().fileList();
    auto *first = qobject_cast<StackmereFileRow *>(list->rowFor(files.first().id()));
    ASSERT_TRUE(first);
    // Kept in global coordinates, taken before the scroll, because the row moves away and the
    // pointer does not.
    const QPoint pointer = first->mapToGlobal(first->rect().center());
    // The pointer is the whole application's: it goes back where it was for the next test.
    const struct PointerBack {
        QPoint was = QCursor::pos();
        ~PointerBack() { QCursor::setPos(was); }
    } pointerBack;
    // Moving the cursor and sending a move event are both needed: the first sets what
    // QCursor::pos() reports, the second makes the row notice the pointer.
    QCursor::setPos(pointer);
    QTest::mouseMove(first, first->rect().center());
    ASSERT_TRUE(waitUntil([&] { return view().model().hoveredFileId() == files.first().id(); }));

    // The wheel moves the rows; the pointer stays where it was.
    auto *scroll = window->findChild<QScrollArea *>(QStringLiteral("fileListPage"));
    ASSERT_TRUE(scroll);
    // Five row heights are enough to bring another file under the pointer, and 60 files leave room
    // to scroll that far.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->value() + 5 * first->height());
    std::optional<QString> under;
    for (const StackmereFile &file : std::as_const(files))
        if (QWidget *row = list->rowFor(file.id());
            row && row->isVisible() && row->rect().contains(row->mapFromGlobal(pointer)))
            under = file.id();
    // The expected row is worked out from geometry alone, independent of what the view believes.
    // The pointer has to be over some row, and over a different one than before, or the comparison
    // would prove nothing.
    ASSERT_TRUE(under);
    ASSERT_NE(*under, files.first().id());
    EXPECT_EQ(view().model().hoveredFileId(), under);
    // The model's hover and Qt's own under-mouse flag are separate. Exactly one row may carry the
    // flag, so the row that scrolled away must have lost it.
    int hovered = 0;
    for (const StackmereFile &file : std::as_const(files))
        if (QWidget *row = list->rowFor(file.id()); row && row->underMouse()) {
            ++hovered;
            EXPECT_EQ(file.id(), *under);
        }
    EXPECT_EQ(hovered, 1);
}

TEST_F(StorageViewTest, ARefreshUpdatesTheRowOfAChangedFileInPlaceAndLeavesTheOthersAlone)
{
    bind();
    const StackmereFile a = storedFile("a.txt");
    const StackmereFile b = storedFile("b.txt");
    StackmereFile renamed = b;
    renamed.filename = QStringLiteral("b, renamed.txt");
    // The first reply answers the load on show, the second the refresh. The second differs only in
    // the name of one file.
    fake.on("GET", kConfig).json(200, configWith({a, b})).json(200, configWith({a, renamed}));
    open();
    ASSERT_TRUE(waitUntil([&] { return row(QStringLiteral("b.txt")) != nullptr; }));
    // A QPointer turns null when its row is deleted. A plain pointer could match by chance if a
    // new row were made at the same address.
    QPointer<StackmereFileRow> first = row(QStringLiteral("a.txt"));
    QPointer<StackmereFileRow> second = row(QStringLiteral("b.txt"));
    view().model().toolbarRefresh();
    ASSERT_TRUE(waitUntil([&] { return row(QStringLiteral("b, renamed.txt")) != nullptr; }));
    EXPECT_EQ(row(QStringLiteral("a.txt")), first.data());
    EXPECT_EQ(row(QStringLiteral("b, renamed.txt")), second.data());
    EXPECT_FALSE(row(QStringLiteral("b.txt")));
    // The row was kept, so its menu must now act on the refreshed file and not on the copy it was
    // first given.
    QAction *remove = menuAction(second, QStringLiteral("Delete\u2026"));
    ASSERT_TRUE(remove);
    remove->trigger();
    ASSERT_TRUE(view().model().deleteTarget());
    EXPECT_EQ(view().model().deleteTarget()->filename, renamed.filename);
    press(box(view().deleteConfirmation()), QStringLiteral("Cancel"));
}

TEST_F(StorageViewTest, AFailedFirstLoadFillsTheListAreaAndARefreshFailureShowsTheBanner)
{
    bind();
    fake.on("GET", kConfig).json(503, "{}");
    open();
    ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("loadErrorState")) != nullptr; }));
    auto *state = shown<StackmereEmptyState>(QStringLiteral("loadErrorState"));
    EXPECT_EQ(state->message(), StackmereError::unavailable().errorDescription());
    // Retry must be the sole way on, and the next line relies on there being a first action.
    ASSERT_EQ(state->actions().size(), 1);
    auto *retry = qobject_cast<QPushButton *>(state->actions().first());
    EXPECT_EQ(retry->text(), QStringLiteral("Retry"));

    // The 200 answers the retry and the 404 the toolbar refresh after it. A list must have loaded
    // in between, because a failure is shown differently once there are files to keep.
    fake.on("GET", kConfig).json(200, configWith({storedFile("a.txt")})).json(404, "{}");
    retry->click();
    ASSERT_TRUE(waitUntil([&] { return row(QStringLiteral("a.txt")) != nullptr; }));
    view().model().toolbarRefresh();
    ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("refreshBanner")) != nullptr; }));
    EXPECT_EQ(shown<QLabel>(QStringLiteral("bannerTitle"))->text(), QStringLiteral("Couldn't refresh your files"));
    EXPECT_EQ(shown<QLabel>(QStringLiteral("bannerLastList"))->text(),
              QStringLiteral("Showing the last list we loaded."));
    // The failed refresh must not take the files already shown away.
    EXPECT_TRUE(row(QStringLiteral("a.txt")));
    auto *action = shown<QPushButton>(QStringLiteral("bannerAction"));
    ASSERT_TRUE(action);
    EXPECT_EQ(action->text(), QStringLiteral("Refresh"));
    const int before = requestCount("GET", kConfig);
    action->click();
    ASSERT_TRUE(waitUntil([&] { return requestCount("GET", kConfig) == before + 1; }));
}

TEST_F(StorageViewTest, RowsOpenOnClickAndShowQuickActionsWhileHovered)
{
    bind();
    StackmereFile doc = storedFile("deck.pptx");
    // Left without a value, neither true nor false. Sharing must then not be offered, neither as a
    // quick action nor in the menu.
    doc.canShare.reset();
    fake.on("GET", kConfig).json(200, configWith({doc}));
    // Held, so that the row's spinner can be seen before the preview opens.
    fake.on("GET", kDownload).reply(FakeAnswer(200, "deck").held());
    open();
    ASSERT_TRUE(waitUntil([&] { return row(QStringLiteral("deck.pptx")) != nullptr; }));
    StackmereFileRow *r = row(QStringLiteral("deck.pptx"));
    EXPECT_FALSE(findVisible(r, QStringLiteral("quickOpen")));
    // Hover is set through the model, so the test doesn't depend on where the pointer is.
    view().model().trackHover(true, doc);
    QStringList quick;
    // Asks for all five quick actions by name, so the comparison also shows that quickShare is
    // absent and not just that the others are there.
    for (const char *name : {"quickOpen", "quickSave", "quickShare", "quickLink", "quickDelete"})
        if (findVisible(r, QString::fromLatin1(name)))
            quick.append(QString::fromLatin1(name));
    EXPECT_EQ(quick, (QStringList{"quickOpen", "quickSave", "quickLink", "quickDelete"}));
    auto *menuButton = findVisible<QToolButton>(r, QStringLiteral("rowMenuButton"));
    ASSERT_TRUE(menuButton);
    EXPECT_EQ(menuButton->toolTip(), QStringLiteral("Actions for ") + oneLine(QStringLiteral("deck.pptx")));
    QStringList items;
    for (QAction *a : menuButton->menu()->actions())
        items.append(a->isSeparator() ? QStringLiteral("—") : a->text());
    EXPECT_EQ(items, (QStringList{"Open", "Save\u2026", "Preview as PDF", "Stage in Chat", "Create External Link\u2026",
                                  "—", "Delete\u2026"}));

    QTest::mouseClick(r, Qt::LeftButton, {}, QPoint(60, r->height() / 2));
    ASSERT_TRUE(fake.waitForRequests(3));
    ASSERT_TRUE(
        waitUntil([&] { return findVisible(row(QStringLiteral("deck.pptx")), QStringLiteral("fileRowSpinner")); }));
    fake.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return view().previewWindow()->isVisible(); }));
    EXPECT_FALSE(findVisible(row(QStringLiteral("deck.pptx")), QStringLiteral("fileRowSpinner")));
}

TEST_F(StorageViewTest, DeleteAsksFirstThenDeletesAndSaysSo)
{
    bind();
    const StackmereFile file = storedFile("old notes.txt");
    // The second list is empty: it is what the server says once the file has been deleted.
    fake.on("GET", kConfig).json(200, configWith({file})).json(200, configWith({}));
    fake.on("POST", kDelete).json(200, R"({"success":true})");
    open();
    ASSERT_TRUE(waitUntil([&] { return row(file.filename) != nullptr; }));

    // Asking to delete only opens the confirmation. The test goes through it three times, with
    // Return, with Cancel and with the delete button, and counts the requests after each to show
    // that just the last one sends anything.
    view().model().perform(Model::FileAction::deleteFile, file);
    QMessageBox *confirm = box(view().deleteConfirmation());
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->text(), QStringLiteral("Delete this file?"));
    EXPECT_EQ(confirm->informativeText(), Model::deleteMessage(file));
    // Return takes Cancel, never the destructive choice.
    ASSERT_TRUE(confirm->defaultButton());
    EXPECT_EQ(confirm->defaultButton()->text(), QStringLiteral("Cancel"));
    QTest::keyClick(confirm, Qt::Key_Return);
    EXPECT_FALSE(view().model().deleteTarget());
    EXPECT_EQ(requestCount("POST", kDelete), 0);
    view().model().perform(Model::FileAction::deleteFile, file);
    press(box(view().deleteConfirmation()), QStringLiteral("Cancel"));
    EXPECT_FALSE(view().model().deleteTarget());
    EXPECT_EQ(requestCount("POST", kDelete), 0);

    view().model().perform(Model::FileAction::deleteFile, file);
    press(box(view().deleteConfirmation()), QStringLiteral("Delete old notes.txt"));
    ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("tabEmptyState")) != nullptr; }));
    EXPECT_EQ(requestCount("POST", kDelete), 1);
    EXPECT_TRUE(shown(QStringLiteral("toast")));
}

TEST_F(StorageViewTest, SaveFromTheRowMenuWritesWhereTheUserChose)
{
    bind();
    const StackmereFile file = storedFile("q1.pdf");
    fake.on("GET", kConfig).json(200, configWith({file}));
    fake.on("GET", kDownload).reply(FakeAnswer(200, "pdf bytes"));
    open();
    ASSERT_TRUE(waitUntil([&] { return row(file.filename) != nullptr; }));
    QTemporaryDir disk;
    const QString target = disk.filePath(QStringLiteral("Quarter one.pdf"));
    // The cancelled round comes first and uses the same target path, so the file can't be there
    // from an earlier save.
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
        auto *menuButton = findVisible<QToolButton>(row(file.filename), QStringLiteral("rowMenuButton"));
        ASSERT_TRUE(menuButton);
        QAction *save = nullptr;
        for (QAction *a : menuButton->menu()->actions())
            if (a->text() == QStringLiteral("Save\u2026"))
                save = a;
        ASSERT_TRUE(save);
        save->trigger();
        QFileDialog *dialog = shownSaveDialog();
        ASSERT_TRUE(dialog);
        // The dialog offers the file's own name.
        EXPECT_TRUE(dialog->selectedFiles().value(0).endsWith(QStringLiteral("/q1.pdf")));
        if (!confirm) {
            // The dialog may be deleted once it is rejected, so it is watched through a QPointer:
            // gone and hidden both count as closed.
            const QPointer<QFileDialog> closing(dialog);
            dialog->reject();
            ASSERT_TRUE(waitUntil([&] { return closing.isNull() || !closing->isVisible(); }));
            // Gives anything already queued by the closing dialog a chance to run, so a save
            // started by mistake would show up in the checks below.
            QCoreApplication::processEvents();
            EXPECT_FALSE(QFileInfo::exists(target));
            EXPECT_FALSE(view().model().toast());
            continue;
        }
        chooseInSaveDialog(dialog, target);
        ASSERT_TRUE(waitUntil([&] { return view().model().toast().has_value(); }));
        // The message names the file as the user saved it, not as it is called in the store.
        EXPECT_EQ(view().model().toast(), QStringLiteral("Saved Quarter one.pdf"));
        EXPECT_EQ(readAll(target), "pdf bytes");
        EXPECT_FALSE(view().model().failure());
    }
}

TEST_F(StorageViewTest, ALinkIsConfirmedThenCopiedAndShown)
{
    bind();
    const StackmereFile file = storedFile("q1.pdf");
    fake.on("GET", kConfig).json(200, configWith({file}));
    fake.on("POST", kLink).json(200, R"({"url":"https://files.example/l/abc","expires_in":900})");
    open();
    // The action takes the file itself, so there is no need to wait for the list to load.
    view().model().perform(Model::FileAction::externalLink, file);
    QMessageBox *confirm = box(view().linkConfirmation());
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->text(), QStringLiteral("Create external link?"));
    // The 15 minutes are promised before the request is sent, so they can't come from the reply.
    // They agree with it: 900 seconds are 15 minutes.
    EXPECT_EQ(confirm->informativeText(),
              QStringLiteral("Anyone with the link can open q1.pdf for 15 minutes. It can't be recalled once shared."));
    press(confirm, QStringLiteral("Create Link"));
    ASSERT_TRUE(waitUntil([&] { return view().linkCreatedAlert() != nullptr; }));
    EXPECT_EQ(box(view().linkCreatedAlert())->text(), QStringLiteral("Link copied"));
    press(box(view().linkCreatedAlert()), QStringLiteral("Done"));
    // Dismissing the alert has to clear the model's state too, or the two would disagree about
    // whether a link is on show.
    EXPECT_FALSE(view().model().linkCreated());
}

TEST_F(StorageViewTest, SharingOpensTheSheetAndAChangeRefreshesTheList)
{
    bind();
    const StackmereFile file = storedFile("q1.pdf");
    fake.on("GET", kConfig).json(200, configWith({file}));
    fake.on("GET", "/api/stackmere/personal/sharing")
        .json(200, R"({"file_id":"fid-q1.pdf","teammates":[{"user_id":"u1","name":"Ana"}],"grants":[]})");
    fake.on("POST", "/api/stackmere/personal/sharing").json(200, R"({"success":true})");
    open();
    // The first load must be over before the sheet opens, so that the second request counted below
    // can be put down to the changed grant.
    ASSERT_TRUE(waitUntil([&] { return requestCount("GET", kConfig) == 1 && row(file.filename); }));
    view().model().perform(Model::FileAction::share, file);
    StackmereSharingSheet *sheet = view().sharingSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(waitUntil([&] { return sheet->model().sharing().has_value(); }));
    runSync(sheet->model().updateGrant(QStringLiteral("u1"), QStringLiteral("viewer")));
    ASSERT_TRUE(waitUntil([&] { return requestCount("GET", kConfig) == 2; }));
    sheet->close();
    // Closing the sheet from its own side must clear the target in the model as well.
    EXPECT_FALSE(view().model().shareTarget());
}

TEST_F(StorageViewTest, UploadsNeedATovrinAndTakeDroppedFiles)
{
    // Signed in but with no Tovrin selected. The list is then asked for at the account's own
    // address, hence kAccountConfig below.
    bind(false);
    fake.on("GET", kAccountConfig).json(200, configWith({}));
    open();
    EXPECT_TRUE(shown(QStringLiteral("roleHint")));
    window->findChild<QAction *>(QStringLiteral("addFilesAction"))->trigger();
    QMessageBox *hint = box(view().roleHintAlert());
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->text(), QStringLiteral("Select a Tovrin first"));
    EXPECT_EQ(hint->informativeText(),
              QStringLiteral("Files are stored per Tovrin. Pick a Tovrin in the sidebar, then upload here."));
    press(hint, QStringLiteral("OK"));

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("notes.txt"));
    ASSERT_TRUE(writeFile(path, "notes"));
    auto files = std::make_unique<QMimeData>();
    files->setUrls({QUrl::fromLocalFile(path)});
    bool accepted = true;
    drop(files.get(), &accepted);
    // A refused drop still explains itself: the same hint comes up as for the toolbar action.
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(view().roleHintAlert());
    press(box(view().roleHintAlert()), QStringLiteral("OK"));

    // With a Tovrin: the file importer opens, and dropped files are taken.
    app->setRoles({tovrin(QStringLiteral("role-1"), QStringLiteral("Ledger"))});
    // Held, so that the upload stays under way while its row and the "Uploading 1…" label are
    // checked.
    fake.on("POST", kBegin).reply(FakeAnswer::json(200, "{}").held());
    window->findChild<QAction *>(QStringLiteral("addFilesAction"))->trigger();
    ASSERT_TRUE(view().fileImporter());
    EXPECT_TRUE(view().fileImporter()->isVisible());
    // Cancelling the importer must reset the model's flag along with the dialog.
    view().fileImporter()->reject();
    EXPECT_FALSE(view().model().showFileImporter());

    auto text = std::make_unique<QMimeData>();
    text->setText(QStringLiteral("just words"));
    // Plain text has no file addresses, so it is refused even though a Tovrin is now selected.
    drop(text.get(), &accepted);
    EXPECT_FALSE(accepted);
    // The very mime data that was refused earlier. Having a Tovrin is what makes the difference.
    drop(files.get(), &accepted);
    EXPECT_TRUE(accepted);
    ASSERT_TRUE(waitUntil([&] { return uploader.jobs().size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return shown<StackmereUploadRows>(QStringLiteral("uploadRows")) != nullptr; }));
    EXPECT_EQ(shown<QToolButton>(QStringLiteral("uploadsMenuButton"))->text(), QStringLiteral("Uploading 1\u2026"));
    fake.releaseHeld();
}

namespace {

// The staging folders of acct-1 (each marked as ours), wherever a test left them.
QSet<QString> markedStagingFolders()
{
    QSet<QString> found;
    // Searches below the account's hashed folder for the marker files. Their name starts with a
    // dot, so QDir::Hidden is needed to find them. A root that doesn't exist gives an empty set.
    QDirIterator it(StackmereUploader::stagingRoot() + QLatin1Char('/') + sha256Hex(QStringLiteral("acct-1")),
                    {QStringLiteral(".kvt-upload-staging")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.insert(QFileInfo(it.next()).absolutePath());
    return found;
}

// Frees copies stuck on a thread that paints wait for, should the window freeze: the
// test then fails instead of hanging.
class FreezeWatch {
public:
    explicit FreezeWatch(std::chrono::seconds limit)
        : m_thread([this, limit] {
            std::unique_lock lock(m_mutex);
            // Returns false only if the limit runs out with m_done still unset. The predicate also
            // covers an end() that came before the wait began, and wake-ups without a cause.
            if (!m_ended.wait_for(lock, limit, [this] { return m_done; })) {
                m_froze = true;
                cancelAllFileWork();
            }
        })
    {}
    // A test that leaves early through a fatal assertion still stops the thread here. Destroying a
    // std::thread that is still joinable would end the process.
    ~FreezeWatch() { end(); }
    // True when the window was frozen until the copies were forced to end.
    bool end()
    {
        {
            // The flag is set under the mutex so that it can't change between the watcher's check
            // and its wait, where the notification would be lost.
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_ended.notify_all();
        // After the first call the thread is no longer joinable, so the destructor may call end()
        // again. m_froze is read after the join, when the watcher can't be writing it any more.
        if (m_thread.joinable())
            m_thread.join();
        return m_froze;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    bool m_froze = false;
    // Must stay the last member. Members are initialized in the order they are declared, and the
    // thread uses the mutex, the condition and the flags as soon as it starts.
    std::thread m_thread;
};

}  // namespace

// Files whose bytes never come (named pipes nobody writes to, as a hung network
// mount would be) hold every file-copy thread; the window still draws, large fills
// included, and answers the mouse. Closing it ends the copies and leaves no staging
// folder behind.
TEST_F(StorageViewTest, FilesThatNeverArriveDoNotFreezeTheWindowAndGoWithIt)
{
    bind();
    open();
    // Waits for the first load to finish, so that the file copies are tried on a window that has
    // settled.
    ASSERT_TRUE(waitUntil([&] { return requestCount("GET", kConfig) == 1 && !view().model().isLoading(); }));
    const QSet<QString> before = markedStagingFolders();

    // As many as every I/O thread and every thread of Qt's own pool could take.
    const int pipes = std::max(WorkerPools::io().maxThreadCount(), QThreadPool::globalInstance()->maxThreadCount());
    QTemporaryDir folder;
    QList<QUrl> urls;
    for (int i = 0; i < pipes; ++i) {
        const QString pipe = folder.filePath(QStringLiteral("stalled-%1.bin").arg(i));
        // Opening a named pipe for reading blocks until someone opens it for writing, which nobody
        // does here.
        ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        urls.append(QUrl::fromLocalFile(pipe));
    }
    auto files = std::make_unique<QMimeData>();
    files->setUrls(urls);
    bool accepted = false;
    drop(files.get(), &accepted);
    ASSERT_TRUE(accepted);
    // With every I/O thread busy, the copies are known to be stuck, and the checks below don't run
    // too early.
    ASSERT_TRUE(waitUntil([&] { return WorkerPools::io().activeThreadCount() == WorkerPools::io().maxThreadCount(); }));
    // With 4 I/O threads and 8 in Qt's pool there are 8 pipes, 4 of them still waiting for a
    // thread. Those count as being prepared too, and already have their staging folders.
    EXPECT_EQ(view().model().preparingCount(), pipes);
    EXPECT_EQ(markedStagingFolders().size(), before.size() + pipes);

    {
        FreezeWatch watch(std::chrono::seconds(60));
        // A full repaint of a large window, and a large blended fill: the raster engine
        // hands such fills out in strips to Qt's pool and waits for every strip.
        window->resize(1400, 900);
        // Paints the whole window before it returns. The picture is measured in device pixels, so
        // the window's size is scaled by the ratio before comparing.
        const QPixmap shot = window->grab();
        EXPECT_EQ(shot.size(), window->size() * shot.devicePixelRatio());
        QImage canvas(1400, 900, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::white);
        {
            QPainter painter(&canvas);
            QLinearGradient wash(0, 0, 0, 900);
            // An alpha of 120 makes the fill see-through, so it has to be blended with the white
            // below and can't simply be copied over.
            wash.setColorAt(0, QColor(20, 40, 200, 120));
            wash.setColorAt(1, QColor(200, 40, 20, 120));
            painter.fillRect(canvas.rect(), wash);
        }
        // A pixel from the middle shows that the fill really took place.
        EXPECT_NE(canvas.pixel(700, 450), QColor(Qt::white).rgb());
        // The mouse reaches the window: "Done" closes it.
        auto *done = shown<QPushButton>(QStringLiteral("doneButton"));
        ASSERT_TRUE(done);
        QTest::mouseClick(done, Qt::LeftButton);
        EXPECT_FALSE(window->isVisible());
        // Ends the watch after the painting and the click, so that both fall within its limit. A
        // true result means they went through only because the copies were cancelled.
        EXPECT_FALSE(watch.end()) << "the window waited for the file copies";
    }

    // The closed window goes (as the app deletes it on close): every copy ends, the
    // waiting ones included, and nothing of them stays.
    window.reset();
    EXPECT_TRUE(waitUntil([&] { return WorkerPools::io().activeThreadCount() == 0; }));
    // The folders must match the earlier set exactly: none left over, and none that was there
    // before taken away.
    EXPECT_TRUE(waitUntil([&] { return markedStagingFolders() == before; }));
    EXPECT_TRUE(uploader.jobs().isEmpty());
    EXPECT_EQ(requestCount("POST", kBegin), 0);
    // The pipes stand for the user's own files. Ending the copies must not remove them.
    for (const QUrl &url : urls)
        EXPECT_TRUE(QFileInfo(url.toLocalFile()).exists());
}

// A staging copy that the disk can't take says so (not that the file can't be read)
// and leaves neither its folder nor the folder's mark.
TEST_F(StorageViewTest, StagingOntoAFullDiskSaysSoAndLeavesNothing)
{
    bind();
    open();
    ASSERT_TRUE(waitUntil([&] { return requestCount("GET", kConfig) == 1 && !view().model().isLoading(); }));
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("full30.bin"));
    ASSERT_TRUE(writeFile(path, QByteArray(3 * 1024 * 1024, 'f')));
    struct Case {
        const char *name;
        // The errno value that the staging copy's writes are made to fail with.
        int error;
        QString title;
        QString message;
    };
    const QString full = QStringLiteral("The disk is full. Free up some space and try again.");
    // Running out of space and running over a quota call for the same advice. Another write error
    // must not blame a full disk, so it gets the general message.
    const Case cases[] = {
        {"no space left", ENOSPC, QStringLiteral("Couldn't add full30.bin"), full},
        {"over the quota", EDQUOT, QStringLiteral("Couldn't add full30.bin"), full},
        {"a failing disk", EIO, QStringLiteral("Couldn't add full30.bin"),
         QStringLiteral("The file couldn't be prepared for upload. Try again.")},
    };
    // The write error is set for the whole process. This clears it even when an assertion ends the
    // test early, so that later tests can write again.
    struct Healed {
        ~Healed() { FileCopyFaults::setWriteError(0); }
    } healed;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QSet<QString> before = markedStagingFolders();
        // Set before the drop, because the drop is what starts the copy.
        FileCopyFaults::setWriteError(c.error);
        auto files = std::make_unique<QMimeData>();
        files->setUrls({QUrl::fromLocalFile(path)});
        bool accepted = false;
        drop(files.get(), &accepted);
        ASSERT_TRUE(accepted);
        ASSERT_TRUE(waitUntil([&] { return box(view().failureAlert()) != nullptr; }));
        QMessageBox *alert = box(view().failureAlert());
        EXPECT_EQ(alert->text(), c.title);
        EXPECT_EQ(alert->informativeText(), c.message);
        EXPECT_EQ(view().model().preparingCount(), 0);
        // Compared as soon as the alert is up: the clean-up has to be done by the time the user is
        // told.
        EXPECT_EQ(markedStagingFolders(), before);
        EXPECT_TRUE(uploader.jobs().isEmpty());
        FileCopyFaults::setWriteError(0);
        press(alert, QStringLiteral("OK"));
        // The alert must be gone before the next case starts, or that case would take this one's
        // alert for its own.
        ASSERT_TRUE(waitUntil([&] { return box(view().failureAlert()) == nullptr; }));
    }
    EXPECT_EQ(requestCount("POST", kBegin), 0);
}

TEST_F(StorageViewTest, TheFailureAlertsRefreshGoesToTheStore)
{
    bind();
    fake.on("GET", kConfig).json(200, configWith({}));
    // The 404 is what leads to a failure that offers "Refresh".
    fake.on("POST", kDelete).json(404, "{}");
    open();
    ASSERT_TRUE(waitUntil([&] { return requestCount("GET", kConfig) == 1 && !view().model().isLoading(); }));
    // Goes straight to the deletion, without the confirmation, for a file that isn't in the loaded
    // list.
    runSync(view().model().deleteFile(storedFile("gone.txt")));
    QMessageBox *alert = box(view().failureAlert());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), QStringLiteral("Couldn't delete gone.txt"));
    press(alert, QStringLiteral("Refresh"));
    ASSERT_TRUE(waitUntil([&] { return requestCount("GET", kConfig) == 2; }));
    // Choosing "Refresh" also dismisses the failure, besides asking for the list again.
    EXPECT_FALSE(view().model().failure());
}

TEST_F(StorageViewTest, DoneClosesTheWindow)
{
    // Opened without bind(), so this shows that the window can also be closed while signed out.
    open();
    auto *done = shown<QPushButton>(QStringLiteral("doneButton"));
    ASSERT_TRUE(done);
    done->click();
    // Closing hides the window but doesn't delete it, since the fixture owns it. That is why it
    // can still be asked.
    EXPECT_FALSE(window->isVisible());
}
