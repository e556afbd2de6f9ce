/*
 * Runs the signed-in main view as a user would: conversation history, search, sheets, the
 * sidebar's sections and menus, the account menu and the pin. Tests script the fake server where
 * they need answers, set up the app with bind(), roles or a session, then call open() to build a
 * MacRootView on that app. Clicks go to widgets found by object name, and results are read back
 * from the view, the sidebar model or the app state. Network results need waitUntil(), while
 * sidebar changes are often forced with refreshNow() before its rows are read. The last part
 * checks the window frame and a very large workforce.
 */
#include "support/MainWindowFixture.h"

#include "activity/Updater.h"
#include "app/ContentView.h"
#include "app/MainWindow.h"
#include "background/MacBackgroundWorkView.h"
#include "background/MacSchedulesView.h"
#include "background/MacWorkflowFormView.h"
#include "chat/ChatStore.h"
#include "mainwindow/MacChatDetail.h"
#include "mainwindow/MacHistoryRow.h"
#include "mainwindow/MacProfileBar.h"
#include "mainwindow/MacRootView.h"
#include "mainwindow/MacSidebar.h"
#include "mainwindow/MacSidebarModel.h"
#include "mainwindow/MacWorkforceRow.h"
#include "mainwindow/SidebarRows.h"
#include "platform/UpdateChecker.h"
#include "files/StackmereFileHelpers.h"
#include "ui/ViewTask.h"

#include <QTest>

#include <QAction>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>

using namespace mainwindow_test;

namespace {

const QByteArray kConversations = "/api/console/chat/conversations";

// Builds a server answer in which each name is both the id and the title, so conversation "A" is
// also found under ".../conversations/A/messages". They all belong to role-2, which is the chat a
// click on one must open.
QByteArray conversationsAnswer(const QStringList &names)
{
    QJsonArray list;
    for (const QString &name : names)
        list.append(QJsonObject{{"id", name},
                                {"session_id", "s"},
                                {"role_id", "role-2"},
                                {"name", name},
                                {"updated_at", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}});
    return compact({{"conversations", list}});
}

// Titles of the history rows that aren't explicitly hidden. It reads the widgets as they stand, so
// callers run refreshNow() first when the data has just changed.
QStringList historyTitles(QWidget *root)
{
    QStringList titles;
    for (MacHistoryRow *row : root->findChildren<MacHistoryRow *>())
        if (!row->isHidden())
            titles.append(row->title());
    return titles;
}

}  // namespace

// Owns the view under test. Sections are saved by the app, so the destructor empties them and
// saves again, which keeps one test's sections from staying in the stored list.
class RootViewTest : public MainWindowFixture {
protected:
    void open()
    {
        root = std::make_unique<MacRootView>(*app);
        root->resize(1160, 760);
        root->show();
    }
    ~RootViewTest() override
    {
        // The view goes first because it was built on app, and so it doesn't have to follow the
        // section changes below.
        root.reset();
        app->setWorkforceSections({});
        app->saveWorkforceSections();
    }

    std::unique_ptr<MacRootView> root;
};

