/*
 * Runs AppState's roles, role preferences, workforce sections, selected role and recent file names
 * against a scripted fake server and the stored defaults. The tests call the model directly, then
 * compare its state, the signals it sent and the requests the fake recorded. Loads are run to
 * their end with runSync; preference uploads start in the background, so those tests wait for the
 * request to appear and then settle before they judge the result. Tests about a customer call
 * signIn first, which leaves two roles, one preference entry and an empty request log; the others
 * work without a session.
 */
#include "support/AppFixture.h"

#include <QSignalSpy>

using namespace app_test;

class WorkforceTest : public AppFixture {};

TEST_F(WorkforceTest, ObservedFieldsSignalOnlyRealChanges)
{
    // The model starts out in launching, so setting that phase again changes nothing. Of the two
    // signedOut calls only the first is a change, which gives a count of 1.
    QSignalSpy phase(app.get(), &AppState::phaseChanged);
    app->setPhase(AppState::Phase::launching);
    EXPECT_EQ(phase.count(), 0);
    app->setPhase(AppState::Phase::signedOut);
    app->setPhase(AppState::Phase::signedOut);
    EXPECT_EQ(phase.count(), 1);

    QSignalSpy session(app.get(), &AppState::sessionChanged);
    Session s = Session::fromJson(QJsonDocument::fromJson(sessionJson()).object());
    // Sessions are compared by content: the first call replaces no session, the second brings an
    // equal one and stays silent, and the edited display name below makes the third call count.
    app->setSession(s);
    app->setSession(s);
    EXPECT_EQ(session.count(), 1);
    s.displayName = QStringLiteral("Ada");
    app->setSession(s);
    EXPECT_EQ(session.count(), 2);

    QSignalSpy prefs(app.get(), &AppState::rolePrefsChanged);
    // The preferences start empty, so an empty dictionary equals what is there.
    app->setRolePrefs({});
    EXPECT_EQ(prefs.count(), 0);
    // Setting one entry in place is announced even when nothing differs.
    app->setRolePref(QStringLiteral("r1"), RolePref{});
    app->setRolePref(QStringLiteral("r1"), RolePref{});
    EXPECT_EQ(prefs.count(), 2);
    // A whole equal dictionary is not.
    app->setRolePrefs(app->rolePrefs());
    EXPECT_EQ(prefs.count(), 2);

    QSignalSpy sections(app.get(), &AppState::workforceSectionsChanged);
    app->setWorkforceSections({});
    EXPECT_EQ(sections.count(), 0);
    // Deleting announces the list even when no section has the id, unlike the setter above, which
    // compares first. Listeners must therefore cope with a signal that brings no difference.
    app->deleteSection(QStringLiteral("no-such-section"));
    EXPECT_EQ(sections.count(), 1);
}

