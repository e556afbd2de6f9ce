// The sidebar's list as the user meets it: rows that stay the same widgets through
// changes that do not concern them, only the rows in view made, the keyboard alone
// (Tab, arrows, Return, Space, the Menu key, Escape) and the accessibility bus.
#include "support/MainWindowFixture.h"

#include "api/APIClient.h"
#include "api/APITransport.h"
#include "api/AccountClient.h"
#include "chat/ChatStore.h"
#include "chat/ChatViewModel.h"
#include "mainwindow/MacChatDetail.h"
#include "mainwindow/MacHistoryRow.h"
#include "mainwindow/MacProfileBar.h"
#include "mainwindow/MacRootView.h"
#include "mainwindow/MacSidebar.h"
#include "mainwindow/MacSidebarModel.h"
#include "mainwindow/MacWorkforceRow.h"
#include "mainwindow/SidebarRows.h"
#include "storage/StackmereStore.h"
#include "storage/StackmereUploader.h"
#include "fake/DemoConsole.h"
#include "fake/MemorySecretStore.h"
#include "ui/ViewTask.h"

#include <QTest>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>

using namespace mainwindow_test;

namespace {

const QByteArray kConversations = "/api/console/chat/conversations";

// The name doubles as the id, so a test can build both the row key "conversation:Budget" and the
// path of its messages from it. The update time is the moment of the call, which makes the entries
// recent.
QByteArray conversationsAnswer(const QList<std::pair<QString, QString>> &namesAndRoles)
{
    QJsonArray list;
    for (const auto &[name, role] : namesAndRoles)
        list.append(QJsonObject{{"id", name},
                                {"session_id", "s"},
                                {"role_id", role},
                                {"name", name},
                                {"updated_at", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}});
    return compact({{"conversations", list}});
}

// The section is part of the key: a Tovrin moved into a section is no longer found under the key
// without one.
QString rowKey(const QString &roleId, const std::optional<QString> &section = std::nullopt)
{
    return MacSidebar::roleKey(roleId, section);
}

}  // namespace

// The window is made by open(), not by the constructor, so that a test can first set the roles and
// the fake answers. Until then `root` is null, and the helpers that go through it must not be
// called.
class SidebarListTest : public MainWindowFixture {
protected:
    // Call it after the roles are set. The height matters to tests that count rows or scroll,
    // since it decides how much of the list is in view.
    void open(int height = 760)
    {
        root = std::make_unique<MacRootView>(*app);
        root->resize(1160, height);
        root->show();
        // Qt gives the keyboard focus to widgets of the active window, so without this step and
        // the wait below focused() could stay null.
        QApplication::setActiveWindow(root.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(root.get()));
        // Brings the rows up to date at once, so that a test can look them up right after open().
        sidebar()->refreshNow();
    }
    ~SidebarListTest() override
    {
        // The window works on `app`, so it has to go while `app` still exists.
        root.reset();
        // Saving the empty list clears what a test such as SectionsAndMenusByKeys saved, so that
        // its sections do not stay behind.
        app->setWorkforceSections({});
        app->saveWorkforceSections();
    }
    MacSidebar *sidebar() const { return root->sidebar(); }
    SidebarRows *rows() const { return sidebar()->rows(); }
    // Null when the Tovrin is filtered out and also when its row is too far out of view to have a
    // widget, so a null here does not prove that the list lacks the entry.
    MacWorkforceRow *row(const QString &roleId, const std::optional<QString> &section = std::nullopt) const
    {
        return qobject_cast<MacWorkforceRow *>(rows()->widget(rowKey(roleId, section)));
    }
    QWidget *focused() const { return QApplication::focusWidget(); }
    // Empty when nothing has the focus or when the focused widget carries no "sidebarKey"
    // property, as with widgets outside the rows.
    QString focusedKey() const { return focused() ? focused()->property("sidebarKey").toString() : QString(); }
    // Keys to whatever has focus, as a user presses them.
    void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        // The focus is looked up anew for each key, so a series of presses follows it from row to
        // row. A failed assertion leaves this helper, not the calling test.
        ASSERT_TRUE(focused());
        QTest::keyClick(focused(), key, mods);
    }
    // The widget shows at least partly inside the sidebar's scrolled view.
    bool inView(QWidget *w) const
    {
        // The scroll area is found by its object name, which must stay "sidebarList" for this and
        // for the scrolling tests.
        auto *scroll = sidebar()->findChild<QScrollArea *>(QStringLiteral("sidebarList"));
        const QRect view = scroll->viewport()->rect();
        // mapTo() needs the viewport to be an ancestor of the widget. In a view 500 high, a row 30
        // high at y = 490 still counts, as its upper 10 pixels show.
        const QRect at(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
        return view.intersects(at);
    }

    // Owned here and reset in the destructor, ahead of the members of the base class.
    std::unique_ptr<MacRootView> root;
};

