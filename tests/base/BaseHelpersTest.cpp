/*
 * Exercises five small helpers: reading ISO 8601 moments, counting and cutting text by visible
 * characters, making UUID text, assigning with a change notice, and providing a temporary folder.
 * The tests share no state, so their order does not matter. Accepted times are also written out
 * and read back, which ties the reader and the writer together.
 */
#include "base/Iso8601.h"
#include "base/Observable.h"
#include "base/Paths.h"
#include "base/TextUnits.h"
#include "base/UuidText.h"

#include <QFileInfo>

#include <gtest/gtest.h>

TEST(Iso8601, StrictReadingTable)
{
    struct Case {
        const char *text;
        Iso8601Fraction fraction;
        bool ok;
        qint64 msecsSinceEpoch;
    };
    // 1767323045000 is 03:04:05Z: 05:04:05 at +02:00 and 01:04:05 at -0200 both come to it, and
    // .250 adds 250. Near the limits, 22:30:45 at -05:30 falls on 04:00:45Z in year 10000, and
    // 01:00 at +02:00 falls in year 0.
    const Case cases[] = {
        {"2026-01-02T03:04:05Z", Iso8601Fraction::Optional, true, 1767323045000},
        {"2026-01-02T03:04:05.250Z", Iso8601Fraction::Optional, true, 1767323045250},
        {"2026-01-02T05:04:05+02:00", Iso8601Fraction::Optional, true, 1767323045000},
        {"2026-01-02T01:04:05-0200", Iso8601Fraction::Optional, true, 1767323045000},
        {"2026-01-02T03:04:05.250Z", Iso8601Fraction::Without, false, 0},
        {"2026-01-02T03:04:05Z", Iso8601Fraction::With, false, 0},
        {"2026-01-02 03:04:05Z", Iso8601Fraction::Optional, false, 0},  // space for T
        {"2026-01-02", Iso8601Fraction::Optional, false, 0},            // bare date
        {"2026-01-02T03:04:05", Iso8601Fraction::Optional, false, 0},   // no zone
        {"2026-02-30T03:04:05Z", Iso8601Fraction::Optional, false, 0},  // no such day
        {"2026-01-02T03:04:05Zjunk", Iso8601Fraction::Optional, false, 0},
        {"", Iso8601Fraction::Optional, false, 0},
        // Moments the zone moves out of the four-digit years: they could not be written back.
        {"9999-12-31T22:30:45-05:30", Iso8601Fraction::Optional, false, 0},
        {"0001-01-01T01:00:00+02:00", Iso8601Fraction::Optional, false, 0},
        {"9999-12-31T23:59:59.999Z", Iso8601Fraction::Optional, true, 253402300799999},
    };
    for (const auto &c : cases) {
        const auto parsed = parseIso8601(QString::fromLatin1(c.text), c.fraction);
        EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
        // Both are needed: an empty result can't be dereferenced, and the 0 in a refused row is
        // only a filler, not a moment to compare.
        if (parsed && c.ok) {
            EXPECT_EQ(parsed->toMSecsSinceEpoch(), c.msecsSinceEpoch) << c.text;
            EXPECT_EQ(parseIso8601(formatIso8601(*parsed, true)), parsed) << c.text;
        }
    }
}

TEST(TextUnits, CountsUserPerceivedCharacters)
{
    // Three emoji of two UTF-16 units each, held together by two joiners: eight units that must
    // count, and be cut, as one character.
    const QString family = QString::fromUtf8(
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    EXPECT_EQ(graphemeCount(family + QStringLiteral("ab")), 3);
    EXPECT_EQ(leftGraphemes(family + QStringLiteral("ab"), 2), family + QStringLiteral("a"));
    EXPECT_EQ(rightGraphemes(QStringLiteral("ab") + family, 2), QStringLiteral("b") + family);
    EXPECT_EQ(graphemeCount(QString()), 0);
}

TEST(UuidText, UpperCaseWithoutBraces)
{
    const QString text = newUuidText();
    EXPECT_EQ(text.size(), 36);
    EXPECT_EQ(text, text.toUpper());
    EXPECT_FALSE(text.contains(QLatin1Char('{')));
}

TEST(Observable, AssignsOnlyOnChange)
{
    struct Model {
        int value = 1;
        int notified = 0;
        void changed() { ++notified; }
    } m;
    // The value is already 1, so this call must not notify; a notice here would make the final
    // count 2.
    EXPECT_FALSE(setIfChanged(&m, m.value, 1, &Model::changed));
    EXPECT_TRUE(setIfChanged(&m, m.value, 2, &Model::changed));
    EXPECT_EQ(m.value, 2);
    EXPECT_EQ(m.notified, 1);
}

TEST(Paths, TemporaryFolderIsPrivateToTheUser)
{
    const QFileInfo info(Paths::temporaryFolder());
    // Checked first, since a missing folder has no permission bits and could pass the last check.
    ASSERT_TRUE(info.isDir());
    EXPECT_FALSE(info.absoluteFilePath().startsWith(QStringLiteral("/tmp/kvt")));
    EXPECT_EQ(info.permissions()
                  & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
                     | QFile::ExeOther),
              QFile::Permissions());
}
