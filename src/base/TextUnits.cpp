#include "base/TextUnits.h"

#include <QLocale>
#include <QTextBoundaryFinder>

#include <iterator>
#include <limits>

int graphemeCount(const QString &text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString leftGraphemes(const QString &text, int count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int pos = 0;
    for (int i = 0; i < count; ++i) {
        const int next = finder.toNextBoundary();
        if (next == -1)
            return text;
        pos = next;
    }
    return text.left(pos);
}

QString rightGraphemes(const QString &text, int count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    int pos = text.size();
    for (int i = 0; i < count; ++i) {
        const int prev = finder.toPreviousBoundary();
        if (prev == -1)
            return text;
        pos = prev;
    }
    return text.mid(pos);
}

// Byte counts in decimal units (1 kB = 1,000 bytes) with at most one decimal, the
// way file sizes are shown: "0 bytes", "950 bytes", "1.5 MB", "2 GB".
QString byteCountText(qint64 bytes)
{
    const QLocale locale;
    // The magnitude as unsigned, so that the lowest value has one too.
    const quint64 magnitude = bytes < 0 ? quint64(0) - quint64(bytes) : quint64(bytes);
    if (magnitude < 1000)
        return locale.toString(bytes) + (magnitude == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    static const char *const units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double value = double(magnitude) / 1000.0;
    int unit = 0;
    // Move up while the number would round to 1,000 of the current unit.
    while (value >= 999.95 && unit < int(std::size(units)) - 1) {
        value /= 1000.0;
        ++unit;
    }
    QString number = locale.toString(value, 'f', 1);
    const QString zeroFraction = locale.decimalPoint() + locale.zeroDigit();
    if (number.endsWith(zeroFraction))
        number.chop(zeroFraction.size());
    return (bytes < 0 ? locale.negativeSign() : QString()) + number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

std::optional<qint64> decimalInteger(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulated as a negative number, whose range holds the lowest value too.
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u < u'0' || u > u'9')
            return std::nullopt;
        const int digit = u - u'0';
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == lowest)
            return std::nullopt;
        value = -value;
    }
    return value;
}
