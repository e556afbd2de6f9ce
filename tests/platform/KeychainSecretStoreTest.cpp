/*
 * Exercises the keychain store against a live Secret Service and checks the same entries by a
 * second route, a direct D-Bus read. The fixture gives a test its own service name, skips it when
 * no service answers, and deletes the recorded accounts afterwards, so an account name has to be
 * recorded before it is written. Secrets go in through the store, through qtkeychain itself or by
 * raw D-Bus calls, and must come back byte for byte. Two tests work without a bus: one feeds
 * environments to the backend choice, the other starts this same executable again as a child with
 * a dead bus address and judges its output.
 */
#include "PlatformTestHelpers.h"

#include "base/UuidText.h"
#include "platform/KeychainSecretStore.h"
#include "platform/SecretServiceRead.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QEventLoop>
#include <QProcessEnvironment>
#include <QProcess>
#include <QTemporaryDir>

#include <qt6keychain/keychain.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace platform_test;

namespace {

constexpr const char *kNoBusChild = "KESTROVA_TEST_NO_BUS_CHILD";

// Each test works under a service of its own and removes what it wrote.
class KeychainSecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here keeps the test body from running, but TearDown still runs. It then finds
        // `used` empty and does not touch the store.
        if (!secretServiceReachable())
            GTEST_SKIP() << "no Secret Service on the session bus; scripts/test provides one";
        service = QStringLiteral("ai.kestrova.tests.") + newLowerUuidText();
    }

    void TearDown() override
    {
        for (const QString &account : used) {
            // The try stands inside the loop so that one failed delete does not keep the remaining
            // accounts from being removed. Names that were never written, or are already deleted,
            // need no special case because deleting a missing entry is no failure.
            try {
                runSync(store.deleteSecret(service, account));
            } catch (const std::exception &) {
            }
        }
    }

    // Records the name for TearDown and hands it back, so the call can stand inside another
    // expression. Recording a name twice does no harm: the second delete finds nothing.
    QString account(const QString &name)
    {
        used.append(name);
        return name;
    }

    KeychainSecretStore store;
    // TearDown deletes under exactly this service. A test that writes under another one, such as
    // this name with a suffix, must remove the entry itself.
    QString service;
    QStringList used;
};

}  // namespace

TEST_F(KeychainSecretStoreTest, WritesReadsAndDeletesTheExactBytes)
{
    const QString token = account(QStringLiteral("session_token"));
    // A missing entry is an ordinary answer, an empty optional, and not an exception.
    EXPECT_EQ(runSync(store.readSecret(service, token)), std::nullopt);

    // Not UTF-8, with a zero byte inside: the store keeps bytes, not text.
    const QByteArray first("\xff\x00kvt\xc3\x28token", 11);
    runSync(store.writeSecret(service, token, first));
    EXPECT_EQ(runSync(store.readSecret(service, token)), std::optional<QByteArray>(first));

    const QByteArray second("second-token");
    // Writing to an existing account must replace its value. The two values differ, so a read that
    // still found the older one would show.
    runSync(store.writeSecret(service, token, second));
    EXPECT_EQ(runSync(store.readSecret(service, token)), std::optional<QByteArray>(second));

    // Service and account both address the entry.
    EXPECT_EQ(runSync(store.readSecret(service, account(QStringLiteral("other")))), std::nullopt);
    EXPECT_EQ(runSync(store.readSecret(service + QStringLiteral(".x"), token)), std::nullopt);

    runSync(store.deleteSecret(service, token));
    EXPECT_EQ(runSync(store.readSecret(service, token)), std::nullopt);
    EXPECT_NO_THROW(runSync(store.deleteSecret(service, token)));  // nothing to delete is no failure
}

namespace {

// What the direct read answered, for comparison.
std::optional<QByteArray> found(const SecretServiceRead::Answer &answer)
{
    // Every answer other than a found secret becomes nullopt, which is enough when a secret is
    // expected. A test that must tell a missing entry from a failed read has to look at `kind`
    // itself.
    if (answer.kind != SecretServiceRead::Answer::Kind::found)
        return std::nullopt;
    return answer.secret;
}

}  // namespace

