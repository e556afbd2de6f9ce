/*
 * Checks what an uploader keeps on disk between launches, and which paths it agrees to read from.
 * The fixture cases save records through one uploader, or put raw bytes in its records file, and
 * load them through a second uploader over the same temporary folder, so the answer has to come
 * from disk and not from the first one's memory. The staging cases work in the real staging root,
 * which outlives a test, so they have to cope with entries left by an earlier run. The last case
 * covers the arithmetic between size, part size and part count, which loaded records have to meet
 * as well.
 */
#include "api/APIClient.h"
#include "base/Paths.h"
#include "base/UuidText.h"
#include "base/WorkerPools.h"
#include "records/LocalFiles.h"
#include "storage/StackmereUploader.h"
#include "fake/FakeConsole.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A record that passes every check on loading: 250 bytes in parts of 100 need 100 + 100 + 50, so
// three parts. The cases below break one field of it at a time, which proves something only while
// the rest stays valid.
SMUploadRecord recordFor(const QString &uploadId, const QString &account = QStringLiteral("acct"))
{
    SMUploadRecord r;
    r.scope = StackmereScope{account, QStringLiteral("cust"), QStringLiteral("role")};
    r.uploadId = uploadId;
    r.bucket = QStringLiteral("bkt");
    r.key = QStringLiteral("role/") + uploadId + QStringLiteral(".bin");
    r.filename = uploadId + QStringLiteral(".bin");
    r.size = 250;
    r.contentType = QStringLiteral("application/octet-stream");
    r.partSize = 100;
    r.partCount = 3;
    // No file lies at this path and the record loads all the same, so loading does not depend on
    // the staged copy being there.
    r.sourceCopyPath = QStringLiteral("/nowhere/kvt-stackmere/a/b/") + uploadId + QStringLiteral(".bin");
    // Out of order on purpose: the comparisons after a relaunch would fail if the list were sorted
    // on the way to disk or back.
    r.completedParts = {2, 1};
    r.state = QStringLiteral("uploading");
    return r;
}

// Keeps the order of the records, so comparing the result checks their order along with their
// number.
QStringList idsOf(const QList<SMUploadRecord> &records)
{
    QStringList ids;
    for (const SMUploadRecord &r : records)
        ids.append(r.uploadId);
    return ids;
}

// Collects the warnings of the records file while it lives.
class RecordWarnings {
public:
    // Qt takes a plain function as its handler, so the live collector is reached through a static
    // pointer. That allows one collector at a time, which is why the loops below make theirs
    // inside the body, where it ends before the next round begins.
    RecordWarnings()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&RecordWarnings::handle);
    }
    ~RecordWarnings()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QStringList lines;

private:
    // While a collector lives it is the only handler: a message that does not match is neither
    // kept nor passed on to the previous handler. The category check keeps the counts below to the
    // records file, whatever else Qt or the uploader logs.
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (s_current && type == QtWarningMsg && QByteArray(context.category) == "kestrova.storage.records")
            s_current->lines.append(message);
    }
    static inline RecordWarnings *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
};

class UploadRecordsTest : public ::testing::Test {
protected:
    // Set before a test body runs, so that records go to this test's temporary folder from the
    // first save on.
    UploadRecordsTest() { uploader.setApplicationSupportFolder(dataHome.path()); }

    // A new uploader over the same folder, as after a relaunch.
    std::unique_ptr<StackmereUploader> relaunched()
    {
        // Shares the client and the folder with the fixture's uploader but none of its loaded
        // lists. The fixture's uploader stays alive beside it.
        auto next = std::make_unique<StackmereUploader>(&client);
        next->setApplicationSupportFolder(dataHome.path());
        return next;
    }

    // Builds the path on its own instead of asking the uploader, so the naming is pinned down: the
    // account appears in the file name only as its hash.
    QString fileOf(const QString &account) const
    {
        return dataHome.filePath(QStringLiteral("kvt-stackmere/receipts-") + sha256Hex(account)
                                 + QStringLiteral(".json"));
    }

