/*
 * Finds a file name in a header value by cutting it at semicolons, trimming the pieces and
 * searching them twice. The first pass takes an extended name that `percentDecodedStrict` accepts;
 * a malformed or empty one is passed over, so the second pass can still find a plain name. Failure
 * shows as an empty optional.
 */
#include "api/ContentDisposition.h"

#include <QStringDecoder>
#include <QStringList>

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Blanks and tabs only: a line break inside a header value is not ours to mend.
QString trimBlanks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

}  // namespace

std::optional<QString> percentDecodedStrict(const QString &text)
{
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in.at(i) != '%') {
            out.append(in.at(i));
            continue;
        }
        // Both digits must be there: "%41" has size 3 and passes at i = 0, while "%4" has size 2
        // and fails.
        if (i + 2 >= in.size())
            return std::nullopt;
        const int hi = hexValue(in.at(i + 1));
        const int lo = hexValue(in.at(i + 2));
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.append(char(hi * 16 + lo));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The bytes are converted only when the result becomes a QString, so `hasError()` has a
    // meaning only after this line. Stateless makes a sequence cut off at the end an error too.
    QString decoded = decoder.decode(out);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

std::optional<QString> contentDispositionFilename(const std::optional<QString> &header)
{
    if (!header)
        return std::nullopt;
    QStringList pieces;
    for (const QString &piece : header->split(QLatin1Char(';'), Qt::SkipEmptyParts))
        pieces.append(trimBlanks(piece));

    for (const QString &piece : pieces) {
        if (piece.left(10).toLower() != QLatin1String("filename*="))
            continue;
        // charset'language'value: the value follows the second quote (the language
        // is often empty, giving "UTF-8''name").
        QString rest = piece.mid(10);
        const qsizetype first = rest.indexOf(QLatin1Char('\''));
        const qsizetype second = first < 0 ? -1 : rest.indexOf(QLatin1Char('\''), first + 1);
        // In "UTF-8''a%20b" the quotes are at 5 and 6, which leaves "a%20b"; with fewer than two
        // quotes the whole value is decoded.
        if (second >= 0)
            rest = rest.mid(second + 1);
        const auto decoded = percentDecodedStrict(rest);
        if (decoded && !decoded->isEmpty())
            return decoded;
    }
    for (const QString &piece : pieces) {
        if (piece.left(9).toLower() != QLatin1String("filename="))
            continue;
        QString name = trimBlanks(piece.mid(9));
        // A lone quote both starts and ends the text, so the size test keeps it from counting as a
        // pair.
        if (name.size() > 1 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
            name = name.mid(1, name.size() - 2);
        if (!name.isEmpty())
            return name;
    }
    return std::nullopt;
}
