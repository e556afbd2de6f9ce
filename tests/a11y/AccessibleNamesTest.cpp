// What a screen reader finds: every window of the signed-in client is walked, and
// every control that takes a click or the keyboard must have an accessible name;
// toggles, tabs, disclosures and checkable list items carry their states.

#include "SignedInWindowFixture.h"

#include "background/MacBackgroundWorkModel.h"
#include "chatui/ApprovalCard.h"
#include "chatui/MessageBubble.h"
#include "chatui/ToolStepList.h"
#include "mainwindow/MacSidebar.h"
#include "ui/SegmentedControl.h"
#include "files/StackmerePicker.h"
#include "ui/PaintedRowList.h"
#include "storageui/StackmereView.h"
#include "signin/EmailLoginView.h"
#include "signin/LoginView.h"
#include "signin/PasskeyPromptSheet.h"
#include "chat/ChatTurnStage.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QBuffer>
#include <QButtonGroup>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

using namespace a11y_test;

namespace {

// Builds the text a failing check prints: the widget's class, then a path of at most four names
// joined by slashes. The walk goes up from the widget and prepends, so the path reads from the
// outside in, and a widget without an object name shows its class instead. A QPushButton named
// "ok" in an unnamed top-level QDialog gives "QPushButton at QDialog/ok".
QString describe(QWidget *w)
{
    QStringList path;
    for (QWidget *p = w; p && path.size() < 4; p = p->parentWidget())
        path.prepend(p->objectName().isEmpty() ? QString::fromLatin1(p->metaObject()->className()) : p->objectName());
    return QString::fromLatin1(w->metaObject()->className()) + QStringLiteral(" at ") + path.join(QLatin1Char('/'));
}

// Decides which widgets unnamedIn() holds to the rule. A button counts whatever its focus policy,
// so one that takes clicks but no Tab still needs a name; other widgets count once Tab can reach
// them.
bool isControl(QWidget *w)
{
    // A widget with a focus proxy passes the keyboard on to another widget, and that one is what
    // the reader lands on.
    if (w->focusProxy())
        return false;
    // A field's own clear button is the field's, out of the keyboard's way.
    if (qobject_cast<QLineEdit *>(w->parentWidget()) && w->focusPolicy() == Qt::NoFocus)
        return false;
    // Focus policies are bit sets: StrongFocus and WheelFocus contain the TabFocus bit, ClickFocus
    // does not. Masking before the comparison catches the wider policies, which a plain equality
    // test would miss.
    return qobject_cast<QAbstractButton *>(w) || (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

// A widget without an accessible interface and one whose name is just spaces both give an empty
// string, so the callers need a single isEmpty() test for every way of being unnamed.
QString nameOf(QWidget *w)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name).trimmed() : QString();
}

// The shown controls of `window` without a name (those `skip` leaves out aside), and
// the shown items of its lists without one.
QStringList unnamedIn(QWidget *window, const std::function<bool(QWidget *)> &skip = {})
{
    // One entry for each missing name. The tests compare this list with an empty one, so a failure
    // prints every culprit at once instead of stopping at the first.
    QStringList out;
    QList<QWidget *> all = window->findChildren<QWidget *>();
    // findChildren() returns descendants, not the object it is called on, so the window is added
    // by hand.
    all.prepend(window);
    for (QWidget *w : std::as_const(all)) {
        // A dialog can be a QObject child of this window and still be a window of its own;
        // comparing window() leaves its controls to the check made for that dialog. Hidden and
        // disabled controls are passed over too, so a page has to be showing, with its content
        // loaded, before this is called, or the result is empty without having checked anything.
        if (!w->isVisible() || w->window() != window || !w->isEnabled() || !isControl(w) || (skip && skip(w)))
            continue;
        if (nameOf(w).isEmpty())
            out << describe(w);
        // The rows of an item view are not widgets, so the loop over findChildren() cannot see
        // them. They are reached as the accessible children of the view instead.
        if (auto *view = qobject_cast<QAbstractItemView *>(w)) {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(view);
            // The interface is tested in the loop condition, so a view without one has no rows
            // checked; its own missing name was already reported above.
            for (int i = 0; iface && i < iface->childCount(); ++i) {
                QAccessibleInterface *item = iface->child(i);
                // A null child is skipped. A row that exists but has no name is reported with its
                // index, which is the position among accessible children.
                if (item && item->text(QAccessible::Name).trimmed().isEmpty())
                    out << describe(w) + QStringLiteral(" item %1").arg(i);
            }
        }
    }
    return out;
}

// Encodes a small one-colour picture in memory, so the image viewer gets bytes it can really
// decode and the test needs no file on disk. The buffer writes into `bytes` itself, which
// therefore holds the whole PNG once save() returns.
QByteArray pngBytes()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class AccessibleNamesTest : public SignedInWindowFixture {
protected:
    // The chat with everything it can show at once: an answer with its steps open, an
    // approval, a reply being written and a queued follow-up.
    void fillTheChat()
    {
        // The steps have to be there first: the last line of this method looks up the ToolStepList
        // inside the answer. A failed ASSERT leaves just the function it stands in, so this call
        // is wrapped, and the tests wrap their calls to fillTheChat() in the same way.
        ASSERT_NO_FATAL_FAILURE(giveTheAnswerSteps());
        std::shared_ptr<ChatViewModel> vm = chat()->vm();
        // A fresh id ties the approval to its card; the wait below asks the message list for
        // exactly that id.
        PendingApproval approval;
        approval.id = QUuid::createUuid();
        approval.toolName = QStringLiteral("send_email");
        approval.detail = QStringLiteral("To: jordan@example.com");
        vm->setPendingApprovals({approval});
        // Message 0 is what the user wrote and message 1 is the answer, so the reply bar quotes
        // the answer.
        vm->setReplyingTo(vm->messages().at(1));
        ChatTurnStage(*vm).setQueuedFollowUp(QStringLiteral("Then file it."));
        ASSERT_TRUE(waitUntil([&] { return chat()->messageList()->approvalCard(approval.id); }));
        // unnamedIn() skips hidden widgets, so the steps must be open for their contents to be
        // checked. The disclosure test also relies on starting from the expanded state.
        answerBubble()->findChild<ToolStepList *>()->setExpanded(true);
    }
    // True for the sidebar itself and anything below it. Being static, it can be handed over
    // directly as the `skip` filter and called from a lambda that captures nothing.
    static bool inSidebar(QWidget *w)
    {
        for (QWidget *p = w; p; p = p->parentWidget())
            if (qobject_cast<MacSidebar *>(p))
                return true;
        return false;
    }
};

}  // namespace

