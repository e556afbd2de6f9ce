/*
 * Checks how stored conversation times become what the sidebar shows: text is read into a date,
 * dates are reduced to the latest one for each Tovrin, and conversations are put under history
 * headings. Relative texts and the lookup of a section's members are covered too. The tests for
 * headings and relative texts pass `now` in, so their results do not depend on the machine's
 * clock. Expected headings depend on the time zone `now` carries, because days are counted in that
 * zone.
 */
#include "support/MainWindowFixture.h"

#include "mainwindow/SidebarDates.h"

using namespace mainwindow_test;

namespace {

// A zone with summer time, so that calendar days and blocks of 24 hours can differ.
const QTimeZone berlin("Europe/Berlin");

// Takes wall-clock time, and Qt picks the offset for the date: 10:00 on 24 March 2026 is 09:00
// UTC, while 10:00 on 31 March is 08:00 UTC.
QDateTime berlinAt(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), berlin);
}

// Goes through UTC so that the text ends in "Z", since a text without a zone is not read. 31 March
// 00:00:30 in Berlin becomes 2026-03-30T22:00:30Z, which bears the previous date.
QString iso(const QDateTime &t)
{
    return t.toUTC().toString(Qt::ISODate);
}

}  // namespace

TEST(SidebarDates, ReadsOnlyInternetDateTimes)
{
    struct Case {
        const char *text;
        bool reads;
    } cases[] = {
        {"2026-03-05T10:20:30Z", true},
        {"2026-03-05T10:20:30.123Z", true},
        {"2026-03-05T10:20:30.5+02:00", true},
        {"2026-03-05T10:20:30-05:30", true},
        {"2026-03-05 10:20:30Z", false},  // a space for "T"
        {"2026-03-05", false},            // a date alone
        {"2026-03-05T10:20:30", false},   // no zone
        {"", false},
        {"yesterday", false},
        {"2026-13-05T10:20:30Z", false},
        {"2026-03-05T10:20:30ZZ", false},
    };
    // The text is printed on failure, as the comparison alone shows just two booleans.
    for (const Case &c : cases)
        EXPECT_EQ(readConversationTime(QString::fromLatin1(c.text)).has_value(), c.reads) << c.text;
    EXPECT_FALSE(readConversationTime(std::nullopt).has_value());
    // The fraction must survive as milliseconds: ".250" is 250 ms.
    EXPECT_EQ(*readConversationTime(QStringLiteral("2026-03-05T10:20:30.250Z")),
              QDateTime(QDate(2026, 3, 5), QTime(10, 20, 30, 250), Qt::UTC));
}

TEST(SidebarDates, LastActivityTakesEachTovrinsLatestReadableTime)
{
    // The latest time for "a" stands in the middle, so keeping the first or the last one met would
    // fail. "b" has an unreadable time and "c" none. c5 holds the newest time of all but no
    // identifier, so it must not count for anyone.
    const QList<Conversation> list{
        conversation("c1", QStringLiteral("a"), QStringLiteral("2026-03-01T10:00:00Z")),
        conversation("c2", QStringLiteral("a"), QStringLiteral("2026-03-03T10:00:00Z")),
        conversation("c3", QStringLiteral("a"), QStringLiteral("2026-03-02T10:00:00Z")),
        conversation("c4", QStringLiteral("b"), QStringLiteral("not a time")),
        conversation("c5", std::nullopt, QStringLiteral("2026-03-09T10:00:00Z")),
        conversation("c6", QStringLiteral("c"), std::nullopt),
        conversation("c7", QString(), QStringLiteral("2026-03-04T10:00:00.000Z")),
    };
    const QMap<QString, QDateTime> latest = lastActivityByTovrin(list);
    // QMap returns its keys sorted, which puts the empty one first. "b" and "c" get no entry at
    // all, not an invalid date.
    EXPECT_EQ(latest.keys(), (QStringList{QString(), QStringLiteral("a")}));
    EXPECT_EQ(latest.value(QStringLiteral("a")), *readConversationTime(QStringLiteral("2026-03-03T10:00:00Z")));
    // An empty identifier counts like any other.
    EXPECT_TRUE(latest.contains(QString()));

    // The later one wins whatever the order.
    QList<Conversation> reversed(list.rbegin(), list.rend());
    EXPECT_EQ(lastActivityByTovrin(reversed), latest);
}