TEST_F(SidebarListTest, AChangeRebuildsNoRowItDoesNotConcern)
{
    fake.on("PUT", "/api/workforce/role-prefs/role-4").json(200, "{}");
    // Five is as many ungrouped Tovrins as the list shows before "Show more", so each has a row
    // from the start.
    app->setRoles(workforce(5));
    app->chatStore().setSelectedRoleId(QStringLiteral("role-1"));
    open();
    const QStringList ids = {"role-1", "role-2", "role-3", "role-4", "role-5"};
    // A QPointer turns null when its widget is deleted, so a row that was destroyed is never
    // compared by an old address.
    QMap<QString, QPointer<MacWorkforceRow>> before;
    for (const QString &id : ids) {
        before.insert(id, row(id));
        ASSERT_TRUE(before[id]) << id.toStdString();
    }
    // Taken once the first rows exist. The total shows a rebuild even where a new widget happens
    // to get the address of a deleted one.
    const quint64 made = rows()->widgetsMade();

    // `apply` makes the change, and `check` runs after the refresh to show that the change did
    // reach the rows.
    struct Change {
        const char *name;
        std::function<void()> apply;
        std::function<void()> check;
    };
    // The steps build on each other: " 2" is typed after "Tovrin", giving "Tovrin 2", and the last
    // step clears both. Their order therefore matters.
    const Change changes[] = {
        {"selection", [&] { app->chatStore().setSelectedRoleId(QStringLiteral("role-3")); },
         [&] {
             EXPECT_FALSE(row("role-1")->selected());
             EXPECT_TRUE(row("role-3")->selected());
         }},
        {"star", [&] { sidebar()->model().toggleStar(app->roles()[3]); },
         [&] { EXPECT_TRUE(row("role-4")->starred()); }},
        {"nickname",
         [&] {
             sidebar()->model().beginNickname(app->roles()[3]);
             sidebar()->model().setRenameNick(QStringLiteral("Books"));
             sidebar()->model().commitNickname();
         },
         [&] { EXPECT_EQ(row("role-4")->shownName(), "Books"); }},
        {"search", [&] { QTest::keyClicks(sidebar()->searchField(), "Tovrin"); },
         [&] { EXPECT_EQ(root->search(), "Tovrin"); }},
        {"narrower search", [&] { QTest::keyClicks(sidebar()->searchField(), " 2"); },
         [&] {
             EXPECT_TRUE(row("role-2") && row("role-2")->isVisible());
             // A filtered row cannot be looked up, though its widget is kept for later, as the
             // count after the loop shows.
             EXPECT_FALSE(row("role-1"));
         }},
        {"search cleared", [&] { sidebar()->searchField()->clear(); }, [&] { EXPECT_TRUE(root->search().isEmpty()); }},
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.name);
        change.apply();
        sidebar()->refreshNow();
        // Widgets released with deleteLater() would live on until the event loop runs. Deleting
        // them now lets the QPointers show the loss.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        change.check();
        // Every row still in the list is the widget it was.
        for (const QString &id : ids) {
            QWidget *now = rows()->widget(rowKey(id));
            // Rows missing during a search are passed over here, and their return is checked after
            // the loop.
            if (now && before[id]) {
                EXPECT_EQ(now, before[id].data()) << id.toStdString();
            }
        }
    }
    // The rows the narrower search dropped came back as the widgets they were.
    EXPECT_EQ(rows()->widgetsMade(), made);
    for (const QString &id : ids)
        EXPECT_EQ(row(id), before[id].data()) << id.toStdString();
}

