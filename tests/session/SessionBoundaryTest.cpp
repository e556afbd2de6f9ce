// Nothing that one session started lands after its sign-out or in the next session:
// each race is made deterministic by holding the answer (or the notification
// center's reply) that would finish the work, ending the session, then letting go.
#include "api/APITransport.h"
#include "support/AppFixture.h"

#include "records/LocalFiles.h"

#include <QDir>
#include <QFile>

using namespace app_test;
using Phase = AppState::Phase;

namespace {

// The two entries are an hour apart, with n2 the newer. If a late poll were applied, they would
// show up as unread items, a badge or posted notices.
QByteArray twoNotifications()
{
    return R"({"notifications":[{"id":"n1","title":"One","body":"b","created_at":"2024-05-01T10:00:00Z"},)"
           R"({"id":"n2","title":"Two","body":"b","created_at":"2024-05-01T11:00:00Z"}]})";
}

}  // namespace

// The tests wait for a request to reach the fake server before they end the session. Signing out
// earlier would only show that work not yet started is dropped, not that an answer on its way is
// ignored.
class SessionBoundaryTest : public AppFixture {
protected:
    // What a signed-out model shows and runs: nothing of the account.
    void expectNothingOfTheSessionLeft()
    {
        EXPECT_EQ(app->phase(), Phase::signedOut);
        EXPECT_FALSE(app->session());
        EXPECT_TRUE(app->roles().isEmpty());
        EXPECT_FALSE(app->isLoadingRoles());
        EXPECT_FALSE(app->notifications().isPolling());
        EXPECT_TRUE(app->notifications().unread().isEmpty());
        EXPECT_FALSE(app->agentStream().isRunning());
        EXPECT_FALSE(store.accountId());
        EXPECT_TRUE(app->chatStore().cache().isEmpty());
        EXPECT_EQ(requestsWithoutToken(), QStringList());
    }
};