TEST(SidebarDates, BucketsFollowTheCalendarAcrossDaylightSavingTime)
{
    // Summer time began in Berlin on 29 March 2026; seven calendar days before
    // 31 March 10:00 CEST is 24 March 10:00 CET, an hour later than 7 × 24 hours.
    const QDateTime now = berlinAt(2026, 3, 31, 10, 0);
    // The limit itself counts as Earlier: 24 March 10:00 CET is 167 hours before `now`, so a count
    // of 168 hours would still take it into the week. Times after `now` have no upper limit and,
    // from tomorrow on, fall under the previous seven days.
    struct Case {
        const char *what;
        std::optional<QString> updatedAt;
        QString bucket;
    } cases[] = {
        {"just after midnight today", iso(berlinAt(2026, 3, 31, 0, 0, 30)), historyToday},
        {"late yesterday", iso(berlinAt(2026, 3, 30, 23, 59)), historyYesterday},
        {"early yesterday", iso(berlinAt(2026, 3, 30, 0, 1)), historyYesterday},
        {"exactly seven calendar days back", iso(berlinAt(2026, 3, 24, 10, 0)), historyEarlier},
        {"a minute after that", iso(berlinAt(2026, 3, 24, 10, 1)), historyPrevious7Days},
        {"inside the hour 7 × 24 hours would drop", iso(berlinAt(2026, 3, 24, 10, 30)), historyPrevious7Days},
        {"three days back", iso(berlinAt(2026, 3, 28, 12, 0)), historyPrevious7Days},
        {"a month back", iso(berlinAt(2026, 2, 28, 12, 0)), historyEarlier},
        {"tomorrow", iso(berlinAt(2026, 4, 1, 9, 0)), historyPrevious7Days},
        {"next year", iso(berlinAt(2027, 4, 1, 9, 0)), historyPrevious7Days},
        {"no time", std::nullopt, historyEarlier},
        {"unreadable", QStringLiteral("31/03/2026"), historyEarlier},
    };
    for (const Case &c : cases)
        EXPECT_EQ(historyBucket(conversation("x", QStringLiteral("a"), c.updatedAt), now), c.bucket) << c.what;

    // A time written with another offset lands on the calendar day of `now`'s zone.
    EXPECT_EQ(historyBucket(conversation("x", {}, QStringLiteral("2026-03-30T23:30:00Z")), now), historyToday);
}

TEST(SidebarDates, GroupsKeepTheGivenOrderAndLeaveOutEmptyHeadings)
{
    const QDateTime now = berlinAt(2026, 3, 31, 10, 0);
    // The undated conversation comes first and today's three stand at 8, 9 and 7 o'clock, so
    // neither the headings nor the rows are in time order already.
    const QList<Conversation> list{
        conversation("old", {}, std::nullopt),
        conversation("t1", {}, iso(berlinAt(2026, 3, 31, 8, 0))),
        conversation("w", {}, iso(berlinAt(2026, 3, 27, 8, 0))),
        conversation("t2", {}, iso(berlinAt(2026, 3, 31, 9, 0))),
        conversation("t3", {}, iso(berlinAt(2026, 3, 31, 7, 0))),
    };
    // Headings have a fixed order: "old" leads the list, yet its group comes last. Nothing dates
    // from yesterday, so three groups remain.
    const QList<HistoryGroup> groups = groupedHistory(list, now);
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0].title, historyToday);
    EXPECT_EQ(groups[1].title, historyPrevious7Days);
    EXPECT_EQ(groups[2].title, historyEarlier);
    QStringList today;
    for (const Conversation &c : groups[0].conversations)
        today.append(c.id);
    // Not sorted by time: the server's order stays.
    EXPECT_EQ(today, (QStringList{"t1", "t2", "t3"}));

    EXPECT_TRUE(groupedHistory({}, now).isEmpty());
    const QList<HistoryGroup> onlyToday = groupedHistory({list[1], list[3]}, now);
    ASSERT_EQ(onlyToday.size(), 1);
    EXPECT_EQ(onlyToday[0].title, historyToday);
}

TEST(SidebarDates, RelativeTextsCountBackAndForward)
{
    const QDateTime now(QDate(2026, 6, 10), QTime(12, 0), Qt::UTC);
    // Negative seconds lie in the past. 60 days before 10 June is 11 April, a day short of two
    // calendar months, and still reads as 2 months.
    struct Case {
        qint64 seconds;
        const char *text;
    } cases[] = {
        {-30, "30 seconds ago"},       {-60, "1 minute ago"},        {-5 * 60, "5 minutes ago"},
        {-3600, "1 hour ago"},         {-2 * 3600, "2 hours ago"},   {-86400, "1 day ago"},
        {-3 * 86400, "3 days ago"},    {-14 * 86400, "2 weeks ago"}, {-60 * 86400, "2 months ago"},
        {-800 * 86400, "2 years ago"}, {2 * 86400, "in 2 days"},     {45 * 60, "in 45 minutes"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(relativeDateText(now.addSecs(c.seconds), now), QString::fromLatin1(c.text)) << c.seconds;
    // Without a time there is no text at all, so the caller has to handle the empty optional.
    EXPECT_FALSE(relativeDateText(std::nullopt, now).has_value());
}

TEST(SidebarDates, SectionMembersFollowTheIdsAndSkipUnknownOnes)
{
    const QList<Role> roles{tovrin("a", "A"), tovrin("b", "B"), tovrin("c", "C"), tovrin("a", "A twin")};
    // The result follows the identifiers, not the roles: "gone" is dropped and the repeated "c"
    // yields its role twice.
    const QList<Role> members = sectionMembers({"c", "gone", "a", "c"}, roles);
    ASSERT_EQ(members.size(), 3);
    EXPECT_EQ(members[0].name, "C");
    // The first Tovrin with the identifier.
    EXPECT_EQ(members[1].name, "A");
    EXPECT_EQ(members[2].name, "C");
    EXPECT_TRUE(sectionMembers({}, roles).isEmpty());
}