    // Replaces the whole file and makes its folder first, since no uploader may have saved
    // anything yet. The bytes are flushed when the file object goes out of scope, before an
    // uploader reads them. A failed assertion here leaves only this helper; the calling test runs
    // on and is marked as failed.
    void writeFile(const QString &account, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(fileOf(account)).path());
        QFile f(fileOf(account));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    // The order of these members matters: the client takes its address from the fake and the
    // uploader points at the client. Destruction runs the other way round, so the uploader goes
    // first and the folder last.
    QTemporaryDir dataHome;
    FakeConsole fake;
    APIClient client{fake.url(), QSet<QString>{FakeConsole::localHost}};
    StackmereUploader uploader{&client};
};

}  // namespace

// The key names are part of the contract between launches: a record that lacks a key is dropped on
// loading, so renaming a field without reading the old name loses the uploads already on disk.
TEST_F(UploadRecordsTest, RecordsSurviveARelaunchInOrderWithTheirFieldNamesAsKeys)
{
    uploader.upsertRecord(recordFor(QStringLiteral("u1")));
    uploader.upsertRecord(recordFor(QStringLiteral("u2")));
    // The first record changes after the second was added. It has to keep its place at the front,
    // which the order of ids after the relaunch shows.
    SMUploadRecord changed = recordFor(QStringLiteral("u1"));
    changed.completedParts = {2, 1, 3};
    changed.state = QStringLiteral("sealing");
    uploader.upsertRecord(changed);  // replaced in place
    uploader.upsertRecord(recordFor(QStringLiteral("u3")));

    const QString path = uploader.recordsFileURL(QStringLiteral("acct"));
    EXPECT_EQ(path, fileOf(QStringLiteral("acct")));
    EXPECT_NE(uploader.recordsFileURL(QStringLiteral("acct-2")), path);

    auto next = relaunched();
    const QList<SMUploadRecord> loaded = next->loadRecords(QStringLiteral("acct"));
    ASSERT_EQ(idsOf(loaded), (QStringList{"u1", "u2", "u3"}));
    EXPECT_EQ(loaded.at(0), changed);
    EXPECT_EQ(loaded.at(1), recordFor(QStringLiteral("u2")));
    EXPECT_EQ(next->storedRecord(QStringLiteral("u2"), QStringLiteral("acct")), recordFor(QStringLiteral("u2")));
    // The same upload id under another account finds nothing: a lookup needs both.
    EXPECT_FALSE(next->storedRecord(QStringLiteral("u2"), QStringLiteral("acct-2")));

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonArray array = QJsonDocument::fromJson(f.readAll()).array();
    ASSERT_EQ(array.size(), 3);
    QStringList keys = array.at(0).toObject().keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"bucket", "completedParts", "contentType", "filename", "key", "partCount", "partSize",
                                 "scope", "size", "sourceCopyPath", "state", "uploadId"}));
    EXPECT_EQ(array.at(0).toObject().value("completedParts").toArray(), (QJsonArray{2, 1, 3}));
}

TEST_F(UploadRecordsTest, TheFileIsReadOnceAndAnEmptyListRemovesIt)
{
    // There is no file yet, and that empty answer is remembered like a list that was read. The
    // next load therefore does not notice the file written in between.
    EXPECT_TRUE(uploader.loadRecords(QStringLiteral("acct")).isEmpty());
    // Written behind the uploader's back: the list it read stays the authority.
    writeFile(QStringLiteral("acct"), QJsonDocument(QJsonArray{recordFor("u1").toJson()}).toJson());
    EXPECT_TRUE(uploader.loadRecords(QStringLiteral("acct")).isEmpty());

    uploader.upsertRecord(recordFor(QStringLiteral("u2")));
    ASSERT_TRUE(QFileInfo::exists(fileOf(QStringLiteral("acct"))));
    // Saving an empty list deletes the file instead of leaving an empty array in it.
    uploader.saveRecords({}, QStringLiteral("acct"));
    EXPECT_FALSE(QFileInfo::exists(fileOf(QStringLiteral("acct"))));
    EXPECT_TRUE(relaunched()->loadRecords(QStringLiteral("acct")).isEmpty());
}