TEST_F(SidebarListTest, AnOpenContextMenuKeepsItsRowThroughChangesAndScrolling)
{
    // Enough rows that the end of the list lies far from role-2, whose widget would normally be
    // released on the way there.
    app->setRoles(workforce(300));
    app->chatStore().setSelectedRoleId(QStringLiteral("role-1"));
    open(600);
    // Without this the list stops after a few Tovrins and there is little to scroll.
    sidebar()->model().toggleShowAllUngrouped();
    sidebar()->refreshNow();
    QPointer<MacWorkforceRow> second = row("role-2");
    ASSERT_TRUE(second);
    second->setFocus();
    press(Qt::Key_Menu);
    // The menu is a child of its row, so deleting the row would delete the open menu with it. That
    // is why the row has to outlive both the refresh and the scrolling.
    QPointer<QMenu> menu = second->findChild<QMenu *>(QStringLiteral("roleContextMenu"));
    ASSERT_TRUE(menu);
    ASSERT_TRUE(waitUntil([&] { return menu && menu->isVisible(); }));
    // Opened by the keyboard: its first entry is current.
    EXPECT_EQ(menu->activeAction(), menu->actions().value(0));

    // A selection change from elsewhere, followed by a refresh, while the menu is open.
    app->chatStore().setSelectedRoleId(QStringLiteral("role-5"));
    sidebar()->refreshNow();
    auto *bar = sidebar()->findChild<QScrollArea *>(QStringLiteral("sidebarList"))->verticalScrollBar();
    bar->setValue(bar->maximum());
    // Had scrolling released the row, it would be deleted here and both pointers would be null
    // below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second);
    EXPECT_TRUE(menu && menu->isVisible());
    // The list must still know the kept row under its key, not merely leave it alive.
    EXPECT_EQ(row("role-2"), second.data());
    menu->close();
}

TEST_F(SidebarListTest, ALongWorkforceMakesOnlyTheRowsInView)
{
    app->setRoles(workforce(600));
    QList<std::pair<QString, QString>> conversations;
    // Each conversation belongs to the Tovrin of the same number, so "Chat 120" is the last entry
    // and marks the end of the list.
    for (int i = 1; i <= 120; ++i)
        conversations.append({QStringLiteral("Chat %1").arg(i), QStringLiteral("role-%1").arg(i)});
    fake.on("GET", kConversations).json(200, conversationsAnswer(conversations));
    open(700);
    // The conversations arrive after the window is up, so counting any earlier could miss them.
    ASSERT_TRUE(waitUntil([&] { return root->conversations().size() == 120; }));
    sidebar()->model().toggleShowAllUngrouped();
    sidebar()->refreshNow();
    QCoreApplication::processEvents();
    // Counts the living row widgets of both kinds. Pending deletions are carried out first, or
    // rows already released would still be counted.
    auto made = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return int(sidebar()->findChildren<MacWorkforceRow *>().size()
                   + sidebar()->findChildren<MacHistoryRow *>().size());
    };
    int roleEntries = 0, historyEntries = 0;
    // keys() covers the whole list whether or not a row has a widget: 720 entries here against
    // fewer than 100 widgets.
    for (const QString &key : rows()->keys()) {
        roleEntries += key.startsWith(QLatin1String("role:")) ? 1 : 0;
        historyEntries += key.startsWith(QLatin1String("conversation:")) ? 1 : 0;
    }
    EXPECT_EQ(roleEntries, 600);
    EXPECT_EQ(historyEntries, 120);
    // The view and a view's height either side of it: well under a hundred rows.
    EXPECT_LT(made(), 100);
    EXPECT_TRUE(row("role-1"));
    // role-600 is in the list, as the count above shows, but has no widget while it is far below
    // the view.
    EXPECT_FALSE(row("role-600"));

    // Scrolled to the end: the last rows are there, the first are gone.
    auto *bar = sidebar()->findChild<QScrollArea *>(QStringLiteral("sidebarList"))->verticalScrollBar();
    // The list's height reaches the scroll area through the layouts first.
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() + bar->pageStep() >= rows()->height(); }));
    // The maximum is right only once the scroll area knows the full height. Set earlier, the bar
    // would stop short of the last row.
    bar->setValue(bar->maximum());
    EXPECT_LT(made(), 100);
    EXPECT_FALSE(row("role-1"));
    QWidget *last = rows()->widget(QStringLiteral("conversation:Chat 120"));
    ASSERT_TRUE(last);
    EXPECT_TRUE(inView(last));

    // A search that keeps 111 Tovrins ("Tovrin 1", "Tovrin 1x", "Tovrin 1xx") makes few rows.
    QTest::keyClicks(sidebar()->searchField(), "Tovrin 1");
    sidebar()->refreshNow();
    // Fewer widgets than the 111 matches, so a search result is made in part as well.
    EXPECT_LT(made(), 100);
}