// Each window follows the same pattern: open it through the model or view, wait for its content,
// check the names, close it. The name checks are EXPECTs, so one unnamed control does not keep the
// later windows from being checked; the ASSERTs guard pointers that the next lines use.
TEST_F(AccessibleNamesTest, EveryControlOfEveryWindowHasAName)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(fillTheChat());

    // The main window, the sidebar aside (its own test below).
    EXPECT_EQ(unnamedIn(window.get(), inSidebar), QStringList()) << "main window";

    // The full-screen image.
    chat()->setFullscreenImage(ChatView::FullscreenImage{QUuid::createUuid(), pngBytes()});
    QWidget *image = nullptr;
    // The viewer is found as the active modal widget. The main window is ruled out explicitly, so
    // that the wait cannot end on the wrong window.
    ASSERT_TRUE(waitUntil([&] {
        image = QApplication::activeModalWidget();
        return image && image != window.get() && image->isVisible();
    }));
    EXPECT_EQ(unnamedIn(image), QStringList()) << "image viewer";
    chat()->setFullscreenImage(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !image->isVisible() || QApplication::activeModalWidget() != image; }));

    // The storage window, with its file listed.
    root()->setShowFiles(true);
    auto *files = qobject_cast<StackmereWindow *>(root()->filesSheet());
    ASSERT_TRUE(files);
    // The row's menu button shows that a file row has been built. Checking earlier could pass on a
    // window whose list is still empty.
    ASSERT_TRUE(waitUntil([&] { return findVisible<QToolButton>(files, "rowMenuButton") != nullptr; }));
    EXPECT_EQ(unnamedIn(files), QStringList()) << "storage window";
    root()->setShowFiles(false);

    // The attach-from-storage picker, with its file listed.
    chat()->setShowStackmerePicker(true);
    StackmerePicker *picker = nullptr;
    // The picker is looked up again on each try because it may not exist yet, and `list` stays
    // null until it does. Waiting for both rows means the item check in unnamedIn() has something
    // to read.
    ASSERT_TRUE(waitUntil([&] {
        picker = window->findChild<StackmerePicker *>();
        auto *list = picker ? picker->findChild<PaintedRowList *>(QStringLiteral("pickerList")) : nullptr;
        return list && list->isVisible() && list->count() == 2;
    }));
    EXPECT_EQ(unnamedIn(picker), QStringList()) << "picker";
    // Closes the picker before the next sheet is opened over the same window.
    picker->reject();

    // The background work, a task's detail and a workflow form.
    root()->setShowWork(true);
    auto *work = qobject_cast<QDialog *>(root()->workSheet());
    ASSERT_TRUE(work);
    auto *workView = work->findChild<MacBackgroundWorkView *>();
    // The list must have a task before first() is called on it below.
    ASSERT_TRUE(waitUntil([&] { return !workView->shownTasks().isEmpty(); }));
    EXPECT_EQ(unnamedIn(work), QStringList()) << "background work";
    workView->model().setOpenSubagent(workView->shownTasks().first());
    // Waiting for the sheet alone is not enough: the first answer option has to be visible too, or
    // the radio buttons would be left out of the check.
    ASSERT_TRUE(waitUntil(
        [&] { return workView->detailSheet() && findVisible<QRadioButton>(workView->detailSheet(), "choice-0"); }));
    EXPECT_EQ(unnamedIn(workView->detailSheet()), QStringList()) << "task detail";
    workView->detailSheet()->close();
    // The detail sheet has to be gone before the workflow form is asked for, so that the two are
    // not open together.
    ASSERT_TRUE(waitUntil([&] { return !workView->detailSheet(); }));
    workView->model().setWorkflowKind(WorkflowKind::comparison);
    ASSERT_TRUE(waitUntil([&] { return workView->workflowSheet() && workView->workflowSheet()->isVisible(); }));
    EXPECT_EQ(unnamedIn(workView->workflowSheet()), QStringList()) << "workflow form";
    workView->workflowSheet()->close();
    root()->setShowWork(false);
}