TEST_F(WorkforceTest, LoadRolesWithoutSessionDoesNothing)
{
    QSignalSpy loading(app.get(), &AppState::isLoadingRolesChanged);
    runSync(app->loadRoles());
    // The absence of a request cannot be waited for, so the test gives a stray one time to show
    // up. Without a session the load also ends before the loading flag is raised, hence no signal.
    settle(50ms);
    EXPECT_EQ(loading.count(), 0);
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST_F(WorkforceTest, LoadRolesFillsTheListsAndKeepsThemOnFailure)
{
    signIn();
    EXPECT_EQ(app->roles().size(), 2);
    // The log must be empty here, because front() further down is taken to be the request of this
    // test's first load.
    ASSERT_EQ(fake.requests().size(), 0);

    // The body of a failed answer becomes part of the error text, after "Server", the status and a
    // colon.
    fake.on("GET", "/api/workforce").json(503, "down for maintenance");
    runSync(app->loadRoles());
    EXPECT_EQ(app->errorMessage(), QStringLiteral("Server 503: down for maintenance"));
    // A failed load leaves the lists from the sign-in as they were, and the loading flag still has
    // to come down on this path.
    EXPECT_EQ(app->roles().size(), 2);
    EXPECT_EQ(app->rolePrefs().size(), 1);
    EXPECT_FALSE(app->isLoadingRoles());
    EXPECT_EQ(fake.requestsTo("GET", "/api/workforce").front().query, QByteArray("customer_id=cust-1"));

    // A later success does not clear the text; an answer without preferences empties them.
    fake.on("GET", "/api/workforce").json(200, R"({"roles":[{"role_id":"r3","name":"Cirrus","packs":[]}]})");
    runSync(app->loadRoles());
    EXPECT_EQ(app->errorMessage(), QStringLiteral("Server 503: down for maintenance"));
    // The answer replaces the list instead of merging into it: r1 and r2 are gone and r3 alone
    // remains.
    ASSERT_EQ(app->roles().size(), 1);
    EXPECT_EQ(app->roles()[0].roleId, QStringLiteral("r3"));
    EXPECT_TRUE(app->rolePrefs().isEmpty());
}

TEST_F(WorkforceTest, SectionsAreStoredPerCustomerAndSurviveSignOut)
{
    // The key ends in the customer id, or in "anon" while there is no session. That suffix is what
    // keeps the customers' sections apart.
    EXPECT_EQ(app->workforceSectionsKey(), QStringLiteral("kvt_workforce_sections_anon"));
    signIn();
    EXPECT_EQ(app->workforceSectionsKey(), QStringLiteral("kvt_workforce_sections_cust-1"));

    // createSection trims white space at both ends, line breaks included, before it stores the
    // name.
    const WorkforceSection team = app->createSection(QStringLiteral("  Team\n"));
    EXPECT_EQ(team.name, QStringLiteral("Team"));
    // The id is a UUID in upper case without braces: 32 hexadecimal digits and 4 hyphens make the
    // 36 characters.
    EXPECT_EQ(team.id, team.id.toUpper());
    EXPECT_EQ(team.id.size(), 36);
    // Moving a role in before the copy is taken puts a role id into the later comparisons, so
    // losing roleIds on the way through storage would be noticed.
    app->moveRole(QStringLiteral("r1"), team.id);
    const QList<WorkforceSection> mine = app->workforceSections();

    // The stored form: a compact JSON array of objects with exactly the three keys.
    const QVariant stored = UserDefaults::standard().value(QStringLiteral("kvt_workforce_sections_cust-1"));
    // The type matters as well as the content, since loading reads a text value as no sections
    // even when it holds valid JSON.
    ASSERT_EQ(stored.typeId(), QMetaType::QByteArray);
    const QJsonArray array = QJsonDocument::fromJson(stored.toByteArray()).array();
    ASSERT_EQ(array.size(), 1);
    // QJsonObject returns its keys sorted, so this check does not depend on the order in which
    // they were written.
    EXPECT_EQ(array[0].toObject().keys(), (QStringList{"id", "name", "roleIds"}));
    EXPECT_EQ(array[0].toObject().value("roleIds").toArray(), QJsonArray{"r1"});

    // Signing out leaves the sections in memory. The next sign-in replaces them with what is
    // stored under that customer's key, which for cust-2 is nothing.
    app->signOut();
    EXPECT_EQ(app->workforceSections(), mine);

    // Another customer has sections of their own.
    fake.on("GET", "/api/session").json(200, sessionJson({.customerId = QStringLiteral("cust-2")}));
    runSync(app->completeSignIn(QStringLiteral("tok-2")));
    EXPECT_TRUE(app->workforceSections().isEmpty());
    app->signOut();

    // The first customer finds theirs again.
    fake.on("GET", "/api/session").json(200, sessionJson());
    runSync(app->completeSignIn(QStringLiteral("tok-3")));
    EXPECT_EQ(app->workforceSections(), mine);
}

TEST_F(WorkforceTest, StoredSectionsThatDoNotDecodeReadAsNoneAndStayStored)
{
    struct Case {
        const char *name;
        // Kept as a QVariant so that a row can differ in type alone: the last row holds sections
        // that would decode if they were bytes.
        QVariant stored;
    };
    const Case cases[] = {
        {"not JSON", QByteArray("not json")},
        {"an object without roleIds", QByteArray(R"([{"id":"A","name":"Team"}])")},
        {"text, not bytes", QStringLiteral(R"([{"id":"A","name":"Team","roleIds":[]}])")},
    };
    const QString key = QStringLiteral("kvt_workforce_sections_anon");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from a filled list makes the empty result below the work of the load, not a
        // leftover.
        app->setWorkforceSections({WorkforceSection{QStringLiteral("X"), QStringLiteral("Old"), {}}});
        UserDefaults::standard().setValue(key, c.stored);
        app->loadWorkforceSections();
        EXPECT_TRUE(app->workforceSections().isEmpty());
        // Loading must not write its empty result back, or the undecodable value would be lost.
        EXPECT_EQ(UserDefaults::standard().value(key), c.stored);
    }
}