TEST_F(SidebarListTest, TheKeyboardAloneSwitchesTovrinsAndOpensHistory)
{
    // The history keeps this order, so Budget stands above Hiring, the last row. The last step
    // below relies on that.
    fake.on("GET", kConversations).json(200, conversationsAnswer({{"Budget", "role-2"}, {"Hiring", "role-1"}}));
    fake.on("GET", "/api/console/chat/conversations/Budget/messages").json(200, "{}");
    app->setRoles(workforce(3));
    // The middle one of three, so that landing on the selected Tovrin differs from landing on the
    // first row.
    app->chatStore().setSelectedRoleId(QStringLiteral("role-2"));
    open();
    ASSERT_TRUE(waitUntil([&] { return root->conversations().size() == 2; }));
    sidebar()->refreshNow();

    // Tab from the search field lands on the list, on the selected Tovrin.
    sidebar()->searchField()->setFocus(Qt::OtherFocusReason);
    // This button may take the focus before the list does, in which case one more Tab is needed.
    QWidget *after = sidebar()->findChild<QToolButton *>(QStringLiteral("newSectionButton"));
    press(Qt::Key_Tab);
    if (focused() == after)
        press(Qt::Key_Tab);
    EXPECT_EQ(focusedKey(), rowKey("role-2"));

    // `focusedAfter` is the key of the row the list holds as current once all of the step's keys
    // are pressed.
    struct Step {
        const char *name;
        QList<Qt::Key> keys;
        QString focusedAfter;
        std::function<void()> check;
    };
    // Each step starts where the one before it ended. From role-2, Down reaches role-3, two Ups
    // reach role-1, and Up on the first row does not wrap round. Three Downs pass role-2 and
    // role-3 to the navigation rows. End goes to Hiring, and Up from there to Budget.
    const Step steps[] = {
        {"down and Return switch Tovrin",
         {Qt::Key_Down, Qt::Key_Return},
         rowKey("role-3"),
         [&] { EXPECT_EQ(app->chatStore().selectedRoleId(), "role-3"); }},
        {"up and Space switch back",
         {Qt::Key_Up, Qt::Key_Up, Qt::Key_Space},
         rowKey("role-1"),
         [&] { EXPECT_EQ(app->chatStore().selectedRoleId(), "role-1"); }},
        {"Home stays on the first row", {Qt::Key_Home, Qt::Key_Up}, rowKey("role-1"), [] {}},
        {"on to the navigation rows", {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down}, QStringLiteral("nav:work"), [] {}},
        {"the history row opens on Return",
         {Qt::Key_End, Qt::Key_Up, Qt::Key_Return},
         QStringLiteral("conversation:Budget"),
         [&] {
             // Opening a conversation also selects the Tovrin it belongs to, here in place of
             // role-1.
             EXPECT_EQ(app->chatStore().selectedRoleId(), "role-2");
             EXPECT_EQ(root->detail()->chatIdentity(), "role-2-1");
         }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        for (Qt::Key key : step.keys) {
            // Opening a chat may hand the keyboard to it; Tab-ing back into the list
            // (here: focusing the list as Tab does) finds the row the keyboard left.
            if (!rows()->isAncestorOf(focused()))
                rows()->setFocus(Qt::BacktabFocusReason);
            press(key);
            // Refreshed after each key, so that the next one meets the list as the last one left
            // it.
            sidebar()->refreshNow();
        }
        // Asks the list, not the focus, since the chat may hold the keyboard by now while the list
        // remembers its row.
        EXPECT_EQ(rows()->currentKey(), step.focusedAfter);
        step.check();
    }
    if (!rows()->isAncestorOf(focused()))
        rows()->setFocus(Qt::BacktabFocusReason);
    EXPECT_EQ(focusedKey(), QStringLiteral("conversation:Budget"));

    // Tab leaves the list for what follows it; Shift+Tab comes back to the same row.
    press(Qt::Key_Tab);
    ASSERT_TRUE(focused());
    EXPECT_FALSE(rows()->isAncestorOf(focused()));
    // Tab has to move on past the list, not jump back to the field above it.
    EXPECT_FALSE(sidebar()->searchField() == focused());
    press(Qt::Key_Backtab);
    EXPECT_EQ(focusedKey(), QStringLiteral("conversation:Budget"));
    // One more step back leaves the list altogether: Tab treats it as a single stop, and the
    // arrows move between its rows.
    press(Qt::Key_Backtab);
    EXPECT_FALSE(rows()->isAncestorOf(focused()));
}

TEST_F(SidebarListTest, SectionsAndMenusByKeys)
{
    app->setRoles(workforce(4));
    app->chatStore().setSelectedRoleId(QStringLiteral("role-1"));
    open();
    MacSidebarModel &model = sidebar()->model();
    // The three calls go in this order: the name is set on the section begun here, and the commit
    // adds it to the app's sections.
    model.beginNewSection();
    model.setNewSectionName(QStringLiteral("Finance"));
    model.commitNewSection();
    // The identifier is not known beforehand, so it is read back. The section just made is the
    // first one in the list.
    const QString section = app->workforceSections()[0].id;
    model.moveRole(QStringLiteral("role-2"), section);
    sidebar()->refreshNow();
    const QString headerKey = QStringLiteral("section:") + section;
    // Focus is set through the list, so that its current row and the keyboard focus agree.
    ASSERT_TRUE(rows()->focusRow(rows()->indexOf(headerKey)));
    EXPECT_EQ(focusedKey(), headerKey);

    struct Case {
        const char *name;
        Qt::Key key;
        bool collapsed;
    };
    // Run in order on one header that starts expanded. Left and Right set a state, so a second
    // Left changes nothing, while Space and Return switch it. The last case leaves the section
    // expanded, which the menu case for role-2 needs.
    const Case cases[] = {{"Left collapses", Qt::Key_Left, true},
                          {"Left again keeps it", Qt::Key_Left, true},
                          {"Right expands", Qt::Key_Right, false},
                          {"Space collapses", Qt::Key_Space, true},
                          {"Return expands", Qt::Key_Return, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        press(c.key);
        sidebar()->refreshNow();
        EXPECT_EQ(model.collapsedGroups().contains(section), c.collapsed);
        // The header keeps the keyboard.
        EXPECT_EQ(focusedKey(), headerKey);
    }

    // The Menu key and Shift+F10 open the row's menu with move, star and rename; the
    // header's menu with rename and delete.
    struct MenuCase {
        const char *name;
        QString key;
        Qt::Key press;
        Qt::KeyboardModifiers mods;
        const char *menu;
        // The texts in menu order. An action without text, as a separator is, appears as an empty
        // string.
        QStringList entries;
    };
    // role-2 was moved into the section, so its key names it. role-1 stays ungrouped and has a key
    // without one.
    const MenuCase menus[] = {
        {"row, Menu key",
         rowKey("role-2", section),
         Qt::Key_Menu,
         Qt::NoModifier,
         "roleContextMenu",
         {"Move to\u2026", "", "Star", "Rename\u2026"}},
        {"row, Shift+F10",
         rowKey("role-1"),
         Qt::Key_F10,
         Qt::ShiftModifier,
         "roleContextMenu",
         {"Move to\u2026", "", "Star", "Rename\u2026"}},
        {"header, Shift+F10",
         headerKey,
         Qt::Key_F10,
         Qt::ShiftModifier,
         "sectionContextMenu",
         {"Rename Section", "Delete Section"}},
    };
    for (const MenuCase &m : menus) {
        SCOPED_TRACE(m.name);
        ASSERT_TRUE(rows()->focusRow(rows()->indexOf(m.key)));
        press(m.press, m.mods);
        QMenu *menu = nullptr;
        // Leaves the popup it finds in `menu` for the checks below.
        ASSERT_TRUE(waitUntil([&] {
            menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            return menu != nullptr;
        }));
        EXPECT_EQ(menu->objectName(), m.menu);
        QStringList entries;
        for (QAction *a : menu->actions())
            entries.append(a->text());
        EXPECT_EQ(entries, m.entries);
        EXPECT_EQ(menu->activeAction(), menu->actions().value(0));
        // The menu takes keys as a user gives them: Escape closes it.
        QTest::keyClick(menu, Qt::Key_Escape);
        // Waits until the popup is gone, or the next case could take this menu for its own.
        ASSERT_TRUE(waitUntil([] { return QApplication::activePopupWidget() == nullptr; }));
    }

    // Star by keys alone: the Menu key, down to "Star", Return.
    ASSERT_TRUE(rows()->focusRow(rows()->indexOf(rowKey("role-1"))));
    // Set before the star is switched, as that sends the preferences to this path.
    fake.on("PUT", "/api/workforce/role-prefs/role-1").json(200, "{}");
    press(Qt::Key_Menu);
    QMenu *menu = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())); }));
    // One Down is enough: it goes from "Move to…" over the separator to "Star".
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    EXPECT_TRUE(app->isStarred(app->roles()[0]));
}