TEST_F(RootViewTest, LoadsAHundredConversationsEachTimeItComesOnScreen)
{
    // Holding the answer makes the state before the first load observable; otherwise the list
    // could be filled before the empty check.
    fake.on("GET", kConversations).reply(FakeAnswer::json(200, conversationsAnswer({"First"})).held());
    bind();
    open();
    // The first frame has an empty history.
    EXPECT_TRUE(root->conversations().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return requestCount("GET", kConversations) == 1; }));
    EXPECT_EQ(fake.requestsTo("GET", kConversations)[0].query, "limit=100");
    fake.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return root->conversations().size() == 1; }));
    // Brings the rows up to date at once, so the titles can be read without another wait.
    root->sidebar()->refreshNow();
    EXPECT_EQ(historyTitles(root.get()), QStringList{"First"});

    // A failure keeps the list as it was, silently.
    fake.on("GET", kConversations).json(500, "{}");
    // Hiding and showing the view is what starts another load.
    root->hide();
    root->show();
    // The request count alone isn't enough: it reaches 2 before the failed answer has been
    // handled, and the old list would then pass the check without proving anything.
    ASSERT_TRUE(
        waitUntil([&] { return requestCount("GET", kConversations) == 2 && !root->conversationLoad()->isRunning(); }));
    EXPECT_EQ(root->conversations().size(), 1);

    // Success replaces it whole.
    fake.on("GET", kConversations).json(200, conversationsAnswer({"A", "B"}));
    root->hide();
    root->show();
    // The old single "First" is replaced, not added to: the size goes from 1 to 2, where appending
    // would give 3.
    ASSERT_TRUE(waitUntil([&] { return root->conversations().size() == 2; }));

    // A click on a history row opens it in its Tovrin's chat.
    fake.on("GET", "/api/console/chat/conversations/A/messages").reply(FakeAnswer::json(200, "{}").held());
    root->sidebar()->refreshNow();
    MacHistoryRow *row = nullptr;
    for (MacHistoryRow *r : root->findChildren<MacHistoryRow *>())
        if (!r->isHidden() && r->title() == "A")
            row = r;
    ASSERT_TRUE(row);
    row->click();
    // The messages answer is still held, so these checks show that the role and the chat change on
    // the click, without waiting for the messages.
    EXPECT_EQ(app->chatStore().selectedRoleId(), "role-2");
    EXPECT_EQ(root->detail()->chatIdentity(), "role-2-1");
    fake.releaseHeld();
}

TEST_F(RootViewTest, SplitSizesAndTheSearchSharedWithTheSidebar)
{
    fake.on("GET", kConversations).json(200, conversationsAnswer({"Budget", "Hiring"}));
    bind();
    open();
    EXPECT_EQ(root->sidebar()->minimumWidth(), 240);
    EXPECT_EQ(root->sidebar()->maximumWidth(), 360);
    // The starting width of 280 lies inside the sidebar's limits of 240 and 360.
    EXPECT_EQ(root->split()->sizes().value(0), 280);
    ASSERT_TRUE(waitUntil([&] { return root->conversations().size() == 2; }));

    // The typed text reaches the root's search unchanged, but matching ignores case: "BUD" keeps
    // "Budget" and drops "Hiring".
    QTest::keyClicks(root->sidebar()->searchField(), "BUD");
    EXPECT_EQ(root->search(), "BUD");
    root->sidebar()->refreshNow();
    EXPECT_EQ(historyTitles(root.get()), QStringList{"Budget"});
    // The navigation rows stay during a search.
    EXPECT_TRUE(findVisible<QWidget>(root.get(), "backgroundWorkRow"));
    EXPECT_TRUE(findVisible<QWidget>(root.get(), "stackmereFilesRow"));
}

TEST_F(RootViewTest, TheStorageSheetOpensFromThreePlacesAndIsNewEachTime)
{
    bind();
    open();
    // Clicks the named button and returns the sheet then open. It uses EXPECT with a null check
    // because GoogleTest's ASSERT macros can't be used in a function that returns a value.
    auto openFrom = [&](const char *name) {
        auto *button = findVisible<QAbstractButton>(root.get(), QString::fromLatin1(name));
        EXPECT_TRUE(button) << name;
        if (button)
            button->click();
        return root->filesSheet();
    };
    // QPointer turns null when its widget is deleted, so the comparison with the second sheet
    // never touches a dangling pointer.
    QPointer<QWidget> first = openFrom("stackmereFilesRow");
    ASSERT_TRUE(first);
    EXPECT_TRUE(root->showFiles());
    EXPECT_EQ(first->objectName(), "stackmereWindow");
    EXPECT_GE(first->minimumWidth(), 660);
    // "Done" closes it and lets any place open it again.
    findVisible<QPushButton>(first.data(), "doneButton")->click();
    EXPECT_FALSE(root->showFiles());
    QPointer<QWidget> second = openFrom("filesButton");
    ASSERT_TRUE(second);
    EXPECT_NE(second.data(), first.data());
    // Closing through QDialog's reject(), the path Escape takes, must clear showFiles() just as
    // "Done" does.
    static_cast<QDialog *>(second.data())->reject();
    EXPECT_FALSE(root->showFiles());
    ASSERT_TRUE(openFrom("viewAllButton"));
    // The third way to close: clearing the state from code must also remove the sheet.
    root->setShowFiles(false);
    EXPECT_FALSE(root->filesSheet());
}

