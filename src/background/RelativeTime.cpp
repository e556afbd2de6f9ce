/*
 * Words the distance between two moments in the largest unit that fits, rounded down, with "in"
 * for the future and "ago" for the past. The text versions parse a time stamp first and hand the
 * result to relativeTimeBetween.
 */
#include "background/RelativeTime.h"

#include "base/Iso8601.h"

#include <cstdlib>

namespace {

// Whole calendar months from `from` to `to` (from <= to), in local time.
qint64 monthsBetween(const QDateTime &from, const QDateTime &to)
{
    const QDate a = from.toLocalTime().date();
    const QDate b = to.toLocalTime().date();
    qint64 months = qint64(b.year() - a.year()) * 12 + (b.month() - a.month());
    // Takes back a month that is not yet complete. From 31 January to 1 March the month numbers
    // differ by 2, but two months on is 31 March, so the result is 1.
    if (months > 0 && from.toLocalTime().addMonths(int(months)) > to.toLocalTime())
        --months;
    return months;
}

QString amount(qint64 value, const char *singular, const char *plural)
{
    return QString::number(value) + QLatin1Char(' ') + QLatin1String(value == 1 ? singular : plural);
}

}  // namespace

QString relativeTimeBetween(const QDateTime &moment, const QDateTime &now)
{
    const qint64 seconds = now.secsTo(moment);
    const bool future = seconds > 0;
    const qint64 span = std::llabs(seconds);
    if (span < 1)
        return QStringLiteral("now");

    const QDateTime earlier = future ? now : moment;
    const QDateTime later = future ? moment : now;
    QString text;
    if (span < 60) {
        text = amount(span, "sec.", "sec.");
    } else if (span < 3600) {
        text = amount(span / 60, "min.", "min.");
    } else if (span < 86400) {
        text = amount(span / 3600, "hr.", "hr.");
    } else if (span < 7 * 86400) {
        // Days are tested before months, so 3 days across a month's end still read as days.
        text = amount(span / 86400, "day", "days");
    } else if (const qint64 months = monthsBetween(earlier, later); months < 1) {
        // Weeks last until a whole calendar month has passed: 1 to 30 January is 29 days and gives
        // "4 wk.".
        text = amount(span / (7 * 86400), "wk.", "wk.");
    } else if (months < 12) {
        text = amount(months, "mo.", "mo.");
    } else {
        // Whole years only: 23 months give 1.
        text = amount(months / 12, "yr.", "yr.");
    }
    return future ? QStringLiteral("in ") + text : text + QStringLiteral(" ago");
}

std::optional<QString> relativeTimeText(const std::optional<QString> &text, const QDateTime &now)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    std::optional<QDateTime> moment = parseIso8601(*text, Iso8601Fraction::With);
    if (!moment)
        moment = parseIso8601(*text, Iso8601Fraction::Without);
    if (!moment)
        return std::nullopt;
    return relativeTimeBetween(*moment, now);
}

std::optional<QString> relativeTimeText(const std::optional<QString> &text)
{
    return relativeTimeText(text, QDateTime::currentDateTimeUtc());
}