TEST_F(WorkforceTest, SectionOperations)
{
    const QString key = app->workforceSectionsKey();
    const WorkforceSection a = app->createSection(QString());
    EXPECT_EQ(a.name, QString());
    const WorkforceSection b = app->createSection(QStringLiteral("Ops"));
    EXPECT_NE(a.id, b.id);

    // Renaming an unknown section neither changes nor saves anything.
    UserDefaults::standard().setValue(key, QByteArray("sentinel"));
    app->renameSection(QStringLiteral("nope"), QStringLiteral("X"));
    // A save would have replaced the sentinel, so finding it intact shows that nothing was
    // written.
    EXPECT_EQ(UserDefaults::standard().value(key).toByteArray(), QByteArray("sentinel"));
    app->renameSection(a.id, QStringLiteral("\tSales "));
    // Sections keep the order of their creation, so index 0 is still the first one made.
    EXPECT_EQ(app->workforceSections()[0].name, QStringLiteral("Sales"));

    // A Tovrin listed in both sections ends up only in the target.
    app->moveRole(QStringLiteral("r1"), a.id);
    QList<WorkforceSection> both = app->workforceSections();
    // Built by hand because moveRole would not produce it: r1 sits in both sections, and twice in
    // the second.
    both[1].roleIds = {QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("r1")};
    app->setWorkforceSections(both);
    app->moveRole(QStringLiteral("r1"), b.id);
    EXPECT_TRUE(app->workforceSections()[0].roleIds.isEmpty());
    // Each r1 is taken out before one is appended, so r1, r2, r1 becomes r2, r1.
    EXPECT_EQ(app->workforceSections()[1].roleIds, (QStringList{"r2", "r1"}));

    // An unknown target only ungroups it.
    app->moveRole(QStringLiteral("r1"), QStringLiteral("nope"));
    EXPECT_EQ(app->workforceSections()[1].roleIds, QStringList{"r2"});
    const QList<Role> roles{role("r1", "Atlas"), role("r2", "Beacon"), role("r3", "Cirrus")};
    // The result holds ids in the order of the roles passed in, without those found in a section.
    // Here r2 is still grouped.
    EXPECT_EQ(app->ungroupedRoles(roles), (QStringList{"r1", "r3"}));

    // Deleting an unknown section still saves; deleting a known one ungroups its Tovrins.
    UserDefaults::standard().setValue(key, QByteArray("sentinel"));
    app->deleteSection(QStringLiteral("nope"));
    EXPECT_NE(UserDefaults::standard().value(key).toByteArray(), QByteArray("sentinel"));
    app->deleteSection(b.id);
    ASSERT_EQ(app->workforceSections().size(), 1);
    EXPECT_EQ(app->ungroupedRoles(roles), (QStringList{"r1", "r2", "r3"}));

    // What was saved reads back the same.
    const QList<WorkforceSection> inMemory = app->workforceSections();
    // The setter does not save. Emptying the list in memory leaves the stored copy from the last
    // deleteSection, and the load brings that back.
    app->setWorkforceSections({});
    app->loadWorkforceSections();
    EXPECT_EQ(app->workforceSections(), inMemory);
}