TEST_F(RootViewTest, TheBackgroundWorkSheetHasItsDoneButton)
{
    bind();
    open();
    findVisible<QAbstractButton>(root.get(), "backgroundWorkRow")->click();
    EXPECT_TRUE(root->showWork());
    // Watched through a QPointer because the click on "Done" below may delete the sheet.
    QPointer<QWidget> sheet = root->workSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->objectName(), "backgroundWorkSheet");
    auto *done = sheet->findChild<QPushButton *>(QStringLiteral("doneButton"));
    ASSERT_TRUE(done);
    done->click();
    EXPECT_FALSE(root->showWork());
    EXPECT_FALSE(root->workSheet());
}

TEST_F(RootViewTest, WindowsOpenedFromTheMainWindowAreSheetsOfTheirParentOneLevelAtATime)
{
    bind();
    fake.on("GET", "/api/console/scheduled-jobs").json(200, R"({"jobs":[]})");
    open();
    QWidget *window = root->window();
    // Checks one sheet against the window it must belong to. A failed ASSERT leaves just this
    // lambda, so the test carries on with the next sheet; the trace adds the sheet's name to any
    // failure.
    const auto expectSheet = [](QWidget *sheet, QWidget *over, const char *name) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(sheet);
        auto *dialog = qobject_cast<QDialog *>(sheet);
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(sheet->isVisible());
        // Transient for the window it opened from, and blocking that window alone.
        EXPECT_EQ(sheet->parentWidget()->window(), over);
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        // No frame of the window manager's: no minimise or maximise of its own.
        const Qt::WindowFlags flags = sheet->windowFlags();
        EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
        // It may be made larger than its minimum.
        EXPECT_TRUE(dialog->isSizeGripEnabled());
        // QWIDGETSIZE_MAX is Qt's default maximum, meaning no upper limit has been set.
        EXPECT_EQ(sheet->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    };

    findVisible<QAbstractButton>(root.get(), "stackmereFilesRow")->click();
    expectSheet(root->filesSheet(), window, "storage window");
    // Closed before the next sheet is opened, since both belong to the same main window.
    root->setShowFiles(false);

    findVisible<QAbstractButton>(root.get(), "backgroundWorkRow")->click();
    QWidget *work = root->workSheet();
    expectSheet(work, window, "background work");
    auto *screen = work->findChild<MacBackgroundWorkView *>();
    ASSERT_TRUE(screen);
    findVisible<QAbstractButton>(screen, "schedulesButton")->click();
    QDialog *schedules = screen->schedulesSheet();
    // The parent is now the background work sheet, not the main window; the form that follows has
    // the schedules sheet as its parent, one level deeper.
    expectSheet(schedules, work, "schedules over the background work");
    auto *schedulesView = schedules->findChild<MacSchedulesView *>();
    findVisible<QAbstractButton>(schedulesView, "addScheduleButton")->click();
    expectSheet(schedulesView->formSheet(), schedules, "a new schedule over the schedules");
    // Closed from the inside out, so that the background work sheet is free for the workflow
    // opened next.
    schedulesView->formSheet()->reject();
    schedules->reject();

    findVisible<QAbstractButton>(screen, "starter-document_review")->click();
    QDialog *workflow = screen->workflowSheet();
    expectSheet(workflow, work, "a workflow over the background work");
    auto *form = workflow->findChild<MacWorkflowFormView *>();
    findVisible<QAbstractButton>(form, "filesButton")->click();
    expectSheet(form->pickerSheet(), workflow, "the file picker over the workflow");
}

