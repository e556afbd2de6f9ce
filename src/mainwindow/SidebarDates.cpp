/*
 * Turns conversation times into what the sidebar shows: headings, relative texts and the latest
 * activity per identifier. Times are read from text through readConversationTime, so grouping and
 * last activity agree on what counts as readable. Grouping sets up one BucketDays from `now`,
 * sorts each conversation into a title, then walks the fixed title order. The overloads without
 * `now` read the current time and pass it on. No function here keeps state between calls apart
 * from the constant title list.
 */
#include "mainwindow/SidebarDates.h"

#include "base/Iso8601.h"

#include <QHash>
#include <QTimeZone>

#include <cstdlib>

const QStringList &historyBucketTitles()
{
    static const QStringList titles{historyToday, historyYesterday, historyPrevious7Days, historyEarlier};
    return titles;
}

std::optional<QDateTime> readConversationTime(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    // Each parse accepts only its own form, so a text without fractional seconds fails here and is
    // tried again below.
    if (std::optional<QDateTime> with = parseIso8601(*text, Iso8601Fraction::With))
        return with;
    return parseIso8601(*text, Iso8601Fraction::Without);
}

QMap<QString, QDateTime> lastActivityByTovrin(const QList<Conversation> &conversations)
{
    QMap<QString, QDateTime> latest;
    for (const Conversation &conversation : conversations) {
        if (!conversation.roleId)
            continue;
        const std::optional<QDateTime> time = readConversationTime(conversation.updatedAt);
        if (!time)
            continue;
        auto it = latest.find(*conversation.roleId);
        // The strict comparison lets only a later time replace the stored one.
        if (it == latest.end())
            latest.insert(*conversation.roleId, *time);
        else if (*it < *time)
            *it = *time;
    }
    return latest;
}

namespace {

// What a heading is decided against: worked out once for a whole list, as the time
// zone and the day seven days back cost more than the rest together.
struct BucketDays {
    QTimeZone zone;
    QDate today;
    QDate yesterday;
    QDateTime cutOff;

    // Members are initialised in declaration order, so `today` must stay declared before
    // `yesterday`, which is derived from it.
    explicit BucketDays(const QDateTime &now)
        : zone(now.timeZone())
        , today(now.date())
        , yesterday(today.addDays(-1))
        ,
        // Seven calendar days back at the same wall-clock time, not 7 × 24 hours:
        // across a change to or from daylight saving time the two differ by an hour.
        cutOff(now.addDays(-7))
    {}

    QString bucket(const Conversation &conversation) const
    {
        const std::optional<QDateTime> time = readConversationTime(conversation.updatedAt);
        if (!time)
            return historyEarlier;
        // The day is taken in the zone of `now`: 23:30 UTC on the 1st is already the 2nd at UTC+2.
        const QDate day = time->toTimeZone(zone).date();
        if (day == today)
            return historyToday;
        if (day == yesterday)
            return historyYesterday;
        if (!cutOff.isValid())
            return historyEarlier;
        // With `now` at 12:00 on 10 May the cut-off is 12:00 on 3 May: 13:00 that day is still
        // within the seven days, 12:00 exactly is earlier. Today and yesterday are settled above,
        // so a future day also passes this test.
        return *time > cutOff ? historyPrevious7Days : historyEarlier;
    }
};

}  // namespace

QString historyBucket(const Conversation &conversation, const QDateTime &now)
{
    return BucketDays(now).bucket(conversation);
}

QString historyBucket(const Conversation &conversation)
{
    return historyBucket(conversation, QDateTime::currentDateTime());
}

QList<HistoryGroup> groupedHistory(const QList<Conversation> &conversations, const QDateTime &now)
{
    const BucketDays days(now);
    // A QHash has no useful order; the loop over the titles below restores it, while append keeps
    // the given order within each heading.
    QHash<QString, QList<Conversation>> byTitle;
    for (const Conversation &conversation : conversations)
        byTitle[days.bucket(conversation)].append(conversation);
    QList<HistoryGroup> groups;
    for (const QString &title : historyBucketTitles()) {
        auto it = byTitle.constFind(title);
        if (it != byTitle.constEnd() && !it->isEmpty())
            groups.append(HistoryGroup{title, *it});
    }
    return groups;
}

QList<HistoryGroup> groupedHistory(const QList<Conversation> &conversations)
{
    return groupedHistory(conversations, QDateTime::currentDateTime());
}

namespace {

// Only 1 goes without the plural "s", so zero reads "0 seconds".
QString unitPhrase(qint64 amount, const char *unit)
{
    QString text = QString::number(amount) + QLatin1Char(' ') + QLatin1String(unit);
    if (amount != 1)
        text += QLatin1Char('s');
    return text;
}

}  // namespace

std::optional<QString> relativeDateText(const std::optional<QDateTime> &date, const QDateTime &now)
{
    if (!date || !date->isValid())
        return std::nullopt;
    // Positive means the date lies ahead. The sign picks the wording at the end, while the unit is
    // chosen from the absolute span.
    const qint64 seconds = now.secsTo(*date);
    const qint64 span = std::llabs(seconds);
    const qint64 days = span / 86400;
    QString amount;
    // Integer division drops the remainder: 119 seconds is "1 minute", 13 days "1 week". Months
    // count as 30 days and years as 365, so 364 days is "12 months" and 400 days "1 year".
    if (span < 60)
        amount = unitPhrase(span, "second");
    else if (span < 3600)
        amount = unitPhrase(span / 60, "minute");
    else if (span < 86400)
        amount = unitPhrase(span / 3600, "hour");
    else if (days < 7)
        amount = unitPhrase(days, "day");
    else if (days < 30)
        amount = unitPhrase(days / 7, "week");
    else if (days < 365)
        amount = unitPhrase(days / 30, "month");
    else
        amount = unitPhrase(days / 365, "year");
    // A difference of zero counts as past and gives "0 seconds ago".
    return seconds > 0 ? QStringLiteral("in ") + amount : amount + QStringLiteral(" ago");
}

std::optional<QString> relativeDateText(const std::optional<QDateTime> &date)
{
    return relativeDateText(date, QDateTime::currentDateTime());
}

QList<Role> sectionMembers(const QStringList &ids, const QList<Role> &roles)
{
    QHash<QString, qsizetype> firstIndex;
    // Runs backwards because insert replaces an earlier value: with the same identifier at 0 and
    // 3, index 3 is stored first and 0 then overwrites it.
    for (qsizetype i = roles.size() - 1; i >= 0; --i)
        firstIndex.insert(roles[i].roleId, i);
    QList<Role> members;
    for (const QString &id : ids) {
        auto it = firstIndex.constFind(id);
        if (it != firstIndex.constEnd())
            members.append(roles[*it]);
    }
    return members;
}