TEST_F(WorkforceTest, ShownNamesStarsAndTheUsersName)
{
    const Role atlas = role("r1", "Atlas");
    // A nickname of nothing but spaces counts as none, so the role's own name is shown.
    app->setRolePrefs({{"r1", RolePref{QStringLiteral("   "), true, std::nullopt}}});
    EXPECT_EQ(app->displayName(atlas), QStringLiteral("Atlas"));
    EXPECT_TRUE(app->isStarred(atlas));
    // The entry is replaced as a whole, so a missing star here ends the earlier one. The nickname
    // is trimmed when shown.
    app->setRolePref("r1", RolePref{QStringLiteral(" Al\n"), std::nullopt, std::nullopt});
    EXPECT_EQ(app->displayName(atlas), QStringLiteral("Al"));
    EXPECT_FALSE(app->isStarred(atlas));
    EXPECT_FALSE(app->isStarred(role("r9", "Nobody")));

    struct Case {
        const char *name;
        // Empty means no session at all, while a default SessionBody is a session without a
        // display name. The two lead to different results.
        std::optional<SessionBody> session;
        QString expected;
    };
    const Case cases[] = {
        {"no session", std::nullopt, QStringLiteral("You")},
        {"no display name", SessionBody{}, QStringLiteral("ada@example.com")},
        {"display name", SessionBody{.displayName = QStringLiteral("Ada Lovelace")}, QStringLiteral("Ada Lovelace")},
        {"empty display name", SessionBody{.displayName = QString()}, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.session)
            app->setSession(Session::fromJson(QJsonDocument::fromJson(sessionJson(*c.session)).object()));
        else
            app->setSession(std::nullopt);
        // The display name wins whenever it is present, even when it is empty. Without one the
        // e-mail address is used, and without a session the word "You".
        EXPECT_EQ(app->profileName(), c.expected);
    }
}

TEST_F(WorkforceTest, PreferenceChangesAtOnceThenTakesTheServersCopy)
{
    signIn();
    // The slash in the id r/2 has to travel as %2F, or it would split the path into one more
    // segment. The answer is held back so that the local value can be seen before the server's
    // copy arrives.
    fake.on("PUT", "/api/workforce/role-prefs/r%2F2")
        .reply(FakeAnswer::json(200, R"({"ok":true,"role_id":"r/2","pref":{"starred":true,"icon":"bolt"}})").held());
    QSignalSpy prefs(app.get(), &AppState::rolePrefsChanged);

    app->updateRolePref(QStringLiteral("r/2"), std::nullopt, true, std::nullopt);
    // Toggling the star of a Tovrin without preferences makes an entry with only the star.
    EXPECT_EQ(app->rolePrefs().value("r/2"), (RolePref{std::nullopt, true, std::nullopt}));
    EXPECT_EQ(prefs.count(), 1);

    ASSERT_TRUE(waitUntil([this] { return requestCount("PUT", "/api/workforce/role-prefs/r%2F2") == 1; }));
    // Arguments left as nullopt are not part of the body, so the server is told about the star
    // alone.
    EXPECT_EQ(fake.requests().back().json(), (QJsonObject{{"starred", true}}));
    fake.releaseHeld();
    // The second signal marks the moment when the server's preference, which adds the icon,
    // replaces the local entry.
    ASSERT_TRUE(waitUntil([&] { return prefs.count() == 2; }));
    EXPECT_EQ(app->rolePrefs().value("r/2"), (RolePref{std::nullopt, true, QStringLiteral("bolt")}));
}

