#include "ui/DisplayTexts.h"

#include "base/Iso8601.h"
#include "base/TextUnits.h"

#include <QLocale>

#include <cstdlib>

namespace {

constexpr qint64 kRelativeWindow = 21'600;  // six hours, in seconds

}  // namespace

QString relativeTimeText(const QDateTime &time, const QDateTime &now)
{
    const qint64 seconds = now.secsTo(time);
    const qint64 span = std::llabs(seconds);
    QString amount;
    if (span >= 3600)
        amount = QString::number(span / 3600) + QStringLiteral(" hr.");
    else if (span >= 60)
        amount = QString::number(span / 60) + QStringLiteral(" min.");
    else
        amount = QString::number(span) + QStringLiteral(" sec.");
    return seconds > 0 ? QStringLiteral("in ") + amount : amount + QStringLiteral(" ago");
}

std::optional<QString> fileDateLabel(const std::optional<QString> &timestamp, const QDateTime &now)
{
    if (!timestamp || timestamp->isEmpty())
        return std::nullopt;
    // With a fraction first, then without; the reader takes either in one pass.
    const std::optional<QDateTime> parsed = parseIso8601(*timestamp, Iso8601Fraction::Optional);
    if (!parsed)
        return timestamp->left(10);
    const QDateTime local = parsed->toLocalTime();
    if (std::llabs(now.secsTo(local)) < kRelativeWindow)
        return relativeTimeText(local, now);
    const QDate today = now.toLocalTime().date();
    if (local.date() == today)
        return QStringLiteral("Today");
    if (local.date() == today.addDays(-1))
        return QStringLiteral("Yesterday");
    return QLocale().toString(local.date(), QStringLiteral("MMM d, yyyy"));
}

QString fileSizeText(qint64 bytes)
{
    return byteCountText(bytes);
}

QString oneLine(const QString &text)
{
    QString line;
    line.reserve(text.size() + 2);
    for (const QChar c : text) {
        const auto category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            line.append(QLatin1Char(' '));
        else
            line.append(c);
    }
    // First strong isolate … pop directional isolate: whatever embedding or override
    // the text opens ends with it.
    return QChar(0x2068) + line + QChar(0x2069);
}
