/*
 * Exercises the local file helpers against the real file system: hashing, the per-account cache
 * folders, clearing them, replacing a file, and turning arbitrary names into usable ones. Cache
 * folders sit below one root as account, then scope, then item with version, each level named by
 * SHA-256 digests. That layout lets clearing drop one account as a single subtree. The cache tests
 * share this root under the temporary folder, so each uses its own account names, while the others
 * work in a QTemporaryDir.
 */
#include "base/Paths.h"
#include "base/TextUnits.h"
#include "records/LocalFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString stackmereRoot()
{
    return Paths::temporaryFolder() + QStringLiteral("/kvt-stackmere");
}

// The parent folder must already exist, since opening a file does not create it. WriteOnly
// truncates an earlier file, and a short write counts as failure.
bool writeFile(const QString &path, const QByteArray &bytes = "x")
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace

TEST(LocalFiles, Sha256HexIsLowerCaseOverUtf8)
{
    EXPECT_EQ(sha256Hex(QString()), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(sha256Hex(QStringLiteral("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // Outside ASCII the encoding shows: U+00E9 is two bytes in UTF-8 but one in Latin-1, so
    // hashing another encoding would give a different digest.
    EXPECT_EQ(sha256Hex(QStringLiteral("\u00E9")),
              QStringLiteral("4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c"));
    // The explicit length is needed because the data starts with a zero byte, which would end an
    // ordinary C string at once. The bytes 00 and 0f also check that leading zeros are kept.
    EXPECT_EQ(hexString(QByteArray::fromRawData("\x00\x0f\xa0\xff", 4)), QStringLiteral("000fa0ff"));
    EXPECT_EQ(hexString(QByteArray()), QString());
}

TEST(LocalFiles, CacheDirectoryIsHashedPerAccountScopeAndItem)
{
    const StackmereScope scope{QStringLiteral("acct"), QStringLiteral("c"), QStringLiteral("r")};
    const QString dir = cacheDirectory(scope, QStringLiteral("item"), QStringLiteral("v1"));
    EXPECT_EQ(dir, stackmereRoot() + QLatin1Char('/') + sha256Hex(QStringLiteral("acct")) + QLatin1Char('/')
                       + sha256Hex(QStringLiteral("c|r")) + QLatin1Char('/') + sha256Hex(QStringLiteral("item"))
                       + QLatin1Char('-') + sha256Hex(QStringLiteral("v1")));
    // Two digests of 64 hex digits and the dash between them: 64 + 1 + 64 = 129.
    EXPECT_EQ(QFileInfo(dir).fileName().size(), 129);
    ASSERT_TRUE(QFileInfo(dir).isDir());
    // Private to the user, and so are the folders made on the way.
    const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    // Climbs one folder per pass, from the item folder through scope and account to the root, and
    // stops before the temporary folder. The end is found by comparing text, so the path must
    // contain that folder spelled exactly as temporaryFolder() returns it.
    for (QString path = dir; path != Paths::temporaryFolder(); path = QFileInfo(path).path()) {
        const auto perms = QFileInfo(path).permissions();
        EXPECT_FALSE(perms
                     & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
                        | QFile::ExeOther))
            << path.toStdString();
        // Masked before comparing, because Qt can also report the current user's own permission
        // flags beside the owner ones.
        EXPECT_EQ(perms & ownerOnly, ownerOnly) << path.toStdString();
    }

    // Same inputs, same folder; the second call is fine although it exists.
    ASSERT_TRUE(writeFile(dir + QStringLiteral("/kept.bin")));
    EXPECT_EQ(cacheDirectory(scope, QStringLiteral("item"), QStringLiteral("v1")), dir);
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/kept.bin")));

    // Without the root and its slash, three parts remain: [0] account, [1] customer and role, [2]
    // item and version. The checks below change one input and expect only the matching part to
    // change.
    const QStringList parts = dir.mid(stackmereRoot().size() + 1).split(QLatin1Char('/'));
    const auto partsOf = [&](const StackmereScope &s) {
        return cacheDirectory(s, QStringLiteral("item"), QStringLiteral("v1"))
            .mid(stackmereRoot().size() + 1)
            .split(QLatin1Char('/'));
    };
    const QStringList otherRole = partsOf({QStringLiteral("acct"), QStringLiteral("c"), QStringLiteral("r2")});
    EXPECT_EQ(otherRole[0], parts[0]);
    EXPECT_NE(otherRole[1], parts[1]);
    const QStringList otherAccount = partsOf({QStringLiteral("acct2"), QStringLiteral("c"), QStringLiteral("r")});
    EXPECT_NE(otherAccount[0], parts[0]);
    EXPECT_EQ(otherAccount[1], parts[1]);
    // No Tovrin: the customer and the bar alone.
    const QStringList noRole = partsOf({QStringLiteral("acct"), QStringLiteral("c"), QString()});
    EXPECT_EQ(noRole[1], QStringLiteral("97455899030b974b22387a6476b3d02cc8a764a1ad17aa103512617f9acdc496"));

    // Keys from outside never choose the path.
    const QString hostile = cacheDirectory({QStringLiteral("../../x"), QStringLiteral("/etc"), QStringLiteral("..")},
                                           QStringLiteral("../../../escape"), QStringLiteral("/"));
    EXPECT_TRUE(QDir::cleanPath(hostile).startsWith(stackmereRoot() + QLatin1Char('/')));
    // Two slashes mean exactly three levels. The slashes and dots in the inputs vanish into the
    // digests and add no levels of their own.
    EXPECT_EQ(hostile.mid(stackmereRoot().size() + 1).count(QLatin1Char('/')), 2);
}

TEST(LocalFiles, CacheDirectoryReturnsThePathEvenWhenItCannotBeMade)
{
    const StackmereScope scope{QStringLiteral("blocked"), QStringLiteral("c"), QStringLiteral("r")};
    // Made as the client makes it: a folder open to others would fail the test that
    // checks the folders are private, whichever runs first.
    Paths::makePrivateFolder(stackmereRoot());
    const QString accountFolder = stackmereRoot() + QLatin1Char('/') + sha256Hex(QStringLiteral("blocked"));
    ASSERT_TRUE(writeFile(accountFolder));  // a file where the account folder should be
    // The returned path is no proof that the folder exists; a caller learns of the failure only
    // when it uses the path.
    const QString dir = cacheDirectory(scope, QStringLiteral("a"), QStringLiteral("b"));
    EXPECT_TRUE(dir.startsWith(accountFolder + QLatin1Char('/')));
    EXPECT_FALSE(QFileInfo(dir).isDir());
    // The root outlives the test, and a leftover file here would keep blocking this account's
    // folder.
    QFile::remove(accountFolder);
}

TEST(LocalFiles, ClearLocalFilesRemovesOneAccountAndTheStaging)
{
    // a1 and a2 share an account but not a scope, so both must go together. b has the same
    // customer and role as a1 and differs only in the account, so its file shows that clearing
    // goes by account.
    const StackmereScope a1{QStringLiteral("alice"), QStringLiteral("c"), QStringLiteral("r1")};
    const StackmereScope a2{QStringLiteral("alice"), QStringLiteral("c"), QStringLiteral("r2")};
    const StackmereScope b{QStringLiteral("bob"), QStringLiteral("c"), QStringLiteral("r1")};
    ASSERT_TRUE(writeFile(cacheDirectory(a1, QStringLiteral("f"), QStringLiteral("v")) + QStringLiteral("/a.pdf")));
    ASSERT_TRUE(writeFile(cacheDirectory(a2, QStringLiteral("g"), QStringLiteral("v")) + QStringLiteral("/b.pdf")));
    const QString bobFile = cacheDirectory(b, QStringLiteral("f"), QStringLiteral("v")) + QStringLiteral("/a.pdf");
    ASSERT_TRUE(writeFile(bobFile));
    // Staging lies directly under the root and belongs to no account, yet clearing any one account
    // removes it too.
    const QString staging = stackmereRoot() + QStringLiteral("/staging");
    ASSERT_TRUE(QDir().mkpath(staging));
    ASSERT_TRUE(writeFile(staging + QStringLiteral("/photo.heic")));

    // A link inside the account's folder to something outside it: the link goes,
    // what it points at stays.
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    ASSERT_TRUE(writeFile(outside.filePath(QStringLiteral("precious.txt"))));
    const QString aliceFolder = stackmereRoot() + QLatin1Char('/') + sha256Hex(QStringLiteral("alice"));
    // The cacheDirectory calls above have already made alice's folder, which the link needs as its
    // parent.
    ASSERT_TRUE(QFile::link(outside.path(), aliceFolder + QStringLiteral("/link")));

    clearLocalFiles(QStringLiteral("alice"));
    EXPECT_FALSE(QFileInfo::exists(aliceFolder));
    EXPECT_FALSE(QFileInfo::exists(staging));
    EXPECT_TRUE(QFileInfo::exists(bobFile));
    EXPECT_TRUE(QFileInfo::exists(outside.filePath(QStringLiteral("precious.txt"))));

    // An account that never stored anything: nothing happens, nothing is reported.
    clearLocalFiles(QStringLiteral("nobody"));
    // An empty account name must not widen the removal to the whole root; bob's file, still there
    // afterwards, shows that.
    clearLocalFiles(QString());
    EXPECT_TRUE(QFileInfo::exists(bobFile));
    clearLocalFiles(QStringLiteral("bob"));
    EXPECT_FALSE(QFileInfo::exists(bobFile));
}

// An unreadable or missing file gives the same empty bytes as an empty one, so the tests below
// compare against non-empty contents.
QByteArray contentsOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A new copy takes the place of the earlier one in one step: whatever goes wrong,
// the earlier copy is either replaced whole or left as it was.
TEST(LocalFiles, ReplaceFileKeepsTheEarlierCopyUnlessTheNewOneIsInPlace)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath(QStringLiteral(".download-1"));
    const QString target = dir.filePath(QStringLiteral("report.pdf"));

    ASSERT_TRUE(writeFile(source, "new"));
    EXPECT_TRUE(replaceFile(source, target));
    EXPECT_EQ(contentsOf(target), "new");
    EXPECT_FALSE(QFileInfo::exists(source));

    ASSERT_TRUE(writeFile(source, "newer"));
    EXPECT_TRUE(replaceFile(source, target));
    EXPECT_EQ(contentsOf(target), "newer");
    EXPECT_FALSE(QFileInfo::exists(source));

    // The new copy is gone before it could be moved: the earlier one stays.
    EXPECT_FALSE(replaceFile(source, target));
    EXPECT_EQ(contentsOf(target), "newer");

    // Something that is not a file holds the name: neither is touched.
    const QString folder = dir.filePath(QStringLiteral("folder.pdf"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/inside"), "kept"));
    ASSERT_TRUE(writeFile(source, "new"));
    // The source must survive a refused replacement, so the caller still holds the new copy.
    EXPECT_FALSE(replaceFile(source, folder));
    EXPECT_EQ(contentsOf(source), "new");
    EXPECT_EQ(contentsOf(folder + QStringLiteral("/inside")), "kept");
}

TEST(SanitizeFilename, CleansNamesByTheRules)
{
    const QString a200 = QString(200, QLatin1Char('a'));
    // 170 + 6 × 2 = 182 UTF-16 units, but each e with its combining accent counts as one
    // character. A limit of 180 applied to units would cut this name; applied to characters it
    // leaves it whole.
    const QString mixed = QString(170, QLatin1Char('a')) + QStringLiteral("e\u0301").repeated(6);  // 176 characters
    struct Case {
        const char *what;
        QString in;
        QString out;
    };
    // Order matters in these rows. Separators become underscores before leading dots go, so
    // "../../etc/passwd" turns into ".._.._etc_passwd" and then "_.._etc_passwd". Dots go after
    // the outer spaces, so ". a" keeps its space. Over 180 characters the stem is shortened and
    // the extension kept: 196 + 4 becomes 176 + 4. At least one stem character stays, so an
    // extension of 180 with its dot gives 181 in total.
    const Case cases[] = {
        {"empty", QString(), QStringLiteral("file")},
        {"spaces only", QStringLiteral("   "), QStringLiteral("file")},
        {"dot", QStringLiteral("."), QStringLiteral("file")},
        {"dot dot", QStringLiteral(".."), QStringLiteral("file")},
        {"three dots", QStringLiteral("..."), QStringLiteral("file")},
        {"dot file", QStringLiteral(".env"), QStringLiteral("env")},
        {"separators", QStringLiteral("  a/b:c\\d.txt  "), QStringLiteral("a_b_c_d.txt")},
        {"tab and line feed dropped", QStringLiteral("re\tport\n.pdf"), QStringLiteral("report.pdf")},
        {"trailing DEL", QStringLiteral("notes\u007F"), QStringLiteral("notes")},
        {"uncovered space stays", QStringLiteral(". a"), QStringLiteral(" a")},
        {"NUL dropped", QString(QChar(0)) + QStringLiteral("evil"), QStringLiteral("evil")},
        {"parent segments", QStringLiteral("a/../b"), QStringLiteral("a_.._b")},
        {"climbing path", QStringLiteral("../../etc/passwd"), QStringLiteral("_.._etc_passwd")},
        {"unicode separators trimmed", QStringLiteral("\u2028\u00A0name\u3000\u0085"), QStringLiteral("name")},
        {"format character kept", QStringLiteral("a\u200Bb"), QStringLiteral("a\u200Bb")},
        {"long with extension", QString(196, QLatin1Char('a')) + QStringLiteral(".pdf"),
         QString(176, QLatin1Char('a')) + QStringLiteral(".pdf")},
        {"long without dot", a200, QString(180, QLatin1Char('a'))},
        {"long ending in a dot", a200 + QLatin1Char('.'), QString(180, QLatin1Char('a'))},
        {"exactly 180", QString(180, QLatin1Char('a')), QString(180, QLatin1Char('a'))},
        {"counted in characters", mixed, mixed},
        {"very long extension keeps one stem character", QStringLiteral("abcd.") + QString(179, QLatin1Char('x')),
         QStringLiteral("a.") + QString(179, QLatin1Char('x'))},
        // The last dot carries a mark: the extension starts there, not at the plain dot
        // before it, so the short stem and its "multi-part" tail stay within 180.
        {"short stem, dot with a mark late in the name",
         QStringLiteral("ab.") + QString(177, QLatin1Char('x')) + QStringLiteral(".\u0301y"),
         QStringLiteral("ab.") + QString(175, QLatin1Char('x')) + QStringLiteral(".\u0301y")},
        {"lone surrogate", QStringLiteral("ab") + QChar(0xD800) + QStringLiteral("c.txt"),
         QStringLiteral("ab\uFFFDc.txt")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sanitizeFilename(c.in).toStdString(), c.out.toStdString()) << c.what;
}

TEST(SanitizeFilename, NamesFitTheFileSystemLimitByWholeCharacters)
{
    const QString grin = QStringLiteral("\U0001F600");                   // 4 bytes
    const QString coder = QStringLiteral("\U0001F469\u200D\U0001F4BB");  // one character, 11 bytes
    struct Case {
        const char *what;
        QString in;
        QString out;
    };
    // Here the limit is 255 bytes of UTF-8, filled with whole characters only. 63 emoji take 252
    // bytes and a 64th would need 256; with ".pdf" only 62 fit, 248 + 4. The joined emoji stops at
    // 23 × 11 = 253. An extension too long to keep is cut like the rest, 2 + 253 = 255. The letter
    // with 300 marks is a single character of 601 bytes, so nothing fits and the fallback "file"
    // is used.
    const Case cases[] = {
        {"300 emoji", grin.repeated(300), grin.repeated(63)},
        {"emoji with extension", grin.repeated(250) + QStringLiteral(".pdf"),
         grin.repeated(62) + QStringLiteral(".pdf")},
        {"joined emoji are never split", coder.repeated(30), coder.repeated(23)},
        {"extension too long to keep", QStringLiteral("a.") + QString(300, QLatin1Char('b')),
         QStringLiteral("a.") + QString(253, QLatin1Char('b'))},
        {"one character beyond the limit", QStringLiteral("a") + QString(300, QChar(0x0301)), QStringLiteral("file")},
        {"accented stem", QStringLiteral("\u00E9").repeated(170) + QStringLiteral(".docx"),
         QStringLiteral("\u00E9").repeated(125) + QStringLiteral(".docx")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sanitizeFilename(c.in).toStdString(), c.out.toStdString()) << c.what;
}

TEST(SanitizeFilename, HostileNamesStayOnePlainNameInsideTheFolder)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QString controls;
    // Builds all 32 control characters, NUL included, by code unit, since a literal with an
    // embedded NUL is easily cut short.
    for (char16_t u = 0; u < 0x20; ++u)
        controls += QChar(u);
    const QString hostile[] = {
        QString(),
        QStringLiteral("."),
        QStringLiteral(".."),
        QStringLiteral("a/../b"),
        QStringLiteral("../"),
        QStringLiteral("/"),
        QStringLiteral("//"),
        QStringLiteral("\\..\\..\\x"),
        QString(QChar(0)),
        controls,
        controls + QStringLiteral("x") + controls,
        QStringLiteral(" . "),
        QStringLiteral(". ."),
        QStringLiteral("\U0001F600").repeated(300),
        QStringLiteral("a.") + QString(400, QLatin1Char('z')),
        QStringLiteral("x.") + QStringLiteral("\U0001F600").repeated(200),
        QStringLiteral("a") + QString(500, QChar(0x0301)),
        QString(1000, QChar(0x00E9)),
        QString(QChar(0xDC00)),
        QStringLiteral("~"),
        QStringLiteral("-rf"),
        QStringLiteral("..\u2028.."),
    };
    // These checks state properties that must hold for whatever name comes in, instead of exact
    // results. A new awkward input can be added to the list without working out its output.
    for (const QString &name : hostile) {
        const QString safe = sanitizeFilename(name);
        const std::string what = safe.toStdString();
        EXPECT_FALSE(safe.isEmpty());
        EXPECT_NE(safe, QStringLiteral("."));
        EXPECT_NE(safe, QStringLiteral(".."));
        EXPECT_FALSE(safe.contains(QLatin1Char('/'))) << what;
        EXPECT_LE(safe.toUtf8().size(), 255) << what;
        // Checked on the QString itself, because converting to UTF-8 does not preserve a lone
        // surrogate and would hide it.
        EXPECT_TRUE(safe.isValidUtf16()) << what;
        for (QChar c : safe)
            EXPECT_TRUE(c.unicode() >= 0x20 && c.unicode() != 0x7F) << what;
        const QString path = QDir(folder.path()).filePath(safe);
        // absolutePath() is the parent of the resulting path, so a name that added a level or
        // climbed out would give a different folder.
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(folder.path()).absoluteFilePath()) << what;
        // Creating the file proves that the file system accepts the name. Several inputs may
        // reduce to the same name; the later write then just truncates the earlier file.
        EXPECT_TRUE(writeFile(path)) << what;
    }
}
