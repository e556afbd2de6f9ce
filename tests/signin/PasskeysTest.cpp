/*
 * Runs passkey registration and sign-in end to end in one process: the app model asks a fake
 * service for options, a software authenticator signs with keys held in memory, and the service
 * judges the result. The fixture sets a chooser callback that records what it was offered and
 * returns a preset pick; tests that need the real window clear the callback and work its widgets.
 * Scripted answers replace single endpoints, and server.install() puts the service's own back.
 * Further tests cover the base64url and JSON encoding and the strictness of the service itself.
 */
#include "api/APITransport.h"
#include "api/AccountClient.h"
#include "support/AppFixture.h"

#include "support/ViewTestSupport.h"

#include "session/PasskeyAuthController.h"
#include "signin/PostLoginModalHost.h"
#include "ui/ViewClock.h"
#include "platform/PasskeyChooserDialog.h"
#include "platform/PlatformAuthenticator.h"
#include "fake/FakePasskeyServer.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <functional>

using namespace app_test;
using Phase = AppState::Phase;
using Step = AppState::LoginStep;
using Modal = AppState::PostLoginModal;

namespace {

// A free coroutine taking its argument by value: the pick is copied into the coroutine frame and
// outlives the caller. In a lambda coroutine, captures would live in the lambda object instead and
// could be gone on resumption.
QCoro::Task<std::optional<int>> answerWith(std::optional<int> pick)
{
    co_return pick;
}

// Sorted, so that comparing with an alphabetical literal list checks the exact set of keys; one
// key too many fails just like a missing one.
QStringList keysOf(const QJsonObject &o)
{
    QStringList keys = o.keys();
    keys.sort();
    return keys;
}

// Lenient on purpose of comparing bytes only: Qt's default decoding skips characters it does not
// know, and a value that is no string gives an empty array. The form of the text is checked by
// expectUnpadded().
QByteArray fromUrl(const QJsonValue &value)
{
    return QByteArray::fromBase64(value.toString().toLatin1(), QByteArray::Base64UrlEncoding);
}

// Every byte value of a credential object is base64url without padding.
void expectUnpadded(const QJsonObject &o)
{
    // Descends into nested objects, so "response" is covered along with the top level; arrays are
    // not visited. "=" is padding, while "+" and "/" belong to the standard alphabet, where
    // base64url has "-" and "_".
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (it->isObject()) {
            expectUnpadded(it->toObject());
        } else if (it->isString()) {
            EXPECT_FALSE(it->toString().contains(QRegularExpression(QStringLiteral("[=+/]"))))
                << it.key().toStdString();
        }
    }
}

// Runs the event loop until a visible chooser turns up among the top-level widgets. The visibility
// check passes over a dialog that is closed but not yet deleted. If the wait gives up, the result
// is null, so callers assert on it before using it.
PasskeyChooserDialog *openChooser()
{
    PasskeyChooserDialog *found = nullptr;
    waitUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("passkeyChooser") && w->isVisible())
                found = qobject_cast<PasskeyChooserDialog *>(w);
        }
        return found != nullptr;
    });
    return found;
}

// Returns void because a failing ASSERT leaves the function with a bare return. Such a failure
// ends only this helper; the calling test carries on.
void pickFirst(PasskeyChooserDialog *dialog)
{
    auto *list = dialog->findChild<QListWidget *>(QStringLiteral("passkeyList"));
    ASSERT_TRUE(list);
    ASSERT_GE(list->count(), 1);
    // An item view receives its mouse events on the viewport, and visualItemRect() is in viewport
    // coordinates, so the click has to go there and not to the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("passkeyContinue")), Qt::LeftButton);
}

}  // namespace

// The model, the desktop's software authenticator with its keys in memory, and a
// console whose passkey endpoints check signatures for real.
class PasskeysTest : public AppFixture {
protected:
    PasskeysTest()
    {
        app->passkeys()->setService(authenticator);
        // The callback reads pick when it is called, not when it is set, so a test may change the
        // choice up to the moment the sign-in reaches the chooser. Each call adds its whole list
        // of choices as one entry of offered.
        authenticator->setChooser([this](QString rpId, QList<PasskeyChoice> choices) {
            offeredFor = rpId;
            offered.append(choices);
            return answerWith(pick);
        });
    }

