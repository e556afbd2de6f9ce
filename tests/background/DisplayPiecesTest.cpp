// The shared pieces: status labels and colours, the empty state, relative times and
// the small text rules.
#include "BackgroundFixture.h"

#include "background/BGEmpty.h"
#include "background/BackgroundSupport.h"
#include "background/RelativeTime.h"
#include "ui/StatusChip.h"
#include "ui/StatusStyle.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QUuid>
#include <QPainter>

namespace {

struct StatusCase {
    const char *raw;  // null: missing
    const char *label;
    StatusStyle::Hue hue;
};

TEST(StatusStyleTest, LabelAndColourOfEveryStatus)
{
    // Matching is exact and case-sensitive: "running" reads as Running in blue, while "Running"
    // falls through to the dash, just as an empty or missing status does.
    const StatusCase cases[] = {
        {"queued", "Queued", StatusStyle::Hue::blue},
        {"running", "Running", StatusStyle::Hue::blue},
        {"waiting", "Waiting", StatusStyle::Hue::blue},
        {"input_required", "Needs input", StatusStyle::Hue::orange},
        {"approval_required", "Needs approval", StatusStyle::Hue::orange},
        {"complete", "Finished", StatusStyle::Hue::green},
        {"error", "Error", StatusStyle::Hue::red},
        {"cancelled", "Cancelled", StatusStyle::Hue::gray},
        // Unread statuses look finished, green rather than gray.
        {"unknown", "\u2014", StatusStyle::Hue::green},
        {"Running", "\u2014", StatusStyle::Hue::green},
        {"paused", "\u2014", StatusStyle::Hue::green},
        {"", "\u2014", StatusStyle::Hue::green},
        {nullptr, "\u2014", StatusStyle::Hue::green},
    };
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.raw ? c.raw : "(missing)");
        // A null pointer becomes nullopt, while "" stays a present but empty string, so the
        // missing and the empty status are tested as separate inputs.
        const std::optional<QString> raw = c.raw ? std::optional<QString>(QString::fromUtf8(c.raw)) : std::nullopt;
        const SubagentStatus shown = StatusStyle::displayed(raw);
        EXPECT_EQ(StatusStyle::label(shown), QString::fromUtf8(c.label));
        EXPECT_EQ(StatusStyle::hue(shown), c.hue);
        StatusChip chip(shown);
        EXPECT_EQ(chip.text(), QString::fromUtf8(c.label));
    }
}

TEST(StatusStyleTest, ChipDrawsItsLabelOnATintedCapsule)
{
    StatusChip chip(SubagentStatus::error);
    // The chip is never shown or placed in a layout, so it takes its size from its own hint before
    // the image is made to match.
    chip.resize(chip.sizeHint());
    QImage image(chip.size(), QImage::Format_ARGB32_Premultiplied);
    // A white ground makes the tint measurable: any colour other than white at the edge must come
    // from the chip's own painting.
    image.fill(Qt::white);
    chip.render(&image);
    const QColor red = StatusStyle::color(SubagentStatus::error, chip.palette());
    // The capsule's middle left edge holds the faint tint, not white and not the full colour.
    const QColor edge = image.pixelColor(3, image.height() / 2);
    EXPECT_NE(edge, QColor(Qt::white));
    // White has equal red, green and blue, and mixing in some red lowers blue more than red. A
    // faint red tint therefore leaves red above blue at any strength.
    EXPECT_GT(edge.red(), edge.blue());
    // Looks for one pixel close to the full status colour, which the faint tint would not match.
    // Red and green may each differ by up to 19, which leaves room for smoothed glyph edges, and
    // both loops stop at the first hit.
    bool labelInk = false;
    for (int x = 0; x < image.width() && !labelInk; ++x)
        for (int y = 0; y < image.height() && !labelInk; ++y)
            labelInk = std::abs(image.pixelColor(x, y).red() - red.red()) < 20
                       && std::abs(image.pixelColor(x, y).green() - red.green()) < 20;
    EXPECT_TRUE(labelInk);
}

