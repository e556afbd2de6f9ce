/*
 * Checks that the token store keeps one session token as a UTF-8 entry in a secret store, first
 * over an in-memory fake, then over the desktop's Secret Service. The fake's tests seed raw bytes
 * with put, script errors with failOn and read back the entries or the call log. The keychain
 * tests use the same token store calls on a real entry, so their fixture reads it before a test
 * and restores it after. Coroutine tasks are driven to their end by runSync; tests about ordering
 * start several tasks before waiting for one.
 */
#include "session/SessionTokenStore.h"

#include "platform/KeychainSecretStore.h"
#include "support/Async.h"
#include "fake/MemorySecretStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using Op = MemorySecretStore::Operation;
// Spelled out here instead of being taken from the store, so that renaming either there fails
// these tests. Entries are found by this pair, and a token saved under the old names would no
// longer be found.
const QString service = QStringLiteral("ai.kestrova.console");
const QString account = QStringLiteral("session_token");

SecretStoreError unavailable()
{
    return SecretStoreError(SecretStoreError::Kind::unavailable, QStringLiteral("no session bus"));
}

class SessionTokenStoreTest : public ::testing::Test {
protected:
    MemorySecretStore secrets;
    // Built from secrets, so it must stay declared after it: members are initialised in
    // declaration order and destroyed in reverse.
    SessionTokenStore tokens{secrets};
};

}  // namespace

TEST_F(SessionTokenStoreTest, SavingReplacesTheOneEntryByDeleteThenWrite)
{
    EXPECT_TRUE(runSync(tokens.saveSessionToken(QStringLiteral("first"))));
    // The accented letter takes two bytes in UTF-8, so six characters become seven bytes. An entry
    // written in a one-byte encoding would fail the comparison below.
    EXPECT_TRUE(runSync(tokens.saveSessionToken(QStringLiteral("s\u00e9cond"))));

    EXPECT_EQ(secrets.accounts(service), QStringList{account});
    EXPECT_EQ(secrets.entry(service, account), QString::fromUtf8("s\u00e9cond").toUtf8());
    EXPECT_EQ(runSync(tokens.loadSessionToken()), QStringLiteral("s\u00e9cond"));
    // The log is compared whole, so a skipped delete or an extra read fails too. Two saves and a
    // load make five calls; removes and reads carry no value.
    const QList<MemorySecretStore::Call> expected{
        {Op::remove, service, account, {}}, {Op::write, service, account, "first"},
        {Op::remove, service, account, {}}, {Op::write, service, account, QStringLiteral("s\u00e9cond").toUtf8()},
        {Op::read, service, account, {}},
    };
    EXPECT_EQ(secrets.calls(), expected);
}

TEST_F(SessionTokenStoreTest, LoadAndDeleteReportNothing)
{
    EXPECT_EQ(runSync(tokens.loadSessionToken()), std::nullopt);
    runSync(tokens.deleteSessionToken());
    EXPECT_TRUE(secrets.accounts(service).isEmpty());

    // Bytes that are not UTF-8 are no token.
    secrets.put(service, account, QByteArray("\xff\xfe\x80", 3));
    // The byte 0xFF cannot occur in UTF-8. The load must give nullopt here, not a string with
    // replacement characters.
    EXPECT_EQ(runSync(tokens.loadSessionToken()), std::nullopt);

    // An unreachable store deletes silently.
    secrets.put(service, account, "tok");
    secrets.failOn(Op::remove, unavailable());
    // Passes by returning: an error that got out of deleteSessionToken would be thrown by runSync
    // and fail the test.
    runSync(tokens.deleteSessionToken());
}

// nullopt means there is no usable token, an exception means nobody could look. Folding the second
// into the first would make a locked store look like a signed-out user.
TEST_F(SessionTokenStoreTest, AStoreThatCannotBeReadIsNotAMissingToken)
{
    const SecretStoreError failures[] = {
        unavailable(),
        SecretStoreError(SecretStoreError::Kind::accessDenied, QStringLiteral("locked")),
        SecretStoreError(SecretStoreError::Kind::failed, QString()),
    };
    secrets.put(service, account, "tok");
    for (const SecretStoreError &failure : failures) {
        SCOPED_TRACE(failure.text().toStdString());
        // The count of 1 limits the failure to one read, so the second load of the same round gets
        // through.
        secrets.failOn(Op::read, failure, 1);
        try {
            runSync(tokens.loadSessionToken());
            // Reached only when the load returns normally; without it, a swallowed error would
            // pass unnoticed.
            ADD_FAILURE() << "a failed read gave an answer";
        } catch (const SecretStoreError &e) {
            EXPECT_EQ(e.kind(), failure.kind());
        }
        // The entry is untouched and reads again once the store answers.
        EXPECT_EQ(runSync(tokens.loadSessionToken()), QStringLiteral("tok"));
    }
}