    ~PasskeysTest() override
    {
        // The model goes first, while the key store and the fake service it worked with still
        // exist; then the fixture's share of the authenticator is dropped. Chooser windows come
        // last: being top-level, a leftover one could be found by openChooser() in the next test.
        // topLevelWidgets() returns its list by value, so deleting inside the loop does not
        // disturb the iteration.
        app.reset();
        authenticator.reset();
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("passkeyChooser"))
                delete w;
        }
    }

    // Signed in with the server's session token, a passkey is added and the user
    // signs out again: this computer and the service both know the passkey.
    void registerHere()
    {
        signIn();
        runSync(app->registerPasskey());
        ASSERT_FALSE(app->errorMessage());
        // Expects exactly one passkey, so this helper belongs at the start of a test, before
        // anything else is registered.
        ASSERT_EQ(server.credentials().size(), 1);
        app->signOut();
        // Cleared last, so that the caller's request checks see only its own traffic and not the
        // registration's.
        fake.clearLog();
    }

    // Keeps the order of the log, which lets a test compare a whole sequence at once. Other paths,
    // such as /api/login, are left out and have to be checked with requestCount().
    QStringList passkeyRequests() const
    {
        QStringList sent;
        for (const FakeRequest &r : fake.requests()) {
            if (r.path.startsWith("/api/passkey") || r.path == "/api/session")
                sent.append(QString::fromLatin1(r.method + ' ' + r.path));
        }
        return sent;
    }

    // Must stay declared before authenticator: members are initialised in declaration order, and
    // the authenticator's initialiser reads this pointer. Sharing the store also lets tests look
    // into it directly.
    std::shared_ptr<MemorySecretStore> keys = std::make_shared<MemorySecretStore>();
    std::shared_ptr<PlatformAuthenticator> authenticator = std::make_shared<PlatformAuthenticator>(keys);
    FakePasskeyServer server{fake, passkeyRelyingPartyId()};
    std::optional<int> pick = 0;  // the user's choice in the chooser; none cancels
    QString offeredFor;
    // One entry for each call of the fixture's callback. It stays empty when the authenticator is
    // not reached, and it does not grow while the real window is in use.
    QList<QList<PasskeyChoice>> offered;
};

TEST_F(PasskeysTest, AddingAPasskeyThenSigningInWithIt)
{
    signIn();
    app->setPostLoginModal(Modal::passkey);
    // The session read again after registering is what reports the passkey, so this answer has to
    // be in place before registerPasskey() runs.
    fake.on("GET", "/api/session").json(200, sessionJson({.hasPasskey = true}));

    runSync(app->registerPasskey());

    EXPECT_FALSE(app->errorMessage());
    EXPECT_FALSE(app->isAuthenticating());
    EXPECT_FALSE(app->postLoginModal());
    ASSERT_TRUE(app->session());
    EXPECT_EQ(app->session()->hasPasskey, true);
    EXPECT_EQ(passkeyRequests(),
              (QStringList{"POST /api/passkey/register-options", "POST /api/passkey/register", "GET /api/session"}));
    // The service read the attestation object and kept the key it carries.
    ASSERT_EQ(server.credentials().size(), 1);
    const FakePasskeyServer::Credential stored = server.credentials().front();
    // Both coordinates have to arrive at their full 32 bytes; a leading zero byte lost on the way
    // would show here as 31.
    EXPECT_EQ(stored.x.size(), 32);
    EXPECT_EQ(stored.y.size(), 32);
    EXPECT_FALSE(stored.coseKey.isEmpty());
    // The local store keeps its entry under an account name derived from the credential id, so the
    // id the service recorded must lead to the key on this computer.
    EXPECT_TRUE(
        keys->entry(PlatformAuthenticator::defaultService(), PlatformAuthenticator::credentialAccount(stored.id)));
    // The registration object, exactly.
    const QJsonObject registration = fake.requestsTo("POST", "/api/passkey/register").front().json();
    EXPECT_EQ(keysOf(registration),
              (QStringList{"authenticatorAttachment", "clientExtensionResults", "id", "rawId", "response", "type"}));
    EXPECT_EQ(keysOf(registration["response"].toObject()), (QStringList{"attestationObject", "clientDataJSON"}));
    EXPECT_EQ(fromUrl(registration["id"]), stored.id);
    EXPECT_EQ(registration["rawId"], registration["id"]);
    EXPECT_EQ(registration["type"], QJsonValue("public-key"));
    EXPECT_EQ(registration["authenticatorAttachment"], QJsonValue("platform"));
    EXPECT_EQ(registration["clientExtensionResults"], QJsonValue(QJsonObject()));
    expectUnpadded(registration);

    // Signed out, a passkey sign-in gets a fresh session from the service.
    app->signOut();
    auto account = server.account();
    // A token of its own for the passkey sign-in. With the old one, the checks below could not
    // tell a fresh session from one left over from registration.
    account.sessionToken = QStringLiteral("tok-passkey");
    server.setAccount(account);
    fake.clearLog();
    app->setLoginStep(Step::passkeyAvailable);
    // The address belongs to no registered passkey. It must not get in the way of the sign-in, and
    // it has to be gone afterwards, together with the step set above.
    app->setPendingEmail(QStringLiteral("someone-else@example.com"));

    runSync(app->signInWithPasskey());

    EXPECT_FALSE(app->errorMessage());
    EXPECT_EQ(server.lastRefusal(), QString());
    EXPECT_EQ(app->phase(), Phase::signedIn);
    EXPECT_EQ(storedToken(), QByteArray("tok-passkey"));
    EXPECT_EQ(client.transport().token(), QStringLiteral("tok-passkey"));
    EXPECT_EQ(app->loginStep(), Step::credentials);
    EXPECT_EQ(app->pendingEmail(), QString());
    EXPECT_FALSE(app->postLoginModal());  // the account has its passkey now
    EXPECT_EQ(server.credentials().front().signIns, 1);
    EXPECT_EQ(offeredFor, passkeyRelyingPartyId());
    // The one entry covers both halves of the test: registering did not ask the chooser, and the
    // sign-in asked it once.
    ASSERT_EQ(offered.size(), 1);
    ASSERT_EQ(offered.front().size(), 1);
    EXPECT_EQ(offered.front().front().userName, server.account().userName);
    EXPECT_EQ(passkeyRequests(),
              (QStringList{"POST /api/passkey/login-options", "POST /api/passkey/login", "GET /api/session"}));
    // The options went out as a POST without a body.
    EXPECT_EQ(fake.requestsTo("POST", "/api/passkey/login-options").front().header("Content-Length"), "0");

    const QJsonObject body = fake.requestsTo("POST", "/api/passkey/login").front().json();
    EXPECT_EQ(keysOf(body), QStringList{"credential"});
    const QJsonObject assertion = body["credential"].toObject();
    EXPECT_EQ(keysOf(assertion),
              (QStringList{"authenticatorAttachment", "clientExtensionResults", "id", "rawId", "response", "type"}));
    EXPECT_EQ(keysOf(assertion["response"].toObject()),
              (QStringList{"authenticatorData", "clientDataJSON", "signature", "userHandle"}));
    EXPECT_EQ(fromUrl(assertion["id"]), stored.id);
    EXPECT_EQ(assertion["rawId"], assertion["id"]);
    EXPECT_EQ(fromUrl(assertion["response"]["userHandle"]), server.account().userId);
    // The client data travels as base64url around a JSON text, so it is unwrapped twice. Its type
    // marks a sign-in as opposed to a registration, and its origin is the relying party id with
    // the https scheme in front.
    const QJsonObject clientData = QJsonDocument::fromJson(fromUrl(assertion["response"]["clientDataJSON"])).object();
    EXPECT_EQ(clientData["type"], QJsonValue("webauthn.get"));
    EXPECT_EQ(clientData["origin"], QJsonValue(QStringLiteral("https://") + passkeyRelyingPartyId()));
    expectUnpadded(assertion);
}

