/*
 * Drives a StackmereStore against a fake HTTP server and checks what its cache holds while loads
 * run, fail, are cancelled or finish. The fixture makes the fake answer config requests and binds
 * the store to an account. A refresh then goes through the client, and its answer becomes
 * per-scope state in the store and pending jobs in the uploader. Some tests hold an answer at the
 * server, so that they can inspect the store or change its account mid-load before letting the
 * reply go. Tests run refreshes to their end with runSync, and wait or settle where no task is
 * left to await.
 */
#include "api/APIClient.h"
#include "storage/StackmereStore.h"
#include "storage/StackmereUploader.h"
#include "support/Async.h"
#include "fake/FakeConsole.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Requested for scopes with a role id. A scope with an empty role id loads from another path, so
// loads() does not count it.
const QByteArray configPath = "/api/stackmere/personal/config";

// Notes each account id and then runs the real reset, so a test can check both that the uploader
// was told and that its jobs are gone.
class ResetRecordingUploader : public StackmereUploader {
public:
    using StackmereUploader::StackmereUploader;
    void reset(const QString &accountId) override
    {
        resets.append(accountId);
        StackmereUploader::reset(accountId);
    }
    QStringList resets;
};

// A config answer listing files named `names`, the first uploaded last.
QByteArray configWith(const QStringList &names, const QString &customer = QStringLiteral("cust"),
                      const QJsonArray &pending = {})
{
    QJsonArray files;
    for (int i = 0; i < names.size(); ++i) {
        // The minute falls as the index grows: names[0] gets 00:59, names[1] gets 00:58. The list
        // is thus already newest first, and more than 60 names would give a negative minute.
        files.append(
            QJsonObject{{"filename", names[i]},
                        {"uploaded_at", QStringLiteral("2024-01-01T00:%1:00Z").arg(59 - i, 2, 10, QLatin1Char('0'))}});
    }
    QJsonObject o{{"customer_id", customer}, {"files", files}};
    // With no pending uploads the key is left out altogether, rather than sent as an empty array.
    if (!pending.isEmpty())
        o.insert("pending_uploads", pending);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QStringList namesOf(const QList<StackmereFile> &files)
{
    QStringList names;
    for (const StackmereFile &f : files)
        names.append(f.filename);
    return names;
}

class StackmereStoreTest : public ::testing::Test {
protected:
    StackmereStoreTest()
    {
        // The folder is set before any account is bound, so the uploader works in the temporary
        // directory from the start.
        uploader.setApplicationSupportFolder(dataHome.path());
        // A default answer for tests that need nothing special. Registering the same path again in
        // a test takes over for the requests that follow.
        fake.on("GET", configPath).json(200, configWith({"a.txt"}));
        store.bind(QStringLiteral("acct"), QStringLiteral("cust"));
    }

    // Dereferences without a check, so the store must be bound with a customer, or have learned
    // one, when this is called.
    StackmereScope scopeOf(const QString &roleId) { return *store.scope(roleId); }
    int loads() const { return int(fake.requestsTo("GET", configPath).size()); }

    // The order of these members matters: the client needs the fake's URL, and the uploader and
    // store keep to objects declared above them. Destruction runs in reverse, so the store goes
    // first.
    QTemporaryDir dataHome;
    FakeConsole fake;
    APIClient client{fake.url(), QSet<QString>{FakeConsole::localHost}};
    ResetRecordingUploader uploader{&client};
    StackmereStore store{&uploader, &client};
};

}  // namespace