TEST_F(RootViewTest, SidebarRowsMenusAndPrompts)
{
    fake.on("PUT", "/api/workforce/role-prefs/role-2").json(200, "{}");
    // Seven roles are enough to pass the sidebar's short list of five and make "Show more" useful.
    // role-2, at index 1, is the one that is filed, starred and nicknamed below.
    app->setRoles(workforce(7));
    open();
    MacSidebar *sidebar = root->sidebar();
    // Role ids of the rows not hidden, read afresh on every call because expanding the list
    // changes which rows exist.
    auto rows = [&] {
        QStringList list;
        for (MacWorkforceRow *row : sidebar->findChildren<MacWorkforceRow *>())
            if (!row->isHidden())
                list.append(row->role().roleId);
        return list;
    };
    EXPECT_EQ(rows().size(), 5);
    findVisible<QPushButton>(sidebar, "showMoreButton")->click();
    sidebar->refreshNow();
    EXPECT_EQ(rows().size(), 7);
    EXPECT_EQ(findVisible<QPushButton>(sidebar, "showMoreButton")->text(), "Show less");

    // A click selects.
    MacWorkforceRow *third = nullptr;
    for (MacWorkforceRow *row : sidebar->findChildren<MacWorkforceRow *>())
        if (!row->isHidden() && row->role().roleId == "role-3")
            third = row;
    ASSERT_TRUE(third);
    // A real mouse event is sent to the row, so its own click handling is tested as well as the
    // resulting selection.
    QTest::mouseClick(third, Qt::LeftButton);
    EXPECT_EQ(app->chatStore().selectedRoleId(), "role-3");

    // "New section" from the header: the prompt creates it.
    findVisible<QToolButton>(sidebar, "newSectionButton")->click();
    ASSERT_TRUE(sidebar->newSectionPrompt());
    sidebar->newSectionPrompt()->field()->setText(QStringLiteral("Finance"));
    sidebar->newSectionPrompt()->findChild<QPushButton *>("promptConfirm")->click();
    ASSERT_EQ(app->workforceSections().size(), 1);
    // The id is kept because the collapsed groups and the section settings are checked by id, not
    // by name.
    const QString section = app->workforceSections()[0].id;
    // Asked again at once (the answered prompt not yet deleted): a new prompt opens.
    findVisible<QToolButton>(sidebar, "newSectionButton")->click();
    ASSERT_TRUE(sidebar->newSectionPrompt());
    // An unfinished prompt with an empty field proves that this is a new one and not the prompt
    // just answered with "Finance".
    EXPECT_FALSE(sidebar->newSectionPrompt()->isFinished());
    EXPECT_TRUE(sidebar->newSectionPrompt()->field()->text().isEmpty());
    sidebar->newSectionPrompt()->findChild<QPushButton *>("promptCancel")->click();
    EXPECT_EQ(app->workforceSections().size(), 1);

    // The row menu: Move to… lists Ungrouped (ticked), the section and New Section….
    std::unique_ptr<QMenu> menu(sidebar->roleContextMenu(app->roles()[1], std::nullopt, nullptr));
    // The menu was made without a parent, so the unique_ptr owns it. Its actions are picked by
    // position with separators counted: 0 is "Move to…", 2 is "Star" and 3 is "Rename…".
    QMenu *moveTo = menu->actions()[0]->menu();
    ASSERT_TRUE(moveTo);
    QStringList entries;
    for (QAction *a : moveTo->actions())
        entries.append(a->isSeparator() ? QStringLiteral("--") : a->text());
    EXPECT_EQ(entries, (QStringList{"Ungrouped", "--", oneLine("Finance"), "--", "New Section\u2026"}));
    // The icon is the tick: role-2 is in no section yet, so "Ungrouped" is the current place.
    EXPECT_FALSE(moveTo->actions()[0]->icon().isNull());
    // Index 2 is "Finance", after "Ungrouped" at 0 and a separator at 1.
    moveTo->actions()[2]->trigger();
    EXPECT_EQ(app->workforceSections()[0].roleIds, QStringList{"role-2"});
    QStringList main;
    for (QAction *a : menu->actions())
        main.append(a->isSeparator() ? QStringLiteral("--") : a->text());
    EXPECT_EQ(main, (QStringList{"Move to\u2026", "--", "Star", "Rename\u2026"}));
    menu->actions()[2]->trigger();
    EXPECT_TRUE(app->isStarred(app->roles()[1]));

    // The nickname prompt opens with the stored text and saves it.
    menu->actions()[3]->trigger();
    ASSERT_TRUE(sidebar->nicknamePrompt());
    // The spaces around the name are there to be trimmed: the display name must come out as
    // "Books".
    sidebar->nicknamePrompt()->field()->setText(QStringLiteral("  Books  "));
    sidebar->nicknamePrompt()->findChild<QPushButton *>("promptConfirm")->click();
    EXPECT_EQ(app->displayName(app->roles()[1]), "Books");

    // The section header: a click collapses; its popover renames and deletes.
    sidebar->refreshNow();
    QWidget *header = findVisible<QWidget>(sidebar, "sectionHeader");
    ASSERT_TRUE(header);
    // mouseClick() would aim at the widget's centre by default; the point given here is 40 pixels
    // from the left edge, at half the height.
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(40, header->height() / 2));
    EXPECT_TRUE(sidebar->model().collapsedGroups().contains(section));
    // The collapse has changed the sidebar, so it is refreshed before the menu button is looked
    // up.
    sidebar->refreshNow();
    findVisible<QToolButton>(sidebar, "sectionMenuButton")->click();
    ASSERT_TRUE(sidebar->sectionPopover());
    EXPECT_EQ(sidebar->model().settingsSection()->id, section);
    sidebar->sectionPopover()->findChild<QPushButton *>("popoverRename")->click();
    ASSERT_TRUE(sidebar->renameSectionPrompt());
    EXPECT_EQ(sidebar->renameSectionPrompt()->field()->text(), "Finance");
    // Cancelling must leave the stored name alone.
    sidebar->renameSectionPrompt()->findChild<QPushButton *>("promptCancel")->click();
    EXPECT_EQ(app->workforceSections()[0].name, "Finance");
    sidebar->refreshNow();
    findVisible<QToolButton>(sidebar, "sectionMenuButton")->click();
    // Deleting works straight from the popover, with no prompt to answer in between. It removes
    // the section, not its role.
    sidebar->sectionPopover()->findChild<QPushButton *>("popoverDelete")->click();
    EXPECT_TRUE(app->workforceSections().isEmpty());
}