TEST_F(WorkforceTest, EmptyTextsRemoveLocallyAndGoToTheServerAsGiven)
{
    signIn();
    fake.on("PUT", "/api/workforce/role-prefs/r1").json(200, R"({"ok":true})");
    app->setRolePref("r1", RolePref{QStringLiteral("Al"), true, QStringLiteral("bolt")});

    // An empty string means remove and nullopt means leave alone. The nickname and the icon go,
    // while the star stays.
    app->updateRolePref(QStringLiteral("r1"), QString(), std::nullopt, QString());
    EXPECT_EQ(app->rolePrefs().value("r1"), (RolePref{std::nullopt, true, std::nullopt}));
    EXPECT_EQ(app->displayName(role("r1", "Atlas")), QStringLiteral("Atlas"));

    ASSERT_TRUE(waitUntil([this] { return requestCount("PUT", "/api/workforce/role-prefs/r1") == 1; }));
    EXPECT_EQ(fake.requests().back().json(), (QJsonObject{{"nickname", ""}, {"icon", ""}}));
    // The request is counted before its answer has been handled, so the answer gets time to do its
    // work before the entry is checked again.
    settle(50ms);
    // An answer without a preference leaves the local one.
    EXPECT_EQ(app->rolePrefs().value("r1"), (RolePref{std::nullopt, true, std::nullopt}));
}

TEST_F(WorkforceTest, AFailedPreferenceUploadKeepsTheLocalValueSilently)
{
    signIn();
    fake.on("PUT", "/api/workforce/role-prefs/r1").json(500, "nope");

    app->updateRolePref(QStringLiteral("r1"), QStringLiteral("Boss"), std::nullopt, std::nullopt);
    ASSERT_TRUE(waitUntil([this] { return requestCount("PUT", "/api/workforce/role-prefs/r1") == 1; }));
    settle(50ms);

    // A failed upload neither rolls the entry back nor sets an error text, in contrast to a failed
    // loadRoles.
    EXPECT_EQ(app->rolePrefs().value("r1").nickname, QStringLiteral("Boss"));
    EXPECT_FALSE(app->errorMessage());
}

TEST_F(WorkforceTest, SelectedTovrinAndFinishedTurns)
{
    EXPECT_FALSE(app->selectedRole());
    // With no Tovrins a finished turn is always announced.
    app->handleTurnComplete(role("r1", "Atlas"));
    // The notice is delivered asynchronously, so it has to be waited for.
    ASSERT_TRUE(waitUntil([this] { return center.added.size() == 1; }));

    signIn();
    center.added.clear();
    // No explicit choice: the first Tovrin is the selected one.
    ASSERT_TRUE(app->selectedRole());
    EXPECT_EQ(app->selectedRole()->roleId, QStringLiteral("r1"));
    // An id that matches no role falls back to the first role, just as having no choice does.
    app->chatStore().setSelectedRoleId(QStringLiteral("gone"));
    EXPECT_EQ(app->selectedRole()->roleId, QStringLiteral("r1"));
    app->chatStore().setSelectedRoleId(QStringLiteral("r2"));
    EXPECT_EQ(app->selectedRole()->roleId, QStringLiteral("r2"));

    // The restore installed the handler: a chat model's finished turn reaches the model.
    const auto beaconChat = app->chatStore().viewModel(role("r2", "Beacon"));
    const auto atlasChat = app->chatStore().viewModel(role("r1", "Atlas"));
    // The role r2 is the selected one here, so its finished turn raises no notice. The turn of r1
    // below, which is not selected, does.
    beaconChat->onTurnComplete()(beaconChat->role());
    settle(50ms);
    EXPECT_TRUE(center.added.isEmpty());

    atlasChat->onTurnComplete()(atlasChat->role());
    ASSERT_TRUE(waitUntil([this] { return center.added.size() == 1; }));
    const UserNotificationCenter::Request notice = center.added[0];
    EXPECT_TRUE(notice.identifier.startsWith(QStringLiteral("kvt-reply-r1-")));
    // The identifier is the prefix with the role id followed by six more characters.
    EXPECT_EQ(notice.identifier.size(), QStringLiteral("kvt-reply-r1-").size() + 6);
    EXPECT_EQ(notice.title, QStringLiteral("Atlas"));
    EXPECT_EQ(notice.body, QStringLiteral("Finished responding."));
    EXPECT_EQ(notice.categoryIdentifier, QStringLiteral("KVT_AGENT_ALERT"));
    EXPECT_EQ(notice.userInfo.value("role_id").toString(), QStringLiteral("r1"));
}