TEST_F(StackmereStoreTest, RefreshesOfOneScopeJoinTheRunningLoadPlusOneFollowUp)
{
    // Both answers are held, so that nothing moves on before the test looks.
    FakeRoute &route = fake.on("GET", configPath)
                           .reply(FakeAnswer::json(200, configWith({"first.txt"})).held())
                           .reply(FakeAnswer::json(200, configWith({"second.txt"})).held());
    const StackmereScope scope = scopeOf(QStringLiteral("r1"));

    QCoro::Task<> started = store.refresh(scope, QStringLiteral("test"));
    ASSERT_TRUE(waitUntil([this] { return loads() == 1; }));
    EXPECT_TRUE(store.state(scope).isLoading);
    QCoro::Task<> joined[] = {store.refresh(scope, QStringLiteral("a")), store.refresh(scope, QStringLiteral("b")),
                              store.refresh(scope, QStringLiteral("c"))};
    // Gives a wrongly started second request time to arrive; without the pause, a count of 1 would
    // prove little.
    settle(50ms);
    EXPECT_EQ(loads(), 1);
    EXPECT_FALSE(started.isReady());
    for (const auto &task : joined)
        EXPECT_FALSE(task.isReady());

    ASSERT_EQ(route.release(), 1);
    runSync(std::move(started));
    for (auto &task : joined)
        runSync(std::move(task));
    // Every wait ended with the load it joined: the first answer is in place.
    EXPECT_EQ(namesOf(store.state(scope).files), QStringList{"first.txt"});

    // Exactly one follow-up load, however many refreshes joined.
    ASSERT_TRUE(waitUntil([&] { return route.heldCount() == 1; }));
    // The follow-up's answer is still held here, so the store must go on showing the first files
    // while the second load runs.
    EXPECT_EQ(loads(), 2);
    EXPECT_EQ(namesOf(store.state(scope).files), QStringList{"first.txt"});
    route.release();
    ASSERT_TRUE(waitUntil([&] { return namesOf(store.state(scope).files) == QStringList{"second.txt"}; }));
    // Three refreshes joined, so a load per caller would make four in all. The pause lets such
    // extras show up before the count is checked.
    settle(100ms);
    EXPECT_EQ(loads(), 2);
    EXPECT_FALSE(store.state(scope).isLoading);
    EXPECT_TRUE(store.state(scope).hasLoaded());
}

TEST_F(StackmereStoreTest, NothingLoadsForAnotherAccountOrWhileUnbound)
{
    // The store is bound to "acct", so this scope is refused. The later refresh names the right
    // account, but after the reset nothing is bound.
    runSync(store.refresh(StackmereScope{QStringLiteral("other"), QStringLiteral("cust"), QStringLiteral("r1")},
                          QStringLiteral("test")));
    store.reset();
    EXPECT_FALSE(store.scope(QStringLiteral("r1")));
    runSync(store.refresh(StackmereScope{QStringLiteral("acct"), QStringLiteral("cust"), QStringLiteral("r1")},
                          QStringLiteral("test")));
    settle(50ms);
    EXPECT_EQ(loads(), 0);
    // Refused refreshes must not even leave an empty entry behind.
    EXPECT_TRUE(store.states().isEmpty());
}

TEST_F(StackmereStoreTest, AFailedLoadKeepsTheFilesAndASuccessClearsTheError)
{
    const StackmereScope scope = scopeOf(QStringLiteral("r1"));
    runSync(store.refresh(scope, QStringLiteral("test")));
    // Kept for comparison: the time belongs to the files on show, so a failed load must not move
    // it.
    const std::optional<QDateTime> loadedAt = store.state(scope).loadedAt;
    ASSERT_TRUE(loadedAt);

    fake.on("GET", configPath).json(503, R"({"error":"maintenance"})");
    runSync(store.refresh(scope, QStringLiteral("test")));
    EXPECT_EQ(namesOf(store.state(scope).files), QStringList{"a.txt"});
    EXPECT_EQ(store.state(scope).loadedAt, loadedAt);
    EXPECT_FALSE(store.state(scope).isLoading);
    ASSERT_TRUE(store.state(scope).error);
    EXPECT_EQ(store.state(scope).error->kind(), StackmereError::Kind::unavailable);

    fake.on("GET", configPath).json(200, configWith({"b.txt"}));
    runSync(store.refresh(scope, QStringLiteral("test")));
    EXPECT_FALSE(store.state(scope).error);
    EXPECT_EQ(namesOf(store.state(scope).files), QStringList{"b.txt"});
}

TEST_F(StackmereStoreTest, AResetCancelsTheLoadAndLeavesNothingOfTheAccount)
{
    fake.on("GET", configPath).reply(FakeAnswer::json(200, configWith({"a.txt"})).held());
    const StackmereScope scope = scopeOf(QStringLiteral("r1"));
    QCoro::Task<> refresh = store.refresh(scope, QStringLiteral("test"));
    ASSERT_TRUE(waitUntil([this] { return loads() == 1; }));

    store.reset();
    // The answer is still held at this point, so the wait can only end because the reset ended it.
    // Releasing afterwards checks that a late reply brings nothing back.
    runSync(std::move(refresh));
    fake.releaseHeld();
    settle(100ms);

    EXPECT_TRUE(store.states().isEmpty());
    EXPECT_FALSE(store.accountId());
    EXPECT_FALSE(store.canonicalCustomerId());
    EXPECT_EQ(uploader.resets, QStringList{"acct"});

    // A reset without a bound account leaves the uploader alone.
    store.reset();
    EXPECT_EQ(uploader.resets, QStringList{"acct"});
}