// The sidebar's rows and buttons are named by the sidebar's own work, which lands
// separately: these expectations hold once it has.
TEST_F(AccessibleNamesTest, EveryControlOfTheSidebarHasAName)
{
    ASSERT_NO_FATAL_FAILURE(open());
    // The filter is the reverse of the one used for the main window: everything outside the
    // sidebar is skipped, so this test reports names missing in the sidebar and nothing else.
    EXPECT_EQ(unnamedIn(window.get(), [](QWidget *w) { return !inSidebar(w); }), QStringList());
}

// Checks states the way a screen reader gets them, by asking the accessible interface again after
// each change. Most parts check a state both before and after, so a state that is stuck at one
// value fails.
TEST_F(AccessibleNamesTest, TogglesTabsDisclosuresAndListItemsCarryTheirStates)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(fillTheChat());

    // The pin: a toggle, checked while the window stays on top.
    auto *pin = findVisible<QToolButton>(window.get(), "pinButton");
    ASSERT_TRUE(pin);
    // The same interface is kept through both changes; state() is called anew each time, so it
    // must answer from the button's present state.
    QAccessibleInterface *pinIface = QAccessible::queryAccessibleInterface(pin);
    EXPECT_TRUE(pinIface->state().checkable);
    EXPECT_FALSE(pinIface->state().checked);
    // The change is made on the setting and not by clicking the pin, so this also shows that the
    // button follows the setting.
    AlwaysOnTopSetting::shared().setValue(true);
    EXPECT_TRUE(pinIface->state().checked);
    // Besides checking the way back, this leaves the shared setting off for whatever runs next.
    AlwaysOnTopSetting::shared().setValue(false);
    EXPECT_FALSE(pinIface->state().checked);

    // "1 step": a disclosure, expanded or not.
    ToolStepHeader *header = answerBubble()->findChild<ToolStepList *>()->header();
    QAccessibleInterface *headerIface = QAccessible::queryAccessibleInterface(header);
    EXPECT_EQ(headerIface->text(QAccessible::Name), QStringLiteral("1 step"));
    EXPECT_TRUE(headerIface->state().expandable);
    // fillTheChat() opened the steps, so the header starts out expanded.
    EXPECT_TRUE(headerIface->state().expanded);
    EXPECT_EQ(headerIface->text(QAccessible::Value), QStringLiteral("Expanded"));
    header->click();
    EXPECT_FALSE(headerIface->state().expanded);
    // Expanded and collapsed are separate flags in QAccessible::State, so clearing one does not
    // set the other and both are checked.
    EXPECT_TRUE(headerIface->state().collapsed);

    // A message: one element named by who wrote it, its text read out with it.
    QAccessibleInterface *bubble = QAccessible::queryAccessibleInterface(answerBubble());
    EXPECT_EQ(bubble->text(QAccessible::Name), QStringLiteral("Ledger"));
    // The author is the name and the answer's text is the description, so the text is not repeated
    // inside the name.
    EXPECT_EQ(bubble->text(QAccessible::Description), kAnswer);
    EXPECT_TRUE(bubble->state().focusable);

    // Approve is named by the text it shows.
    auto *approve = chat()->messageList()->findChild<QPushButton *>(QStringLiteral("approveButton"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(approve)->text(QAccessible::Name), QStringLiteral("Approve"));

    // The storage window's tabs: a tab list, the current tab selected.
    root()->setShowFiles(true);
    auto *files = qobject_cast<StackmereWindow *>(root()->filesSheet());
    ASSERT_TRUE(files);
    auto *tabs = findVisible<SegmentedControl>(files, "tabPicker");
    ASSERT_TRUE(tabs);
    // Two tabs are the least this part can work with, because it later presses tab 1 and expects
    // tab 0 to lose its selection.
    ASSERT_GE(tabs->count(), 2);
    QAccessibleInterface *tabList = QAccessible::queryAccessibleInterface(tabs);
    EXPECT_EQ(tabList->role(), QAccessible::PageTabList);
    // A mismatch ends the test here, since the loop below uses the control's count to index the
    // accessible children.
    ASSERT_EQ(tabList->childCount(), tabs->count());
    for (int i = 0; i < tabs->count(); ++i) {
        SCOPED_TRACE(i);
        QAccessibleInterface *tab = tabList->child(i);
        ASSERT_TRUE(tab);
        EXPECT_EQ(tab->role(), QAccessible::PageTab);
        EXPECT_EQ(tab->text(QAccessible::Name), tabs->segments().at(i));
        // Checks both directions at once: the current tab must say it is selected and each other
        // tab must say it is not.
        EXPECT_EQ(tab->state().selected, i == tabs->currentIndex());
        // indexOfChild() has to be the inverse of child(), so that a position worked out from a
        // tab leads back to the same tab.
        EXPECT_EQ(tabList->indexOfChild(tab), i);
    }
    // Pressing a tab through the accessibility bus picks it.
    tabList->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The press must change the control itself, not just the reported state, so the index is
    // checked along with the two states.
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_TRUE(tabList->child(1)->state().selected);
    EXPECT_FALSE(tabList->child(0)->state().selected);
    root()->setShowFiles(false);

    // The picker's files: items with their names, checked once picked.
    chat()->setShowStackmerePicker(true);
    PaintedRowList *list = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        auto *picker = window->findChild<StackmerePicker *>();
        list = picker ? picker->findChild<PaintedRowList *>(QStringLiteral("pickerList")) : nullptr;
        return list && list->isVisible() && list->count() == 2;
    }));
    QAccessibleInterface *listIface = QAccessible::queryAccessibleInterface(list);
    // Searches afresh on each call, so no item pointer is held across the click that changes the
    // list. It matches with contains() because an item's name may hold more than the file name.
    // The return type is written out because a pointer and nullptr do not deduce to one type.
    const auto fileItem = [&]() -> QAccessibleInterface * {
        for (int i = 0; i < listIface->childCount(); ++i)
            if (listIface->child(i)->text(QAccessible::Name).contains(kFile))
                return listIface->child(i);
        return nullptr;
    };
    ASSERT_TRUE(fileItem());
    EXPECT_TRUE(fileItem()->state().checkable);
    EXPECT_FALSE(fileItem()->state().checked);
    // Rows count from 0, so this clicks the second of the two. The checks after it then show that
    // this row is the item named by kFile.
    QTest::mouseClick(list, Qt::LeftButton, {}, list->rowRect(1).center());
    ASSERT_TRUE(fileItem());
    EXPECT_TRUE(fileItem()->state().checked);
    window->findChild<StackmerePicker *>()->reject();

    // The task's answer options: checked while chosen; the filter chips likewise.
    root()->setShowWork(true);
    auto *workView = root()->workSheet()->findChild<MacBackgroundWorkView *>();
    ASSERT_TRUE(waitUntil([&] { return !workView->shownTasks().isEmpty(); }));
    auto *all = findVisible<QAbstractButton>(root()->workSheet(), "chip-all");
    auto *attention = findVisible<QAbstractButton>(root()->workSheet(), "chip-needsAttention");
    ASSERT_TRUE(all && attention);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(all)->state().checked);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(attention)->state().checked);
    attention->click();
    // Choosing one chip must release the other, so both are checked. The click may take effect a
    // little later, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return QAccessible::queryAccessibleInterface(attention)->state().checked; }));
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(all)->state().checked);
    // A second click on the chosen chip keeps it chosen.
    attention->click();
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(attention)->state().checked);

    // first() needs a task in the list; the wait near the top of this part has seen to that.
    workView->model().setOpenSubagent(workView->shownTasks().first());
    QRadioButton *first = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The assignment inside the condition keeps the button that ended the wait. `first` stays
        // null while the sheet is not there, because && stops before the search.
        return workView->detailSheet() && (first = findVisible<QRadioButton>(workView->detailSheet(), "choice-0"));
    }));
    auto *second = findVisible<QRadioButton>(workView->detailSheet(), "choice-1");
    ASSERT_TRUE(second);
    // One choice of a set: radio buttons, one group.
    for (QRadioButton *option : {first, second})
        EXPECT_EQ(QAccessible::queryAccessibleInterface(option)->role(), QAccessible::RadioButton);
    // Without this check two ungrouped buttons would pass the comparison below, since both groups
    // would be null.
    ASSERT_TRUE(first->group());
    EXPECT_EQ(first->group(), second->group());
    EXPECT_TRUE(first->group()->exclusive());
    second->click();
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(second)->state().checked);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(first)->state().checked);
    // Clicking the chosen one again keeps it chosen.
    second->click();
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(second)->state().checked);
    // The arrow keys move the choice within the group.
    followSheets();
    // The focus reason is that of a Tab press, and the ASSERT after it makes sure the arrow key
    // starts from the second option. From choice-1, Up leads to choice-0, and in an exclusive
    // group Qt checks the button the arrow reaches, so the choice moves with the focus.
    second->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(focus(), second);
    key(Qt::Key_Up);
    EXPECT_TRUE(waitUntil([&] { return QAccessible::queryAccessibleInterface(first)->state().checked; }));
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(second)->state().checked);
    root()->setShowWork(false);
}