TEST_F(PasskeysTest, ThePasskeyIsPickedInTheChooserWindowWhileOtherStepsWait)
{
    registerHere();
    authenticator->setChooser({});  // the real window

    // A QCoro task starts running when it is called, so the sign-in is already under way here. The
    // task is kept and awaited only after the window has been answered; awaiting it now would
    // block with nobody to click.
    QCoro::Task<> signingIn = app->signInWithPasskey();
    PasskeyChooserDialog *dialog = openChooser();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(app->isAuthenticating());

    // While the window is open, no other sign-in step starts.
    runSync(app->login(QStringLiteral("ada@example.com")));
    runSync(app->registerPasskey());
    // Both calls above returned without sending anything: the log holds just the options request
    // of the sign-in that was already waiting.
    EXPECT_EQ(passkeyRequests(), QStringList{"POST /api/passkey/login-options"});
    EXPECT_EQ(requestCount("POST", "/api/login"), 0);

    pickFirst(dialog);
    // Tasks can be moved but not copied, so the stored one is handed over to be run to its end.
    runSync(std::move(signingIn));

    EXPECT_FALSE(app->errorMessage());
    EXPECT_EQ(app->phase(), Phase::signedIn);
    EXPECT_EQ(server.credentials().front().signIns, 1);

    // Closing the window instead shows nothing.
    app->signOut();
    app->setLoginStep(Step::passkeyAvailable);
    QCoro::Task<> again = app->signInWithPasskey();
    dialog = openChooser();
    ASSERT_TRUE(dialog);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("passkeyCancel")), Qt::LeftButton);
    runSync(std::move(again));
    // A cancelled sign-in ends its task normally. No text is shown, the step set before the
    // attempt is kept, and the authenticating flag is down, so that the user can try again.
    EXPECT_FALSE(app->errorMessage());
    EXPECT_EQ(app->phase(), Phase::signedOut);
    EXPECT_EQ(app->loginStep(), Step::passkeyAvailable);
    EXPECT_FALSE(app->isAuthenticating());
}