TEST_F(SidebarListTest, TheSearchFieldClearsOpensTheFirstMatchAndLeadsToTheList)
{
    fake.on("GET", kConversations).json(200, conversationsAnswer({{"Quarterly budget", "role-2"}}));
    fake.on("GET", "/api/console/chat/conversations/Quarterly budget/messages").json(200, "{}");
    // With twelve Tovrins, "tovrin 1" matches 1, 10, 11 and 12, so Return has to choose the first,
    // while "tovrin 11" leaves a single match. The lower case shows that case is ignored.
    app->setRoles(workforce(12));
    app->chatStore().setSelectedRoleId(QStringLiteral("role-1"));
    open();
    ASSERT_TRUE(waitUntil([&] { return root->conversations().size() == 1; }));
    QLineEdit *search = sidebar()->searchField();
    EXPECT_EQ(search->accessibleName(), "Search");
    EXPECT_TRUE(search->isClearButtonEnabled());
    search->setFocus(Qt::OtherFocusReason);

    // Return opens the first Tovrin that matches.
    QTest::keyClicks(search, "tovrin 1");
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_EQ(app->chatStore().selectedRoleId(), "role-1");
    QTest::keyClicks(search, "1");
    // No refresh comes between typing and Return, so the match has to follow the text as it
    // stands.
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_EQ(app->chatStore().selectedRoleId(), "role-11");
    // Escape clears it, and the whole list is back.
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_TRUE(root->search().isEmpty());
    sidebar()->refreshNow();
    // The "ungrouped" row belongs to the full list, so finding it shows that the search no longer
    // shapes the rows.
    EXPECT_TRUE(rows()->widget(QStringLiteral("ungrouped")));
    // With no Tovrin matching, the first conversation that does opens.
    QTest::keyClicks(search, "quarterly");
    QTest::keyClick(search, Qt::Key_Return);
    // The conversation belongs to role-2, so its Tovrin's chat replaces that of role-11.
    EXPECT_EQ(root->detail()->chatIdentity(), "role-2-1");
    // The clear button shows while there is text and does what Escape does.
    auto *clear = search->findChild<QToolButton *>();
    // The field's built-in clear button is a tool button inside the QLineEdit, so it is found as a
    // child without a name.
    ASSERT_TRUE(clear);
    EXPECT_TRUE(clear->isVisible());
    EXPECT_TRUE(clear->isEnabled());
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_TRUE(root->search().isEmpty());

    // Down goes from the field to the list's first row.
    QTest::keyClicks(search, "Tovrin 7");
    // Down is pressed right after typing, with no refresh between, and must still reach the
    // filtered list, where role-7 is the one match.
    QTest::keyClick(search, Qt::Key_Down);
    EXPECT_EQ(focusedKey(), rowKey("role-7"));
}