TEST(BGEmptyTest, ShowsTitleAndMessageAsPlainText)
{
    // The title carries markup on purpose: it must come back unchanged, and the label's plain text
    // format keeps the tags visible instead of turning the words bold.
    BGEmpty empty(QStringLiteral("<b>No matches</b>"), QStringLiteral("Tasks show up here."));
    EXPECT_EQ(empty.title(), QStringLiteral("<b>No matches</b>"));
    auto *title = empty.findChild<QLabel *>(QStringLiteral("bgEmptyTitle"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(empty.message(), QStringLiteral("Tasks show up here."));
}

struct TimeCase {
    const char *text;      // null: missing
    const char *expected;  // null: none
};

TEST(RelativeTimeTest, ReadsInternetTimesAgainstAFixedNow)
{
    // Amounts are cut down to whole units, not rounded: 15:37:00.250 is 4 min 59.75 s before
    // 15:42:00 and reads as 4 minutes. Offsets are applied first, so 16:42+01:00 is 15:42 UTC and
    // reads as now. Fourteen days already read as 2 weeks, while four days stay in days.
    const QDateTime now = QDateTime(QDate(2025, 3, 6), QTime(15, 42, 0), Qt::UTC);
    const TimeCase cases[] = {
        {"2025-03-06T15:37:00Z", "5 min. ago"},
        {"2025-03-06T15:37:00.250Z", "4 min. ago"},
        {"2025-03-06T13:42:00+00:00", "2 hr. ago"},
        {"2025-03-06T16:42:00+01:00", "now"},
        {"2025-03-06T15:41:30Z", "30 sec. ago"},
        {"2025-03-05T15:42:00Z", "1 day ago"},
        {"2025-03-02T15:42:00Z", "4 days ago"},
        {"2025-02-20T15:42:00Z", "2 wk. ago"},
        {"2024-12-06T15:42:00Z", "3 mo. ago"},
        {"2023-01-01T00:00:00Z", "2 yr. ago"},
        // Times ahead read as ahead.
        {"2025-03-06T17:42:00Z", "in 2 hr."},
        {"2025-03-09T15:42:00Z", "in 3 days"},
        // Not internet date-times: none.
        {"2025-03-06", nullptr},
        {"2025-03-06T15:37:00", nullptr},
        {"2025-03-06 15:37:00Z", nullptr},
        {"yesterday", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const TimeCase &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(missing)");
        const std::optional<QString> text = c.text ? std::optional<QString>(QString::fromUtf8(c.text)) : std::nullopt;
        const std::optional<QString> result = relativeTimeText(text, now);
        // A null expectation means that no text at all may come back; an empty string would fail
        // here too.
        if (c.expected)
            EXPECT_EQ(result, QString::fromUtf8(c.expected));
        else
            EXPECT_FALSE(result.has_value()) << result->toStdString();
    }
}

TEST(BackgroundTextTest, TrimmingRules)
{
    // Trimming touches only the ends, so the space between a and b survives.
    EXPECT_EQ(Background::trimmed(QStringLiteral(" \n\t a b \r\n")), QStringLiteral("a b"));
    EXPECT_EQ(Background::trimmedSpaces(QStringLiteral(" \t a b \t ")), QStringLiteral("a b"));
    // Line breaks stay where only spaces and tabs are trimmed.
    EXPECT_EQ(Background::trimmedSpaces(QStringLiteral("\n a \n")), QStringLiteral("\n a \n"));
    // A no-break space counts as a space here, although it is neither an ASCII space nor a tab.
    EXPECT_EQ(Background::trimmedSpaces(QStringLiteral("\u00a0x\u00a0")), QStringLiteral("x"));
    // The rest of each word is lowered as well as its first letter raised, so SOURCES becomes
    // Sources.
    EXPECT_EQ(Background::capitalizedWords(QStringLiteral("gathering SOURCES now")),
              QStringLiteral("Gathering Sources Now"));
}

TEST(BackgroundTextTest, RequestIdsAreNewLowerCaseUuids)
{
    const QString a = Background::newRequestId();
    const QString b = Background::newRequestId();
    EXPECT_NE(a, b);
    EXPECT_EQ(a, a.toLower());
    EXPECT_FALSE(QUuid::fromString(a).isNull());
    // 32 hex digits and 4 hyphens make 36. QUuid also parses the form in braces, which has 38
    // characters, so the parse alone would not rule it out.
    EXPECT_EQ(a.size(), 36);
}

}  // namespace
