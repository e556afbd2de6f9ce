#include "chatui/LinkDetector.h"

#include <QSet>

namespace {

// Top-level domains that make a bare "name.tld" an address; file names such as
// "notes.txt" or "main.cpp" stay text.
const QSet<QString> &knownDomains()
{
    // The entries are lower case, and hostLength() lowers a label before looking it up; an entry
    // with a capital would not be found.
    static const QSet<QString> domains = {
        QStringLiteral("com"),   QStringLiteral("net"),   QStringLiteral("org"),  QStringLiteral("edu"),
        QStringLiteral("gov"),   QStringLiteral("mil"),   QStringLiteral("int"),  QStringLiteral("io"),
        QStringLiteral("ai"),    QStringLiteral("co"),    QStringLiteral("dev"),  QStringLiteral("app"),
        QStringLiteral("info"),  QStringLiteral("biz"),   QStringLiteral("us"),   QStringLiteral("uk"),
        QStringLiteral("de"),    QStringLiteral("fr"),    QStringLiteral("eu"),   QStringLiteral("ca"),
        QStringLiteral("au"),    QStringLiteral("jp"),    QStringLiteral("cn"),   QStringLiteral("in"),
        QStringLiteral("nl"),    QStringLiteral("se"),    QStringLiteral("no"),   QStringLiteral("fi"),
        QStringLiteral("dk"),    QStringLiteral("ch"),    QStringLiteral("at"),   QStringLiteral("be"),
        QStringLiteral("es"),    QStringLiteral("it"),    QStringLiteral("pl"),   QStringLiteral("br"),
        QStringLiteral("mx"),    QStringLiteral("nz"),    QStringLiteral("ie"),   QStringLiteral("tv"),
        QStringLiteral("xyz"),   QStringLiteral("tech"),  QStringLiteral("site"), QStringLiteral("online"),
        QStringLiteral("cloud"), QStringLiteral("page"),  QStringLiteral("me"),   QStringLiteral("ly"),
    };
    return domains;
}

bool isSchemeChar(QChar c, bool first)
{
    // Tested first because isLetter() also accepts letters outside ASCII, which a scheme may not
    // contain.
    if (c.unicode() >= 128)
        return false;
    if (c.isLetter())
        return true;
    return !first && (c.isDigit() || c == QLatin1Char('+') || c == QLatin1Char('.') || c == QLatin1Char('-'));
}

// Letters and digits of other scripts pass too, so international host names are read whole.
bool isHostChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('.');
}

// Characters that end an address.
bool endsAddress(QChar c)
{
    return c.isSpace() || c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('"')
           || c == QLatin1Char('`') || c.unicode() < 0x20;
}

// The end of an address starting at `from`: up to white space, then without trailing
// punctuation and without closing brackets that have no opening one inside.
qsizetype addressEnd(const QString &text, qsizetype from)
{
    qsizetype end = from;
    while (end < text.size() && !endsAddress(text.at(end)))
        ++end;
    for (;;) {
        if (end <= from)
            return from;
        const QChar last = text.at(end - 1);
        if (QStringLiteral(".,:;!?'*_~").contains(last)) {
            --end;
            continue;
        }
        if (last == QLatin1Char(')') || last == QLatin1Char(']') || last == QLatin1Char('}')) {
            const QChar open = last == QLatin1Char(')') ? QLatin1Char('(') : last == QLatin1Char(']') ? QLatin1Char('[') : QLatin1Char('{');
            const QStringView span = QStringView(text).mid(from, end - from);
            // Counted over what is left of the address, so "/a_(b)" keeps its bracket, while
            // "/a_(b))" loses just the last one.
            if (span.count(open) < span.count(last)) {
                --end;
                continue;
            }
        }
        return end;
    }
}

// "label.label.tld" with a known last label; the length of the host, or 0.
qsizetype hostLength(const QString &text, qsizetype from)
{
    qsizetype end = from;
    while (end < text.size() && isHostChar(text.at(end)))
        ++end;
    // The end of a sentence is not part of the host: "example.com." measures 11.
    while (end > from && (text.at(end - 1) == QLatin1Char('.') || text.at(end - 1) == QLatin1Char('-')))
        --end;
    const QString host = text.mid(from, end - from);
    const QStringList labels = host.split(QLatin1Char('.'));
    if (labels.size() < 2)
        return 0;
    // Refuses an empty label, as in "a..com", and one that begins with a hyphen.
    for (const QString &label : labels)
        if (label.isEmpty() || label.startsWith(QLatin1Char('-')))
            return 0;
    if (!knownDomains().contains(labels.last().toLower()))
        return 0;
    return end - from;
}