// A bad record costs only itself: the readable ones are kept (and resume), the bad
// one is dropped and logged once, and the next save writes the file without it.
TEST_F(UploadRecordsTest, ABadRecordIsDroppedAndTheOthersKept)
{
    // Takes the JSON of a valid record, lets the edit spoil it and returns the result, so each
    // case is dropped for the one thing its edit changed.
    auto with = [](const std::function<void(QJsonObject &)> &edit) {
        QJsonObject o = recordFor(QStringLiteral("bad")).toJson();
        edit(o);
        return QJsonValue(o);
    };
    // One good record stands before the bad one and one after it. A loader that gave up at the bad
    // record would lose the second.
    const QJsonValue good1 = recordFor(QStringLiteral("good-1")).toJson();
    const QJsonValue good2 = recordFor(QStringLiteral("good-2")).toJson();
    struct Case {
        const char *name;
        QJsonValue bad;
    };
    // The numbers play against 250 bytes in three parts of 100: two parts cover only 200 bytes,
    // and part 4 lies outside 1 to 3. Numbers have to be JSON numbers, so the text "250" is
    // refused, and part numbers have to be whole, so 1.5 is too.
    const Case cases[] = {
        {"missing key", with([](QJsonObject &o) { o.remove("bucket"); })},
        {"wrong type", with([](QJsonObject &o) { o.insert("size", "250"); })},
        {"scope without role", with([](QJsonObject &o) {
             // Leaves the account right and takes away the customer and the role, so the nested
             // object has to be checked field by field too.
             o.insert("scope", QJsonObject{{"accountId", "acct"}});
         })},
        {"fractional part", with([](QJsonObject &o) { o.insert("completedParts", QJsonArray{1.5}); })},
        {"part count that does not fit", with([](QJsonObject &o) { o.insert("partCount", 2); })},
        {"part size zero", with([](QJsonObject &o) { o.insert("partSize", 0); })},
        {"negative size", with([](QJsonObject &o) { o.insert("size", -250); })},
        {"absurd part count", with([](QJsonObject &o) {
             // These three values agree with each other: 1e15 bytes in parts of one byte are 1e15
             // parts. Only the limit on the number of parts can refuse this record.
             o.insert("size", 1e15);
             o.insert("partSize", 1);
             o.insert("partCount", 1e15);
         })},
        {"completed part outside", with([](QJsonObject &o) { o.insert("completedParts", QJsonArray{4}); })},
        {"another account", with([](QJsonObject &o) {
             // The scope is complete, so the record is refused only because its account is not the
             // one whose file it was found in.
             o.insert("scope", QJsonObject{{"accountId", "other"}, {"customerId", "c"}, {"roleId", "r"}});
         })},
        {"empty upload id", with([](QJsonObject &o) { o.insert("uploadId", ""); })},
        {"not an object", QJsonValue(42)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString account = QStringLiteral("acct");
        writeFile(account, QJsonDocument(QJsonArray{good1, c.bad, good2}).toJson(QJsonDocument::Compact));
        // Each case needs a new uploader, because one that has already loaded the account would go
        // on answering from memory.
        auto next = relaunched();
        RecordWarnings warnings;
        EXPECT_EQ(idsOf(next->loadRecords(account)), (QStringList{"good-1", "good-2"}));
        EXPECT_EQ(idsOf(next->loadRecords(account)), (QStringList{"good-1", "good-2"}));
        // Two loads, one warning: the second load is answered from memory and does not parse the
        // file again.
        EXPECT_EQ(warnings.lines.size(), 1) << warnings.lines.join('\n').toStdString();

        // The save writes the list held in memory, from which the bad record is already gone. The
        // uploader made on the next line therefore reads three good records.
        next->upsertRecord(recordFor(QStringLiteral("good-3")));
        EXPECT_EQ(idsOf(relaunched()->loadRecords(account)), (QStringList{"good-1", "good-2", "good-3"}));
    }
}

TEST_F(UploadRecordsTest, AnUnreadableFileReadsAsEmptyAndIsReplacedAtTheNextSave)
{
    const QByteArray whole = QJsonDocument(QJsonArray{recordFor("u1").toJson()}).toJson(QJsonDocument::Compact);
    // The cases fail at different depths: some are not JSON at all, while the later format parses
    // well but has an object where the array is expected.
    const QByteArray cases[] = {
        whole.left(whole.size() / 2),  // truncated
        "not json at all",
        // A later format: an object around the list.
        QJsonDocument(QJsonObject{{"version", 2}, {"records", QJsonArray{recordFor("u1").toJson()}}}).toJson(),
        "",
    };
    for (const QByteArray &bytes : cases) {
        SCOPED_TRACE(bytes.left(40).toStdString());
        writeFile(QStringLiteral("acct"), bytes);
        auto next = relaunched();
        RecordWarnings warnings;
        EXPECT_TRUE(next->loadRecords(QStringLiteral("acct")).isEmpty());
        EXPECT_TRUE(next->loadRecords(QStringLiteral("acct")).isEmpty());
        // A failed read counts as the one read of the file, so the second load neither tries again
        // nor logs again.
        EXPECT_EQ(warnings.lines.size(), 1);
        next->upsertRecord(recordFor(QStringLiteral("u2")));
        EXPECT_EQ(idsOf(relaunched()->loadRecords(QStringLiteral("acct"))), QStringList{"u2"});
    }
}

// Records dropped as unreadable at launch leave staged copies that nothing names:
// those go. A copy a kept record names stays, and so do a folder not marked as ours,
// a copy this process staged (a drop still being copied has no record yet) and
// another account's copies.
TEST_F(UploadRecordsTest, StagedCopiesThatDroppedRecordsLeftGoAtLaunch)
{
    // Builds a folder as an earlier launch would have left it: the hash of the account, then the
    // hash of customer and role, then a name. The marker file is what makes a folder one the
    // uploader may remove. Using plain file calls keeps the uploader from knowing the folder as
    // its own from this run.
    const auto stage = [](const QString &account, const QString &name, bool marked) {
        const QString folder = StackmereUploader::stagingRoot() + QLatin1Char('/') + sha256Hex(account)
                               + QLatin1Char('/') + sha256Hex(QStringLiteral("cust|role")) + QLatin1Char('/') + name;
        EXPECT_TRUE(QDir().mkpath(folder));
        if (marked) {
            QFile mark(folder + QStringLiteral("/.kvt-upload-staging"));
            EXPECT_TRUE(mark.open(QIODevice::WriteOnly));
        }
        QFile copy(folder + QStringLiteral("/copy.bin"));
        EXPECT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write(QByteArray(250, 'c'));
        return folder;
    };
    struct Case {
        const char *name;
        bool unreadable;  // the whole file, else one bad record beside the kept one
        bool badRecord;
        bool orphanGoes;
        bool namedStays;
    };
    // With the whole file unreadable no record is left to name a copy, so the named one goes as
    // well. With every record read nothing was dropped, and then even the orphan stays: the
    // clean-up follows only from a loss.
    const Case cases[] = {
        {"an unreadable file", true, false, true, false},
        {"one bad record", false, true, true, true},
        {"every record read", false, false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new account for each round gives new hash folders, so neither leftovers in the shared
        // root nor the round before can affect the result.
        const QString account = QStringLiteral("acct-") + newLowerUuidText();
        const QString orphan = stage(account, QStringLiteral("orphan"), true);
        const QString named = stage(account, QStringLiteral("named"), true);
        const QString unmarked = stage(account, QStringLiteral("unmarked"), false);
        const QString otherAccount = stage(account + QStringLiteral("-other"), QStringLiteral("orphan"), true);
        const QString stagedNow = StackmereUploader::stagingRoot() + QLatin1Char('/') + sha256Hex(account)
                                  + QLatin1Char('/') + sha256Hex(QStringLiteral("cust|role")) + QStringLiteral("/now");
        // This folder has to come from the uploader's own function, because that is how it learns
        // that this process staged it. No record names it, yet it must outlive the clean-up.
        ASSERT_TRUE(StackmereUploader::makeStagingFolder(stagedNow));

        SMUploadRecord kept = recordFor(QStringLiteral("kept"), account);
        // Ties the record to the staged folder. The record helper's usual path leads nowhere, and
        // the copy would then be an orphan too.
        kept.sourceCopyPath = named + QStringLiteral("/copy.bin");
        QJsonArray records{kept.toJson()};
        if (c.badRecord)
            records.append(QJsonObject{{"uploadId", ""}});
        writeFile(account, c.unreadable ? QByteArray("[{\"uploadId\"") : QJsonDocument(records).toJson());

        // Nothing reads these lines; the collector only keeps the expected warnings out of the
        // test output.
        RecordWarnings warnings;
        auto next = relaunched();
        next->loadRecords(account);
        // The copies are removed on an I/O thread.
        WorkerPools::io().waitForDone();
        // These checks hold only after the wait above. Before it, a folder that is about to go
        // could still be found.
        EXPECT_EQ(QFileInfo::exists(orphan), !c.orphanGoes);
        EXPECT_EQ(QFileInfo::exists(named + QStringLiteral("/copy.bin")), c.namedStays);
        EXPECT_TRUE(QFileInfo::exists(unmarked + QStringLiteral("/copy.bin")));
        EXPECT_TRUE(QFileInfo::exists(otherAccount + QStringLiteral("/copy.bin")));
        EXPECT_TRUE(QFileInfo::exists(stagedNow));
        // Both accounts' trees go from the shared root, including the folder staged during this
        // round.
        for (const QString &owner : {account, account + QStringLiteral("-other")})
            QDir(StackmereUploader::stagingRoot() + QLatin1Char('/') + sha256Hex(owner)).removeRecursively();
    }
}

// A stored path is absolute and goes stale when the temporary folder moves. What follows the last
// kvt-stackmere folder is then looked up under the present root:
// /old/tmp/kvt-stackmere/a/b/file.bin gives a/b/file.bin there.
TEST(UploadStagingPathsTest, AStagedCopyIsFoundWhereTheTemporaryFolderNowIs)
{
    const QString root = StackmereUploader::stagingRoot();
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/a/b")));
    QFile copy(root + QStringLiteral("/a/b/file.bin"));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write("x");
    copy.close();

    // A file outside the folder, and links inside it that lead out: never read.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    // A precondition of the cases below: if this folder lay inside the root, a refusal would no
    // longer be the right answer.
    ASSERT_FALSE(StackmereUploader::liesInside(elsewhere.path(), root));
    const QString outside = elsewhere.filePath(QStringLiteral("private.key"));
    QFile secret(outside);
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("secret");
    secret.close();
    const QString linkOut = root + QStringLiteral("/a/b/link.bin");
    // A link left by an earlier run has to go first, because QFile::link does not replace an
    // existing file.
    QFile::remove(linkOut);
    ASSERT_TRUE(QFile::link(outside, linkOut));

    struct Case {
        QString stored;
        std::optional<QString> expected;
    };
    // Refused are a file that is not there, the root with nothing after it and a path without the
    // folder name. A stored path with ".." in it is refused even where it would lead to the
    // existing file: a/../a/b/file.bin is a/b/file.bin.
    const Case cases[] = {
        {outside, std::nullopt},
        {linkOut, std::nullopt},
        {QStringLiteral("/old/tmp/kvt-stackmere/a/b/link.bin"), std::nullopt},
        {copy.fileName(), copy.fileName()},
        {QStringLiteral("/old/tmp/kvt-stackmere/a/b/file.bin"), copy.fileName()},
        {QStringLiteral("/old/kvt-stackmere/x/kvt-stackmere/a/b/file.bin"), copy.fileName()},  // the last one counts
        {QStringLiteral("/old/tmp/kvt-stackmere/a/b/other.bin"), std::nullopt},
        {QStringLiteral("/old/tmp/kvt-stackmere"), std::nullopt},
        {QStringLiteral("/old/tmp/a/b/file.bin"), std::nullopt},
        {QStringLiteral("/old/tmp/kvt-stackmere/a/../a/b/file.bin"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        EXPECT_EQ(StackmereUploader::resolveSource(c.stored), c.expected);
    }
    QFile::remove(linkOut);
}

// Inside means inside by path components once links are resolved, not by a shared
// text prefix.
TEST(UploadStagingPathsTest, InsideIsDecidedOnResolvedPathComponents)
{
    const QString root = StackmereUploader::stagingRoot();
    // Its path begins with the full text of the root, so a plain prefix comparison would take it
    // for inside.
    const QString sibling = root + QStringLiteral("-other");
    QTemporaryDir outside;
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/in")));
    ASSERT_TRUE(QDir().mkpath(sibling));
    // Opening for writing is enough to create the file. It has to exist, since a path that names
    // nothing counts as outside.
    auto touch = [](const QString &path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    };
    touch(root + QStringLiteral("/in/file"));
    touch(sibling + QStringLiteral("/file"));
    touch(outside.filePath(QStringLiteral("secret")));
    QFile::remove(root + QStringLiteral("/in/link"));
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("secret")), root + QStringLiteral("/in/link")));
    QFile::remove(outside.filePath(QStringLiteral("into")));
    // The opposite of the link above: the name lies outside and the target inside, and it is the
    // target that decides.
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/in/file"), outside.filePath(QStringLiteral("into"))));

    struct Case {
        QString path;
        bool inside;
    };
    // The root does not count as inside itself. A path with ".." is accepted here once it resolves
    // to a file inside, unlike in the lookup of stored paths.
    const Case cases[] = {
        {root + QStringLiteral("/in/file"), true},        {root + QStringLiteral("/in/../in/file"), true},
        {sibling + QStringLiteral("/file"), false},       {root + QStringLiteral("/in/link"), false},
        {outside.filePath(QStringLiteral("into")), true}, {root, false},
        {root + QStringLiteral("/in/missing"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(StackmereUploader::liesInside(c.path, root), c.inside);
    }
}

// The count has to be the size divided by the part size, rounded up: 250 by 100 gives 3, and one
// byte more than 64 MiB already needs a second part. Sizes and counts below one are refused, and
// so are more than 10,000 parts.
TEST(UploadGeometryTest, OnlyExactlyTheNeededPartsFitAFile)
{
    constexpr qint64 MiB = 1'048'576;
    struct Case {
        qint64 size, partSize, partCount;
        bool valid;
    };
    // The last two rows guard the arithmetic at the top of the 64-bit range. Rounding up by adding
    // the part size to the size first would overflow in the final row, where a single part is the
    // right answer.
    const Case cases[] = {
        {150 * MiB, 64 * MiB, 3, true},
        {64 * MiB, 64 * MiB, 1, true},
        {64 * MiB + 1, 64 * MiB, 2, true},
        {250, 100, 2, false},  // a truncated file would be sealed
        {250, 100, 4, false},  // a part beyond the end
        {250, 1000, 1, true},
        {0, 100, 1, false},
        {-1, 100, 1, false},
        {250, 0, 1, false},
        {250, 100, 0, false},
        {10'001, 1, 10'001, false},  // more parts than the object store takes
        {10'000, 1, 10'000, true},
        {std::numeric_limits<qint64>::max(), 1, std::numeric_limits<qint64>::max(), false},
        {std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max(), 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " / " << c.partSize << " in " << c.partCount);
        EXPECT_EQ(StackmereUploader::isPartGeometryValid(c.size, c.partSize, c.partCount), c.valid);
    }
}
