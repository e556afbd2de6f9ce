/*
 * Drives an AppState through restore, sign-in, expiry checks, foregrounding and sign-out against a
 * scripted HTTP console, an in-memory secret store and a recording notification center. Tests
 * script answers with fake.on, then run a coroutine to its end with runSync, or hold an answer
 * back to look at the state midway. The token lives in two places, the secret store and the
 * client's transport, and several tests turn on one being cleared while the other stays. That
 * nothing happened is shown by letting the event loop run for a while with settle before counting
 * requests. Table-driven tests share one fixture, so what a case leaves behind has to be reset
 * before the next one.
 */
#include "api/APITransport.h"
#include "support/AppFixture.h"

#include "base/Connectivity.h"

#include "base/Notices.h"
#include "chat/ChatTurnStage.h"

#include <QCoreApplication>
#include <QSignalSpy>

using namespace app_test;
using Phase = AppState::Phase;

namespace {

// Empty means two things: the task ended normally, or it threw something other than an APIError,
// which has already failed the test by then. Handlers are tried in order, so the APIError one has
// to stay ahead of the general one.
std::optional<APIError> apiErrorOf(QCoro::Task<> task)
{
    try {
        // A QCoro task can only be moved, so the caller's coroutine is handed on here and is used
        // up.
        runSync(std::move(task));
    } catch (const APIError &e) {
        return e;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "expected an APIError, got " << e.what();
    }
    return std::nullopt;
}

}  // namespace

class SessionLifecycleTest : public AppFixture {
protected:
    // After a restore, the poll and the feed have started their first requests.
    void waitForLoopsToStart()
    {
        // The counts are lower bounds because a loop may send again before the wait looks. A
        // failed ASSERT in a helper returns from the helper only; the calling test goes on to its
        // own checks.
        ASSERT_TRUE(waitUntil([this] {
            return requestCount("GET", "/api/notifications") >= 1 && requestCount("GET", "/api/events") >= 1;
        }));
    }
};

