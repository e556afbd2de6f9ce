/*
 * Provides text helpers that keep no state: trimming, word capitalisation, bounded length
 * counting, failure texts and request identifiers. The two trims differ only in line breaks, which
 * isLineBreak() singles out for trimmedSpaces(). Results are new values, so the arguments stay
 * untouched.
 */
#include "background/BackgroundSupport.h"

#include "base/UuidText.h"
#include "records/FailureText.h"

#include <QTextBoundaryFinder>
#include <QUrl>

namespace Background {

namespace {

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

}  // namespace

QString trimmed(const QString &text)
{
    return text.trimmed();
}

QString trimmedSpaces(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c.isSpace() && !isLineBreak(c); };
    while (start < end && blank(text.at(start)))
        ++start;
    // For " a\n " the last space goes, then the line break stops the loop, leaving "a\n".
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

QString failureText(const std::exception_ptr &failure)
{
    return failureDescription(failure).value_or(QStringLiteral("The request was cancelled."));
}

QString capitalizedWords(const QString &text)
{
    QString out = text;
    bool atStart = true;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isSpace()) {
            atStart = true;
            continue;
        }
        // Only white space starts a new word: "well-known McKay" becomes "Well-known Mckay".
        out[i] = atStart ? c.toUpper() : c.toLower();
        atStart = false;
    }
    return out;
}

int graphemesUpTo(const QString &text, int limit)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // With limit 3, "abcdef" stops at count 4, which is enough to show that it is too long.
    while (count <= limit && finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString newRequestId()
{
    return newLowerUuidText();
}

}  // namespace Background
