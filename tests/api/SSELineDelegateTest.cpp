#include "api/SSELineDelegate.h"

#include <QList>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

QStringList split(const QList<QByteArray> &deliveries, bool complete = true)
{
    QStringList lines;
    SSELineDelegate delegate([&lines](const QString &line) { lines.append(line); });
    for (const QByteArray &bytes : deliveries)
        delegate.didReceiveData(bytes);
    if (complete)
        delegate.didComplete();
    return lines;
}

TEST(SSELineDelegateTest, SplitsOnLineFeedsWhateverTheDeliveries)
{
    EXPECT_EQ(split({"a\nb\n"}), QStringList({"a", "b"}));
    EXPECT_EQ(split({"a\r\nb\r\n\r\n"}), QStringList({"a", "b", ""}));
    // One carriage return is dropped; a lone one is no line break.
    EXPECT_EQ(split({"a\rb\n", "c\r\r\n"}), QStringList({"a\rb", "c\r"}));
    // A character split across deliveries decodes whole; so does a CRLF split.
    EXPECT_EQ(split({"caf\xC3", "\xA9\r", "\nx"}), QStringList({QStringLiteral("caf\u00E9"), "x"}));
    // Invalid bytes become the replacement character.
    EXPECT_EQ(split({"a\xFF"
                     "b\n"}),
              QStringList({QStringLiteral("a\uFFFDb")}));
    // The last line without a line feed arrives when the body ends, not before.
    EXPECT_EQ(split({"a\nrest"}, false), QStringList({"a"}));
    EXPECT_EQ(split({"a\nrest"}), QStringList({"a", "rest"}));
    EXPECT_EQ(split({"a\n"}), QStringList({"a"}));
}

TEST(SSELineDelegateTest, LinesSplitAcrossManyDeliveriesArriveWhole)
{
    // Byte by byte, with a CRLF and a character split between deliveries.
    const QByteArray body = QByteArray(1000, 'a') + "\xC3\xA9\r\n" + QByteArray(3, 'b') + "\n\nc";
    QList<QByteArray> bytes;
    for (const char c : body)
        bytes.append(QByteArray(1, c));
    EXPECT_EQ(split(bytes), QStringList({QString(1000, 'a') + QStringLiteral("\u00E9"), "bbb", "", "c"}));
    // Several lines in one delivery, the last one finished by the next delivery.
    EXPECT_EQ(split({"a\nb\nc", "c", "c\nd"}), QStringList({"a", "b", "ccc", "d"}));
}

// A line longer than the limit (bytes before its line feed) ends the reading: the
// lines before it still arrive, nothing after it does.
TEST(SSELineDelegateTest, LineLongerThanTheLimitStopsTheReading)
{
    struct Case {
        const char *name;
        QList<QByteArray> deliveries;
        QStringList lines;
        bool withinLimit;
    };
    const Case cases[] = {
        {"at the limit", {"12345678\n", "12345678"}, {"12345678", "12345678"}, true},
        {"carriage return counts", {"1234567\r\n"}, {"1234567"}, true},
        {"one byte over, in one delivery", {"ab\n123456789\ncd\n"}, {"ab"}, false},
        {"over the limit before its line feed", {"ab\n1234", "56789"}, {"ab"}, false},
        {"over the limit with its carriage return", {"12345678\r\n"}, {}, false},
        {"nothing after the failure", {"123456789", "\nx\n"}, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList lines;
        SSELineDelegate delegate([&lines](const QString &line) { lines.append(line); }, StreamLimits{8});
        bool ok = true;
        for (const QByteArray &bytes : c.deliveries)
            ok = delegate.didReceiveData(bytes) && ok;
        delegate.didComplete();
        EXPECT_EQ(ok, c.withinLimit);
        EXPECT_EQ(delegate.exceededLimit(), !c.withinLimit);
        EXPECT_EQ(lines, c.lines);
    }
    EXPECT_EQ(StreamLimits().maxLineBytes, 8 * 1024 * 1024);
}

TEST(SSELineDelegateTest, TrimsTabsAndUnicodeSpacesButNotLineBreaks)
{
    EXPECT_EQ(trimStreamSpaces(QStringLiteral(" \t\u00A0\u3000x y\u2009 ")), QStringLiteral("x y"));
    EXPECT_EQ(trimStreamSpaces(QStringLiteral("\rx\n")), QStringLiteral("\rx\n"));
    EXPECT_EQ(trimStreamSpaces(QStringLiteral("  ")), QString());
}

}  // namespace