// Building the AppState may wire things together but must not touch the network; only a restore or
// a sign-in does that.
TEST_F(SessionLifecycleTest, StartsLaunchingAndAsksNothingUntilRestored)
{
    EXPECT_EQ(app->phase(), Phase::launching);
    EXPECT_EQ(app->selectedTab(), AppState::Tab::chat);
    EXPECT_EQ(app->loginStep(), AppState::LoginStep::credentials);
    EXPECT_FALSE(app->session());
    EXPECT_TRUE(app->roles().isEmpty());
    EXPECT_FALSE(app->chatStore().selectedRoleId());
    EXPECT_FALSE(app->chatStore().onTurnComplete());
    // Addresses are compared, not contents: the app has to work on the very objects it was given,
    // or the checks made through store and client elsewhere would look at the wrong ones.
    EXPECT_EQ(&app->stackmere(), &store);
    EXPECT_EQ(&app->api(), &client);
    // The manager made itself the center's delegate and registered its one category.
    EXPECT_EQ(center.delegate(), &app->notifications());
    ASSERT_EQ(center.categories.size(), 1);
    EXPECT_EQ(center.categories[0].identifier, QStringLiteral("KVT_AGENT_ALERT"));
    ASSERT_EQ(center.categories[0].actions.size(), 1);
    EXPECT_EQ(center.categories[0].actions[0].identifier, QStringLiteral("KVT_OPEN"));
    EXPECT_EQ(center.categories[0].actions[0].title, QStringLiteral("Open Kestrova"));
    EXPECT_FALSE(app->agentStream().isRunning());
    // Gives the event loop time to run, so that a request queued by the constructor would show up
    // in the log before it is checked for being empty.
    settle(50ms);
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST_F(SessionLifecycleTest, RestoreWithoutTokenSignsOutAndRequestsNothing)
{
    // No token was stored, so the read comes back with nothing and the restore ends before the
    // session request.
    runSync(app->restoreSession());
    EXPECT_EQ(app->phase(), Phase::signedOut);
    EXPECT_FALSE(client.transport().token());
    settle(50ms);
    EXPECT_TRUE(fake.requests().isEmpty());
    // Only the one read: no delete, no write.
    ASSERT_EQ(secrets.calls().size(), 1);
    // A read under another service or account would also find nothing and end signed out, so the
    // phase alone could not tell a wrong key from an empty store.
    EXPECT_EQ(secrets.calls()[0].operation, MemorySecretStore::Operation::read);
    EXPECT_EQ(secrets.calls()[0].service, service);
    EXPECT_EQ(secrets.calls()[0].account, account);
}

TEST_F(SessionLifecycleTest, RestoreFollowsTheSessionAnswer)
{
    // tokenKept speaks of the secret store only. The client's token follows the phase instead, so
    // a case can end with the token stored and the client without one.
    struct Case {
        const char *name;
        FakeAnswer answer;
        Phase phase;
        bool tokenKept;
    };
    // The undecodable body is valid JSON but lacks the rest of a session, so it counts as a
    // failure to read the answer and not as a word on the session: the token stays, as it does for
    // the 500.
    const Case cases[] = {
        {"not authenticated", FakeAnswer::json(200, sessionJson({.authenticated = false})), Phase::signedOut, false},
        {"401", FakeAnswer::json(401, R"({"error":"unauthorized"})"), Phase::signedOut, false},
        {"403", FakeAnswer::json(403, R"({"error":"forbidden"})"), Phase::signedOut, false},
        // What says nothing about the session keeps it for the next try.
        {"500", FakeAnswer::json(500, R"({"error":"boom"})"), Phase::signedOut, true},
        {"unreachable", FakeAnswer::closeConnection(), Phase::signedOut, true},
        {"undecodable", FakeAnswer::json(200, R"({"authenticated":true})"), Phase::signedOut, true},
        // Last: a signed-in app starts polling, and a poll already on its way when the
        // next case replaces the app would be counted against that case.
        {"authenticated", FakeAnswer::json(200, sessionJson()), Phase::signedIn, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs an app that is still launching. The new one is built before the
        // assignment destroys the old one, so for a moment both share the client, the stores and
        // the center.
        app = std::make_unique<AppState>(
            AppState::Dependencies{&client, &secrets, &store, &center, [this] { return clock; }});
        // The store, the client and the request log outlive the replaced app, so they are cleared
        // by hand, and only after the old app is gone. Otherwise an account or a token of the case
        // before could pass for a result of this one.
        store.reset();
        client.transport().setToken(std::nullopt);
        fake.clearLog();
        storeToken(QStringLiteral("tok-1"));
        fake.on("GET", "/api/session").reply(c.answer);

        runSync(app->restoreSession());
        settle(50ms);

        EXPECT_EQ(app->phase(), c.phase);
        EXPECT_EQ(storedToken().has_value(), c.tokenKept);
        // Signed out, the client holds no token, kept or not.
        EXPECT_EQ(client.transport().token().has_value(), c.phase == Phase::signedIn);
        // Unreachable means signed out with a token still worth trying. After the 500 the token is
        // kept and the phase is signedOut, so it is true; after the 401 the token is gone, and
        // after a good answer the phase is signedIn, so both give false.
        EXPECT_EQ(app->consoleUnreachable(), c.tokenKept && c.phase == Phase::signedOut);
        // No path of a restore shows a message, and the notice of a 401 changes nothing.
        EXPECT_FALSE(app->errorMessage());
        // Only a lower bound, because a request whose connection was closed may be sent a second
        // time.
        EXPECT_EQ(requestCount("GET", "/api/session") >= 1, true);
        if (c.phase == Phase::signedIn) {
            EXPECT_EQ(client.transport().token(), QStringLiteral("tok-1"));
            // The token went out as the bearer credential.
            EXPECT_EQ(fake.requestsTo("GET", "/api/session").front().header("Authorization"),
                      QByteArray("Bearer tok-1"));
            // Has to be fatal: the next line reads through the optional.
            ASSERT_TRUE(app->session());
            EXPECT_EQ(app->session()->customerId, customer);
            // Signing in also points the store at the customer. From then on a role has a scope,
            // with the customer in its first two places and the role in the third.
            EXPECT_EQ(store.accountId(), customer);
            EXPECT_EQ(store.scope(QStringLiteral("r1")), (StackmereScope{customer, customer, QStringLiteral("r1")}));
            EXPECT_EQ(app->roles().size(), 2);
            EXPECT_EQ(app->rolePrefs().value(QStringLiteral("r1")).nickname, QStringLiteral("Al"));
        } else {
            EXPECT_FALSE(app->session());
            EXPECT_EQ(requestCount("GET", "/api/workforce"), 0);
            EXPECT_EQ(requestCount("GET", "/api/notifications"), 0);
            EXPECT_FALSE(app->agentStream().isRunning());
        }
        // The restore installed the finished-turn handler whatever came of it.
        EXPECT_TRUE(app->chatStore().onTurnComplete());
    }
}

TEST_F(SessionLifecycleTest, ALaunchBeforeTheNetworkIsUpWaitsAndKeepsTheStoredSession)
{
    // Starts offline and is handed to the transport before the restore, so the first request
    // already meets a network that is down.
    Connectivity network(Connectivity::State::offline);
    client.transport().setConnectivity(&network);
    storeToken(QStringLiteral("tok-1"));

    bool done = false;
    // The state goes in as parameters and not as captures. The lambda is a temporary that dies at
    // the end of this statement, while the coroutine is still suspended; parameters are copied
    // into the coroutine's frame, captures would dangle.
    auto restore = [](AppState *state, bool *finished) -> QCoro::Task<> {
        co_await state->restoreSession();
        *finished = true;
    }(app.get(), &done);
    // Offline, the session request waits instead of failing: nothing is forgotten.
    settle(100ms);
    // A restore that failed would have ended by now and moved the phase to signedOut. Still
    // launching and not done means that it is waiting.
    EXPECT_FALSE(done);
    EXPECT_EQ(app->phase(), Phase::launching);
    EXPECT_EQ(storedToken(), QByteArray("tok-1"));
    EXPECT_TRUE(fake.requests().isEmpty());

    // Nobody calls restoreSession again: the change of state alone lets the waiting request go
    // out.
    network.setState(Connectivity::State::online);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(app->phase(), Phase::signedIn);
    EXPECT_EQ(storedToken(), QByteArray("tok-1"));
    // The transport holds a pointer to the local network object and outlives it, so the system's
    // own monitor has to go back in before that object leaves scope.
    client.transport().setConnectivity(&Connectivity::system());
}

TEST_F(SessionLifecycleTest, PostSignInLoadsRunStrictlyInOrder)
{
    storeToken();
    // A held answer leaves the request open until releaseHeld, which freezes the restore between
    // the workforce request and whatever follows it.
    fake.on("GET", "/api/workforce").reply(FakeAnswer::json(200, workforceJson).held());

    // Not run with runSync yet, since that would wait for an answer which only this test can
    // release.
    QCoro::Task<> restore = app->restoreSession();
    ASSERT_TRUE(waitUntil([this] { return requestCount("GET", "/api/workforce") == 1; }));
    settle(50ms);
    // Signed in while the workforce loads; nothing after it starts until it has ended.
    EXPECT_EQ(app->phase(), Phase::signedIn);
    EXPECT_TRUE(app->isLoadingRoles());
    // The timeline mixes requests with calls to the uploader and the center in the order they
    // happened, so a step started too early would appear here as a third entry.
    EXPECT_EQ(timeline, (QStringList{"GET /api/session", "GET /api/workforce"}));
    EXPECT_TRUE(center.authorizations.isEmpty());

    fake.releaseHeld();
    runSync(std::move(restore));
    waitForLoopsToStart();

    EXPECT_FALSE(app->isLoadingRoles());
    // Has to be fatal: the checks below step six entries into the list.
    ASSERT_GE(timeline.size(), 6);
    EXPECT_EQ(timeline.mid(0, 4),
              (QStringList{"GET /api/session", "GET /api/workforce", "restore cust-1", "authorize"}));
    // The first four steps have a fixed order, but the poll and the feed start side by side, so
    // entries five and six are compared as a set.
    EXPECT_EQ(QSet<QString>(timeline.begin() + 4, timeline.begin() + 6),
              (QSet<QString>{"GET /api/notifications", "GET /api/events"}));
    ASSERT_EQ(center.authorizations.size(), 1);
    // The three options are compared as one combined value, so asking for one more or one less
    // fails too.
    EXPECT_EQ(center.authorizations[0], UserNotificationCenter::AuthorizationOption::alert
                                            | UserNotificationCenter::AuthorizationOption::sound
                                            | UserNotificationCenter::AuthorizationOption::badge);
    EXPECT_TRUE(app->notifications().isPolling());
    EXPECT_TRUE(app->agentStream().isRunning());
}

// The Tovrins are asked for before the signed-in window is built, so that the console
// answers while it is made: the window is built against a workforce already loading,
// and the answer lands after it.
TEST_F(SessionLifecycleTest, TheWorkforceIsLoadingWhenTheSignedInWindowIsBuilt)
{
    storeToken();
    fake.on("GET", "/api/workforce").reply(FakeAnswer::json(200, workforceJson).held());
    // Optional, so that a signal that never came can be told from one that came while nothing was
    // loading.
    std::optional<bool> loadingAtSignIn;
    std::optional<qsizetype> rolesAtSignIn;
    // The slot runs inside the emission, on the same thread, so it sees the state as a window
    // built on this signal would see it.
    QObject::connect(app.get(), &AppState::phaseChanged, app.get(), [&] {
        // The optional is tested for holding a value, not for being true, so the first sign-in is
        // recorded and later changes of phase leave it alone.
        if (app->phase() == Phase::signedIn && !loadingAtSignIn) {
            loadingAtSignIn = app->isLoadingRoles();
            rolesAtSignIn = app->roles().size();
        }
    });

    QCoro::Task<> restore = app->restoreSession();
    ASSERT_TRUE(waitUntil([this] { return requestCount("GET", "/api/workforce") == 1; }));
    // An empty optional is not equal to true, so this also fails when the signal never came.
    EXPECT_EQ(loadingAtSignIn, true);
    EXPECT_EQ(rolesAtSignIn, 0);

    fake.releaseHeld();
    runSync(std::move(restore));
    EXPECT_FALSE(app->isLoadingRoles());
    EXPECT_FALSE(app->roles().isEmpty());
}

TEST_F(SessionLifecycleTest, PostSignInLoadsGoOnAfterFailuresOfTheirOwn)
{
    storeToken();
    // Two steps fail here, the workforce load and, through the refusal below, the request for
    // permission. Neither may stop the steps behind it.
    fake.on("GET", "/api/workforce").json(500, R"({"error":"down"})");
    center.refuse = true;

    runSync(app->restoreSession());
    waitForLoopsToStart();

    EXPECT_EQ(app->phase(), Phase::signedIn);
    // A failed workforce load does show a message, made of the status and the raw body, unlike a
    // failed session request during a restore.
    EXPECT_EQ(app->errorMessage(), QStringLiteral(R"(Server 500: {"error":"down"})"));
    // Without a Tovrin the account's own uploads still resume.
    EXPECT_TRUE(timeline.contains(QStringLiteral("restore cust-1")));
    EXPECT_TRUE(timeline.contains(QStringLiteral("authorize")));
    EXPECT_TRUE(app->notifications().isPolling());
    EXPECT_TRUE(app->agentStream().isRunning());
}

TEST_F(SessionLifecycleTest, RestoreAgainWhileSignedInRestartsThePollAndKeepsTheFeed)
{
    signIn();

    runSync(app->restoreSession());
    // The counts cover what came after signIn, so one notification request is the restarted poll's
    // first, and the zero for the feed below means that the old connection was left in place.
    ASSERT_TRUE(waitUntil([this] { return requestCount("GET", "/api/notifications") == 1; }));
    settle(50ms);
    EXPECT_EQ(app->phase(), Phase::signedIn);
    // The feed that already runs is not opened a second time.
    EXPECT_EQ(requestCount("GET", "/api/events"), 0);
}

TEST_F(SessionLifecycleTest, ARestoreWhileSignedInKeepsTheSessionOrSignsOutFully)
{
    // kept covers the token in both places, the session, the store's account and both loops
    // together: they stay as one or go as one.
    struct Case {
        const char *name;
        FakeAnswer answer;
        bool kept;
    };
    // A failure that proves nothing keeps the session; an answer that says it is gone
    // ends it completely. Never the sign-in screen with the old loops still running.
    const Case cases[] = {
        {"500", FakeAnswer::json(500, R"({"error":"boom"})"), true},
        {"unreachable", FakeAnswer::closeConnection(), true},
        {"undecodable", FakeAnswer::json(200, R"({"authenticated":true})"), true},
        {"401", FakeAnswer::json(401, R"({"error":"unauthorized"})"), false},
        {"403", FakeAnswer::json(403, R"({"error":"forbidden"})"), false},
        {"not authenticated", FakeAnswer::json(200, sessionJson({.authenticated = false})), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // signIn needs a good answer, so that one is put back first and the case's own answer
        // replaces it just before the restore.
        fake.on("GET", "/api/session").json(200, sessionJson());
        // The first three cases leave the app signed in, so signIn runs for the first case, is
        // skipped for the second, third and fourth, and runs again for the fifth and sixth because
        // the 401 and the 403 signed the app out.
        if (app->phase() != Phase::signedIn)
            signIn();
        fake.on("GET", "/api/session").reply(c.answer);

        runSync(app->restoreSession());
        settle(50ms);

        // Even an answer that ends the session shows no text here; the expiry message belongs to
        // handleUnauthorized.
        EXPECT_FALSE(app->errorMessage());
        if (c.kept) {
            EXPECT_EQ(app->phase(), Phase::signedIn);
            EXPECT_TRUE(app->session());
            EXPECT_EQ(storedToken(), QByteArray("tok-1"));
            EXPECT_EQ(client.transport().token(), QStringLiteral("tok-1"));
            EXPECT_EQ(store.accountId(), customer);
            EXPECT_TRUE(app->notifications().isPolling());
            EXPECT_TRUE(app->agentStream().isRunning());
        } else {
            EXPECT_EQ(app->phase(), Phase::signedOut);
            EXPECT_FALSE(app->session());
            EXPECT_FALSE(storedToken());
            EXPECT_FALSE(client.transport().token());
            EXPECT_FALSE(store.accountId());
            EXPECT_FALSE(app->notifications().isPolling());
            EXPECT_FALSE(app->agentStream().isRunning());
        }
    }
}

TEST_F(SessionLifecycleTest, AnUnreadableSecretStoreIsNotAMissingToken)
{
    // A failed read and a read that finds nothing must lead to different results: the first proves
    // nothing about the token, the second says that it is gone.
    const SecretStoreError locked(SecretStoreError::Kind::accessDenied, QStringLiteral("locked"));

    // At launch: signed out with nothing asked; the token stays for a later launch.
    storeToken();
    // Fails a single read, so the token is still there to be found afterwards, and the failure has
    // to be set up anew for the signed-in half.
    secrets.failOn(MemorySecretStore::Operation::read, locked, 1);
    runSync(app->restoreSession());
    settle(50ms);
    EXPECT_EQ(app->phase(), Phase::signedOut);
    EXPECT_TRUE(fake.requests().isEmpty());
    EXPECT_EQ(storedToken(), QByteArray("tok-1"));
    EXPECT_FALSE(client.transport().token());
    EXPECT_FALSE(app->notifications().isPolling());
    EXPECT_FALSE(app->agentStream().isRunning());

    // Signed in: the session and all it runs stay as they are.
    signIn();
    secrets.failOn(MemorySecretStore::Operation::read, locked, 1);
    runSync(app->restoreSession());
    settle(50ms);
    EXPECT_EQ(app->phase(), Phase::signedIn);
    EXPECT_TRUE(app->session());
    EXPECT_EQ(client.transport().token(), QStringLiteral("tok-1"));
    EXPECT_EQ(storedToken(), QByteArray("tok-1"));
    EXPECT_TRUE(app->notifications().isPolling());
    EXPECT_TRUE(app->agentStream().isRunning());
    // The restore stopped at the failed read, so the console was not asked either, and the running
    // session was left alone.
    EXPECT_EQ(requestCount("GET", "/api/session"), 0);

    // A token that is really gone while signed in ends the session completely.
    runSync(secrets.deleteSecret(service, account));
    runSync(app->restoreSession());
    settle(50ms);
    EXPECT_EQ(app->phase(), Phase::signedOut);
    EXPECT_FALSE(app->session());
    EXPECT_FALSE(client.transport().token());
    EXPECT_FALSE(store.accountId());
    EXPECT_FALSE(app->notifications().isPolling());
    EXPECT_FALSE(app->agentStream().isRunning());
    EXPECT_EQ(requestCount("GET", "/api/session"), 0);
}

TEST_F(SessionLifecycleTest, AnOverridingConsoleKeepsItsTokenUnderItsOwnAccount)
{
    // The account name is derived from the console's address, so tokens of two consoles can sit
    // side by side under the same service.
    const QString trial = SessionTokenStore::accountFor(fake.url());
    AppState::Dependencies deps{&client, &secrets, &store, &center, [this] { return clock; }};
    deps.tokenAccount = trial;
    app = std::make_unique<AppState>(std::move(deps));
    // Stored under the built-in account, while the new app looks under the trial one.
    storeToken(QStringLiteral("tok-built-in"));

    // The built-in console's token never goes to the overriding one.
    runSync(app->restoreSession());
    settle(50ms);
    EXPECT_EQ(app->phase(), Phase::signedOut);
    EXPECT_TRUE(fake.requests().isEmpty());
    EXPECT_FALSE(client.transport().token());

    // A trial sign-in keeps its token under the trial account only.
    runSync(app->completeSignIn(QStringLiteral("tok-trial")));
    EXPECT_EQ(secrets.entry(service, trial), QByteArray("tok-trial"));
    EXPECT_EQ(storedToken(), QByteArray("tok-built-in"));
    // Goes through each request of the sign-in, since a single one carrying the built-in token
    // would have handed it to the wrong console.
    for (const FakeRequest &r : fake.requests())
        EXPECT_EQ(r.header("Authorization"), QByteArray("Bearer tok-trial")) << r.path.constData();

    app->signOut();
    // Signing out deletes only the entry of the app's own account; the built-in console's session
    // must survive a trial.
    EXPECT_FALSE(secrets.entry(service, trial));
    EXPECT_EQ(storedToken(), QByteArray("tok-built-in"));
}

TEST_F(SessionLifecycleTest, SignInChoosesThePostLoginSheet)
{
    using Modal = AppState::PostLoginModal;
    // An empty sheet means that none is shown, and an empty hasPasskey that the console did not
    // report it.
    struct Case {
        const char *name;
        QStringList recoveryCodes;
        std::optional<bool> hasPasskey;
        std::optional<Modal> sheet;
    };
    // Codes win even when a passkey exists. Without codes, only a reported true suppresses the
    // passkey sheet; false and not reported both bring it up.
    const Case cases[] = {
        {"recovery codes come first", {"aaaa-1111", "bbbb-2222"}, true, Modal::recovery},
        {"a passkey on file", {}, true, std::nullopt},
        {"no passkey", {}, false, Modal::passkey},
        {"passkey not reported", {}, std::nullopt, Modal::passkey},
    };
    // Brings the app from launching to signedOut, the phase a sign-in starts from.
    runSync(app->restoreSession());
    ASSERT_EQ(app->phase(), Phase::signedOut);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.on("GET", "/api/session").json(200, sessionJson({.hasPasskey = c.hasPasskey}));
        app->setRecoveryCodes(c.recoveryCodes);
        // This and the setters below move the fields off their defaults, so that a field left
        // alone can be told from one that was reset.
        app->setErrorMessage(QStringLiteral("Earlier text"));
        app->setIsAuthenticating(true);
        app->setLoginStep(AppState::LoginStep::enrolling);
        app->setPendingEmail(QStringLiteral("ada@example.com"));
        app->setTotpMode(true);
        app->setEnrollSecret(QStringLiteral("SECRET"));
        app->setEnrollOtpauthURI(QStringLiteral("otpauth://totp/Kestrova:ada"));

        // Awaited without a catch: completeSignIn throws on failure, so an error would surface
        // here and not as an odd phase below.
        runSync(app->completeSignIn(QStringLiteral("tok-new")));

        EXPECT_EQ(app->phase(), Phase::signedIn);
        EXPECT_EQ(app->postLoginModal(), c.sheet);
        EXPECT_EQ(storedToken(), QByteArray("tok-new"));
        EXPECT_EQ(client.transport().token(), QStringLiteral("tok-new"));
        EXPECT_EQ(store.accountId(), customer);
        EXPECT_EQ(app->roles().size(), 2);
        // The sign-in fields are reset; the codes, the error text and the busy flag are not.
        EXPECT_EQ(app->loginStep(), AppState::LoginStep::credentials);
        EXPECT_EQ(app->pendingEmail(), QString());
        EXPECT_FALSE(app->totpMode());
        EXPECT_EQ(app->enrollSecret(), QString());
        EXPECT_EQ(app->enrollOtpauthURI(), QString());
        EXPECT_EQ(app->recoveryCodes(), c.recoveryCodes);
        EXPECT_EQ(app->errorMessage(), QStringLiteral("Earlier text"));
        EXPECT_TRUE(app->isAuthenticating());

        // The next case has to start signed out. A sign-out leaves the busy flag as it is, so that
        // one is lowered by hand, while the error text is simply set again by each case.
        app->signOut();
        app->setIsAuthenticating(false);
    }
}

TEST_F(SessionLifecycleTest, FailedSignInKeepsTheNewTokenAndChangesNoField)
{
    runSync(app->restoreSession());
    fake.on("GET", "/api/session").json(500, R"({"error":"unavailable"})");
    app->setPendingEmail(QStringLiteral("ada@example.com"));
    app->setLoginStep(AppState::LoginStep::awaitingCode);
    // Attached after the restore, so that the restore's own change to signedOut is not counted.
    QSignalSpy phaseSpy(app.get(), &AppState::phaseChanged);

    // Unlike a restore, which swallows a failed session request, a sign-in passes the error on to
    // its caller.
    const std::optional<APIError> error = apiErrorOf(app->completeSignIn(QStringLiteral("tok-new")));

    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), APIError::Kind::badStatus);
    EXPECT_EQ(error->status(), 500);
    EXPECT_EQ(app->phase(), Phase::signedOut);
    // The phase alone would not show a short trip to signedIn and back; no signal at all does.
    EXPECT_EQ(phaseSpy.count(), 0);
    EXPECT_FALSE(app->session());
    EXPECT_EQ(app->pendingEmail(), QStringLiteral("ada@example.com"));
    EXPECT_EQ(app->loginStep(), AppState::LoginStep::awaitingCode);
    EXPECT_FALSE(app->postLoginModal());
    EXPECT_EQ(requestCount("GET", "/api/workforce"), 0);
    // The next launch restores from it.
    EXPECT_EQ(storedToken(), QByteArray("tok-new"));
    // Differs from a failed restore, after which the client holds no token: here both the store
    // and the client keep the new one while the phase is signedOut.
    EXPECT_EQ(client.transport().token(), QStringLiteral("tok-new"));
}