TEST_F(KeychainSecretStoreTest, EntriesAreReadStraightFromTheSecretServiceAsQtKeychainReadsThem)
{
    using Kind = SecretServiceRead::Answer::Kind;
    // Holds bytes 0 to 255 and then 0 to 43 again, 300 in all. In base64 that is 400 characters,
    // or 25 whole cipher blocks, so this secret also ends exactly on a block boundary.
    QByteArray everyByte;
    for (int i = 0; i < 300; ++i)
        everyByte.append(char(i % 256));
    // Lengths around the cipher's 16-byte blocks once base64 has grown them.
    const std::pair<const char *, QByteArray> secrets[] = {
        {"one byte", "x"},
        {"11 bytes (16 in base64)", "kvt_1234567"},
        {"12 bytes (16 in base64, a full block of padding)", "kvt_12345678"},
        {"a session token", "kvt_sess_" + newLowerUuidText().toUtf8()},
        {"every byte value", everyByte},
    };
    for (const auto &[name, secret] : secrets) {
        SCOPED_TRACE(name);
        // Each secret gets an account of its own, so a read can't pass by finding the value of an
        // earlier round.
        const QString entry = account(QStringLiteral("direct-") + newLowerUuidText());
        runSync(store.writeSecret(service, entry, secret));
        EXPECT_EQ(found(SecretServiceRead::read(service, entry)), std::optional<QByteArray>(secret));
        EXPECT_EQ(runSync(store.readSecret(service, entry)), std::optional<QByteArray>(secret));
    }

    // An entry qtkeychain wrote as text comes back as its bytes, as qtkeychain returns it.
    const QString textEntry = account(QStringLiteral("text-") + newLowerUuidText());
    // A qtkeychain job deletes itself after it has finished, so nothing deletes it here, and its
    // error is read inside the handler while the job still exists.
    auto *write = new QKeychain::WritePasswordJob(service);
    write->setKey(textEntry);
    write->setTextData(QStringLiteral("caf\u00e9 token"));
    bool written = false;
    QEventLoop loop;
    QObject::connect(write, &QKeychain::Job::finished, &loop, [&] {
        written = write->error() == QKeychain::NoError;
        loop.quit();
    });
    // The handler is connected before the start so that the finish can't be missed. `loop` and
    // `written` are captured by reference, which holds because exec() does not return until the
    // handler calls quit().
    write->start();
    loop.exec();
    ASSERT_TRUE(written);
    // The accented letter is one character in the text but the two bytes C3 A9 in UTF-8, which is
    // the form the direct read must return.
    EXPECT_EQ(found(SecretServiceRead::read(service, textEntry)), std::optional<QByteArray>("caf\xc3\xa9 token"));

    // No entry: said at once, as qtkeychain would.
    const QString missing = account(QStringLiteral("missing"));
    // Looks at the kind instead of using found(), which would give nullopt for a failed read as
    // well.
    EXPECT_EQ(SecretServiceRead::read(service, missing).kind, Kind::absent);
    EXPECT_EQ(runSync(store.readSecret(service, missing)), std::nullopt);
}