TEST_F(SessionTokenStoreTest, AnOverridingConsoleHasAnAccountOfItsOwn)
{
    struct Case {
        const char *origin;
        const char *account;
    };
    // The account is "session_token@" followed by the origin: a given port is kept, an absent one
    // is not filled in, and an IPv6 host keeps its brackets.
    const Case cases[] = {
        {"https://console.example.com", "session_token@https://console.example.com"},
        {"http://127.0.0.1:8123", "session_token@http://127.0.0.1:8123"},
        {"http://[::1]:8123", "session_token@http://[::1]:8123"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.origin);
        EXPECT_EQ(SessionTokenStore::accountFor(QUrl(QString::fromLatin1(c.origin))), QString::fromLatin1(c.account));
    }

    // Each keeps to its own entry under the one service.
    const QString trialAccount = SessionTokenStore::accountFor(QUrl(QStringLiteral("http://127.0.0.1:8123")));
    SessionTokenStore trial{secrets, trialAccount};
    EXPECT_EQ(tokens.account(), account);
    EXPECT_EQ(trial.account(), trialAccount);
    secrets.put(service, account, "built-in");
    // The other account already holds a token, so this also shows that a load does not fall back
    // to it.
    EXPECT_EQ(runSync(trial.loadSessionToken()), std::nullopt);
    EXPECT_TRUE(runSync(trial.saveSessionToken(QStringLiteral("trial"))));
    EXPECT_EQ(runSync(tokens.loadSessionToken()), QStringLiteral("built-in"));
    runSync(trial.deleteSessionToken());
    EXPECT_EQ(secrets.accounts(service), QStringList{account});
}

TEST_F(SessionTokenStoreTest, AFailedWriteLeavesNoTokenBehind)
{
    secrets.put(service, account, "earlier");
    secrets.failOn(Op::write, unavailable());
    EXPECT_FALSE(runSync(tokens.saveSessionToken(QStringLiteral("new"))));
    // The delete runs before the write, so a failed write costs the earlier token as well. The
    // save reports this as false and does not throw.
    EXPECT_EQ(secrets.entry(service, account), std::nullopt);

    // With nothing reachable at all, the save fails and writes nowhere.
    secrets.failOn(Op::remove, unavailable());
    EXPECT_FALSE(runSync(tokens.saveSessionToken(QStringLiteral("new"))));
    EXPECT_TRUE(secrets.accounts(service).isEmpty());
}

TEST_F(SessionTokenStoreTest, OperationsTakeEffectInTheOrderTheyWereIssued)
{
    // Issued back to back without waiting: a sign-out's delete, then a sign-in's save.
    QCoro::Task<bool> earlier = tokens.saveSessionToken(QStringLiteral("old"));
    // A QCoro::Task starts running when it is called, so the operations are issued in the order of
    // these lines, not in the order they are waited for.
    QCoro::Task<> signOut = tokens.deleteSessionToken();
    QCoro::Task<bool> signIn = tokens.saveSessionToken(QStringLiteral("new"));
    QCoro::Task<std::optional<QString>> load = tokens.loadSessionToken();

    // The last one issued is waited for first. A delete that overtook the second save would give
    // nullopt here, and a first save landing late would give "old".
    EXPECT_EQ(runSync(std::move(load)), QStringLiteral("new"));
    runSync(std::move(earlier));
    runSync(std::move(signOut));
    EXPECT_TRUE(runSync(std::move(signIn)));
}