TEST_F(SessionLifecycleTest, SignOutClearsTheSessionAndKeepsTheUsersOwnThings)
{
    signIn();
    const WorkforceSection section = app->createSection(QStringLiteral("Team"));
    app->moveRole(QStringLiteral("r2"), section.id);
    const AppState::RolePrefs prefs = app->rolePrefs();
    // From here on, fields get values other than their defaults, so that the two halves below can
    // tell cleared from kept.
    app->setErrorMessage(QStringLiteral("Earlier text"));
    app->setSelectedTab(AppState::Tab::files);
    app->setIsAuthenticating(true);
    app->setBackgroundedAt(clock);
    app->setPendingStageFile(storedFile(QStringLiteral("a.txt")));
    app->setAvailableFiles({QStringLiteral("a.txt")});
    app->setRecoveryCodes({QStringLiteral("aaaa-1111")});
    app->setPostLoginModal(AppState::PostLoginModal::recovery);
    app->setLoginStep(AppState::LoginStep::awaitingCode);
    app->setPendingEmail(QStringLiteral("ada@example.com"));
    app->setTotpMode(true);
    app->setEnrollSecret(QStringLiteral("SECRET"));
    app->setEnrollOtpauthURI(QStringLiteral("otpauth://totp/Kestrova:ada"));
    ChatStore &chats = app->chatStore();
    // The test holds its own share of the model, so the object lives on when the store's cache is
    // emptied.
    const std::shared_ptr<ChatViewModel> model = chats.viewModel(role(QStringLiteral("r1"), QStringLiteral("Atlas")));
    chats.setVersions({{QStringLiteral("r1"), 2}});
    chats.setSelectedRoleId(QStringLiteral("r2"));
    // Read while signed in, when the key belongs to this customer. After the sign-out the same
    // bytes are looked up under a key put together by hand from the prefix and the customer.
    const QByteArray storedSections = UserDefaults::standard().value(app->workforceSectionsKey()).toByteArray();
    ASSERT_FALSE(storedSections.isEmpty());

    app->signOut();

    // Cleared.
    EXPECT_EQ(app->phase(), Phase::signedOut);
    EXPECT_FALSE(storedToken());
    EXPECT_FALSE(client.transport().token());
    EXPECT_FALSE(app->session());
    EXPECT_TRUE(app->roles().isEmpty());
    EXPECT_FALSE(app->postLoginModal());
    EXPECT_TRUE(app->recoveryCodes().isEmpty());
    EXPECT_EQ(app->loginStep(), AppState::LoginStep::credentials);
    EXPECT_EQ(app->pendingEmail(), QString());
    EXPECT_FALSE(app->totpMode());
    EXPECT_EQ(app->enrollSecret(), QString());
    EXPECT_EQ(app->enrollOtpauthURI(), QString());
    EXPECT_TRUE(app->availableFiles().isEmpty());
    EXPECT_FALSE(app->pendingStageFile());
    EXPECT_TRUE(chats.cache().isEmpty());
    EXPECT_TRUE(chats.versions().isEmpty());
    EXPECT_FALSE(chats.selectedRoleId());
    EXPECT_FALSE(app->notifications().isPolling());
    EXPECT_TRUE(app->notifications().unread().isEmpty());
    EXPECT_FALSE(app->agentStream().isRunning());
    EXPECT_FALSE(app->agentStream().isConnected());
    EXPECT_FALSE(store.accountId());
    EXPECT_FALSE(store.scope(QStringLiteral("r1")));
    // Compared as a whole list: the uploader is reset once, and for the customer who was signed
    // in.
    EXPECT_EQ(uploader.resets, QStringList{customer});
    // The badge is set asynchronously, so it is waited for, and only the last value counts.
    EXPECT_TRUE(waitUntil([this] { return !center.badges.isEmpty() && center.badges.back() == 0; }));

    // Kept.
    ASSERT_EQ(app->workforceSections().size(), 1);
    EXPECT_EQ(app->workforceSections()[0].roleIds, QStringList{QStringLiteral("r2")});
    EXPECT_EQ(app->rolePrefs(), prefs);
    EXPECT_EQ(app->errorMessage(), QStringLiteral("Earlier text"));
    EXPECT_EQ(app->selectedTab(), AppState::Tab::files);
    EXPECT_TRUE(app->isAuthenticating());
    EXPECT_EQ(app->backgroundedAt(), clock);
    EXPECT_TRUE(chats.onTurnComplete());
    // Signing out must not write an empty list over the saved sections; the customer finds them
    // again at the next sign-in.
    EXPECT_EQ(UserDefaults::standard().value(AppState::sectionsKeyPrefix + customer).toByteArray(), storedSections);
    // The dropped model itself is untouched.
    EXPECT_EQ(model->role().roleId, QStringLiteral("r1"));
}