TEST_F(PasskeysTest, TheChooserPutsTheTypedAddressesPasskeyFirstAndChoosesIt)
{
    // Two accounts on this computer: Ada's passkey first, then Bob's.
    registerHere();
    // A copy of Ada's account with the identifying fields replaced; the session token and whatever
    // else is not named below stay as they were.
    FakePasskeyServer::Account bob = server.account();
    bob.customerId = QStringLiteral("cust-2");
    bob.email = bob.userName = QStringLiteral("bob@example.com");
    bob.userId = QByteArrayLiteral("user-handle-cust-2");
    bob.displayName = QStringLiteral("Bob");
    server.setAccount(bob);
    signIn();
    runSync(app->registerPasskey());
    ASSERT_FALSE(app->errorMessage());
    // The service lists passkeys in the order of registration: index 0 is Ada's, index 1 is Bob's.
    // The sign-in counts at the end rely on this.
    ASSERT_EQ(server.credentials().size(), 2);
    app->signOut();
    authenticator->setChooser({});  // the real window

    // Bob typed his address and was offered his passkey: it leads, and Continue takes it.
    app->setPendingEmail(QStringLiteral("bob@example.com"));
    app->setLoginStep(Step::passkeyAvailable);
    QCoro::Task<> signingIn = app->signInWithPasskey();
    PasskeyChooserDialog *dialog = openChooser();
    ASSERT_TRUE(dialog);
    auto *list = dialog->findChild<QListWidget *>(QStringLiteral("passkeyList"));
    ASSERT_EQ(list->count(), 2);
    // Registered as Ada, Bob, but shown as Bob, Ada, because the pending address matches Bob's
    // passkey. The chooser's order therefore differs from the service's.
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("bob@example.com"));
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("ada@example.com"));
    EXPECT_EQ(dialog->selectedIndex(), 0);
    // No row is clicked first: Continue has to take the preselected row 0. Bob's count going from
    // 0 to 1 while Ada's stays 0 proves which key signed.
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("passkeyContinue")), Qt::LeftButton);
    runSync(std::move(signingIn));

    EXPECT_FALSE(app->errorMessage());
    EXPECT_EQ(app->phase(), Phase::signedIn);
    EXPECT_EQ(server.credentials().at(0).signIns, 0);
    EXPECT_EQ(server.credentials().at(1).signIns, 1);
}

TEST_F(PasskeysTest, SettingUpAPasskeyConfirmsItAfterTheOfferCloses)
{
    signIn();
    QWidget window;
    window.resize(900, 600);
    window.show();
    // The view's time moves only when the test advances it, so the confirmation can expire without
    // real waiting.
    ManualViewClock viewClock;
    auto *host = new PostLoginModalHost(*app, &window, &viewClock);
    // Looks the label up anew at each use, because it need not exist before the first
    // confirmation. The result may be null, which is why the check after the refusal tests the
    // pointer first.
    const auto confirmation = [&window] { return window.findChild<QLabel *>(QStringLiteral("passkeyConfirmation")); };

    // Refused: the offer stays with the error, nothing is confirmed.
    fake.on("POST", "/api/passkey/register").json(400, R"({"error":"Could not register passkey"})");
    app->setPostLoginModal(Modal::passkey);
    ASSERT_TRUE(host->sheet());
    view_test::click(host->sheet()->findChild<QPushButton *>(QStringLiteral("setUpPasskeyButton")));
    // The click only starts the registration, and the flag drops when it ends. This wait needs the
    // flag to be up by the time the click returns, or it would be over at once.
    ASSERT_TRUE(waitUntil([this] { return !app->isAuthenticating(); }));
    EXPECT_TRUE(app->errorMessage());
    EXPECT_EQ(app->postLoginModal(), Modal::passkey);
    EXPECT_FALSE(confirmation() && confirmation()->isVisible());

    // Accepted: the offer closes and the window says that the passkey is set up.
    server.install();
    view_test::click(host->sheet()->findChild<QPushButton *>(QStringLiteral("setUpPasskeyButton")));
    ASSERT_TRUE(waitUntil([this] { return !app->isAuthenticating(); }));
    EXPECT_FALSE(app->errorMessage());
    EXPECT_EQ(app->postLoginModal(), std::nullopt);
    ASSERT_TRUE(confirmation());
    EXPECT_TRUE(confirmation()->isVisible());
    EXPECT_TRUE(confirmation()->text().contains(QStringLiteral("Passkey")));

    // It goes by itself a few seconds later.
    viewClock.advance(2);
    EXPECT_TRUE(confirmation()->isVisible());
    // The steps add up: the clock stands at 2 with the label still visible and at 7 after this
    // call. The display time may be tuned between those two without touching the test.
    viewClock.advance(5);
    EXPECT_TRUE(waitUntil([&] { return !confirmation()->isVisible(); }));
    // Deleted by hand because locals die in reverse order: viewClock would go before window, and a
    // host left for the window to delete would outlive the clock it was given.
    delete host;
}

TEST_F(PasskeysTest, TheUsersCancellationShowsNothing)
{
    registerHere();
    pick = std::nullopt;
    app->setLoginStep(Step::passkeyAvailable);
    app->setPendingEmail(QStringLiteral("ada@example.com"));
    // An old error has to be cleared by the new attempt even though that attempt ends in a
    // cancellation and brings no text of its own.
    app->setErrorMessage(QStringLiteral("Earlier text"));

    runSync(app->signInWithPasskey());

    // Proves that the sign-in got as far as the chooser; without this, the checks below would also
    // hold for one that stopped earlier.
    ASSERT_EQ(offered.size(), 1);
    EXPECT_FALSE(app->errorMessage());
    EXPECT_EQ(app->loginStep(), Step::passkeyAvailable);
    EXPECT_EQ(app->pendingEmail(), QStringLiteral("ada@example.com"));
    EXPECT_FALSE(app->isAuthenticating());
    EXPECT_EQ(app->phase(), Phase::signedOut);
    EXPECT_EQ(requestCount("POST", "/api/passkey/login"), 0);
}