TEST_F(SessionBoundaryTest, PostSignInLoadsStopWhenTheirSessionEnds)
{
    struct Case {
        const char *name;
        bool holdWorkforce;  // else the notification permission is held
    };
    // The restore is stopped at two successive waits, since each needs its own check that the
    // session is still the same when it resumes.
    const Case cases[] = {{"during the workforce load", true}, {"during the permission request", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.clearLog();
        timeline.clear();
        storeToken();
        if (c.holdWorkforce)
            fake.on("GET", "/api/workforce").reply(FakeAnswer::json(200, workforceJson).held());
        else
            center.authorizationGate.close();

        // A QCoro task starts running at once, so this returns when the restore first has to wait.
        // The task is kept and run to its end later, after the sign-out.
        QCoro::Task<> restore = app->restoreSession();
        if (c.holdWorkforce)
            ASSERT_TRUE(waitUntil([this] { return requestCount("GET", "/api/workforce") == 1; }));
        else
            ASSERT_TRUE(waitUntil([this] { return center.authorizationGate.waiting() == 1; }));

        // Sign-out has to come before both releases, or the restore could finish normally.
        // Releasing both is harmless, as only one of them is holding anything in a given pass.
        app->signOut();
        fake.releaseHeld();
        center.authorizationGate.open();
        runSync(std::move(restore));
        // That something does not happen cannot be waited for, so stray work gets a short time to
        // show itself before the checks.
        settle(100ms);

        expectNothingOfTheSessionLeft();
        EXPECT_EQ(requestCount("GET", "/api/notifications"), 0);
        EXPECT_EQ(requestCount("GET", "/api/events"), 0);
        // In the other case the permission request was already under way before the sign-out, so
        // its entry in the timeline is expected.
        if (c.holdWorkforce) {
            EXPECT_FALSE(timeline.contains(QStringLiteral("authorize")));
        }
        // Replaces the held answer, so that the next pass gets through the workforce load and
        // reaches the permission request.
        fake.on("GET", "/api/workforce").json(200, workforceJson);
    }
}

TEST_F(SessionBoundaryTest, ARestoreAnsweredAfterSignOutAndANewSignInDoesNotTakeOver)
{
    signIn();
    // The answers are used in order: the held one for the first customer goes to the restore, the
    // second to the new sign-in.
    fake.on("GET", "/api/session")
        .reply(FakeAnswer::json(200, sessionJson()).held())
        .json(200, sessionJson({.customerId = QStringLiteral("cust-2")}));

    QCoro::Task<> restore = app->restoreSession();
    // The restore must have taken the held answer before the sign-in asks, or the two would swap
    // answers.
    ASSERT_TRUE(waitUntil([this] { return requestCount("GET", "/api/session") == 1; }));
    app->signOut();
    runSync(app->completeSignIn(QStringLiteral("tok-2")));
    ASSERT_EQ(app->session()->customerId, QStringLiteral("cust-2"));

    fake.releaseHeld();
    runSync(std::move(restore));
    settle(100ms);

    EXPECT_EQ(app->phase(), Phase::signedIn);
    ASSERT_TRUE(app->session());
    EXPECT_EQ(app->session()->customerId, QStringLiteral("cust-2"));
    // The late answer must not win in any place that records who is signed in: the session, the
    // stored account and token, and the token the transport sends.
    EXPECT_EQ(store.accountId(), QStringLiteral("cust-2"));
    EXPECT_EQ(storedToken(), QByteArray("tok-2"));
    EXPECT_EQ(client.transport().token(), QStringLiteral("tok-2"));
    // A restore that carried on with its late answer would load the workforce of the first
    // customer.
    for (const FakeRequest &r : fake.requestsTo("GET", "/api/workforce"))
        EXPECT_EQ(r.query, QByteArray("customer_id=cust-2"));
}

TEST_F(SessionBoundaryTest, ASessionRecheckAnsweredAfterTheSessionEndedChangesNothing)
{
    struct Case {
        const char *name;
        bool expiredCheck;  // the expired-session check, else the silent re-check
        FakeAnswer answer;
    };
    // Both outcomes can do damage when they come late: a success could bring the old customer
    // back, and a 401 could sign out the new one.
    const Case cases[] = {
        {"silent re-check, still signed in", false, FakeAnswer::json(200, sessionJson())},
        {"expired-session check, still signed in", true, FakeAnswer::json(200, sessionJson())},
        {"silent re-check, 401", false, FakeAnswer::json(401, R"({"error":"unauthorized"})")},
        {"expired-session check, 401", true, FakeAnswer::json(401, R"({"error":"unauthorized"})")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The pass before left an answer for cust-2 and a signed-in model. Both are put back so
        // that each row starts from the first customer.
        fake.on("GET", "/api/session").json(200, sessionJson());
        if (app->phase() == Phase::signedIn)
            app->signOut();
        signIn();
        // A copy is held, so the table row stays as written.
        FakeAnswer held = c.answer;
        fake.on("GET", "/api/session")
            .reply(held.held())
            .json(200, sessionJson({.customerId = QStringLiteral("cust-2")}));

        QCoro::Task<> check = c.expiredCheck ? app->handleUnauthorized() : app->refreshSession();
        // Makes sure the check, not the sign-in that follows, takes the held answer.
        ASSERT_TRUE(waitUntil([this] { return requestCount("GET", "/api/session") == 1; }));
        app->signOut();
        runSync(app->completeSignIn(QStringLiteral("tok-2")));

        fake.releaseHeld();
        runSync(std::move(check));
        settle(100ms);

        EXPECT_EQ(app->phase(), Phase::signedIn);
        ASSERT_TRUE(app->session());
        EXPECT_EQ(app->session()->customerId, QStringLiteral("cust-2"));
        EXPECT_FALSE(app->errorMessage());
        // The expired-session check sets this while it works, and it must be cleared even though
        // the session it was checking is gone.
        EXPECT_FALSE(app->handlingUnauthorized());
        EXPECT_EQ(storedToken(), QByteArray("tok-2"));
    }
}

TEST_F(SessionBoundaryTest, AForegroundPollInFlightAtSignOutLeavesNoUnreadAndNoBadge)
{
    signIn();
    UserDefaults::standard().setValue(NotificationManager::seededKey, true);
    fake.on("GET", "/api/notifications").reply(FakeAnswer::json(200, twoNotifications()).held());

    QCoro::Task<> foreground = app->handleForeground();
    ASSERT_TRUE(waitUntil([this] { return requestCount("GET", "/api/notifications") == 1; }));
    // Signing in may have set badges already, so only those set from here on are compared.
    const qsizetype badgesBefore = center.badges.size();
    app->signOut();
    fake.releaseHeld();
    runSync(std::move(foreground));
    settle(100ms);

    expectNothingOfTheSessionLeft();
    // Exactly one badge change is allowed, the 0 of the sign-out. A late poll would add another
    // after it, such as 2 for the two unread items.
    EXPECT_EQ(center.badges.mid(badgesBefore), QList<int>{0});
    EXPECT_TRUE(center.added.isEmpty());
    EXPECT_FALSE(app->notifications().deliveredIDs().contains(QStringLiteral("n1")));
    EXPECT_FALSE(UserDefaults::standard().value(NotificationManager::lastSeenKey).isValid());
}

TEST_F(SessionBoundaryTest, APreferenceAnswerAfterSignOutLandsNowhere)
{
    signIn();
    // The server answers with a different nickname than the one sent, so the final value tells
    // whether the answer was applied.
    fake.on("PUT", "/api/workforce/role-prefs/r1")
        .reply(FakeAnswer::json(200, R"({"ok":true,"role_id":"r1","pref":{"nickname":"Server"}})").held());

    // The new nickname takes effect locally before the server answers. The call hands back no
    // task, so the test watches for the request and later settles instead of awaiting it.
    app->updateRolePref(QStringLiteral("r1"), QStringLiteral("Boss"), std::nullopt, std::nullopt);
    ASSERT_TRUE(waitUntil([this] { return requestCount("PUT", "/api/workforce/role-prefs/r1") == 1; }));
    app->signOut();
    fake.releaseHeld();
    settle(100ms);

    // Sign-out keeps the preferences; the late answer does not replace them.
    EXPECT_EQ(app->rolePrefs().value(QStringLiteral("r1")).nickname, QStringLiteral("Boss"));
}

TEST_F(SessionBoundaryTest, ATurnFinishedByAChatOfAnEndedSessionPostsNoNotice)
{
    signIn();
    app->chatStore().setSelectedRoleId(QStringLiteral("r1"));
    // This handle outlives the sign-out, which empties the cache, so a callback of the old session
    // can still be invoked.
    const auto beacon = app->chatStore().viewModel(role(QStringLiteral("r2"), QStringLiteral("Beacon")));

    app->signOut();
    // Calls the completion callback directly, as if a turn had just ended, without running a
    // stream.
    beacon->onTurnComplete()(beacon->role());
    settle(50ms);
    EXPECT_TRUE(center.added.isEmpty());

    // Nor once the next session runs.
    signIn();
    // Being signed in again is not enough: the callback belongs to the session that created the
    // chat, even though the customer and role are the same.
    beacon->onTurnComplete()(beacon->role());
    settle(50ms);
    EXPECT_TRUE(center.added.isEmpty());

    // A chat of the running session still does.
    const auto current = app->chatStore().viewModel(role(QStringLiteral("r2"), QStringLiteral("Beacon")));
    // Shows that the setup can post a notice at all; otherwise the empty lists above would prove
    // little. The count of one also rules out a late notice from the old chat.
    current->onTurnComplete()(current->role());
    EXPECT_TRUE(waitUntil([this] { return center.added.size() == 1; }));
}

TEST_F(SessionBoundaryTest, ASessionOfAnotherCustomerDropsThePreviousAccountsDataFirst)
{
    signIn();
    // From here on the first account gets something of each kind that has to go: a chat, a
    // selection, listed and staged files, and a local copy on disk.
    app->chatStore().viewModel(role(QStringLiteral("r1"), QStringLiteral("Atlas")));
    app->chatStore().setSelectedRoleId(QStringLiteral("r2"));
    app->setAvailableFiles({QStringLiteral("a.txt")});
    app->setPendingStageFile(storedFile(QStringLiteral("a.txt")));
    const QString copies = cacheDirectory(StackmereScope{customer, customer, QStringLiteral("r1")}, QStringLiteral("a"),
                                          QStringLiteral("b"));
    {
        // The inner block closes the file, and so flushes it, before the account changes.
        QFile copy(QDir(copies).filePath(QStringLiteral("a.txt")));
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write("local copy");
    }
    fake.on("GET", "/api/session").json(200, sessionJson({.customerId = QStringLiteral("cust-2")}));
    // Holding the workforce freezes the sign-in between dropping the old data and loading the new.
    // Without it, the empty role list in this answer could pass for the drop.
    fake.on("GET", "/api/workforce").reply(FakeAnswer::json(200, R"({"roles":[]})").held());

    // There is no sign-out before this, so the change of customer alone has to trigger the
    // cleanup.
    QCoro::Task<> signingIn = app->completeSignIn(QStringLiteral("tok-2"));
    ASSERT_TRUE(waitUntil([this] { return requestCount("GET", "/api/workforce") == 1; }));

    // The earlier account's data went before the new one's loads arrived.
    EXPECT_EQ(uploader.resets, QStringList{customer});
    EXPECT_FALSE(QFile::exists(copies));
    EXPECT_TRUE(app->chatStore().cache().isEmpty());
    EXPECT_FALSE(app->chatStore().selectedRoleId());
    EXPECT_TRUE(app->roles().isEmpty());
    EXPECT_TRUE(app->availableFiles().isEmpty());
    EXPECT_FALSE(app->pendingStageFile());
    EXPECT_EQ(store.accountId(), QStringLiteral("cust-2"));
    EXPECT_EQ(fake.requestsTo("GET", "/api/workforce").front().query, QByteArray("customer_id=cust-2"));

    fake.releaseHeld();
    runSync(std::move(signingIn));
    EXPECT_EQ(app->phase(), Phase::signedIn);
    EXPECT_EQ(app->session()->customerId, QStringLiteral("cust-2"));
    // Finishing the sign-in must not reset the uploader a second time.
    EXPECT_EQ(uploader.resets, QStringList{customer});
}

TEST_F(SessionBoundaryTest, ARestoreOfTheSameAccountKeepsItsData)
{
    signIn();
    const auto chat = app->chatStore().viewModel(role(QStringLiteral("r1"), QStringLiteral("Atlas")));
    // Held so that the upload is still open while the restore below runs from start to end.
    fake.on("PUT", "/api/workforce/role-prefs/r1")
        .reply(FakeAnswer::json(200, R"({"ok":true,"role_id":"r1","pref":{"nickname":"Server"}})").held());
    app->updateRolePref(QStringLiteral("r1"), QStringLiteral("Boss"), std::nullopt, std::nullopt);
    ASSERT_TRUE(waitUntil([this] { return requestCount("PUT", "/api/workforce/role-prefs/r1") == 1; }));

    // The window shown again restores the session that runs.
    runSync(app->restoreSession());

    // The cache must still hold the same chat, not one built anew for the role.
    EXPECT_EQ(app->chatStore().cache().value(QStringLiteral("r1")), chat);
    EXPECT_TRUE(uploader.resets.isEmpty());
    EXPECT_EQ(store.accountId(), customer);
    // The preference upload of the running session was not cut off.
    fake.releaseHeld();
    // Here the late answer has to land, turning "Boss" into "Server", because the session that
    // sent the upload is still the running one.
    EXPECT_TRUE(waitUntil(
        [this] { return app->rolePrefs().value(QStringLiteral("r1")).nickname == QStringLiteral("Server"); }));
}