TEST_F(SessionLifecycleTest, ExpiredSessionCheckSignsOutOnlyWhenTheServerSaysSo)
{
    // message is the error text expected after the check. displayName is what the session holds if
    // it survives: the new name when the answer was good, otherwise the unset one from signIn.
    struct Case {
        const char *name;
        FakeAnswer answer;
        Phase phase;
        std::optional<QString> message;
        std::optional<QString> displayName;
    };
    const QString expired = QStringLiteral("Your session expired. Please sign in again.");
    const Case cases[] = {
        {"still signed in", FakeAnswer::json(200, sessionJson({.displayName = QStringLiteral("Ada L.")})),
         Phase::signedIn, std::nullopt, QStringLiteral("Ada L.")},
        {"not authenticated", FakeAnswer::json(200, sessionJson({.authenticated = false})), Phase::signedOut, expired,
         std::nullopt},
        {"401", FakeAnswer::json(401, R"({"error":"unauthorized"})"), Phase::signedOut, expired, std::nullopt},
        {"500", FakeAnswer::json(500, R"({"error":"boom"})"), Phase::signedIn, std::nullopt, std::nullopt},
        {"unreachable", FakeAnswer::closeConnection(), Phase::signedIn, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.on("GET", "/api/session").json(200, sessionJson());
        // A sign-out keeps the error text, so the expiry message of one case would otherwise still
        // be there in the next.
        app->setErrorMessage(std::nullopt);
        signIn();
        fake.on("GET", "/api/session").reply(c.answer);

        runSync(app->handleUnauthorized());
        settle(50ms);

        EXPECT_EQ(app->phase(), c.phase);
        EXPECT_EQ(app->errorMessage(), c.message);
        // The flag has to come down on each path, failures included, because later notices are
        // ignored while it is up.
        EXPECT_FALSE(app->handlingUnauthorized());
        if (c.phase == Phase::signedIn) {
            ASSERT_TRUE(app->session());
            EXPECT_EQ(app->session()->displayName, c.displayName);
            EXPECT_EQ(storedToken(), QByteArray("tok-1"));
        } else {
            EXPECT_FALSE(storedToken());
        }
        // The check's own 401 posts the notice again; it finds the phase signed out.
        EXPECT_GE(requestCount("GET", "/api/session"), 1);
        EXPECT_LE(requestCount("GET", "/api/session"), 2);
        // With a real answer the count is exact. Only the closed connection may take a second
        // request, hence the looser bounds above.
        if (c.answer.kind == FakeAnswer::Kind::normal) {
            EXPECT_EQ(requestCount("GET", "/api/session"), 1);
        }
    }
}

TEST_F(SessionLifecycleTest, TwoNoticesInARowSendOneSessionRequest)
{
    signIn();
    // Holding the answer keeps the first check in flight, so that further notices arrive while it
    // runs.
    fake.on("GET", "/api/session").reply(FakeAnswer::json(200, sessionJson()).held());

    // Two notices in a row, before the event loop has had a turn, and a third below once the
    // request is out: both timings must be absorbed by the one check.
    Notices::shared().postUnauthorized();
    Notices::shared().postUnauthorized();
    ASSERT_TRUE(waitUntil([this] { return requestCount("GET", "/api/session") == 1; }));
    settle(100ms);
    EXPECT_TRUE(app->handlingUnauthorized());
    Notices::shared().postUnauthorized();
    settle(100ms);
    EXPECT_EQ(requestCount("GET", "/api/session"), 1);

    fake.releaseHeld();
    ASSERT_TRUE(waitUntil([this] { return !app->handlingUnauthorized(); }));
    settle(100ms);
    // Still one after the check has ended, so the ignored notices were dropped and not saved up
    // for a second round.
    EXPECT_EQ(requestCount("GET", "/api/session"), 1);
    EXPECT_EQ(app->phase(), Phase::signedIn);
}

TEST_F(SessionLifecycleTest, NoticesWhileNotSignedInChangeNothing)
{
    // Tried in both phases without a session, first launching and then signedOut. In neither may a
    // notice start a request or show the expiry message.
    Notices::shared().postUnauthorized();
    settle(100ms);
    EXPECT_EQ(app->phase(), Phase::launching);

    runSync(app->restoreSession());
    Notices::shared().postUnauthorized();
    settle(100ms);
    EXPECT_EQ(app->phase(), Phase::signedOut);
    EXPECT_FALSE(app->errorMessage());
    EXPECT_TRUE(fake.requests().isEmpty());
}

// Takes the same answers as handleUnauthorized and reaches the same phases, but leaves the error
// text empty when the session turns out to be gone.
TEST_F(SessionLifecycleTest, SilentRecheckSignsOutWithoutAMessage)
{
    struct Case {
        const char *name;
        FakeAnswer answer;
        Phase phase;
    };
    const Case cases[] = {
        {"not authenticated", FakeAnswer::json(200, sessionJson({.authenticated = false})), Phase::signedOut},
        {"401", FakeAnswer::json(401, "{}"), Phase::signedOut},
        {"500", FakeAnswer::json(500, "{}"), Phase::signedIn},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The good answer is for signIn; the case's answer replaces it before the re-check.
        fake.on("GET", "/api/session").json(200, sessionJson());
        signIn();
        fake.on("GET", "/api/session").reply(c.answer);
        runSync(app->refreshSession());
        settle(50ms);
        EXPECT_EQ(app->phase(), c.phase);
        EXPECT_FALSE(app->errorMessage());
    }

    // Without a token in use it asks nothing.
    fake.clearLog();
    client.transport().setToken(std::nullopt);
    runSync(app->refreshSession());
    settle(50ms);
    EXPECT_EQ(requestCount("GET", "/api/session"), 0);
}

// Starts each test signed in. The foreground test that needs a signed-out app uses the parent
// fixture instead.
class ForegroundTest : public SessionLifecycleTest {
protected:
    void SetUp() override { signIn(); }

    // A chat of the first Tovrin whose answer is still streaming into an empty bubble.
    std::shared_ptr<ChatViewModel> streamingChat()
    {
        auto model = app->chatStore().viewModel(role(QStringLiteral("r1"), QStringLiteral("Atlas")));
        ChatMessage bubble;
        bubble.id = QStringLiteral("m1");
        bubble.author = ChatMessage::Author::assistant;
        bubble.isStreaming = true;
        model->setMessages({bubble});
        // The message and the model each have a streaming flag of their own, and both are raised
        // so that the chat looks caught in the middle of a turn.
        ChatTurnStage(*model).setIsStreaming(true);
        return model;
    }
};

TEST_F(ForegroundTest, ChatsCatchUpOnlyAfterMoreThanTwentySecondsAway)
{
    struct Case {
        const char *name;
        qint64 awayMs;
        bool resynced;
    };
    // The limit itself does not count: 20,000 ms away leaves the chat alone, 20,500 ms makes it
    // catch up.
    const Case cases[] = {
        {"exactly 20 s", 20'000, false},
        {"20.5 s", 20'500, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.clearLog();
        const std::shared_ptr<ChatViewModel> model = streamingChat();
        app->setBackgroundedAt(clock);
        // The app reads the time through the fixture's clock, so moving that clock forward is what
        // makes the time away. The old value is kept so that the second case starts from the same
        // moment.
        const QDateTime back = clock;
        clock = clock.addMSecs(c.awayMs);

        runSync(app->handleForeground());

        // Catching up ends the streaming and removes the half-written bubble; without it both stay
        // as they were.
        EXPECT_EQ(model->isStreaming(), !c.resynced);
        EXPECT_EQ(model->messages().isEmpty(), c.resynced);
        // The mark is used up in both cases, or a later activation would measure from an old
        // departure.
        EXPECT_FALSE(app->backgroundedAt());
        // Either way the session is re-checked and the notifications polled.
        EXPECT_EQ(requestCount("GET", "/api/session"), 1);
        EXPECT_EQ(requestCount("GET", "/api/notifications"), 1);
        clock = back;
    }
}

TEST_F(ForegroundTest, FilesRefreshOnTheChatAndFilesTabsAndUploadsResumeOnEvery)
{
    using Tab = AppState::Tab;
    struct Case {
        const char *name;
        Tab tab;
        bool refreshes;
    };
    const Case cases[] = {
        {"chat", Tab::chat, true},
        {"files", Tab::files, true},
        {"history", Tab::history, false},
        {"you", Tab::you, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.clearLog();
        // Cleared for each case, since the upload step is counted from the timeline and not from
        // the request log.
        timeline.clear();
        app->setSelectedTab(c.tab);

        runSync(app->handleForeground());
        // The file request may still be on its way when handleForeground returns, so it is waited
        // for. Where none is expected, the settle below gives a wrong one time to appear.
        if (c.refreshes) {
            ASSERT_TRUE(waitUntil([this] { return requestCount("GET", "/api/stackmere/personal/config") == 1; }));
        }
        settle(50ms);

        EXPECT_EQ(requestCount("GET", "/api/stackmere/personal/config"), c.refreshes ? 1 : 0);
        if (c.refreshes) {
            const FakeRequest request = fake.requestsTo("GET", "/api/stackmere/personal/config").front();
            EXPECT_EQ(request.query, QByteArray("customer_id=cust-1&role_id=r1"));
        }
        // Exactly one resume on each tab: it hangs on the session, not on what is on screen.
        EXPECT_EQ(timeline.count(QStringLiteral("restore cust-1")), 1);
        EXPECT_EQ(requestCount("GET", "/api/notifications"), 1);
    }
}

TEST_F(ForegroundTest, ARecheckThatSignsOutSkipsTheFilesAndItsPollSendsNothing)
{
    fake.on("GET", "/api/session").json(200, sessionJson({.authenticated = false}));
    // A minute away is past the twenty-second limit, so the chats' catch-up is due as well, and
    // still nothing may go out without a token.
    app->setBackgroundedAt(clock.addSecs(-60));

    // The re-check comes before the files and the uploads, which then find the phase signed out
    // and are skipped.
    runSync(app->handleForeground());
    settle(50ms);

    EXPECT_EQ(app->phase(), Phase::signedOut);
    EXPECT_FALSE(app->errorMessage());
    EXPECT_EQ(requestCount("GET", "/api/stackmere/personal/config"), 0);
    EXPECT_FALSE(timeline.contains(QStringLiteral("restore cust-1")));
    // The last step still runs, but a poll without a session asks nothing: nothing
    // goes out without a token and nothing fills the signed-out user's list or badge.
    EXPECT_EQ(requestCount("GET", "/api/notifications"), 0);
    EXPECT_EQ(requestsWithoutToken(), QStringList());
    EXPECT_TRUE(app->notifications().unread().isEmpty());
}

TEST_F(SessionLifecycleTest, ForegroundWhileNotSignedInDoesNothing)
{
    // With no token stored this ends signed out, so the activation below finds no session.
    runSync(app->restoreSession());
    app->setBackgroundedAt(clock.addSecs(-60));

    runSync(app->handleForeground());
    settle(50ms);

    EXPECT_TRUE(fake.requests().isEmpty());
    // Left for the next activation that finds a session.
    EXPECT_TRUE(app->backgroundedAt());
}

TEST_F(SessionLifecycleTest, AModelDestroyedMidRequestIsNeverTouchedAgain)
{
    storeToken();
    // The answer that will come is a good one, which would normally lead on to the workforce
    // request; a zero count at the end therefore means that the restore stopped.
    fake.on("GET", "/api/session").reply(FakeAnswer::json(200, sessionJson()).held());
    QCoro::Task<> restore = app->restoreSession();
    ASSERT_TRUE(waitUntil([this] { return requestCount("GET", "/api/session") == 1; }));

    // Destroys the app while its coroutine is suspended on the open request. The task lives in
    // this test, so it is still there to be resumed once the answer is released.
    app.reset();
    fake.releaseHeld();
    // Has to come to an end without the app: a coroutine that never finished would hang here, and
    // one that threw would fail the test.
    runSync(std::move(restore));
    settle(50ms);
    EXPECT_EQ(requestCount("GET", "/api/workforce"), 0);
}