TEST_F(StackmereStoreTest, BindingAnotherAccountMidLoadLeavesNothingOfTheOldOne)
{
    // The answer's customer differs from both bound ones, so a late reply that slipped through
    // would show up as the canonical customer.
    fake.on("GET", configPath).reply(FakeAnswer::json(200, configWith({"a.txt"}, QStringLiteral("canon"))).held());
    const StackmereScope scope = scopeOf(QStringLiteral("r1"));
    QCoro::Task<> refresh = store.refresh(scope, QStringLiteral("test"));
    ASSERT_TRUE(waitUntil([this] { return loads() == 1; }));

    store.bind(QStringLiteral("acct-2"), QStringLiteral("cust-2"));
    runSync(std::move(refresh));
    fake.releaseHeld();
    settle(100ms);

    EXPECT_TRUE(store.states().isEmpty());
    EXPECT_FALSE(store.canonicalCustomerId());
    EXPECT_EQ(store.scope(QStringLiteral("r1")), (StackmereScope{"acct-2", "cust-2", "r1"}));
}

// Without a Tovrin the store still names the account's own scope, so that uploads
// resume and files refresh before (or without) a workforce.
TEST_F(StackmereStoreTest, NoTovrinGivesTheAccountLevelScope)
{
    StackmereStore fresh{&uploader, &client};
    EXPECT_FALSE(fresh.scope(std::nullopt));

    struct Case {
        std::optional<QString> customer;
        std::optional<StackmereScope> expected;
    };
    // A missing customer and an empty one both give no scope. With a customer, the scope has an
    // empty role id, whether the role was passed as nullopt or as an empty string.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("cust"), StackmereScope{"acct", "cust", ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.customer.value_or(QStringLiteral("<none>")).toStdString());
        fresh.bind(QStringLiteral("acct"), c.customer);
        EXPECT_EQ(fresh.scope(std::nullopt), c.expected);
        EXPECT_EQ(fresh.scope(QString()), c.expected);
    }

    // Once the server has named the customer, the account-level scope uses it too.
    fake.on("GET", configPath).json(200, configWith({"a.txt"}, QStringLiteral("canon")));
    // The load has to be for a role, since an account-level answer does not set the canonical
    // customer. The dereference relies on the last case having left "cust" bound.
    runSync(fresh.refresh(*fresh.scope(QStringLiteral("r1")), QStringLiteral("test")));
    EXPECT_EQ(fresh.scope(std::nullopt), (StackmereScope{"acct", "canon", ""}));
}

TEST_F(StackmereStoreTest, BindingTheSameAccountKeepsTheCacheAnotherEmptiesIt)
{
    const StackmereScope scope = scopeOf(QStringLiteral("r1"));
    runSync(store.refresh(scope, QStringLiteral("test")));
    ASSERT_EQ(store.states().size(), 1);

    // Same account, other customer: the cached state stays, and the "cust" named by the server's
    // answer outranks the newly bound "cust-b".
    store.bind(QStringLiteral("acct"), QStringLiteral("cust-b"));
    EXPECT_EQ(store.states().size(), 1);
    EXPECT_EQ(store.scope(QStringLiteral("r1"))->customerId, QStringLiteral("cust"));  // canonical wins

    store.bind(QStringLiteral("acct-2"), QStringLiteral("cust-2"));
    EXPECT_TRUE(store.states().isEmpty());
    EXPECT_FALSE(store.canonicalCustomerId());
    EXPECT_EQ(store.scope(std::nullopt), (StackmereScope{"acct-2", "cust-2", ""}));
}

TEST_F(StackmereStoreTest, TheServersCustomerBecomesCanonicalForTovrinScopesOnly)
{
    // An empty role id loads from this path, and the customer in its answer must not be adopted.
    fake.on("GET", "/api/stackmere/config").json(200, configWith({"shared.txt"}, QStringLiteral("other")));
    runSync(store.refresh(scopeOf(QString()), QStringLiteral("test")));
    EXPECT_FALSE(store.canonicalCustomerId());

    fake.on("GET", configPath).json(200, configWith({"mine.txt"}, QStringLiteral("canon")));
    runSync(store.refresh(scopeOf(QStringLiteral("r1")), QStringLiteral("test")));
    EXPECT_EQ(store.canonicalCustomerId(), QStringLiteral("canon"));
    const StackmereScope canonical = scopeOf(QStringLiteral("r1"));
    EXPECT_EQ(canonical.customerId, QStringLiteral("canon"));
    EXPECT_EQ(namesOf(store.state(canonical).files), QStringList{"mine.txt"});
    // The load began under "cust" and the answer renamed the customer to "canon". A caller still
    // holding the old scope must find the same files.
    EXPECT_EQ(namesOf(store.state(StackmereScope{"acct", "cust", "r1"}).files), QStringList{"mine.txt"});
}