TEST_F(PasskeysTest, OtherAuthenticatorFailuresAreShown)
{
    // Nothing registered on this computer yet.
    runSync(app->signInWithPasskey());

    // Unlike a cancellation, a missing passkey is told to the user, with the relying party id
    // filled in. Nothing was signed, so no login request follows.
    EXPECT_EQ(app->errorMessage(),
              QStringLiteral("There is no passkey for %1 on this computer.").arg(passkeyRelyingPartyId()));
    EXPECT_FALSE(app->isAuthenticating());
    EXPECT_EQ(requestCount("POST", "/api/passkey/login"), 0);
}

TEST_F(PasskeysTest, UnusableOptionsFromTheServerStopBeforeTheAuthenticator)
{
    struct Case {
        const char *name;
        QByteArray route;
        QByteArray options;
        // Takes the model as an argument, so that one table can hold both flows. The two lambdas
        // below are not coroutines themselves; they just hand on the model's task.
        std::function<QCoro::Task<>(AppState &)> run;
        QString error;
    };
    const auto signInWith = [](AppState &a) { return a.signInWithPasskey(); };
    const auto registerWith = [](AppState &a) { return a.registerPasskey(); };
    // A base64 text without padding cannot have a length of 1 modulo 4, since one character
    // carries 6 bits and a byte needs 8: "abcde" has 5 characters, "a" and "d" have 1. The last
    // case breaks both fields, which pins down the order in which they are read.
    const Case cases[] = {
        {"challenge of a length that no base64 has", "/api/passkey/login-options", R"({"challenge":"abcde"})",
         signInWith, QStringLiteral("Bad challenge from server")},
        {"challenge with a foreign character", "/api/passkey/login-options", R"({"challenge":"ab$d"})", signInWith,
         QStringLiteral("Bad challenge from server")},
        {"registration challenge", "/api/passkey/register-options",
         R"({"challenge":"a","user":{"id":"dXNlcg","name":"ada@example.com"}})", registerWith,
         QStringLiteral("Bad challenge from server")},
        {"registration user id", "/api/passkey/register-options",
         R"({"challenge":"Y2hhbGxlbmdl","user":{"id":"d","name":"ada@example.com"}})", registerWith,
         QStringLiteral("Bad user id from server")},
        {"both bad: the challenge is read first", "/api/passkey/register-options",
         R"({"challenge":"a b","user":{"id":"d","name":"ada@example.com"}})", registerWith,
         QStringLiteral("Bad challenge from server")},
    };
    // Registration needs a session, so one sign-in serves all the cases; the login cases run with
    // it as well.
    signIn();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.clearLog();
        fake.on("POST", c.route).json(200, c.options);
        app->setPostLoginModal(Modal::passkey);

        runSync(c.run(*app));

        EXPECT_EQ(app->errorMessage(), c.error);
        EXPECT_FALSE(app->isAuthenticating());
        EXPECT_EQ(app->postLoginModal(), Modal::passkey);
        // The options request is the only one: the model stops before it sends anything back to
        // the service.
        EXPECT_EQ(passkeyRequests(), QStringList{QString::fromLatin1("POST " + c.route)});
        EXPECT_TRUE(offered.isEmpty());
        // The store's call list is not reset between cases, so an access in an earlier case would
        // still show up in a later one.
        EXPECT_TRUE(keys->calls().isEmpty());
    }

    // Here the challenge is absent rather than malformed, so the answer already fails as JSON of
    // the expected shape. Only the start of the message is compared, which leaves the decoder free
    // in its wording.
    fake.on("POST", "/api/passkey/login-options").json(200, R"({"rpId":"kestrova.ai"})");
    runSync(app->signInWithPasskey());
    ASSERT_TRUE(app->errorMessage());
    EXPECT_TRUE(app->errorMessage()->startsWith(QStringLiteral("Decode failed: ")))
        << app->errorMessage()->toStdString();
}