TEST_F(SidebarListTest, ShowMoreKeepsMyWorkforceInView)
{
    // Five of the 40 are shown at first, which leaves the 35 on the button.
    app->setRoles(workforce(40));
    open(600);
    QWidget *header = sidebar()->findChild<QWidget *>(QStringLiteral("workforceHeader"));
    ASSERT_TRUE(header);
    struct Way {
        const char *name;
        std::function<void(QPushButton *)> press;
    };
    // Both ways act on the same button, but the focus is expected to move on to a new row for the
    // keyboard alone.
    const Way ways[] = {
        {"mouse", [](QPushButton *b) { QTest::mouseClick(b, Qt::LeftButton); }},
        {"keyboard",
         [&](QPushButton *b) {
             ASSERT_TRUE(rows()->focusRow(rows()->indexOf(QStringLiteral("showMore"))));
             // The row that takes the focus must be the very button the loop looked up, or Return
             // would go elsewhere.
             ASSERT_EQ(focused(), b);
             press(Qt::Key_Return);
         }},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        auto *more = qobject_cast<QPushButton *>(rows()->widget(QStringLiteral("showMore")));
        ASSERT_TRUE(more);
        EXPECT_EQ(more->text(), "Show 35 more");
        const bool byKeys = std::string(way.name) == "keyboard";
        way.press(more);
        sidebar()->refreshNow();
        QCoreApplication::processEvents();
        EXPECT_TRUE(sidebar()->model().showAllUngrouped());
        // The button moves to the end of the longer list, and the view must not follow it there.
        EXPECT_TRUE(inView(header));
        // By the keyboard, the focus goes on to the first Tovrin it brought, in view.
        if (byKeys) {
            // role-1 to role-5 were there before, so role-6 is the first one revealed.
            EXPECT_EQ(focusedKey(), rowKey("role-6"));
            EXPECT_TRUE(focused() && inView(focused()));
        }
        // Now at the end of all 40, reading "Show less".
        auto *less = qobject_cast<QPushButton *>(rows()->ensureWidget(rows()->indexOf(QStringLiteral("showMore"))));
        ASSERT_TRUE(less);
        EXPECT_EQ(less->text(), "Show less");
        // Back to the short list, so that the second way starts from the same state as the first.
        sidebar()->model().toggleShowAllUngrouped();
        sidebar()->refreshNow();
    }
}

