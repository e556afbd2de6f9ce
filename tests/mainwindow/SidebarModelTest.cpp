/*
 * Drives the sidebar's model through the application object of the main-window fixture and checks
 * both what the list shows and what ends up stored. A test puts Tovrins into app, and
 * conversations or a search text into the fixture's own fields, which the model reads through its
 * bindings. lines() then flattens the workforce list into short strings that compare as a whole.
 * Changes travel the other way: calls on the model land in the sections, preferences and selection
 * held by app, and the tests look for them there. Naming and renaming run as begin, set, commit,
 * in that order.
 */
#include "support/MainWindowFixture.h"

#include "chat/ChatStore.h"
#include "mainwindow/MacAvatar.h"
#include "mainwindow/MacSidebarModel.h"

#include <QSignalSpy>

using namespace mainwindow_test;
using Kind = MacSidebarModel::Item::Kind;

namespace {

// What the workforce list shows, one short line per item: "#Name(count)" for a
// section header, "-Ungrouped(count)", a Tovrin's id (with "@section" inside one),
// "+Show 3 more", or the empty line's text.
QStringList lines(const MacSidebarModel &model)
{
    QStringList out;
    for (const MacSidebarModel::Item &item : model.workforceItems()) {
        switch (item.kind) {
        case Kind::emptyLine:
            out.append(item.text);
            break;
        case Kind::sectionHeader:
            // A collapsed section ends in "v", so "#Finance(2)v" is a closed section that still
            // counts two Tovrins.
            out.append(QStringLiteral("#%1(%2)%3").arg(item.text).arg(item.count).arg(item.collapsed ? "v" : ""));
            break;
        case Kind::ungroupedHeader:
            out.append(QStringLiteral("-Ungrouped(%1)").arg(item.count));
            break;
        case Kind::role:
            // The "@section" part tells a row inside a section from the same Tovrin under
            // Ungrouped, which prints as the bare id.
            out.append(item.role->roleId + (item.sectionId ? QStringLiteral("@") + *item.sectionId : QString()));
            break;
        case Kind::showMore:
            out.append(QStringLiteral("+") + item.text);
            break;
        }
    }
    return out;
}

}  // namespace

// Owns the data the model reads and the model itself. The model is declared last and so destroyed
// first, while the fields its bindings refer to still exist.
class SidebarModelTest : public MainWindowFixture {
protected:
    SidebarModelTest()
    {
        // The lambdas capture the fixture and read its fields when they are called. A test can
        // therefore assign search or conversations after the model is built, and the next query
        // sees the new value.
        MacSidebarModel::Bindings b;
        b.conversations = [this] { return conversations; };
        b.search = [this] { return search; };
        b.setSearch = [this](QString text) { search = std::move(text); };
        b.openFiles = [this] { ++filesOpened; };
        b.openWork = [this] { ++workOpened; };
        model = std::make_unique<MacSidebarModel>(*app, std::move(b));
    }
    ~SidebarModelTest() override
    {
        // The sections live in the shared defaults: the next test starts without any.
        app->setWorkforceSections({});
        app->saveWorkforceSections();
    }

    // Creates a section the way the user does and returns its id. It relies on a new section being
    // appended at the end, and on the name not being blank: a blank name stores nothing, so the
    // last section would be an older one or none at all.
    QString section(const QString &name)
    {
        model->beginNewSection();
        model->setNewSectionName(name);
        model->commitNewSection();
        return app->workforceSections().constLast().id;
    }

    QList<Conversation> conversations;
    QString search;
    int filesOpened = 0;
    int workOpened = 0;
    std::unique_ptr<MacSidebarModel> model;
};