TEST_F(PasskeysTest, RefusedPasskeySignInsShowTheServersWords)
{
    registerHere();
    struct Case {
        const char *name;
        std::optional<FakeAnswer> login;  // none: the service checks the assertion itself
        QString error;
    };
    // A session cookie sent along with a refusal. The body decides, so this token must not be
    // stored, which the storedToken() check at the end of the loop confirms.
    const QByteArray cookie = "kestrova_session=tok-x; Path=/";
    const Case cases[] = {
        {"refused with a reason",
         FakeAnswer::json(200, R"({"success":false,"error":"Passkey disabled"})").header("Set-Cookie", cookie),
         QStringLiteral("Passkey disabled")},
        {"refused without a reason", FakeAnswer::json(200, R"({"success":false})").header("Set-Cookie", cookie),
         QStringLiteral("Sign-in failed")},
        {"accepted without a session", FakeAnswer::json(200, R"({"success":true})"),
         QStringLiteral("Login did not return a session.")},
        {"a passkey the service has forgotten", std::nullopt,
         QStringLiteral("Server 400: {\"error\":\"unknown credential\",\"success\":false}")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the scripted login answer of the previous case; the case's own answer has to
        // be set after it, or it would be replaced.
        server.install();
        // In the case without an answer, only the service forgets the passkey. The key on this
        // computer stays, so the assertion is still signed and sent, and it is the service that
        // refuses it.
        if (c.login)
            fake.on("POST", "/api/passkey/login").reply(*c.login);
        else
            server.forgetCredentials();
        app->setLoginStep(Step::passkeyAvailable);

        runSync(app->signInWithPasskey());

        EXPECT_EQ(app->errorMessage(), c.error);
        EXPECT_EQ(app->phase(), Phase::signedOut);
        EXPECT_EQ(app->loginStep(), Step::passkeyAvailable);
        EXPECT_FALSE(app->isAuthenticating());
        EXPECT_FALSE(storedToken());
    }
}

TEST_F(PasskeysTest, ARefusedRegistrationKeepsTheOfferOpen)
{
    signIn();
    app->setPostLoginModal(Modal::passkey);
    // The status is 200, so the refusal lies in the body alone; a model that looked only at the
    // status would close the offer here.
    fake.on("POST", "/api/passkey/register").json(200, R"({"verified":false})");

    runSync(app->registerPasskey());

    EXPECT_EQ(app->errorMessage(), QStringLiteral("Could not register passkey"));
    EXPECT_EQ(app->postLoginModal(), Modal::passkey);
    EXPECT_FALSE(app->isAuthenticating());
    // The session is read again only after an accepted registration, so a refusal must leave this
    // count at zero.
    EXPECT_EQ(requestCount("GET", "/api/session"), 0);

    // Accepted, but the session cannot be re-read: the registration stands.
    server.install();
    // Set after install(), so that the failing session answer stands beside the service's working
    // passkey endpoints.
    fake.on("GET", "/api/session").json(500, "down");
    const std::optional<Session> before = app->session();

    runSync(app->registerPasskey());

    EXPECT_FALSE(app->errorMessage());
    EXPECT_FALSE(app->postLoginModal());
    // With the re-read failed, the model keeps the session it had, and the offer closes all the
    // same, because the service does hold the passkey.
    EXPECT_EQ(app->session(), before);
    EXPECT_EQ(server.credentials().size(), 1);
    EXPECT_FALSE(app->isAuthenticating());
}

TEST_F(PasskeysTest, ARegistrationThatEndsAfterSignOutLandsNowhere)
{
    struct Case {
        const char *name;
        bool holdOptions;  // else the session's re-read after the registration is held
    };
    // The two cases stop the registration at different points: before anything is signed, and
    // after the service has already accepted the passkey.
    const Case cases[] = {{"while the options are asked for", true}, {"while the session is read again", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.install();
        // A plain session answer for signing in. The held answers are set up only after signIn(),
        // so that signing in cannot get stuck on them.
        fake.on("GET", "/api/session").json(200, sessionJson());
        signIn();
        app->setPostLoginModal(Modal::passkey);
        if (c.holdOptions)
            fake.on("POST", "/api/passkey/register-options")
                .reply(
                    FakeAnswer::json(200, R"({"challenge":"Y2hhbGxlbmdl","user":{"id":"dXNlcg","name":"ada"}})").held());
        else
            fake.on("GET", "/api/session").reply(FakeAnswer::json(200, sessionJson({.hasPasskey = true})).held());

        QCoro::Task<> registering = app->registerPasskey();
        // The sign-out must hit a request that is really out; otherwise the registration might not
        // have reached the point the case is about.
        ASSERT_TRUE(waitUntil([&] {
            return c.holdOptions ? requestCount("POST", "/api/passkey/register-options") == 1
                                 : requestCount("GET", "/api/session") == 1;
        }));
        // The order matters: signing out first and releasing the answer second makes the
        // registration resume in a model that is already signed out.
        app->signOut();
        fake.releaseHeld();
        runSync(std::move(registering));
        settle(100ms);

        EXPECT_EQ(app->phase(), Phase::signedOut);
        EXPECT_FALSE(app->session());
        EXPECT_FALSE(app->postLoginModal());
        EXPECT_FALSE(app->isAuthenticating());
        EXPECT_FALSE(app->errorMessage());
        // A registration that carried on after the sign-out would send its next request without a
        // token, and that request would be listed here.
        EXPECT_EQ(requestsWithoutToken(), QStringList());
        // Checked only when the options were held, because in the other case the registration
        // request was rightly sent before the sign-out.
        if (c.holdOptions) {
            EXPECT_EQ(requestCount("POST", "/api/passkey/register"), 0);
        }
    }
}

TEST_F(PasskeysTest, AnEndWithTheWrongCredentialFailsAndALateEndChangesNothing)
{
    registerHere();
    // An end reported when no request waits does nothing.
    app->passkeys()->didCompleteWithError(std::make_exception_ptr(std::runtime_error("stray")));
    EXPECT_FALSE(app->passkeys()->isWaiting());

    // The real window keeps the authenticator waiting for a click, which leaves time to end the
    // request by hand from outside.
    authenticator->setChooser({});
    QCoro::Task<> signingIn = app->signInWithPasskey();
    PasskeyChooserDialog *dialog = openChooser();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(app->passkeys()->isWaiting());

    // A registration credential in reply to a sign-in. The waiting request is ended by it, but
    // with an error, since there is no assertion to send.
    app->passkeys()->didCompleteWithAuthorization(PasskeyRegistrationCredential{"id", std::nullopt, "{}"});
    runSync(std::move(signingIn));
    EXPECT_EQ(app->errorMessage(), QStringLiteral("Unexpected credential type"));
    EXPECT_FALSE(app->isAuthenticating());
    EXPECT_FALSE(app->passkeys()->isWaiting());

    // The authenticator's own end comes later and finds nobody waiting.
    pickFirst(dialog);
    // The pick lets the authenticator finish a request that is over already. Its result has to be
    // dropped: the first error stays and no login request goes out.
    settle(100ms);
    EXPECT_EQ(app->errorMessage(), QStringLiteral("Unexpected credential type"));
    EXPECT_EQ(requestCount("POST", "/api/passkey/login"), 0);
    EXPECT_EQ(app->phase(), Phase::signedOut);

    // And the next request runs normally.
    QCoro::Task<> again = app->signInWithPasskey();
    // openChooser() takes any visible chooser, so this relies on the first dialog having been
    // hidden after its pick.
    dialog = openChooser();
    ASSERT_TRUE(dialog);
    pickFirst(dialog);
    runSync(std::move(again));
    EXPECT_FALSE(app->errorMessage());
    EXPECT_EQ(app->phase(), Phase::signedIn);
}

TEST_F(PasskeysTest, AModelDestroyedWhileTheChooserIsOpenIsNeverTouchedAgain)
{
    registerHere();
    authenticator->setChooser({});
    QCoro::Task<> signingIn = app->signInWithPasskey();
    PasskeyChooserDialog *dialog = openChooser();
    ASSERT_TRUE(dialog);

    // Destroys the model while its coroutine is suspended in the sign-in. The task must still come
    // to an end in the next line, before anything is picked, so it is the destruction that
    // releases it and not the user.
    app.reset();
    runSync(std::move(signingIn));
    // The authenticator is kept alive by the fixture's own pointer, so the window still works and
    // its late result arrives with no model left to take it.
    pickFirst(dialog);
    settle(100ms);

    EXPECT_EQ(requestCount("POST", "/api/passkey/login"), 0);
    EXPECT_FALSE(storedToken());
}

TEST(PasskeyEncodingTest, Base64UrlDecodesWithOrWithoutPadding)
{
    struct Case {
        const char *text;
        std::optional<QByteArray> bytes;
    };
    // Without padding, 2 characters carry 1 byte, 3 carry 2 and 4 carry 3, while a remainder of 1
    // is refused. Padding may be complete, missing or short by one, as "YQ==", "YQ" and "YQ="
    // show, but not too long or in the middle. Whitespace is refused rather than skipped, unlike
    // in Qt's lenient decoding.
    const Case cases[] = {
        {"", QByteArray()},
        {"YQ", QByteArray("a")},    // length 2 modulo 4
        {"YWI", QByteArray("ab")},  // length 3 modulo 4
        {"YWJj", QByteArray("abc")},
        {"YQ==", QByteArray("a")},  // padding as sent by some servers
        {"YQ=", QByteArray("a")},
        {"_-8", QByteArray("\xff\xef")},  // the url alphabet
        {"/+8", QByteArray("\xff\xef")},  // standard characters decode the same
        {"YWJjZ", std::nullopt},          // length 1 modulo 4
        {"a", std::nullopt},
        {"Y Q", std::nullopt},
        {"YQ\n", std::nullopt},
        {"Y$Q", std::nullopt},
        {"Y=Q", std::nullopt},
        {"YQ===", std::nullopt},
        {"\xc3\xa9Q", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64UrlDecode(QString::fromUtf8(c.text)), c.bytes);
    }
    // Worked through: ff ef is 111111 111110 1111, filled up with two zero bits to 63, 62 and 60,
    // which are "_", "-" and "8" in the url alphabet.
    EXPECT_EQ(base64UrlEncode(QByteArray("\xff\xef")), QStringLiteral("_-8"));
    EXPECT_EQ(base64UrlEncode(QByteArray("a")), QStringLiteral("YQ"));
}

TEST(PasskeyEncodingTest, CredentialObjectsCarryExactlyTheirKeys)
{
    // Bytes whose standard base64 has "+", "/" and "=".
    const QByteArray id("\xfb\xff");
    // The id fb ff splits into 62, 63 and 60, giving "-_8" where standard base64 would write
    // "+/8=". A wrong alphabet or leftover padding therefore shows in the comparison.
    PasskeyAssertionCredential assertion{id, "\xfa\xfb", R"({"type":"webauthn.get"})", "\x30\x44", "user"};
    const QJsonObject a = assertionJSON(assertion);
    // Whole objects are compared, so an additional key fails as surely as a missing one or a wrong
    // value.
    EXPECT_EQ(a, (QJsonObject{{"id", "-_8"},
                              {"rawId", "-_8"},
                              {"type", "public-key"},
                              {"authenticatorAttachment", "platform"},
                              {"clientExtensionResults", QJsonObject()},
                              {"response", QJsonObject{{"clientDataJSON", base64UrlEncode(assertion.rawClientDataJSON)},
                                                       {"authenticatorData", "-vs"},
                                                       {"signature", "MEQ"},
                                                       {"userHandle", "dXNlcg"}}}}));

    PasskeyRegistrationCredential registration{id, QByteArray("\xa3"), "{}"};
    EXPECT_EQ(registrationJSON(registration),
              (QJsonObject{{"id", "-_8"},
                           {"rawId", "-_8"},
                           {"type", "public-key"},
                           {"authenticatorAttachment", "platform"},
                           {"clientExtensionResults", QJsonObject()},
                           {"response", QJsonObject{{"clientDataJSON", "e30"}, {"attestationObject", "ow"}}}}));
    // Without an attestation object the key stays, with the empty text.
    registration.rawAttestationObject.reset();
    // An absent attestation object and a missing key are different things to a reader of the JSON;
    // this holds the encoder to the first.
    EXPECT_EQ(registrationJSON(registration)["response"].toObject()["attestationObject"], QJsonValue(""));
}

// The fake service is what the end-to-end tests trust, so it must refuse what a
// relying party refuses.
TEST_F(PasskeysTest, TheFakeServiceRefusesWhatARelyingPartyMust)
{
    registerHere();
    const QString rp = passkeyRelyingPartyId();
    // A fresh, valid assertion object for the registered passkey.
    const auto freshAssertion = [&] {
        // Goes through the client and the authenticator directly, past the model, so that the
        // object can be altered before it is sent. Each call fetches a new challenge, because the
        // service takes a challenge only once.
        const PasskeyAuthOptions options = runSync(client.account().passkeyLoginOptions());
        const PasskeyAssertionCredential credential = runSync(
            authenticator->requestAssertion(rp, *base64UrlDecode(options.challenge)));
        return assertionJSON(credential);
    };
    // Turns the outcome into one comparable text: "accepted" if no exception comes, otherwise the
    // reason the service recorded. A refusal with a status other than 400 fails the test as well.
    const auto refusalOf = [&](const QJsonObject &assertion) -> QString {
        try {
            runSync(client.account().passkeyLogin(assertion));
        } catch (const APIError &e) {
            EXPECT_EQ(e.status(), 400);
            return server.lastRefusal();
        }
        return QStringLiteral("accepted");
    };
    // toObject() returns a copy, so the changed response has to be written back into the
    // assertion. The assertion itself is taken by value, which leaves the caller's object as it
    // was.
    const auto withResponse = [](QJsonObject assertion, const QString &key, const QByteArray &bytes) {
        QJsonObject response = assertion["response"].toObject();
        response[key] = base64UrlEncode(bytes);
        assertion["response"] = response;
        return assertion;
    };

    QJsonObject tampered = freshAssertion();
    QByteArray signature = fromUrl(tampered["response"].toObject()["signature"]);
    // Flips the lowest bit of the last byte. The length stays the same, so the refusal is about
    // the signature's value and not its size.
    signature[signature.size() - 1] = char(signature.back() ^ 0x01);
    EXPECT_EQ(refusalOf(withResponse(tampered, "signature", signature)), QStringLiteral("bad signature"));

    // In WebAuthn the signature covers the authenticator data and the client data but not the user
    // handle. It is still correct here, so the service needs a separate comparison to notice the
    // change.
    EXPECT_EQ(refusalOf(withResponse(freshAssertion(), "userHandle", "someone else")),
              QStringLiteral("user handle does not match the credential"));

    QJsonObject unknown = freshAssertion();
    unknown["id"] = base64UrlEncode("not a credential");
    // Both ids are changed alike, so that the refusal comes from the unknown credential and not
    // from two ids that disagree.
    unknown["rawId"] = unknown["id"];
    EXPECT_EQ(refusalOf(unknown), QStringLiteral("unknown credential"));

    const QJsonObject valid = freshAssertion();
    EXPECT_EQ(refusalOf(valid), QStringLiteral("accepted"));
    // The same object a second time: its signature is still right, but the first use has consumed
    // the challenge.
    EXPECT_EQ(refusalOf(valid), QStringLiteral("unknown or used challenge"));

    // A registration made for another site is refused by its origin.
    client.transport().setToken(server.account().sessionToken);
    // Registration options are asked for with the token set just above, because registerHere()
    // ended signed out.
    const PasskeyRegisterOptions options = runSync(client.account().passkeyRegisterOptions());
    // Challenge and user come from the service and are genuine; only the relying party id differs,
    // which puts another origin into the client data.
    const PasskeyRegistrationCredential elsewhere = runSync(
        authenticator->requestRegistration(QStringLiteral("elsewhere.example"), *base64UrlDecode(options.challenge),
                                           options.user.name, *base64UrlDecode(options.user.id)));
    try {
        runSync(client.account().registerPasskey(registrationJSON(elsewhere)));
        // Reached only if the call above did not throw; without it, an accepted registration would
        // pass unnoticed.
        ADD_FAILURE() << "registration for another site was accepted";
    } catch (const APIError &e) {
        EXPECT_EQ(e.text(), QStringLiteral("wrong origin"));
    }
    // The one left is the passkey from registerHere(), so the refused registration stored nothing.
    EXPECT_EQ(server.credentials().size(), 1);
}
