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

std::optional<QDateTime> fileDateRelativeMoment(const std::optional<QString> &timestamp, const QDateTime &now)
{
    if (!timestamp || timestamp->isEmpty())
        return std::nullopt;
    const std::optional<QDateTime> parsed = parseIso8601(*timestamp, Iso8601Fraction::Optional);
    if (!parsed || std::llabs(now.secsTo(*parsed)) >= kRelativeWindow)
        return std::nullopt;
    return parsed;
}

QString fileSizeText(qint64 bytes)
{
    return byteCountText(bytes);
}

namespace {

// Whether the text can change the direction of what is around it: right-to-left
// letters or Arabic digits, an explicit embedding, override or isolate, or a
// combining mark at the start (it takes the direction of what comes before).
bool turnsDirection(const QString &text)
{
    if (!text.isEmpty() && QChar::direction(text.front().unicode()) == QChar::DirNSM)
        return true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (c < 0x0590)
            continue;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        switch (QChar::direction(c)) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirPDF:
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
        case QChar::DirPDI:
            return true;
        default:
            break;
        }
    }
    return false;
}

}  // namespace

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
    // the text opens ends with it. Only where the text could turn something: no font
    // here has a glyph for the two marks, so every layout of them walks all of the
    // fallback fonts, and plain left-to-right text reads the same without them.
    if (!turnsDirection(line))
        return line;
    return QChar(0x2068) + line + QChar(0x2069);
}