// Keeps a match from beginning inside a longer word, path or address: in "foo/bar.com" the host
// after the slash is not taken.
bool wordBoundaryBefore(const QString &text, qsizetype at)
{
    if (at == 0)
        return true;
    const QChar before = text.at(at - 1);
    return !before.isLetterOrNumber() && before != QLatin1Char('@') && before != QLatin1Char('.')
           && before != QLatin1Char('-') && before != QLatin1Char('_') && before != QLatin1Char('/');
}

} // namespace

const LinkDetector &LinkDetector::shared()
{
    static const LinkDetector detector;
    return detector;
}

bool LinkDetector::isAbsoluteURI(const QString &text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    // Also covers a missing colon, where indexOf() gives -1. The lower limit keeps a drive letter
    // such as "C:" from counting as a scheme.
    if (colon < 2 || colon > 32)
        return false;
    for (qsizetype i = 0; i < colon; ++i)
        if (!isSchemeChar(text.at(i), i == 0))
            return false;
    for (const QChar c : text)
        if (c.isSpace() || c == QLatin1Char('<') || c == QLatin1Char('>') || c.unicode() < 0x20)
            return false;
    return true;
}

// Asks for exactly one "@" with something before it and at least two host labels. Unlike
// matches(), it does not look the last label up in the domain list.
bool LinkDetector::isEmailAddress(const QString &text)
{
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    if (at <= 0 || at != text.lastIndexOf(QLatin1Char('@')))
        return false;
    for (qsizetype i = 0; i < at; ++i) {
        const QChar c = text.at(i);
        if (!(c.isLetterOrNumber() || QStringLiteral(".!#$%&'*+/=?^_`{|}~-").contains(c)))
            return false;
    }
    const QString host = text.mid(at + 1);
    const QStringList labels = host.split(QLatin1Char('.'));
    if (labels.size() < 2)
        return false;
    for (const QString &label : labels) {
        if (label.isEmpty())
            return false;
        for (const QChar c : label)
            if (!(c.isLetterOrNumber() || c == QLatin1Char('-')))
                return false;
    }
    return true;
}

QList<LinkDetector::Match> LinkDetector::matches(const QString &text) const
{
    QList<Match> found;
    qsizetype i = 0;
    while (i < text.size()) {
        // Candidates begin with a letter or digit, so the word skip at the end of the loop moves
        // at least one character and the scan cannot stall.
        if (!wordBoundaryBefore(text, i) || !text.at(i).isLetterOrNumber()) {
            ++i;
            continue;
        }
        // scheme://…
        qsizetype s = i;
        while (s < text.size() && isSchemeChar(text.at(s), s == i))
            ++s;
        // The first character must be a letter, so a word starting with a digit leaves s at i and
        // falls through to the other forms.
        if (s > i && text.mid(s, 3) == QLatin1String("://")) {
            const qsizetype end = addressEnd(text, i);
            // Something must follow the "://"; a scheme alone is tried as the other forms instead.
            if (end > s + 3) {
                const QUrl url(text.mid(i, end - i), QUrl::TolerantMode);
                if (url.isValid())
                    found.append({i, end - i, url});
                // Moves on even when the URL was invalid, so that its host is not picked up again
                // as a bare address.
                i = end;
                continue;
            }
        }
        // local@host.tld
        qsizetype local = i;
        while (local < text.size()
               && (text.at(local).isLetterOrNumber() || QStringLiteral("._%+-").contains(text.at(local))))
            ++local;
        if (local < text.size() && text.at(local) == QLatin1Char('@')) {
            const qsizetype host = hostLength(text, local + 1);
            if (host > 0) {
                const qsizetype end = local + 1 + host;
                found.append({i, end - i, QUrl(QStringLiteral("mailto:") + text.mid(i, end - i))});
                i = end;
                continue;
            }
        }
        // www.… or host.tld, optionally with a port and a path
        const qsizetype host = hostLength(text, i);
        const bool www = text.mid(i, 4).compare(QLatin1String("www."), Qt::CaseInsensitive) == 0;
        if (host > 0 || (www && hostLength(text, i + 4) > 0)) {
            qsizetype end = i + (host > 0 ? host : 4 + hostLength(text, i + 4));
            // These characters start a port, path, query or fragment. After "example.com:"
            // followed by a space, addressEnd() strips the colon again and the match ends with the
            // host.
            if (end < text.size() && (text.at(end) == QLatin1Char('/') || text.at(end) == QLatin1Char(':')
                                      || text.at(end) == QLatin1Char('?') || text.at(end) == QLatin1Char('#')))
                end = std::max(end, addressEnd(text, end));
            // The prefix goes into the URL alone; the length still counts the characters in the
            // text.
            const QUrl url(QStringLiteral("http://") + text.mid(i, end - i), QUrl::TolerantMode);
            if (url.isValid() && !url.host().isEmpty())
                found.append({i, end - i, url});
            i = end;
            continue;
        }
        // Skip the rest of this word.
        while (i < text.size() && (text.at(i).isLetterOrNumber() || text.at(i) == QLatin1Char('_')))
            ++i;
    }
    return found;
}