TEST_F(SidebarListTest, RowsAndControlsAreNamedOnTheAccessibilityBus)
{
    fake.on("GET", kConversations).json(200, conversationsAnswer({{"Budget", "role-2"}}));
    app->setRoles(workforce(3));
    app->chatStore().setSelectedRoleId(QStringLiteral("role-2"));
    open();
    ASSERT_TRUE(waitUntil([&] { return root->conversations().size() == 1; }));
    MacSidebarModel &model = sidebar()->model();
    model.beginNewSection();
    model.setNewSectionName(QStringLiteral("Finance"));
    model.commitNewSection();
    const QString section = app->workforceSections()[0].id;
    sidebar()->refreshNow();

    struct Named {
        QWidget *widget;
        QAccessible::Role role;
        QString name;
    };
    auto find = [&](const char *name) { return sidebar()->findChild<QWidget *>(QString::fromLatin1(name)); };
    // The pointers are taken here, so the refresh after adding the section has to come first.
    // Tovrins and headers are list items, while conversations and navigation rows are buttons.
    const Named named[] = {
        {rows(), QAccessible::List, "Sidebar"},
        {row("role-2"), QAccessible::ListItem, "Tovrin 2"},
        {rows()->widget(QStringLiteral("section:") + section), QAccessible::ListItem, "Finance"},
        {rows()->widget(QStringLiteral("conversation:Budget")), QAccessible::Button, "Budget"},
        {rows()->widget(QStringLiteral("nav:files")), QAccessible::Button, "Stackmere Files"},
        {find("newChatButton"), QAccessible::Button, "New Chat"},
        {find("newSectionButton"), QAccessible::Button, "New section"},
        {find("sectionMenuButton"), QAccessible::Button, "Section options: Finance"},
        {root->findChild<MacProfileBar *>()->findChild<QWidget *>(QStringLiteral("accountMenuButton")),
         QAccessible::ButtonMenu, "Account menu"},
        {sidebar()->searchField(), QAccessible::EditableText, "Search"},
    };
    for (const Named &n : named) {
        SCOPED_TRACE(n.name.toStdString());
        // Stops at a missing widget, before it is asked for its accessible interface.
        ASSERT_TRUE(n.widget);
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(n.widget);
        ASSERT_TRUE(face);
        EXPECT_EQ(face->role(), n.role);
        EXPECT_EQ(face->text(QAccessible::Name), n.name);
    }
    // The selected Tovrin is selected; the section header is expanded, then collapsed.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(row("role-2"))->state().selected);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(row("role-1"))->state().selected);
    QWidget *header = rows()->widget(QStringLiteral("section:") + section);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(header)->state().expandable);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(header)->state().expanded);
    // `header` is used again after the refresh, so collapsing must keep the same header widget.
    model.toggleCollapse(section);
    sidebar()->refreshNow();
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(header)->state().collapsed);
    // Pressing a Tovrin item through the bus selects it.
    QAccessibleInterface *first = QAccessible::queryAccessibleInterface(row("role-1"));
    ASSERT_TRUE(first->actionInterface());
    // Runs the press action as a screen reader would, with no mouse or key event.
    first->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(app->chatStore().selectedRoleId(), "role-1");
    // The list names its rows as its children.
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(rows());
    QStringList names;
    // Goes through the list's accessible children, which must include rows of different kinds: a
    // Tovrin and a conversation.
    for (int i = 0; i < list->childCount(); ++i)
        names.append(list->child(i)->text(QAccessible::Name));
    EXPECT_TRUE(names.contains("Tovrin 1"));
    EXPECT_TRUE(names.contains("Budget"));
}