TEST_F(WorkforceTest, StagingAStoredFileAttachesItToTheSelectedChat)
{
    // No Tovrin: nothing happens.
    app->setSelectedTab(AppState::Tab::files);
    // The files tab was chosen beforehand so that an unwanted switch to the chat would show. Nor
    // may a chat model be created for nobody.
    app->stageInChat(storedFile("report.pdf"));
    EXPECT_TRUE(app->chatStore().cache().isEmpty());
    EXPECT_EQ(app->selectedTab(), AppState::Tab::files);

    signIn();
    app->chatStore().setSelectedRoleId(QStringLiteral("r2"));
    app->stageInChat(storedFile("reports/Q1.PNG"));
    // Staging the same file a second time adds nothing, which is why one attachment is expected
    // below.
    app->stageInChat(storedFile("reports/Q1.PNG"));
    EXPECT_EQ(app->selectedTab(), AppState::Tab::chat);
    const auto chat = app->chatStore().cache().value("r2");
    ASSERT_TRUE(chat);
    ASSERT_EQ(chat->attachments().size(), 1);
    // The name is the last part of the path, and the image test accepts the extension in upper
    // case.
    EXPECT_EQ(chat->attachments()[0].name, QStringLiteral("Q1.PNG"));
    EXPECT_TRUE(chat->attachments()[0].isImage);
    // The file is already stored, so its attachment is done at once and carries the file's own
    // reference.
    EXPECT_EQ(chat->attachments()[0].state, ChatViewModel::Attachment::State::done());
    EXPECT_EQ(chat->attachments()[0].ref, storedFile("reports/Q1.PNG").ref());

    // A file without an exact reference raises the file alert instead.
    StackmereFile loose;
    loose.filename = QStringLiteral("notes/todo.txt");
    app->stageInChat(loose);
    EXPECT_EQ(chat->attachments().size(), 1);
    EXPECT_EQ(chat->fileErrorTitle(), QStringLiteral("Couldn\u2019t attach todo.txt"));
    ASSERT_TRUE(chat->fileError());
    EXPECT_EQ(chat->fileError()->errorDescription(),
              QStringLiteral("This file has no exact reference yet. Refresh your files and try again."));
}

TEST_F(WorkforceTest, RecentFileNamesFollowTheSelectedTovrin)
{
    // No Tovrin: the list empties and nothing is asked.
    app->setAvailableFiles({QStringLiteral("old.txt")});
    runSync(app->refreshAvailableFiles());
    EXPECT_TRUE(app->availableFiles().isEmpty());

    signIn();
    fake.on("GET", "/api/stackmere/personal/config")
        .json(200, R"({"customer_id":"cust-1","files":[)"
                   R"({"filename":"a/old.txt","uploaded_at":"2024-01-01T00:00:00Z"},)"
                   R"({"filename":"undated.txt"},)"
                   R"({"filename":"b/new.txt","uploaded_at":"2024-03-01T00:00:00Z"}]})");
    runSync(app->refreshAvailableFiles());
    // The latest upload comes first, files without a time go last, and folders are cut from the
    // names.
    EXPECT_EQ(app->availableFiles(), (QStringList{"new.txt", "old.txt", "undated.txt"}));
    const FakeRequest request = fake.requestsTo("GET", "/api/stackmere/personal/config").back();
    // No role was chosen, so the request names the first one.
    EXPECT_EQ(request.query, QByteArray("customer_id=cust-1&role_id=r1"));
}
