#pragma once

#include "records/Conversation.h"
#include "records/Role.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// What the sidebar makes of the conversation list and the workforce: the time of a
// conversation, each Tovrin's last activity, the history's date headings, the
// relative "last used" text and the Tovrins of a section. Pure functions; what
// cannot be read is skipped or lands in the last heading.

// The history's headings, in their fixed order.
inline const QString historyToday = QStringLiteral("Today");
inline const QString historyYesterday = QStringLiteral("Yesterday");
inline const QString historyPrevious7Days = QStringLiteral("Previous 7 Days");
inline const QString historyEarlier = QStringLiteral("Earlier");
const QStringList &historyBucketTitles();

struct HistoryGroup {
    QString title;
    QList<Conversation> conversations;
};

// A conversation time: an internet date-time with fractional seconds, else without;
// anything else (a space for "T", a bare date, no zone, an empty text) is no time.
std::optional<QDateTime> readConversationTime(const std::optional<QString> &text);

// The latest readable `updatedAt` per Tovrin identifier; equal times keep the first.
QMap<QString, QDateTime> lastActivityByTovrin(const QList<Conversation> &conversations);

// The heading of one conversation, by the calendar of `now`'s time zone: today,
// yesterday, later than seven calendar days before `now`, else earlier (also for a
// missing or unreadable time). A time after today lands in "Previous 7 Days".
QString historyBucket(const Conversation &conversation, const QDateTime &now);
QString historyBucket(const Conversation &conversation);

// The conversations under their headings, in heading order, empty headings left
// out; inside a heading the given order stays.
QList<HistoryGroup> groupedHistory(const QList<Conversation> &conversations, const QDateTime &now);
QList<HistoryGroup> groupedHistory(const QList<Conversation> &conversations);

// "5 minutes ago", "in 2 days": the date relative to `now` in full units; none
// without a date.
std::optional<QString> relativeDateText(const std::optional<QDateTime> &date, const QDateTime &now);
std::optional<QString> relativeDateText(const std::optional<QDateTime> &date);

// The Tovrins that `ids` name, in the order of `ids`: the first Tovrin of `roles`
// with each identifier; identifiers that name none are skipped, repeats repeat.
QList<Role> sectionMembers(const QStringList &ids, const QList<Role> &roles);