TEST(MacAvatar, InitialsOfTheFirstTwoWords)
{
    // Names are UTF-8 bytes. Runs of spaces count as one gap and outer spaces are skipped, but a
    // tab does not split words, so "ada\tlovelace" gives just "A". A name without words gives "?".
    // The expected "\xC3\x89" and "B" are separate literals because B is a hex digit and would
    // otherwise be read as part of the escape.
    struct Case {
        const char *name;
        const char *initials;
    } cases[] = {
        {"Ada Lovelace", "AL"},
        {"ada", "A"},
        {"Ada King Lovelace", "AK"},
        {"  ada   lovelace  ", "AL"},
        {"", "?"},
        {"    ", "?"},
        {"ada\tlovelace", "A"},
        {"\xC3\xA9lo\xC3\xAFse b", "\xC3\x89"
                                   "B"},
        // A letter with a combining mark is one character.
        {"e\xCC\x81mile zola", "E\xCC\x81Z"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MacAvatar::initials(QString::fromUtf8(c.name)), QString::fromUtf8(c.initials)) << c.name;
}

TEST_F(SidebarModelTest, SearchLooksAtTovrinNamesAndConversationNamesOrPreviews)
{
    // The third name is made of regular-expression characters, for the plain-text checks at the
    // end.
    app->setRoles({tovrin("r1", "Ledger keeper"), tovrin("r2", "Scout"), tovrin("r3", "(a+b)*")});
    app->updateRolePref(QStringLiteral("r2"), QStringLiteral("Dispatcher"), std::nullopt, std::nullopt);
    // The three cover a conversation with name and preview, one with no name, and one with no
    // preview, so a missing text must be skipped without trouble.
    conversations = {conversation("c1", "r1", {}, QStringLiteral("Quarterly close"), QStringLiteral("the ledger")),
                     conversation("c2", "r2", {}, std::nullopt, QStringLiteral("KEEPER of records")),
                     conversation("c3", "r2", {}, QStringLiteral("Plans"), std::nullopt)};

    // A search of nothing but white space filters nothing out.
    search = QStringLiteral("  \n ");
    EXPECT_EQ(ids(model->filteredRoles()), (QStringList{"r1", "r2", "r3"}));
    EXPECT_EQ(model->filteredConversations().size(), 3);

    // The search text is trimmed and case is ignored, so " KEEP " finds "Ledger keeper" as well as
    // the preview "KEEPER of records".
    search = QStringLiteral(" KEEP ");
    EXPECT_EQ(ids(model->filteredRoles()), QStringList{"r1"});
    ASSERT_EQ(model->filteredConversations().size(), 1);
    // Conversation c1 belongs to "Ledger keeper" yet is not found: a conversation matches by its
    // own name or preview, not by the name of its Tovrin.
    EXPECT_EQ(model->filteredConversations()[0].id, "c2");

    // A nickname is private: it finds nothing.
    search = QStringLiteral("dispatch");
    EXPECT_TRUE(model->filteredRoles().isEmpty());
    // A search that finds nobody has a text of its own, separate from the one for an empty
    // workforce.
    EXPECT_EQ(lines(*model), QStringList{MacSidebarModel::noMatchesText});
    EXPECT_TRUE(model->historyGroups().isEmpty());

    // Regular-expression characters are plain text.
    search = QStringLiteral("(a+b)*");
    EXPECT_EQ(ids(model->filteredRoles()), QStringList{"r3"});
    // Read as a pattern this would match every name; as plain text no name contains it.
    search = QStringLiteral(".*");
    EXPECT_TRUE(model->filteredRoles().isEmpty());
}

TEST_F(SidebarModelTest, ListFormsAndTheFirstFiveUngrouped)
{
    // Up to five ungrouped Tovrins are listed without a button. From the sixth on the button gives
    // the number left out: 6 - 5 = 1 and 12 - 5 = 7. The heading counts them all, shown or not.
    struct Case {
        int tovrins;
        QStringList expected;
    } cases[] = {
        {0, {MacSidebarModel::noTovrinsText}},
        {1, {"-Ungrouped(1)", "role-1"}},
        {5, {"-Ungrouped(5)", "role-1", "role-2", "role-3", "role-4", "role-5"}},
        {6, {"-Ungrouped(6)", "role-1", "role-2", "role-3", "role-4", "role-5", "+Show 1 more"}},
        {12, {"-Ungrouped(12)", "role-1", "role-2", "role-3", "role-4", "role-5", "+Show 7 more"}},
    };
    for (const Case &c : cases) {
        // The same model serves all the cases, so the list has to follow each change of the
        // workforce.
        app->setRoles(workforce(c.tovrins));
        EXPECT_EQ(lines(*model), c.expected) << c.tovrins;
        EXPECT_EQ(model->workforceCount(), c.tovrins);
    }

    // The workforce still holds the twelve Tovrins of the last case.
    model->toggleShowAllUngrouped();
    const QStringList all = lines(*model);
    // One heading, twelve rows and the button that folds the list again.
    EXPECT_EQ(all.size(), 1 + 12 + 1);
    EXPECT_EQ(all.constLast(), "+Show less");
    model->toggleShowAllUngrouped();
    EXPECT_EQ(lines(*model).constLast(), "+Show 7 more");

    // While searching: the matches, flat, with no headings or button.
    search = QStringLiteral("tovrin 1");
    // The match is a substring of the name, so 1 also finds 10, 11 and 12. These lie beyond the
    // first five, which shows that the limit does not apply to search results.
    EXPECT_EQ(lines(*model), (QStringList{"role-1", "role-10", "role-11", "role-12"}));
}

TEST_F(SidebarModelTest, SectionsCollapseRenameAndDeleteWithoutLosingTovrins)
{
    app->setRoles(workforce(8));
    // Spaces around a new section's name are trimmed before it is stored, as the check on
    // "Finance" shows.
    const QString a = section(QStringLiteral("  Finance  "));
    const QString b = section(QStringLiteral("Ops"));
    EXPECT_EQ(app->workforceSections()[0].name, "Finance");
    model->moveRole("role-3", a);
    // Moved after role-3 although it comes first in the workforce: a section keeps the order in
    // which its Tovrins were added.
    model->moveRole("role-1", a);
    model->moveRole("role-2", b);
    // A Tovrin that no longer exists is kept in the list but neither shown nor counted.
    model->moveRole("role-gone", b);
    // Of the eight Tovrins three are filed, which leaves five under Ungrouped, just few enough to
    // need no button. Ops counts 1 although its list also holds role-gone.
    EXPECT_EQ(lines(*model), (QStringList{"#Finance(2)", "role-3@" + a, "role-1@" + a, "#Ops(1)", "role-2@" + b,
                                          "-Ungrouped(5)", "role-4", "role-5", "role-6", "role-7", "role-8"}));

    model->toggleCollapse(a);
    // Collapsing hides the rows but keeps the count in the header, and the other section stays
    // open.
    EXPECT_EQ(lines(*model).mid(0, 3), (QStringList{"#Finance(2)v", "#Ops(1)", "role-2@" + b}));
    model->toggleCollapse(a);
    EXPECT_EQ(lines(*model)[1], "role-3@" + a);

    model->beginRenameSection(app->workforceSections()[1]);
    // The rename field starts with the current name.
    EXPECT_EQ(model->renameName(), "Ops");
    // Trimming takes off the outer spaces only; the line break inside the name stays.
    model->setRenameName(QStringLiteral("  Field\nwork "));
    model->commitRenameSection();
    EXPECT_FALSE(model->renaming());
    EXPECT_EQ(app->workforceSections()[1].name, QStringLiteral("Field\nwork"));
    // A blank name is stored as empty, not refused.
    model->beginRenameSection(app->workforceSections()[1]);
    model->setRenameName(QStringLiteral("   "));
    model->commitRenameSection();
    EXPECT_EQ(app->workforceSections()[1].name, QString());

    // Deleting puts its Tovrins back under Ungrouped in workforce order.
    model->setSettingsSection(app->workforceSections()[0]);
    model->deleteSection(a);
    // Deleting the section whose settings are open also closes them, so no settings are left
    // showing for a section that is gone.
    EXPECT_FALSE(model->settingsSection());
    // The section with the blank name remains as "#(1)". Finance gave back role-3 and role-1, so
    // Ungrouped now has seven: five rows and "Show 2 more". role-1 comes before role-3 again,
    // although the section had them the other way round.
    EXPECT_EQ(lines(*model), (QStringList{"#(1)", "role-2@" + b, "-Ungrouped(7)", "role-1", "role-3", "role-4",
                                          "role-5", "role-6", "+Show 2 more"}));
}

TEST_F(SidebarModelTest, NewSectionNamesAndTheMoveThatWaitsForIt)
{
    app->setRoles(workforce(3));
    // In stored, no value means that the commit must create nothing. The thousand-character name
    // shows that length is not cut, and "Twice" appears twice on purpose.
    struct Case {
        QString typed;
        std::optional<QString> stored;
    } cases[] = {
        {QStringLiteral("   "), std::nullopt},
        {QStringLiteral("\n\t"), std::nullopt},
        {QStringLiteral(" Team\nA "), QStringLiteral("Team\nA")},
        {QString(1000, QLatin1Char('x')), QString(1000, QLatin1Char('x'))},
        {QStringLiteral("Twice"), QStringLiteral("Twice")},
        {QStringLiteral("Twice"), QStringLiteral("Twice")},
    };
    // The number of sections expected so far; it grows only for the cases that store a name.
    qsizetype count = 0;
    for (const Case &c : cases) {
        // Passing a Tovrin's id makes the move wait until the section exists.
        model->beginNewSection(QStringLiteral("role-2"));
        EXPECT_TRUE(model->showNewSection());
        // The field opens empty each time, with nothing left over from the name typed in the round
        // before.
        EXPECT_EQ(model->newSectionName(), QString());
        model->setNewSectionName(c.typed);
        model->commitNewSection();
        EXPECT_FALSE(model->showNewSection());
        // The waiting move is dropped even when a blank name created no section; otherwise it
        // could be applied to the next section made.
        EXPECT_FALSE(model->pendingMoveRoleId());
        if (c.stored) {
            ++count;
            // A hard assertion, because the lines after it read the last section and need it to
            // exist.
            ASSERT_EQ(app->workforceSections().size(), count);
            EXPECT_EQ(app->workforceSections().constLast().name, *c.stored);
            // The Tovrin that asked for it moved in (and out of the one before).
            EXPECT_EQ(app->workforceSections().constLast().roleIds, QStringList{"role-2"});
        } else {
            EXPECT_EQ(app->workforceSections().size(), count) << c.typed.toStdString();
        }
    }
    // Two sections of one name stay two sections.
    EXPECT_NE(app->workforceSections()[count - 1].id, app->workforceSections()[count - 2].id);

    // From the header: an empty section; Cancel forgets a pending move.
    model->beginNewSection(QStringLiteral("role-3"));
    model->cancelNewSection();
    EXPECT_FALSE(model->pendingMoveRoleId());
    // Begun without a Tovrin right after the cancelled one. Had the cancel left role-3 waiting, it
    // would turn up in the section "Empty".
    model->beginNewSection();
    model->setNewSectionName(QStringLiteral("Empty"));
    model->commitNewSection();
    EXPECT_TRUE(app->workforceSections().constLast().roleIds.isEmpty());
}

TEST_F(SidebarModelTest, StarAndNicknameGoThroughThePreferences)
{
    // The answer to the preference request is held back until the end, so the checks below see
    // what the client shows before the server has replied.
    fake.on("PUT", "/api/workforce/role-prefs/role-1").reply(FakeAnswer::json(200, "{}").held());
    app->setRoles(workforce(2));
    const Role first = app->roles()[0];
    EXPECT_FALSE(model->rowInputs(first).starred);
    model->toggleStar(first);
    // The row shows the star at once, with the request still unanswered.
    EXPECT_TRUE(model->rowInputs(first).starred);

    app->setRolePref("role-1", RolePref{QStringLiteral("  Lead  "), true, std::nullopt});
    model->beginNickname(first);
    // Opens with the nickname exactly as stored.
    EXPECT_EQ(model->renameNick(), QStringLiteral("  Lead  "));
    // The row shows the nickname trimmed, while the edit field above keeps the stored spaces.
    EXPECT_EQ(model->rowInputs(first).displayName, "Lead");

    // 85 characters, the first 10 spaces: cut to 80, then trimmed to 70.
    model->setRenameNick(QString(10, QLatin1Char(' ')) + QString(75, QLatin1Char('n')));
    model->commitNickname();
    EXPECT_FALSE(model->renamingRole());
    // The order matters: trimming first would leave 75 letters, which is under the limit of 80,
    // and all of them would be stored.
    EXPECT_EQ(app->rolePrefs().value("role-1").nickname, QString(70, QLatin1Char('n')));
    // Committing a nickname must leave the star in the same preference as it was.
    EXPECT_TRUE(app->rolePrefs().value("role-1").starred.value_or(false));

    model->beginNickname(first);
    model->setRenameNick(QStringLiteral("    "));
    model->commitNickname();
    // A blank nickname counts as none, so the row falls back to the Tovrin's own name.
    EXPECT_EQ(model->rowInputs(first).displayName, "Tovrin 1");
    fake.releaseHeld();
}

TEST_F(SidebarModelTest, RowInputsSelectionAndLastUse)
{
    app->setRoles(workforce(3));
    // Only role-2 has a conversation, so it is the one row that can have a time of last use.
    conversations = {conversation("c1", "role-2", QStringLiteral("2026-03-01T10:00:00Z"))};
    // With nothing chosen, the first Tovrin shows selected.
    app->chatStore().setSelectedRoleId(std::nullopt);
    EXPECT_TRUE(model->rowInputs(app->roles()[0]).selected);
    model->selectRole(app->roles()[2]);
    EXPECT_EQ(app->chatStore().selectedRoleId(), "role-3");
    // An explicit choice replaces the fallback: the first row no longer shows as selected.
    EXPECT_FALSE(model->rowInputs(app->roles()[0]).selected);
    EXPECT_TRUE(model->rowInputs(app->roles()[2]).selected);
    EXPECT_EQ(model->rowInputs(app->roles()[1]).lastUsed, *readConversationTime(conversations[0].updatedAt));
    // Without a conversation there is no time at all, rather than some default date.
    EXPECT_FALSE(model->rowInputs(app->roles()[0]).lastUsed);
}

TEST_F(SidebarModelTest, NewChatAndHistoryOpenTheRightTovrin)
{
    // No workforce: nothing happens.
    app->setRoles({});
    model->newChat();
    model->openHistoryConversation(conversation("c1", "role-1", {}));
    EXPECT_TRUE(app->chatStore().versions().isEmpty());

    // Opening a conversation asks for its messages. The held answers keep replies from arriving
    // while the versions are being checked.
    fake.on("GET", "/api/console/chat/conversations/c1/messages").reply(FakeAnswer::json(200, "{}").held());
    fake.on("GET", "/api/console/chat/conversations/c2/messages").reply(FakeAnswer::json(200, "{}").held());
    app->setRoles(workforce(3));
    app->chatStore().setSelectedRoleId(std::nullopt);
    model->newChat();
    // With nothing selected the new chat goes to the first Tovrin, and starting it raises that
    // Tovrin's version from nothing to 1.
    EXPECT_EQ(app->chatStore().versions().value("role-1"), 1);

    model->openHistoryConversation(conversation("c1", "role-3", {}));
    // Opening a conversation also selects the Tovrin it belongs to.
    EXPECT_EQ(app->chatStore().selectedRoleId(), "role-3");
    EXPECT_EQ(app->chatStore().versions().value("role-3"), 1);
    // A Tovrin that left the workforce: the first one opens it.
    model->openHistoryConversation(conversation("c2", "role-gone", {}));
    EXPECT_EQ(app->chatStore().selectedRoleId(), "role-1");
    // The second step for role-1: the first came from the new chat, this one from taking over c2.
    EXPECT_EQ(app->chatStore().versions().value("role-1"), 2);
    fake.releaseHeld();
}

// Dragged text is split into lines, and only lines that are ids of the workforce count, in the
// order of the text: "role-2\nnope\r\nrole-1\n" gives role-2, then role-1. The carriage return and
// the empty last line do no harm.
TEST_F(SidebarModelTest, OnlyTovrinsOfTheWorkforceAreFiledFromOutsideText)
{
    app->setRoles(workforce(3));
    const QString a = section(QStringLiteral("A"));

    // Text dragged in from another program is no Tovrin.
    EXPECT_TRUE(model->droppedTovrinIds({}, QStringLiteral("hello world")).isEmpty());
    // Dropping an empty list reports false and leaves the section untouched.
    EXPECT_FALSE(model->dropTovrins(model->droppedTovrinIds({}, QStringLiteral("hello world")), a));
    EXPECT_TRUE(app->workforceSections()[0].roleIds.isEmpty());
    // Identifiers of the workforce, one per line, are.
    EXPECT_EQ(model->droppedTovrinIds({}, QStringLiteral("role-2\nnope\r\nrole-1\n")),
              (QStringList{"role-2", "role-1"}));
    // A row dragged inside the client counts as it is.
    EXPECT_TRUE(model->dropTovrins(model->droppedTovrinIds({"role-3"}, QStringLiteral("role-3")), a));
    EXPECT_EQ(app->workforceSections()[0].roleIds, QStringList{"role-3"});

    // Dropped on its own section again: to the end of it.
    model->dropTovrins({"role-1"}, a);
    model->dropTovrins({"role-3"}, a);
    // The section held role-3, role-1 before the second drop. Dropping role-3 again moved it
    // behind role-1 and did not add it twice.
    EXPECT_EQ(app->workforceSections()[0].roleIds, (QStringList{"role-1", "role-3"}));
    // On an ungrouped row or the Ungrouped heading: out of every section.
    model->dropTovrins({"role-1"}, std::nullopt);
    EXPECT_EQ(app->workforceSections()[0].roleIds, QStringList{"role-3"});
}

TEST_F(SidebarModelTest, FiveHundredTovrinsInSectionsStayQuick)
{
    app->setRoles(workforce(500));
    const QString a = section(QStringLiteral("Big"));
    // Filed one at a time, as a user would do it, so the cost of a single move counts 250 times.
    for (int i = 1; i <= 250; ++i)
        model->moveRole(QStringLiteral("role-%1").arg(i), a);
    conversations.clear();
    // The hundred conversations belong to role-1 up to role-100, each with a preview of ten
    // thousand characters to make long texts part of the load.
    for (int i = 0; i < 100; ++i)
        conversations.append(conversation(QStringLiteral("c%1").arg(i), QStringLiteral("role-%1").arg(i % 500 + 1),
                                          QStringLiteral("2026-03-01T10:00:00Z"), QStringLiteral(""),
                                          QString(10'000, QLatin1Char('p'))));
    const QStringList shown = lines(*model);
    // The Big header with its 250 rows, then the Ungrouped heading, five rows and the button.
    EXPECT_EQ(shown.size(), 1 + 250 + 1 + 5 + 1);
    EXPECT_EQ(shown[251], "-Ungrouped(250)");
    EXPECT_EQ(shown.constLast(), "+Show 245 more");
    // The current time is passed in, two hours after the conversations, so the result does not
    // depend on the day the test runs. All hundred fall into the same group.
    EXPECT_EQ(model->historyGroups(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC)).size(), 1);
}