// Against the desktop's Secret Service (scripts/test runs one on a private session
// bus). Whatever entry was there before is put back afterwards.
class SessionTokenKeychainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The order matters: without a connection there is no bus interface to ask. GTEST_SKIP
        // also returns from SetUp, so the keychain is not read.
        if (!bus.isConnected() || !bus.interface()
            || !bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value())
            GTEST_SKIP() << "no Secret Service on the session bus; scripts/test provides one";
        earlier = runSync(keychain.readSecret(service, account));
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp skipped. Nothing was read then, and going on
        // would take the delete branch.
        if (IsSkipped())
            return;
        try {
            // Restores the raw bytes directly through the keychain, so even an entry that is not a
            // valid token comes back as it was. No earlier entry means the test's own is removed.
            if (earlier)
                runSync(keychain.writeSecret(service, account, *earlier));
            else
                runSync(keychain.deleteSecret(service, account));
        } catch (const std::exception &) {
        }
    }

    KeychainSecretStore keychain;
    SessionTokenStore tokens{keychain};
    std::optional<QByteArray> earlier;
};

TEST_F(SessionTokenKeychainTest, KeepsTheTokenUnderItsServiceAndAccount)
{
    EXPECT_TRUE(runSync(tokens.saveSessionToken(QStringLiteral("tok-\u00e9-1"))));
    EXPECT_EQ(runSync(keychain.readSecret(service, account)), QStringLiteral("tok-\u00e9-1").toUtf8());
    EXPECT_EQ(runSync(tokens.loadSessionToken()), QStringLiteral("tok-\u00e9-1"));

    // A delete and a later save issued without waiting land in that order.
    QCoro::Task<> signOut = tokens.deleteSessionToken();
    QCoro::Task<bool> signIn = tokens.saveSessionToken(QStringLiteral("tok-2"));
    EXPECT_EQ(runSync(tokens.loadSessionToken()), QStringLiteral("tok-2"));
    runSync(std::move(signOut));
    EXPECT_TRUE(runSync(std::move(signIn)));

    // The opposite pair: the save still reports true, because it took effect before the delete
    // removed its entry.
    QCoro::Task<bool> save = tokens.saveSessionToken(QStringLiteral("tok-3"));
    QCoro::Task<> removal = tokens.deleteSessionToken();
    EXPECT_EQ(runSync(tokens.loadSessionToken()), std::nullopt);
    EXPECT_TRUE(runSync(std::move(save)));
    runSync(std::move(removal));
}

TEST_F(SessionTokenKeychainTest, TheLaunchsReadAheadAnswersTheFirstLoadButNeverHidesALaterSave)
{
    const QString first = QStringLiteral("session_token@test-read-ahead-1");
    const QString second = QStringLiteral("session_token@test-read-ahead-2");
    // readAhead takes an account but no store, so the test works on the default store and not on
    // the fixture's keychain.
    SecretStore &store = SessionTokenStore::defaultSecrets();
    struct Cleanup {
        SecretStore &store;
        QStringList accounts;
        ~Cleanup()
        {
            for (const QString &account : accounts) {
                // Caught per account: an exception leaving a destructor ends the program, and one
                // failed delete must not skip the next.
                try {
                    runSync(store.deleteSecret(service, account));
                } catch (const std::exception &) {
                }
            }
        }
    } cleanup{store, {first, second}};

    // Read ahead, then the entry changes behind the token store's back: the load takes
    // the answer read ahead (issued first, it saw the old bytes).
    runSync(store.writeSecret(service, first, "tok-a"));
    SessionTokenStore::readAhead(first);
    QCoro::Task<> behind = store.writeSecret(service, first, "tok-b");
    SessionTokenStore launch{store, first};
    EXPECT_EQ(runSync(launch.loadSessionToken()), QStringLiteral("tok-a"));
    runSync(std::move(behind));
    // The answer read ahead serves one load only; this one goes to the store and finds the later
    // write.
    EXPECT_EQ(runSync(launch.loadSessionToken()), QStringLiteral("tok-b"));

    // A save issued after the read ahead: the load reads afresh and sees it.
    runSync(store.writeSecret(service, second, "old"));
    SessionTokenStore::readAhead(second);
    SessionTokenStore signIn{store, second};
    EXPECT_TRUE(runSync(signIn.saveSessionToken(QStringLiteral("new"))));
    EXPECT_EQ(runSync(signIn.loadSessionToken()), QStringLiteral("new"));
}