// Compares the spoken text of a Markdown answer with its source. Each block becomes one line and
// the marks go. A table row is read with its column headings, so "A-17" and "1,200" under
// "Invoice" and "Amount" become "Invoice: A-17, Amount: 1,200". The numbered item keeps its "1."
// while the bullet loses its dash, a link keeps its words without the address, and the rule leaves
// no line.
TEST_F(AccessibleNamesTest, AMessageIsHeardAsItReadsNotAsItsMarkup)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(giveTheAnswerSteps(
        QStringLiteral("## Totals\n\nThe **March** ledger has `2` late invoices:\n\n"
                       "| Invoice | Amount |\n|---|---|\n| *A-17* | 1,200 |\n| B-4 | 310 |\n\n"
                       "1. Chase [the supplier](https://example.com)\n- ~~old~~ note\n\n---\n\nDone.")));
    QAccessibleInterface *bubble = QAccessible::queryAccessibleInterface(answerBubble());
    EXPECT_EQ(bubble->text(QAccessible::Description),
              QStringLiteral("Totals\nThe March ledger has 2 late invoices:\n"
                             "Invoice: A-17, Amount: 1,200\nInvoice: B-4, Amount: 310\n"
                             "1. Chase the supplier\nold note\nDone."));
    // What the user wrote is read as written.
    MessageBubble *mine = chat()->messageList()->bubble(chat()->vm()->messages().at(0).id);
    // The bubble is looked up by message id and must exist before its interface is asked for. The
    // expected text comes from the model, so the test does not depend on the wording of the stored
    // message.
    ASSERT_TRUE(mine);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(mine)->text(QAccessible::Description),
              chat()->vm()->messages().at(0).text);
}