namespace {

// Plants an item of `key` kept as text, as another program would write one straight
// to the Secret Service: qtkeychain's attributes with type "plaintext", beside any
// item of the same key kept as bytes.
bool plantTextItem(const QString &service, const QString &key, const QByteArray &text)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString name = QStringLiteral("org.freedesktop.secrets");
    QDBusMessage open = QDBusMessage::createMethodCall(name, QStringLiteral("/org/freedesktop/secrets"),
                                                       QStringLiteral("org.freedesktop.Secret.Service"),
                                                       QStringLiteral("OpenSession"));
    // A "plain" session sends secrets unencrypted, so the item can be built below without a key
    // exchange.
    open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    const QDBusMessage opened = bus.call(open);
    // The reply must carry two values, the algorithm's output and the session path. Only the path
    // at index 1 is used, both inside the secret and to close the session.
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2)
        return false;
    const QDBusObjectPath session = qvariant_cast<QDBusObjectPath>(opened.arguments().at(1));

    QVariantMap properties;
    properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Label"), QStringLiteral("planted"));
    // Service and key go under the attribute names qtkeychain searches by, so a lookup for the
    // client's entry matches this item too. The type is what sets it apart.
    QMap<QString, QString> attributes{{QStringLiteral("user"), key},
                                      {QStringLiteral("server"), service},
                                      {QStringLiteral("type"), QStringLiteral("plaintext")},
                                      {QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain")}};
    // The attributes must travel as a map of string to string. Qt D-Bus does not marshal this QMap
    // type unless it is registered first, so the map is packed by hand. Giving both types to
    // beginMap() fixes the signature.
    QDBusArgument packed;
    packed.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        packed.beginMapEntry();
        packed << it.key() << it.value();
        packed.endMapEntry();
    }
    packed.endMap();
    properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Attributes"), QVariant::fromValue(packed));
    QDBusArgument secret;
    secret.beginStructure();
    // The order of the fields is the wire format: session, parameters, value, content type. The
    // parameters stay empty because a plain session has no cipher to set up.
    secret << session << QByteArray() << text << QStringLiteral("text/plain");
    secret.endStructure();
    QDBusMessage create = QDBusMessage::createMethodCall(name,
                                                         QStringLiteral("/org/freedesktop/secrets/aliases/default"),
                                                         QStringLiteral("org.freedesktop.Secret.Collection"),
                                                         QStringLiteral("CreateItem"));
    // The final false asks the service not to replace an item with the same attributes, so
    // planting adds an item.
    create << properties << QVariant::fromValue(secret) << false;
    const QDBusMessage created = bus.call(create);
    // Closes the session before the outcome is examined, so this happens whether or not the item
    // was created. The reply to Close is ignored.
    bus.call(QDBusMessage::createMethodCall(name, session.path(), QStringLiteral("org.freedesktop.Secret.Session"),
                                            QStringLiteral("Close")));
    return created.type() == QDBusMessage::ReplyMessage;
}

}  // namespace

// A second item of the client's key kept as text (a stale one, or one planted by
// another program) never stands in for the client's own, whichever came first.
TEST_F(KeychainSecretStoreTest, TheClientsOwnItemIsReadBeforeATextItemOfTheSameKey)
{
    // Both orders are needed. A reader that took the oldest match would fail only when the planted
    // item came first, and one that took the newest would fail only when it came last.
    for (const bool plantedFirst : {true, false}) {
        SCOPED_TRACE(plantedFirst ? "planted before the client wrote" : "planted after the client wrote");
        const QString entry = account(QStringLiteral("shadowed-") + newLowerUuidText());
        const QByteArray own("kvt_sess_" + newLowerUuidText().toUtf8());
        if (plantedFirst) {
            // Stops the test if planting failed. With the client's item alone the reads below
            // would succeed and prove nothing.
            ASSERT_TRUE(plantTextItem(service, entry, "planted-token"));
        }
        runSync(store.writeSecret(service, entry, own));
        if (!plantedFirst) {
            ASSERT_TRUE(plantTextItem(service, entry, "planted-token"));
        }
        EXPECT_EQ(found(SecretServiceRead::read(service, entry)), std::optional<QByteArray>(own));
        EXPECT_EQ(runSync(store.readSecret(service, entry)), std::optional<QByteArray>(own));
    }
}

TEST_F(KeychainSecretStoreTest, EveryKeyExchangeDecryptsTheSecret)
{
    // Each read agrees on a new key with the service; a shared secret whose first byte
    // is zero (one exchange in 256) must still give the service's key.
    const QString entry = account(QStringLiteral("exchanges"));
    const QByteArray secret("kvt_sess_exchange");
    runSync(store.writeSecret(service, entry, secret));
    // Mismatches are counted and checked once, so a broken exchange gives one number and not
    // hundreds of failure messages. With one chance in 256 per read, 512 reads meet about two
    // shared secrets that start with zero; a run meets none about 13 times in 100.
    int failures = 0;
    for (int i = 0; i < 512; ++i)
        failures += found(SecretServiceRead::read(service, entry)) != std::optional<QByteArray>(secret);
    EXPECT_EQ(failures, 0);
}