TEST_F(RootViewTest, TheAccountMenuFollowsTheSession)
{
    // No bind() here, so the bar starts without account details: it shows "You", no email, and a
    // menu that offers a passkey.
    open();
    auto *bar = root->findChild<MacProfileBar *>();
    ASSERT_TRUE(bar);
    // The menu is rebuilt on each call, so the texts match the session at that moment. Action
    // pointers from an earlier call shouldn't be kept.
    auto texts = [&] {
        bar->rebuildMenu();
        QStringList list;
        for (QAction *a : bar->accountMenu()->actions())
            list.append(a->text());
        return list;
    };
    EXPECT_EQ(texts(), (QStringList{"Set up a passkey", "Sign Out"}));
    EXPECT_EQ(findVisible<QLabel>(bar, "profileName")->text(), oneLine("You"));
    EXPECT_FALSE(findVisible<QLabel>(bar, "profileEmail"));

    Session session;
    session.email = QStringLiteral("ana@example.com");
    session.customerId = QStringLiteral("cust-1");
    session.companyName = QStringLiteral("Acme & Co");
    session.hasPasskey = true;
    app->setSession(session);
    // The company name comes first as a disabled entry that just informs, and hasPasskey = true
    // removes the passkey entry.
    EXPECT_EQ(texts(), (QStringList{oneLine("Acme & Co"), "Sign Out"}));
    EXPECT_FALSE(bar->accountMenu()->actions()[0]->isEnabled());
    EXPECT_EQ(findVisible<QLabel>(bar, "profileEmail")->text(), oneLine("ana@example.com"));
    // With no company name its entry goes away, and an unset hasPasskey counts like no passkey, so
    // the menu is back to its first two entries.
    session.companyName = QString();
    session.hasPasskey.reset();
    app->setSession(session);
    EXPECT_EQ(texts(), (QStringList{"Set up a passkey", "Sign Out"}));
}