// A new chat's first turn reaches the history without the window coming on screen
// again: once the turn is saved to a conversation the list does not hold, the list is
// loaded again.
TEST(SidebarHistoryTest, ANewConversationReachesTheHistoryOnceItsTurnIsSaved)
{
    DemoConsole::Options options;
    options.live = false;
    options.answerPaceMs = 2;
    options.tovrins = 2;
    DemoConsole demo(options);
    APIClient client(demo.url(), QSet<QString>{FakeConsole::localHost, FakeConsole::loopbackHost});
    const QString email = QStringLiteral("lena.example@northwind.example");
    // The order is fixed: login, then the code, whose result is the token, and then the session
    // and workforce calls that use it.
    ASSERT_TRUE(runSync(client.account().login(email, false)).response.success);
    client.transport().setToken(runSync(client.account().verifyTwoFactor(email, QStringLiteral("123456"))));
    const Session session = runSync(client.account().fetchSession());
    const QList<Role> roles = runSync(client.account().fetchWorkforce(session.customerId)).roles;
    // The test takes roles.first() further down, which needs a list that is not empty.
    ASSERT_FALSE(roles.isEmpty());

    // Declared before the uploader that uses the folder, so it is removed after the uploader is
    // gone.
    QTemporaryDir records;
    StackmereUploader uploader(&client);
    uploader.setApplicationSupportFolder(records.path());
    StackmereStore files(&uploader, &client);
    MemorySecretStore secrets;
    AppState::Dependencies deps;
    // These are plain pointers to locals. They are declared before `app`, so they are destroyed
    // after it and stay valid for its whole life.
    deps.api = &client;
    deps.secrets = &secrets;
    deps.stackmere = &files;
    AppState app(std::move(deps));
    app.setRoles(roles);
    app.chatStore().setSelectedRoleId(roles.first().roleId);
    {
        // The inner block ends the window's life, and that of `chat`, before the chat store is
        // emptied.
        MacRootView root(app);
        root.resize(1160, 760);
        root.show();
        // The count below must come after the first load, or conversations still arriving would
        // look like new ones.
        ASSERT_TRUE(waitUntil([&] { return !root.conversationLoad()->isRunning(); }));
        const qsizetype before = root.conversations().size();

        std::shared_ptr<ChatViewModel> chat = app.chatStore().viewModel(roles.first());
        chat->setInput(QStringLiteral("Plan the offsite"));
        chat->send();
        // Waits for both: the conversation has its identifier and the answer has come in full.
        ASSERT_TRUE(waitUntil([&] { return chat->conversationId().has_value() && !chat->isStreaming(); },
                              std::chrono::seconds(60)));
        const QString id = *chat->conversationId();
        // The list is loaded again on its own after the save, so the test polls for the identifier
        // and asks for no reload.
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const Conversation &c : root.conversations())
                    if (c.id == id)
                        return true;
                return false;
            },
            std::chrono::seconds(30)));
        // Exactly one more: the new conversation is neither doubled nor put in place of another.
        EXPECT_EQ(root.conversations().size(), before + 1);
        root.sidebar()->refreshNow();
        // Having a place in the list is enough, as the row may be out of view and without a
        // widget.
        EXPECT_GE(root.sidebar()->rows()->indexOf(QStringLiteral("conversation:") + id), 0);
        // A second turn in the same conversation loads nothing again.
        const int loads = int(demo.requestsTo("GET", "/api/console/chat/conversations").size());
        chat->setInput(QStringLiteral("And the budget?"));
        chat->send();
        // Two turns of a question and an answer make four messages. Without that count the wait
        // could end before the second turn had begun.
        ASSERT_TRUE(
            waitUntil([&] { return !chat->isStreaming() && chat->messages().size() >= 4; }, std::chrono::seconds(60)));
        // A request that must not happen cannot be waited for, so a late one gets a moment to show
        // up before the count.
        QTest::qWait(50);
        EXPECT_EQ(int(demo.requestsTo("GET", "/api/console/chat/conversations").size()), loads);
    }
    // Empties the store while the client and the demo server its chats use still exist.
    app.chatStore().empty();
}
