/*
 * Reads date-times by fixed character positions, turns them into UTC, and writes them back in the
 * same shape. The reader takes the nineteen characters up to the seconds first, then moves a
 * cursor over the fraction and the zone, which must end exactly where the text does. Date and
 * clock ranges are checked only once the shape has matched.
 */
#include "base/Iso8601.h"

#include <QTimeZone>

namespace {
// Takes ASCII digits only, so a sign or a space fails, and leaves `out` untouched on failure.
bool digits(const QString &s, int pos, int count, int &out)
{
    if (pos + count > s.size())
        return false;
    int v = 0;
    for (int i = 0; i < count; ++i) {
        const QChar c = s.at(pos + i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        v = v * 10 + (c.unicode() - '0');
    }
    out = v;
    return true;
}

// Past the end this gives a null character, which equals no separator, so a short text fails to
// parse instead of being read out of range.
QChar charAt(const QString &s, int i)
{
    return i >= 0 && i < s.size() ? s.at(i) : QChar();
}
}  // namespace

std::optional<QDateTime> parseIso8601(const QString &s, Iso8601Fraction fraction)
{
    int y, mo, d, h, mi, sec;
    if (!digits(s, 0, 4, y) || charAt(s, 4) != QLatin1Char('-') || !digits(s, 5, 2, mo)
        || charAt(s, 7) != QLatin1Char('-') || !digits(s, 8, 2, d) || charAt(s, 10) != QLatin1Char('T')
        || !digits(s, 11, 2, h) || charAt(s, 13) != QLatin1Char(':') || !digits(s, 14, 2, mi)
        || charAt(s, 16) != QLatin1Char(':') || !digits(s, 17, 2, sec))
        return std::nullopt;
    int pos = 19;
    int msec = 0;
    if (charAt(s, pos) == QLatin1Char('.')) {
        if (fraction == Iso8601Fraction::Without)
            return std::nullopt;
        ++pos;
        const int start = pos;
        double frac = 0, scale = 0.1;
        while (pos < s.size() && s.at(pos).isDigit() && s.at(pos).unicode() < 128) {
            frac += (s.at(pos).unicode() - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start)
            return std::nullopt;
        // Digits past the third are cut, not rounded: ".1239" gives 123. The small addend saves a
        // sum that lands just under a whole millisecond; the cap keeps ".9999999999999" at 999
        // instead of 1000.
        msec = std::min(999, int(frac * 1000 + 1e-9));
    } else if (fraction == Iso8601Fraction::With) {
        return std::nullopt;
    }
    int offsetSeconds = 0;
    if (charAt(s, pos) == QLatin1Char('Z')) {
        ++pos;
    } else if (charAt(s, pos) == QLatin1Char('+') || charAt(s, pos) == QLatin1Char('-')) {
        const int sign = s.at(pos) == QLatin1Char('-') ? -1 : 1;
        int oh, om;
        if (!digits(s, pos + 1, 2, oh))
            return std::nullopt;
        pos += 3;
        if (charAt(s, pos) == QLatin1Char(':'))
            ++pos;
        if (!digits(s, pos, 2, om))
            return std::nullopt;
        pos += 2;
        if (oh > 23 || om > 59)
            return std::nullopt;
        // "+05:30" gives 5 * 3600 + 30 * 60 = 19800 seconds, which the conversion to UTC takes off
        // again.
        offsetSeconds = sign * (oh * 3600 + om * 60);
    } else {
        return std::nullopt;
    }
    if (pos != s.size())
        return std::nullopt;
    const QDate date(y, mo, d);
    if (!date.isValid() || h > 23 || mi > 59 || sec > 59)
        return std::nullopt;
    const QTime time(h, mi, sec, msec);
    QDateTime dt(date, time, QTimeZone(offsetSeconds));
    if (!dt.isValid())
        return std::nullopt;
    // A zone can move a moment past the years of four digits ("9999-12-31T22:00:00-05:00"):
    // such a moment could not be written back the way it is read.
    const QDateTime utc = dt.toUTC();
    if (utc.date().year() < 1 || utc.date().year() > 9999)
        return std::nullopt;
    return utc;
}

QString formatIso8601(const QDateTime &time, bool withFractionalSeconds)
{
    // Converting to UTC first is what makes the literal Z true.
    return time.toUTC().toString(withFractionalSeconds ? QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")
                                                       : QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}
