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
    EXPECT_EQ(split({"a\xFF" "b\n"}), QStringList({QStringLiteral("a\uFFFDb")}));
    // The last line without a line feed arrives when the body ends, not before.
    EXPECT_EQ(split({"a\nrest"}, false), QStringList({"a"}));
    EXPECT_EQ(split({"a\nrest"}), QStringList({"a", "rest"}));
    EXPECT_EQ(split({"a\n"}), QStringList({"a"}));
}

TEST(SSELineDelegateTest, TrimsTabsAndUnicodeSpacesButNotLineBreaks)
{
    EXPECT_EQ(trimStreamSpaces(QStringLiteral(" \t\u00A0\u3000x y\u2009 ")), QStringLiteral("x y"));
    EXPECT_EQ(trimStreamSpaces(QStringLiteral("\rx\n")), QStringLiteral("\rx\n"));
    EXPECT_EQ(trimStreamSpaces(QStringLiteral("  ")), QString());
}

}  // namespace
