/*
 * Scans a text once from left to right and collects the addresses in it. At each start of a word
 * three readings are tried in turn: a scheme followed by "://", a mail address, then a bare host
 * with an optional port, path, query or fragment. The helpers above the class measure how far each
 * reading goes, and a length of 0 from the host helper means that there is no host. After a
 * reading fits, the scan goes on behind it, so the matches come in text order and never overlap.
 * The two static checks judge a whole string instead and are not used by the scan.
 */
#include "ui/LinkDetector.h"

#include <QSet>

namespace {

// Top-level domains that make a bare "name.tld" an address; file names such as
// "notes.txt" or "main.cpp" stay text.
const QSet<QString> &knownDomains()
{
    // Entries must be in lower case, as the label is lowered before it is looked up.
    static const QSet<QString> domains = {
        QStringLiteral("com"),   QStringLiteral("net"),  QStringLiteral("org"),  QStringLiteral("edu"),
        QStringLiteral("gov"),   QStringLiteral("mil"),  QStringLiteral("int"),  QStringLiteral("io"),
        QStringLiteral("ai"),    QStringLiteral("co"),   QStringLiteral("dev"),  QStringLiteral("app"),
        QStringLiteral("info"),  QStringLiteral("biz"),  QStringLiteral("us"),   QStringLiteral("uk"),
        QStringLiteral("de"),    QStringLiteral("fr"),   QStringLiteral("eu"),   QStringLiteral("ca"),
        QStringLiteral("au"),    QStringLiteral("jp"),   QStringLiteral("cn"),   QStringLiteral("in"),
        QStringLiteral("nl"),    QStringLiteral("se"),   QStringLiteral("no"),   QStringLiteral("fi"),
        QStringLiteral("dk"),    QStringLiteral("ch"),   QStringLiteral("at"),   QStringLiteral("be"),
        QStringLiteral("es"),    QStringLiteral("it"),   QStringLiteral("pl"),   QStringLiteral("br"),
        QStringLiteral("mx"),    QStringLiteral("nz"),   QStringLiteral("ie"),   QStringLiteral("tv"),
        QStringLiteral("xyz"),   QStringLiteral("tech"), QStringLiteral("site"), QStringLiteral("online"),
        QStringLiteral("cloud"), QStringLiteral("page"), QStringLiteral("me"),   QStringLiteral("ly"),
    };
    return domains;
}

// Characters beyond ASCII are refused first, because isLetter() accepts the letters of every
// script. Digits and signs may follow a letter but not begin a scheme.
bool isSchemeChar(QChar c, bool first)
{
    if (c.unicode() >= 128)
        return false;
    if (c.isLetter())
        return true;
    return !first && (c.isDigit() || c == QLatin1Char('+') || c == QLatin1Char('.') || c == QLatin1Char('-'));
}

// Letters of any script count, so international host names are read whole; an underscore ends the
// host.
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
// punctuation and without closing brackets that have no opening one inside. The
// brackets are counted once and the counts kept up as the end moves back.
qsizetype addressEnd(const QString &text, qsizetype from)
{
    qsizetype end = from;
    qsizetype opens[3] = {0, 0, 0};
    // Indexed by kind of bracket: round, square, curly.
    qsizetype closes[3] = {0, 0, 0};
    const auto bracket = [](QChar c, bool opening) {
        const char16_t open[] = u"([{";
        const char16_t close[] = u")]}";
        for (int k = 0; k < 3; ++k)
            if (c.unicode() == (opening ? open[k] : close[k]))
                return k;
        return -1;
    };
    while (end < text.size() && !endsAddress(text.at(end))) {
        const QChar c = text.at(end);
        if (const int opener = bracket(c, true); opener >= 0)
            ++opens[opener];
        else if (const int closer = bracket(c, false); closer >= 0)
            ++closes[closer];
        ++end;
    }
    for (;;) {
        if (end <= from)
            return from;
        const QChar last = text.at(end - 1);
        if (QStringLiteral(".,:;!?'*_~").contains(last)) {
            --end;
            continue;
        }
        if (const int k = bracket(last, false); k >= 0 && opens[k] < closes[k]) {
            --closes[k];
            --end;
            continue;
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
    // A full stop or hyphen at the end belongs to the sentence: "example.com." has a host of 11
    // characters.
    while (end > from && (text.at(end - 1) == QLatin1Char('.') || text.at(end - 1) == QLatin1Char('-')))
        --end;
    const QString host = text.mid(from, end - from);
    const QStringList labels = host.split(QLatin1Char('.'));
    if (labels.size() < 2)
        return 0;
    // An empty label comes from two dots in a row or a leading dot, as in "a..com"; such text is
    // no host at all rather than a shorter one.
    for (const QString &label : labels)
        if (label.isEmpty() || label.startsWith(QLatin1Char('-')))
            return 0;
    if (!knownDomains().contains(labels.last().toLower()))
        return 0;
    return end - from;
}

// Keeps a match from starting in the middle of something longer: in "docs/example.com" the part
// after the slash is not taken for a host of its own.
bool wordBoundaryBefore(const QString &text, qsizetype at)
{
    if (at == 0)
        return true;
    const QChar before = text.at(at - 1);
    return !before.isLetterOrNumber() && before != QLatin1Char('@') && before != QLatin1Char('.')
           && before != QLatin1Char('-') && before != QLatin1Char('_') && before != QLatin1Char('/');
}

}  // namespace

const LinkDetector &LinkDetector::shared()
{
    static const LinkDetector detector;
    return detector;
}

bool LinkDetector::isAbsoluteURI(const QString &text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    // At least two characters before the colon, so a drive path such as "C:/notes" is not a URI. A
    // missing colon gives -1 and fails here too.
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
    // A word may have several starts within one run of scheme, local-part or host
    // characters ("a+b+c", "a%b%c"); the end of such a run, and the host after an
    // "@", are the same for each of them, so they are found once.
    qsizetype schemeRunEnd = -1;
    qsizetype localRunEnd = -1;
    // The host after an "@" is shared by every start of the local part before it.
    qsizetype mailHostFrom = -1;
    qsizetype mailHostFound = 0;
    // The initial -1 equals no real position, so the first call always measures the host; later
    // calls with the same position reuse the result, even when it is 0.
    const auto mailHostLength = [&](qsizetype from) {
        if (from != mailHostFrom) {
            mailHostFrom = from;
            mailHostFound = hostLength(text, from);
        }
        return mailHostFound;
    };
    qsizetype i = 0;
    while (i < text.size()) {
        if (!wordBoundaryBefore(text, i) || !text.at(i).isLetterOrNumber()) {
            ++i;
            continue;
        }
        // scheme://…
        qsizetype s = i;
        if (isSchemeChar(text.at(i), true)) {
            // This start lies inside a run already measured. In "a+b+c" the words start at 0, 2
            // and 4, and the run ends at 5 for each of them, so reading it again would make long
            // runs cost quadratic time.
            if (i < schemeRunEnd) {
                s = schemeRunEnd;
            } else {
                s = i + 1;
                while (s < text.size() && isSchemeChar(text.at(s), false))
                    ++s;
                schemeRunEnd = s;
            }
        }
        // A word that starts with a digit leaves s at i and skips this reading.
        if (s > i && QStringView(text).mid(s, 3) == QLatin1String("://")) {
            const qsizetype end = addressEnd(text, i);
            if (end > s + 3) {
                const QUrl url(text.mid(i, end - i), QUrl::TolerantMode);
                if (url.isValid())
                    found.append({i, end - i, url});
                // The whole address is passed over even when QUrl refuses it, so no part of it is
                // matched on its own.
                i = end;
                continue;
            }
        }
        // local@host.tld
        qsizetype local = i;
        if (i < localRunEnd) {
            local = localRunEnd;
        } else {
            while (local < text.size()
                   && (text.at(local).isLetterOrNumber() || QStringLiteral("._%+-").contains(text.at(local))))
                ++local;
            localRunEnd = local;
        }
        if (local < text.size() && text.at(local) == QLatin1Char('@')) {
            const qsizetype host = mailHostLength(local + 1);
            if (host > 0) {
                const qsizetype end = local + 1 + host;
                found.append({i, end - i, QUrl(QStringLiteral("mailto:") + text.mid(i, end - i))});
                i = end;
                continue;
            }
        }
        // www.… or host.tld, optionally with a port and a path
        // Only the first character of a run of host characters starts a word, so
        // these runs are each read once.
        const qsizetype host = hostLength(text, i);
        const bool www = QStringView(text).mid(i, 4).compare(QLatin1String("www."), Qt::CaseInsensitive) == 0;
        const qsizetype wwwHost = www && host == 0 ? hostLength(text, i + 4) : 0;
        if (host > 0 || wwwHost > 0) {
            qsizetype end = i + (host > 0 ? host : 4 + wwwHost);
            // Only these characters continue an address behind its host. In "example.com: yes" the
            // colon is stripped again as punctuation and the end stays where the host ended.
            if (end < text.size()
                && (text.at(end) == QLatin1Char('/') || text.at(end) == QLatin1Char(':')
                    || text.at(end) == QLatin1Char('?') || text.at(end) == QLatin1Char('#')))
                end = std::max(end, addressEnd(text, end));
            // The prefix goes into the URL only; start and length still describe the text as
            // written.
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
