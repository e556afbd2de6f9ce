// The stored-file display helpers, the file row and its visibility badge, and the
// staging copy that never writes through a link out of our folder.

#include "support/StorageUiTestSupport.h"

#include "base/Paths.h"
#include "storage/StackmereUploader.h"
#include "ui/ElidedLabel.h"
#include "files/StackmereFileHelpers.h"
#include "storageui/StackmereFileRow.h"
#include "files/StackmereVisibilityBadge.h"
#include "ui/BusyIndicator.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUuid>

using namespace storageui_test;

namespace {

// The other fields keep their defaults, which is enough for fileIconName: it has to choose from
// the name alone.
StackmereFile named(const QString &filename)
{
    StackmereFile f;
    f.filename = filename;
    return f;
}

// A fixed "now" in local time, and timestamps relative to it in UTC.
const QDateTime kNow(QDate(2025, 3, 6), QTime(15, 42));
// Positive seconds lie before kNow and negative ones after it, so secondsBefore(-2 * 3600) is two
// hours ahead. With fraction the text also carries milliseconds, ".000" here since kNow is a whole
// second; both spellings have to parse to the same moment.
QString secondsBefore(qint64 seconds, bool fraction = false)
{
    // The Z in both patterns is literal text and converts nothing, so the value must already be in
    // UTC. With local time every label would be off by the machine's own offset.
    const QDateTime t = kNow.addSecs(-seconds).toUTC();
    return t.toString(fraction ? QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ") : QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

}  // namespace

// The lookup takes what follows the last dot of the last path component and falls back to "doc".
// So "archive.tar.gz" is looked up as "gz", and "folder.pdf/notes" gets the fallback because the
// dot belongs to the folder. A leading dot still counts, which makes ".pdf" a PDF, while "name."
// has an empty extension.
TEST(FileDisplayTest, IconFollowsTheLowerCasedExtensionOfTheLastComponent)
{
    const struct {
        const char *name;
        const char *symbol;
    } cases[] = {
        {"Q1.PDF", "doc.richtext"},
        {"books.xlsx", "tablecells"},
        {"data.CSV", "tablecells"},
        {"conf.yml", "curlybraces"},
        {"a.json", "curlybraces"},
        {"photo.HEIC", "photo"},
        {"pic.webp", "photo"},
        {"deck.pptx", "rectangle.on.rectangle"},
        {"notes.md", "doc.text"},
        {"letter.doc", "doc.text"},
        {"archive.tar.gz", "doc"},
        {"README", "doc"},
        {"reports/2024/q1.csv", "tablecells"},
        {"folder.pdf/notes", "doc"},
        {".pdf", "doc.richtext"},
        {"name.", "doc"},
    };
    for (const auto &c : cases) {
        // The rows share one assertion, so the trace is what tells which name failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fileIconName(named(QString::fromUtf8(c.name))), QString::fromUtf8(c.symbol));
    }
}

// Under six hours the distance decides, from there on the local calendar day does. Counting back
// from 15:42 on March 6, 6 hours is 09:42 the same day, 30 hours is 09:42 on March 5 and 50 hours
// is 13:42 on March 4, which is far enough for a plain date. Relative texts round down: 90 seconds
// is "1 min." and 5 h 59 min is "5 hr.".
TEST(FileDisplayTest, DateLabelByDistanceFromNow)
{
    // Both sides are optional because a missing label differs from an empty one: no timestamp and
    // an empty timestamp must both give no label at all.
    const struct {
        std::optional<QString> timestamp;
        std::optional<QString> label;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {QString(), std::nullopt},
        // Within six hours, either way: the relative text.
        {secondsBefore(5 * 3600 + 59 * 60), QStringLiteral("5 hr. ago")},
        {secondsBefore(5 * 3600 + 59 * 60, true), QStringLiteral("5 hr. ago")},
        {secondsBefore(-2 * 3600), QStringLiteral("in 2 hr.")},
        {secondsBefore(90), QStringLiteral("1 min. ago")},
        // Exactly six hours ago, still today.
        {secondsBefore(6 * 3600), QStringLiteral("Today")},
        {secondsBefore(30 * 3600), QStringLiteral("Yesterday")},
        {secondsBefore(50 * 3600), QLocale().toString(QDate(2025, 3, 4), QStringLiteral("MMM d, yyyy"))},
        // Not an internet date-time: its first ten characters, as they are.
        {QStringLiteral("2024-05-01"), QStringLiteral("2024-05-01")},
        {QStringLiteral("2024-05-01 10:00:00"), QStringLiteral("2024-05-01")},
        {QStringLiteral("soon"), QStringLiteral("soon")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.timestamp.value_or(QStringLiteral("<none>")).toStdString());
        // The moment to compare with is passed in, so the expected labels don't depend on when the
        // test runs.
        EXPECT_EQ(fileDateLabel(c.timestamp, kNow), c.label);
    }
}

TEST(FileDisplayTest, DragPayloadIsTheCompactReferenceWithOptionalKeysOnlyWhenPresent)
{
    StackmereFile full = storedFile(QStringLiteral("reports/q1.pdf"));
    const std::optional<QString> payload = dragPayloadJSON(full);
    ASSERT_TRUE(payload);
    EXPECT_TRUE(payload->startsWith(QLatin1Char('{')));
    // An indented JSON document would contain line breaks; the compact form has none.
    EXPECT_FALSE(payload->contains(QLatin1Char('\n')));
    const QJsonObject o = QJsonDocument::fromJson(payload->toUtf8()).object();
    // Five required keys plus the file ID and the tag, which storedFile fills in. The bare copy
    // below loses just those two.
    EXPECT_EQ(o.size(), 7);
    for (auto it = o.begin(); it != o.end(); ++it)
        EXPECT_TRUE(it.value().isString()) << it.key().toStdString();
    // Reading the payload back has to give the same reference the file itself gives, so no field
    // may be lost or renamed on the way.
    EXPECT_EQ(StackmereFileRef::fromJson(o), *full.ref());

    // The two optional keys go missing in different ways, one as an absent value and one as an
    // empty string. Either way the key must be left out, not written as null or "".
    StackmereFile bare = full;
    bare.fileId.reset();
    bare.etag = QString();  // an empty tag is no tag
    const QJsonObject five = QJsonDocument::fromJson(dragPayloadJSON(bare)->toUtf8()).object();
    // QJsonObject returns its keys sorted, so this list is alphabetical whatever the order of
    // insertion.
    EXPECT_EQ(five.keys(), (QStringList{"bucket", "customer_id", "filename", "key", "role_id"}));

    StackmereFile loose = full;
    loose.s3Key = QString();
    EXPECT_FALSE(dragPayloadJSON(loose));
    // Starting again from the full file makes the missing bucket the sole reason for the refusal;
    // the empty key above would otherwise hide it.
    loose = full;
    loose.bucket.reset();
    EXPECT_FALSE(dragPayloadJSON(loose));
}

// Units step by 1000 and show at most one decimal, dropped when it is zero: 2048 is 2.048 kB and
// reads "2 kB". Rounding comes into the choice of unit: 999950 is 999.95 kB, which would round to
// 1000 kB, so it reads "1 MB".
TEST(FileDisplayTest, SizesInDecimalFileUnits)
{
    // The expected texts use a decimal point, which many system locales replace with a comma.
    QLocale::setDefault(QLocale::c());
    const struct {
        qint64 bytes;
        const char *text;
    } cases[] = {
        {0, "0 bytes"},       {1, "1 byte"},    {999, "999 bytes"},  {1000, "1 kB"},          {2048, "2 kB"},
        {482133, "482.1 kB"}, {999950, "1 MB"}, {1500000, "1.5 MB"}, {3'000'000'000, "3 GB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fileSizeText(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
    // The default locale belongs to the whole process, so leaving it at C would change the
    // formatting in tests that run after this one.
    QLocale::setDefault(QLocale::system());
}

TEST(FileDisplayTest, OneLineTextKeepsBreaksAndDirectionMarksInside)
{
    // Each break, the newline as well as the paragraph separator U+2029, turns into one space.
    // U+202E changes the drawing order of the letters after it; the closing U+2069 ends that
    // effect, so it can't reach a size or date shown after the name.
    const QString shown = oneLine(QStringLiteral("a\nb\u2029c\u202Egpj.exe"));
    EXPECT_FALSE(shown.contains(QLatin1Char('\n')));
    EXPECT_FALSE(shown.contains(QChar(0x2029)));
    // Isolated: whatever the name opens ends with it.
    EXPECT_EQ(shown.front(), QChar(0x2068));
    EXPECT_EQ(shown.back(), QChar(0x2069));
    EXPECT_TRUE(shown.contains(QStringLiteral("a b c")));
}

TEST(FileDisplayTest, OneLineIsolatesOnlyTextThatCanTurnTheDirectionAroundIt)
{
    // The last row is stored as a surrogate pair, so its direction can only be found by reading
    // whole code points, not single QChars. A combining mark at the front counts too, as it would
    // attach to whatever stands before the name.
    const QString isolated[] = {
        QStringLiteral("report \u05D3\u05D5\u05D7.pdf"),   // Hebrew
        QStringLiteral("\u062A\u0642\u0631\u064A\u0631"),  // Arabic
        QStringLiteral("page \u0661\u0662"),               // Arabic digits
        QStringLiteral("a\u202Db"),                        // an override
        QStringLiteral("a\u2067b"),                        // an isolate of its own
        QStringLiteral("\u0301abc"),                       // a combining mark first
        QString::fromUcs4(U"x\U0001E900"),                 // right-to-left beyond the first plane
    };
    for (const QString &text : isolated) {
        SCOPED_TRACE(text.toStdString());
        // The text between the two marks must be unchanged, including direction marks it brought
        // along.
        EXPECT_EQ(oneLine(text), QChar(0x2068) + text + QChar(0x2069));
    }
    // Left-to-right letters, digits and punctuation, accents and emoji read the same either way.
    for (const QString &text : {QStringLiteral("Quarterly review (final).docx"), QStringLiteral("caf\u00E9 2024-05-01"),
                                QStringLiteral("\u65E5\u672C\u8A9E"), QString::fromUcs4(U"notes \U0001F4DD")}) {
        SCOPED_TRACE(text.toStdString());
        // The emoji is a surrogate pair as well, so being outside the first plane is not by itself
        // a reason to isolate.
        EXPECT_EQ(oneLine(text), text);
    }
}

// ----- the staging copy

class StagingCopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(outside.isValid());
        // The folder sits below stagingRoot, where the copy is meant to write, and the UUID keeps
        // test runs at the same time from sharing it.
        staging = StackmereUploader::stagingRoot() + QStringLiteral("/test-")
                  + QUuid::createUuid().toString(QUuid::WithoutBraces);
        ASSERT_TRUE(Paths::makePrivateFolder(staging));
        source = outside.filePath(QStringLiteral("picked.txt"));
        ASSERT_TRUE(writeFile(source, "the picked file"));
    }
    void TearDown() override { QDir(staging).removeRecursively(); }

    // Stands for everywhere that is not ours: it holds the picked file and the targets of the
    // links. It deletes itself with the fixture.
    QTemporaryDir outside;
    QString staging;
    QString source;
};

TEST_F(StagingCopyTest, ReplacesAnExistingFile)
{
    const QString destination = staging + QStringLiteral("/picked.txt");
    // The old content has 28 characters and the new one 15, so writing over it without truncating
    // would leave a tail that the comparison catches.
    ASSERT_TRUE(writeFile(destination, "an older copy that is longer"));
    EXPECT_TRUE(copySecurityScopedReplacing(source, destination));
    EXPECT_EQ(readAll(destination), "the picked file");
    // The picked file belongs to the user: it is copied, not moved.
    EXPECT_EQ(readAll(source), "the picked file");
}

TEST_F(StagingCopyTest, ALinkAtTheDestinationIsReplacedNotWrittenThrough)
{
    const QString victim = outside.filePath(QStringLiteral("victim.txt"));
    ASSERT_TRUE(writeFile(victim, "keep me"));
    const QString destination = staging + QStringLiteral("/picked.txt");
    // The link takes the destination's name and points at the victim, so plainly opening the
    // destination for writing would overwrite the victim.
    ASSERT_TRUE(QFile::link(victim, destination));

    EXPECT_TRUE(copySecurityScopedReplacing(source, destination));
    EXPECT_EQ(readAll(victim), "keep me");
    // Reading the destination follows a link, so its content alone can't show that the link itself
    // was replaced by a regular file.
    EXPECT_FALSE(QFileInfo(destination).isSymLink());
    EXPECT_EQ(readAll(destination), "the picked file");
}

// Here the link is the parent folder, not the last component. Replacing the destination entry
// can't help, so the copy has to find out where the folder really leads and refuse.
TEST_F(StagingCopyTest, AFolderThatLeadsOutOfOurFolderIsRefused)
{
    const QString elsewhere = outside.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const QString linkedFolder = staging + QStringLiteral("/linked");
    ASSERT_TRUE(QFile::link(elsewhere, linkedFolder));

    EXPECT_FALSE(copySecurityScopedReplacing(source, linkedFolder + QStringLiteral("/picked.txt")));
    // Hidden files are listed too, so a temporary file with a leading dot would also be noticed.
    EXPECT_TRUE(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(StagingCopyTest, AnUnreadableSourceLeavesNothingBehind)
{
    const QString destination = staging + QStringLiteral("/gone.txt");
    EXPECT_FALSE(copySecurityScopedReplacing(outside.filePath(QStringLiteral("missing.txt")), destination));
    // The destination didn't exist before the call, so even an empty file here would have been
    // left by the failed copy.
    EXPECT_FALSE(QFileInfo::exists(destination));
}

// ----- the row and its badge

TEST(FileRowTest, BadgeOnlyForSharedAndLegacyByExactText)
{
    // Matching is case-sensitive: "shared" has a badge while "Shared" has none, like any value
    // that isn't known.
    const struct {
        std::optional<QString> visibility;
        QString text;
    } cases[] = {
        {QStringLiteral("shared"), QStringLiteral("Shared")},
        {QStringLiteral("legacy"), QStringLiteral("Legacy")},
        {QStringLiteral("private"), QString()},
        {QStringLiteral("unknown"), QString()},
        {QStringLiteral("Shared"), QString()},
        {QStringLiteral("team"), QString()},
        {std::nullopt, QString()},
    };
    for (const auto &c : cases) {
        StackmereFile f = storedFile();
        f.visibilityRaw = c.visibility;
        StackmereVisibilityBadge badge(f);
        EXPECT_EQ(badge.text(), c.text) << c.visibility.value_or(QStringLiteral("<none>")).toStdString();
        EXPECT_EQ(badge.isVisibleTo(nullptr) || !badge.isHidden(), !c.text.isEmpty());
        // The static lookup must agree with the widget, so that a caller can learn whether there
        // is a badge without building one.
        EXPECT_EQ(StackmereVisibilityBadge::lookFor(f).has_value(), !c.text.isEmpty());
    }
}

TEST(FileRowTest, DetailLineOfSizeAndDate)
{
    // Half a minute from either edge of "2 min.": the shared clock the row reads may be
    // up to a second behind this moment.
    const QString recent = QDateTime::currentDateTimeUtc().addSecs(-150).toString(Qt::ISODate);
    // Absent and empty dates count the same and add no separator. A size of 0 is a real size and
    // is shown, unlike an absent one.
    const struct {
        std::optional<qint64> size;
        std::optional<QString> uploadedAt;
        std::optional<QString> detail;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, QString(), std::nullopt},
        {2048, std::nullopt, fileSizeText(2048)},
        {2048, QString(), fileSizeText(2048)},
        {0, std::nullopt, fileSizeText(0)},
        {std::nullopt, QStringLiteral("2024-05-01"), QStringLiteral("2024-05-01")},
        {2048, recent, fileSizeText(2048) + QStringLiteral(" \u00B7 2 min. ago")},
    };
    for (const auto &c : cases) {
        StackmereFile f = storedFile();
        f.size = c.size;
        f.uploadedAt = c.uploadedAt;
        EXPECT_EQ(StackmereFileRow::detailText(f), c.detail);
        // The built row must show the same text as the static helper, including no text at all
        // when both parts are missing.
        StackmereFileRow row(f, false, nullptr);
        EXPECT_EQ(row.shownDetail(), c.detail);
    }
}

TEST(FileRowTest, ShowsTheLastPathComponentAndWhereTheFileComesFrom)
{
    StackmereFile f = storedFile(QStringLiteral("reports/2024/q1.pdf"));
    f.s3Key = QStringLiteral("uploads/q1.pdf");
    StackmereFileRow row(f, false, nullptr);
    EXPECT_EQ(row.nameText(), QStringLiteral("q1.pdf"));
    // No location for the Tovrin's own uploads: two lines at most.
    EXPECT_FALSE(row.shownLocation());
    // Taken before setFile, because the same row is about to be reused with a third line.
    const int twoLines = row.height();

    f.visibilityRaw = QStringLiteral("shared");
    f.permissionRaw = QStringLiteral("viewer");
    row.setFile(f);
    EXPECT_EQ(row.shownLocation(), QStringLiteral("Shared with you \u00B7 View"));
    // The row is never shown and no events run here, so setFile has to bring the height up to date
    // itself.
    EXPECT_GT(row.height(), twoLines);
    EXPECT_EQ(row.findChild<StackmereVisibilityBadge *>()->text(), QStringLiteral("Shared"));
}

TEST(FileRowTest, BusyShowsTheSpinnerInPlaceOfTheTrailingView)
{
    auto *trailing = new QPushButton(QStringLiteral("Actions"));
    StackmereFileRow row(storedFile(), true, trailing);
    row.resize(500, row.height());
    // isVisible is true only once the ancestors are shown; without this line the spinner would
    // count as invisible whatever the busy state.
    row.show();
    auto *spinner = row.findChild<BusyIndicator *>(QStringLiteral("fileRowSpinner"));
    ASSERT_TRUE(spinner);
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_FALSE(trailing->isVisible());

    // The swap has to happen within the call, as no events are processed before the checks.
    row.setBusy(false);
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_TRUE(trailing->isVisible());
}

TEST(FileRowTest, NamesFromOutsideStayOnOneLine)
{
    // 304 characters are far wider than the 400 pixels given to the row below, which forces the
    // label to shorten its text.
    const QString longName = QString(300, QLatin1Char('x')) + QStringLiteral(".txt");
    for (const QString &name : {QStringLiteral("line one\nline two.txt"), QStringLiteral("\u202Etxt.exe"), longName}) {
        StackmereFileRow row(storedFile(name), false, nullptr);
        row.resize(400, row.height());
        row.show();
        auto *label = row.findChild<ElidedLabel *>(QStringLiteral("fileRowName"));
        ASSERT_TRUE(label);
        // The label keeps the name as it came; only shownText is cleaned and shortened for
        // display.
        EXPECT_EQ(label->text(), name);
        EXPECT_FALSE(label->shownText().contains(QLatin1Char('\n')));
        EXPECT_EQ(label->height(), label->fontMetrics().height());
        // The extra pixel allows for rounding in the measured text width.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->shownText()), label->width() + 1);
    }
}