TEST_F(RootViewTest, InTheMainWindowThePinKeepsTheWindowOnTop)
{
    bind();
    // The signed-in phase is what makes the window's content show a MacRootView. The fixture's own
    // root stays empty in this test.
    app->setPhase(AppState::Phase::signedIn);
    Updater updater(std::make_unique<UpdateChecker>(QUrl(), QStringLiteral("1.0.0")));
    {
        // The inner block destroys the window before the updater and the app it refers to.
        MainWindow window(*app, updater);
        window.show();
        ASSERT_TRUE(qobject_cast<MacRootView *>(window.content()->currentScreen()));
        // At the window's smallest size the whole content still fits.
        window.resize(window.minimumSize());
        EXPECT_EQ(window.size(), QSize(920, 600));
        // Compares the height the content needs with the height it gets; a larger need would mean
        // clipped content at 920 by 600.
        EXPECT_LE(window.centralWidget()->minimumSizeHint().height(), window.centralWidget()->height());
        auto *pin = findVisible<QToolButton>(&window, "pinButton");
        ASSERT_TRUE(pin);
        pin->click();
        EXPECT_TRUE(window.alwaysOnTopAction()->isChecked());
        // The action is checked at once, but the window flag may follow later, so it is waited
        // for.
        ASSERT_TRUE(waitUntil([&] { return window.windowFlags().testFlag(Qt::WindowStaysOnTopHint); }));
        pin->click();
        ASSERT_TRUE(waitUntil([&] { return !window.windowFlags().testFlag(Qt::WindowStaysOnTopHint); }));
    }
}

TEST_F(RootViewTest, AWorkforceOfFiveHundredWithOddSectionNamesBuildsEveryRow)
{
    // No bind() is needed, since sections and rows come from the app's roles alone.
    app->setRoles(workforce(500));
    open();
    MacSidebar *sidebar = root->sidebar();
    MacSidebarModel &model = sidebar->model();
    // Awkward names on purpose: a very long one, one with a line break, and two that are equal,
    // which must still become two sections.
    const QString names[] = {QString(1000, QLatin1Char('w')), QStringLiteral("Two\nlines"), QStringLiteral("Same"),
                             QStringLiteral("Same")};
    // The same three steps as the prompt: begin, set the name, commit. A name is set after
    // beginning, so each round makes its own section.
    for (const QString &name : names) {
        model.beginNewSection();
        model.setNewSectionName(name);
        model.commitNewSection();
    }
    ASSERT_EQ(app->workforceSections().size(), 4);
    // The remainder spreads the roles evenly: role-1 goes to section 1, role-4 to section 0, and
    // so on, 50 in each. The other 300 stay ungrouped.
    for (int i = 1; i <= 200; ++i)
        model.moveRole(QStringLiteral("role-%1").arg(i), app->workforceSections()[i % 4].id);
    // Without this the ungrouped part would list just its first few roles, and the count of 500
    // below would fail.
    model.toggleShowAllUngrouped();
    sidebar->refreshNow();
    // Every row is in the list (its widget made when it comes into view).
    int rows = 0;
    int headers = 0;
    // Keys tell the kinds of entry apart by prefix, so rows can be counted without making their
    // widgets.
    for (const QString &key : sidebar->rows()->keys()) {
        rows += key.startsWith(QLatin1String("role:")) ? 1 : 0;
        headers += key.startsWith(QLatin1String("section:")) ? 1 : 0;
    }
    EXPECT_EQ(rows, 500);
    EXPECT_EQ(headers, 4);
    // Scrolled through from end to end, each row shows.
    int shown = 0;
    // ensureWidget() makes the row's widget if there is none yet, and the cast counts it only if
    // it really is a workforce row.
    for (qsizetype i = 0; i < sidebar->rows()->count(); ++i)
        if (sidebar->rows()->entry(i).key.startsWith(QLatin1String("role:")))
            shown += qobject_cast<MacWorkforceRow *>(sidebar->rows()->ensureWidget(i)) ? 1 : 0;
    EXPECT_EQ(shown, 500);
    // Nothing was lost from the stored sections.
    int filed = 0;
    for (const WorkforceSection &section : app->workforceSections())
        filed += int(section.roleIds.size());
    // The sum over all four sections must equal the 200 moves made above; a role dropped on the
    // way would lower it.
    EXPECT_EQ(filed, 200);
}