// Signed out: the sign-in view, each page of the e-mail sheet and the passkey offer.
TEST_F(AccessibleNamesTest, EveryControlOfTheSignInViewsHasAName)
{
    // This test does not call open(): the views are built straight on the fixture's app object,
    // before any sign-in.
    LoginView login(*app);
    login.resize(900, 640);
    login.show();
    QApplication::setActiveWindow(&login);
    settle();
    EXPECT_EQ(unnamedIn(&login), QStringList()) << "sign-in view";
    auto *passkey = findVisible<QPushButton>(&login, "passkeySignInButton");
    ASSERT_TRUE(passkey);
    EXPECT_EQ(nameOf(passkey), QStringLiteral("Sign in with passkey"));

    login.setShowEmail(true);
    EmailLoginView *sheet = login.emailSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); }));
    app->setPendingEmail(QStringLiteral("ana@example.com"));
    using Step = AppState::LoginStep;
    // One row of the table below: the state that brings a page up and the names expected on it.
    // `name` goes into the failure trace.
    struct Page {
        const char *name;
        Step step;
        bool totp;
        // The backup page has no step of its own. It is reached from the authenticator page by
        // clicking the toggle, so its row needs `totp` as well.
        bool backup;
        // A field and a primary button the page must name as they read.
        const char *field;
        // Left empty together with a null `field`, for a page where no field is checked.
        QString fieldName;
        QString buttonName;
    };
    // The order matters in the middle: the backup row has the same step and mode as the
    // authenticator row before it, and differs just by the click on the toggle.
    const Page pages[] = {
        {"credentials", Step::credentials, false, false, "emailField", "Email", "Continue"},
        {"passkey", Step::passkeyAvailable, false, false, nullptr, {}, "Sign in with passkey"},
        {"e-mailed code", Step::awaitingCode, false, false, "digitCodeField", "Email code", "Verify"},
        {"authenticator code", Step::awaitingCode, true, false, "digitCodeField", "Authenticator code", "Verify"},
        {"backup code", Step::awaitingCode, true, true, "backupCodeField", "Backup code", "Verify"},
        {"e-mail verification", Step::emailBootstrap, false, false, "verifyEmailCodeField", "Email verification code",
         "Verify"},
        {"two-factor set-up", Step::enrolling, false, false, "enrollCodeField", "Authenticator code", "Verify & enable"},
    };
    for (const Page &page : pages) {
        SCOPED_TRACE(page.name);
        // Mode and step are both set for every row, so nothing carries over from the row before.
        // The e-mail verification row, for example, puts the mode back to false after two rows
        // that had it true.
        app->setTotpMode(page.totp);
        app->setLoginStep(page.step);
        if (page.backup) {
            auto *toggle = findVisible<QAbstractButton>(sheet, "backupToggle");
            ASSERT_TRUE(toggle);
            toggle->click();
        }
        // The page has to be laid out and shown before the check, because hidden controls are
        // skipped.
        settle();
        EXPECT_EQ(unnamedIn(sheet), QStringList());
        if (page.field) {
            QWidget *field = findVisible<QWidget>(sheet, page.field);
            ASSERT_TRUE(field);
            EXPECT_EQ(nameOf(field), page.fieldName);
        }
        // The primary button is looked for by its accessible name among the visible push buttons.
        // Collecting all of the names first lets a failure print what the page offered instead.
        QStringList buttons;
        for (auto *button : sheet->findChildren<QPushButton *>())
            if (button->isVisible())
                buttons << nameOf(button);
        EXPECT_TRUE(buttons.contains(page.buttonName)) << buttons.join(QStringLiteral(", ")).toStdString();
    }
    login.setShowEmail(false);

    // The offer to set up a passkey after a sign-in.
    PasskeyPromptSheet offer(*app);
    offer.show();
    settle();
    EXPECT_EQ(unnamedIn(&offer), QStringList()) << "passkey offer";
    QStringList buttons;
    // Unlike the loop over the pages, this one takes each push button whether it is visible or
    // not.
    for (auto *button : offer.findChildren<QPushButton *>())
        buttons << nameOf(button);
    EXPECT_TRUE(buttons.contains(QStringLiteral("Set up passkey"))) << buttons.join(QStringLiteral(", ")).toStdString();
}