TEST_F(StackmereStoreTest, FilesAreNewestFirstAndRecentNamesStopAtFifty)
{
    // One undated file stands at each end of the answer. Both must sort behind the 60 dated ones
    // and keep their order, which puts them at indexes 60 and 61.
    QJsonArray files;
    files.append(QJsonObject{{"filename", "undated-1.txt"}});
    for (int i = 0; i < 60; ++i)
        files.append(
            QJsonObject{{"filename", QStringLiteral("dir/f%1.txt").arg(i)},
                        {"uploaded_at", QStringLiteral("2024-01-01T00:00:%1Z").arg(i, 2, 10, QLatin1Char('0'))}});
    files.append(QJsonObject{{"filename", "undated-2.txt"}});
    fake.on("GET", configPath)
        .json(200, QJsonDocument(QJsonObject{{"customer_id", "cust"}, {"files", files}}).toJson(QJsonDocument::Compact));
    const StackmereScope scope = scopeOf(QStringLiteral("r1"));
    runSync(store.refresh(scope, QStringLiteral("test")));

    const QList<StackmereFile> sorted = store.state(scope).files;
    ASSERT_EQ(sorted.size(), 62);
    EXPECT_EQ(sorted.front().filename, QStringLiteral("dir/f59.txt"));
    EXPECT_EQ(sorted[60].filename, QStringLiteral("undated-1.txt"));
    EXPECT_EQ(sorted[61].filename, QStringLiteral("undated-2.txt"));

    const QStringList recent = store.recentFilenames(QStringLiteral("r1"));
    ASSERT_EQ(recent.size(), 50);
    EXPECT_EQ(recent.front(), QStringLiteral("f59.txt"));
    // Names run from f59 downwards, so the fiftieth is 59 - 49 = f10. The folder part is dropped
    // here, while the stored files keep it.
    EXPECT_EQ(recent.back(), QStringLiteral("f10.txt"));
    EXPECT_TRUE(store.recentFilenames(QStringLiteral("r2")).isEmpty());
}

TEST_F(StackmereStoreTest, PendingUploadsBecomeJobsOnce)
{
    // The second entry has an empty id and must be skipped, which leaves one job.
    const QJsonArray pending{QJsonObject{{"upload_id", "up-1"}, {"state", "sealing"}},
                             QJsonObject{{"upload_id", ""}, {"state", "uploading"}}};
    fake.on("GET", configPath).json(200, configWith({"a.txt"}, QStringLiteral("cust"), pending));
    const StackmereScope scope = scopeOf(QStringLiteral("r1"));
    runSync(store.refresh(scope, QStringLiteral("test")));
    // The same answer again: "up-1" is already known, so no second job may appear.
    runSync(store.refresh(scope, QStringLiteral("test")));

    ASSERT_EQ(uploader.jobs().size(), 1);
    const StackmereUploader::Job job = uploader.jobs().front();
    EXPECT_EQ(job.id, QStringLiteral("up-1"));
    // The entry carries neither name nor size, so the job falls back to "Upload" and 0. Its
    // "sealing" state becomes verifying with full progress.
    EXPECT_EQ(job.filename, QStringLiteral("Upload"));
    EXPECT_EQ(job.size, 0);
    EXPECT_EQ(job.state, StackmereUploader::JobState::verifying);
    EXPECT_EQ(job.progress, 1.0);
    EXPECT_EQ(job.scope, scope);
    EXPECT_EQ(uploader.jobsInScope(scope).size(), 1);

    // Signing the account out takes its jobs with it.
    store.reset();
    EXPECT_TRUE(uploader.jobs().isEmpty());
}

TEST_F(StackmereStoreTest, APublishedUploadRefreshesItsScope)
{
    const StackmereScope scope = scopeOf(QStringLiteral("r1"));
    ASSERT_TRUE(uploader.onPublished());
    // Calls the callback by hand with an empty receipt, so no real upload is needed. The refresh
    // it starts hands back no task, hence the wait on the loaded state.
    uploader.onPublished()(scope, SMUploadReceipt{});
    ASSERT_TRUE(waitUntil([&] { return store.state(scope).hasLoaded(); }));
    EXPECT_EQ(loads(), 1);
}