// A plain TEST without the fixture, because the choice depends only on the environment passed in
// and needs no bus.
TEST(SecretServiceRead, ReadsDirectlyOnlyWhereQtKeychainUsesTheSecretService)
{
    struct Case {
        const char *name;
        QList<QPair<QString, QString>> variables;
        bool direct;
    };
    // The rows fix an order of precedence. A known QTKEYCHAIN_BACKEND decides alone, so
    // "libsecret" gives true even with KDE and version 5 set; an unknown one such as "vault" falls
    // through to the desktop. KDE then counts as KWallet only with a known version, except that
    // the session name "kde4" already carries it.
    const Case cases[] = {
        {"no desktop named", {}, true},
        {"GNOME", {{"XDG_CURRENT_DESKTOP", "GNOME"}}, true},
        {"XFCE session", {{"DESKTOP_SESSION", "xfce"}}, true},
        {"Plasma 5", {{"XDG_CURRENT_DESKTOP", "KDE"}, {"KDE_SESSION_VERSION", "5"}}, false},
        {"Plasma 6 by session", {{"DESKTOP_SESSION", "kde"}, {"KDE_SESSION_VERSION", "6"}}, false},
        {"KDE 4 session", {{"DESKTOP_SESSION", "kde4"}}, false},
        {"full KDE session", {{"KDE_FULL_SESSION", "true"}, {"KDE_SESSION_VERSION", "5"}}, false},
        {"KDE of no known version", {{"XDG_CURRENT_DESKTOP", "KDE"}}, true},
        {"KWallet chosen", {{"QTKEYCHAIN_BACKEND", "kwallet5"}}, false},
        {"libsecret chosen under Plasma",
         {{"QTKEYCHAIN_BACKEND", "libsecret"}, {"XDG_CURRENT_DESKTOP", "KDE"}, {"KDE_SESSION_VERSION", "5"}},
         true},
        {"an unknown choice is ignored", {{"QTKEYCHAIN_BACKEND", "vault"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts empty and not as a copy of the process environment, so the desktop the tests run
        // under can't change a result.
        QProcessEnvironment environment;
        for (const auto &[name, value] : c.variables)
            environment.insert(name, value);
        EXPECT_EQ(SecretServiceRead::qtKeychainUsesSecretService(environment), c.direct);
    }
}

TEST_F(KeychainSecretStoreTest, OperationsIssuedBackToBackRunInTheirOrder)
{
    enum class Op { write, remove, read };
    // `expectEntry` keeps "no entry" apart from an entry with an empty value, which `value` alone
    // could not express. A remove step uses neither field.
    struct Step {
        Op op;
        QByteArray value;         // written, or expected from a read
        bool expectEntry = true;  // read only
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        std::optional<QByteArray> end;
    };
    const Case cases[] = {
        {"delete then save", {{Op::remove, {}}, {Op::write, "saved"}}, QByteArray("saved")},
        {"save then delete", {{Op::write, "saved"}, {Op::remove, {}}}, std::nullopt},
        {"two saves", {{Op::write, "one"}, {Op::write, "two"}}, QByteArray("two")},
        {"reads see what was issued before them",
         {{Op::write, "one"},
          {Op::read, "one"},
          {Op::remove, {}},
          {Op::read, {}, false},
          {Op::write, "three"},
          {Op::read, "three"}},
         QByteArray("three")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = account(QStringLiteral("order-") + newLowerUuidText());
        // An entry exists before the first step, so a leading delete has something to remove. If
        // "delete then save" ran in reverse, the new value would be deleted and the final read
        // would find nothing instead of "saved".
        runSync(store.writeSecret(service, name, "earlier"));

        // All issued before any is awaited.
        std::vector<QCoro::Task<>> writes;
        // Reads have a result type of their own and need a second list. Each keeps a copy of its
        // step, which holds the expected answer until the task is awaited.
        std::vector<std::pair<QCoro::Task<std::optional<QByteArray>>, Step>> reads;
        for (const Step &step : c.steps) {
            switch (step.op) {
            case Op::write:
                // QCoro tasks start running when they are called, so this loop issues the
                // operations. The tasks are stored only to be awaited later.
                writes.push_back(store.writeSecret(service, name, step.value));
                break;
            case Op::remove:
                writes.push_back(store.deleteSecret(service, name));
                break;
            case Op::read:
                reads.emplace_back(store.readSecret(service, name), step);
                break;
            }
        }
        // Every write and delete is finished before the first read result is examined. The read
        // issued after the delete must still report no entry, although "three" has been stored by
        // then: its place in the queue decides, not the moment it is awaited.
        for (auto &task : writes)
            runSync(std::move(task));
        for (auto &[task, step] : reads) {
            const auto got = runSync(std::move(task));
            EXPECT_EQ(got, step.expectEntry ? std::optional<QByteArray>(step.value) : std::nullopt);
        }
        EXPECT_EQ(runSync(store.readSecret(service, name)), c.end);
    }
}

TEST(KeychainSecretStoreWithoutBus, FailsCleanlyAndWritesNothingInTheClear)
{
    // The check runs in a child process whose session bus address leads nowhere, so
    // that this process's own bus connection is not disturbed. The desktop decides
    // which backend qtkeychain picks; under a KDE 4 session it is the one that would
    // write a plain file if the fallback were allowed.
    struct Desktop {
        const char *name;
        QList<QPair<QString, QString>> variables;
    };
    const Desktop desktops[] = {
        {"Secret Service backend", {}},
        {"KWallet backend", {{"XDG_CURRENT_DESKTOP", "KDE"}, {"KDE_SESSION_VERSION", "4"}}},
    };
    for (const Desktop &desktop : desktops) {
        SCOPED_TRACE(desktop.name);
        // A new, empty folder guarantees that no socket exists at the address built below. It is
        // declared before the child process and so outlives it.
        QTemporaryDir nowhere;
        ASSERT_TRUE(nowhere.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *variable : {"XDG_CURRENT_DESKTOP", "KDE_SESSION_VERSION", "KDE_FULL_SESSION",
                                     "DESKTOP_SESSION", "DISPLAY", "KESTROVA_KEEP_DATA_HOME"})
            env.remove(QLatin1String(variable));  // no autolaunched bus; the child's folders are its own
        // Added after the inherited desktop variables are removed. In the other order the KWallet
        // case would lose the very variables that select it.
        for (const auto &[name, value] : desktop.variables)
            env.insert(name, value);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + nowhere.filePath(QStringLiteral("no-bus")));
        // Without this marker the child's only test skips itself.
        env.insert(QLatin1String(kNoBusChild), QStringLiteral("1"));

        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Starts the running test executable again, limited by the filter to the child's suite.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=KeychainSecretStoreChild.*")});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QString output = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // The exit code is not enough, since a skipped test also exits with 0. The count of passed
        // tests shows that the child's checks really ran.
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    }
}

TEST(KeychainSecretStoreChild, EveryOperationFailsAsUnavailable)
{
    // An ordinary run of the whole suite reaches this test too, with a working bus, where the
    // failures expected below would not occur.
    if (qEnvironmentVariable(kNoBusChild) != QStringLiteral("1"))
        GTEST_SKIP() << "runs only as the child of KeychainSecretStoreWithoutBus";

    KeychainSecretStore store;
    const QString service = QStringLiteral("ai.kestrova.tests.nobus");
    // The random part makes the secret unique to this run, so a file left by an earlier one can't
    // match the search at the end.
    const QByteArray secret = QStringLiteral("kvt-never-in-the-clear-%1").arg(newLowerUuidText()).toUtf8();

    // The wrappers give the three calls one type by dropping the result of the read. A coroutine
    // lambda reaches its captures through the lambda object, which must outlive the task; this
    // array keeps it alive.
    const std::pair<const char *, std::function<QCoro::Task<>()>> operations[] = {
        {"write", [&]() -> QCoro::Task<> { co_await store.writeSecret(service, "token", secret); }},
        {"read", [&]() -> QCoro::Task<> { co_await store.readSecret(service, "token"); }},
        {"delete", [&]() -> QCoro::Task<> { co_await store.deleteSecret(service, "token"); }},
    };
    for (const auto &[name, operation] : operations) {
        SCOPED_TRACE(name);
        const auto error = errorOf<SecretStoreError>(operation());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), SecretStoreError::Kind::unavailable);
        // Only the opening sentence is fixed, so detail may follow it. The check below makes sure
        // that such detail does not repeat the secret.
        EXPECT_TRUE(error->text().startsWith(QStringLiteral("The system keyring is not available.")))
            << error->text().toStdString();
        EXPECT_FALSE(error->text().toUtf8().contains(secret));
    }
    // Searched last, after the write has been tried and refused, so a plain file written as a
    // fallback would be found here.
    EXPECT_EQ(filesContaining(appFolders(), {secret}), QStringList());
}
