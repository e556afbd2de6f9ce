// Inline markdown of one block: emphasis, strong emphasis, strikethrough, code spans,
// links and angle-bracket autolinks, backslash escapes and character references.
// Block syntax is not read here (the block parser has done that) and white space is
// kept as written: a line feed stays a line break. Inline HTML is text.

#include "ui/LinkDetector.h"
#include "ui/MarkdownView.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <map>
#include <vector>

namespace {

bool isPunctuation(QChar c)
{
    return c.isPunct() || c.isSymbol();
}

bool isAsciiPunctuation(QChar c)
{
    return c.unicode() < 128 && (c.isPunct() || c.isSymbol());
}

// Every step below costs time in proportion to what it consumes, or is bounded by
// a constant: answers are written by an agent, and a hostile or unlucky text must
// not freeze the window. Scans that could run to the end of the text again and
// again (closing backticks, titles, the ">" of an autolink, the ";" of a
// character reference) are either bounded or remembered.

// Unescaped parentheses a bare link destination may nest; deeper is no link.
constexpr int kMaxDestinationParens = 32;
// A character reference is at most this long, "&" and ";" included.
constexpr qsizetype kMaxEntityLength = 32;

// One piece of the block on its way to runs. Delimiter runs ("*", "_", "~") and
// brackets start as text pieces and are styled or consumed by the matching below.
// Styles are recorded as changes at the first piece inside a pair and at the
// closing piece, and summed up once at the end, so wide pairs cost nothing extra.
struct Piece {
    QString text;
    int emphasisChange = 0;
    int strongChange = 0;
    int strikethroughChange = 0;
    bool code = false;
    std::optional<QUrl> link;
    // Delimiter run.
    QChar delimiter;
    int originalLength = 0;
    bool canOpen = false;
    bool canClose = false;
};

// A delimiter run in the list of those still open to pairing; the list is linked
// so that removing from its middle costs nothing. Indices only grow along it.
struct Delimiter {
    int piece;
    int previous = -1;
    int next = -1;
};

struct Bracket {
    int piece;
    int delimiterBottom;  // delimiters with this index or above lie inside the bracket
};

// Where a scan for a closing character found it (or -1: nowhere), for every start
// from `from` up to `found`: later starts of the same kind reuse it.
struct ScanMemo {
    qsizetype from = -1;
    qsizetype found = -1;
    qsizetype to = -1;  // the scan covered [from, to)
};

class InlineParser {
public:
    explicit InlineParser(const QString &text)
        : m_text(text)
    {}

    InlineText parse()
    {
        // At most one piece per character that may start syntax, and the text runs
        // between them: reserved once instead of grown and copied.
        qsizetype special = 0;
        for (qsizetype at = nextSpecial(0); at < m_text.size(); at = nextSpecial(at + 1))
            ++special;
        if (special == 0) {
            // Nothing to read: the text is one plain run, shared rather than copied.
            InlineRun run;
            run.text = m_text;
            InlineText runs;
            Inline::append(runs, std::move(run));
            return runs;
        }
        m_pieces.reserve(size_t(std::min<qsizetype>(2 * special + 1, m_text.size())));
        while (m_pos < m_text.size()) {
            const QChar c = m_text.at(m_pos);
            if (c == QLatin1Char('\\'))
                backslash();
            else if (c == QLatin1Char('`'))
                codeSpan();
            else if (c == QLatin1Char('*') || c == QLatin1Char('_') || c == QLatin1Char('~'))
                delimiterRun(c);
            else if (c == QLatin1Char('['))
                openBracket();
            else if (c == QLatin1Char(']'))
                closeBracket();
            else if (c == QLatin1Char('<'))
                angleAutolink();
            else if (c == QLatin1Char('&'))
                entity();
            else
                plainRun();
        }
        processEmphasis(0);
        InlineText runs;
        int emphasis = 0, strong = 0, strikethrough = 0;
        for (const Piece &piece : m_pieces) {
            emphasis += piece.emphasisChange;
            strong += piece.strongChange;
            strikethrough += piece.strikethroughChange;
            InlineRun run;
            run.text = piece.text;
            run.emphasis = emphasis > 0;
            run.strong = strong > 0;
            run.strikethrough = strikethrough > 0;
            run.code = piece.code;
            run.link = piece.link;
            Inline::append(runs, std::move(run));
        }
        return runs;
    }

private:
    static bool isSpecial(QChar c)
    {
        switch (c.unicode()) {
        case '\\':
        case '`':
        case '*':
        case '_':
        case '~':
        case '[':
        case ']':
        case '<':
        case '&':
            return true;
        default:
            return false;
        }
    }

    // Where the next character that may start syntax is, from `from` on; the end when
    // there is none.
    qsizetype nextSpecial(qsizetype from) const
    {
        static constexpr auto table = [] {
            std::array<bool, 128> special{};
            for (const char c : {'\\', '`', '*', '_', '~', '[', ']', '<', '&'})
                special[size_t(c)] = true;
            return special;
        }();
        const ushort *units = m_text.utf16();
        const qsizetype size = m_text.size();
        for (qsizetype at = from; at < size; ++at)
            if (units[at] < 128 && table[units[at]])
                return at;
        return size;
    }

    // Characters up to the next one that may start syntax.
    void plainRun()
    {
        const qsizetype end = nextSpecial(m_pos + 1);
        literal(QStringView(m_text).mid(m_pos, end - m_pos), end - m_pos);
    }

    void literal(QStringView text, qsizetype consumed)
    {
        m_pos += consumed;
        if (!m_pieces.empty() && m_pieces.back().delimiter.isNull() && !m_pieces.back().code && !m_pieces.back().link
            && !m_lastIsBracket) {
            m_pieces.back().text += text;
            return;
        }
        Piece piece;
        piece.text = text.toString();
        m_pieces.push_back(piece);
        m_lastIsBracket = false;
    }

    void backslash()
    {
        if (m_pos + 1 < m_text.size() && isAsciiPunctuation(m_text.at(m_pos + 1)))
            literal(QStringView(m_text).mid(m_pos + 1, 1), 2);
        else
            literal(u"\\", 1);
    }

    // The backtick runs of the whole text, found once: for each length, the
    // starts of the runs of exactly that length, in order.
    void findBacktickRuns()
    {
        m_backticksFound = true;
        qsizetype i = 0;
        while (i < m_text.size()) {
            if (m_text.at(i) != QLatin1Char('`')) {
                ++i;
                continue;
            }
            qsizetype length = 0;
            while (i + length < m_text.size() && m_text.at(i + length) == QLatin1Char('`'))
                ++length;
            m_backtickRuns[length].starts.push_back(i);
            i += length;
        }
    }

    void codeSpan()
    {
        if (!m_backticksFound)
            findBacktickRuns();
        qsizetype run = 0;
        while (m_pos + run < m_text.size() && m_text.at(m_pos + run) == QLatin1Char('`'))
            ++run;
        // The closing run of exactly the same length. Openers only move forwards, so
        // each list is walked once.
        const auto runs = m_backtickRuns.find(run);
        qsizetype found = -1;
        if (runs != m_backtickRuns.end()) {
            BacktickRuns &list = runs->second;
            while (list.next < list.starts.size() && list.starts[list.next] < m_pos + run)
                ++list.next;
            if (list.next < list.starts.size())
                found = list.starts[list.next];
        }
        if (found < 0) {
            literal(QString(run, QLatin1Char('`')), run);
            return;
        }
        QString content = m_text.mid(m_pos + run, found - m_pos - run);
        // One space on each side is padding when both are there and the code is not all spaces.
        if (content.size() >= 2 && content.startsWith(QLatin1Char(' ')) && content.endsWith(QLatin1Char(' '))
            && !content.trimmed().isEmpty())
            content = content.mid(1, content.size() - 2);
        Piece piece;
        piece.text = content;
        piece.code = true;
        m_pieces.push_back(piece);
        m_lastIsBracket = false;
        m_pos = found + run;
    }

    void delimiterRun(QChar c)
    {
        qsizetype run = 0;
        while (m_pos + run < m_text.size() && m_text.at(m_pos + run) == c)
            ++run;
        const QChar before = m_pos > 0 ? m_text.at(m_pos - 1) : QChar(QLatin1Char(' '));
        const QChar after = m_pos + run < m_text.size() ? m_text.at(m_pos + run) : QChar(QLatin1Char(' '));
        const bool leftFlanking = !after.isSpace()
                                  && (!isPunctuation(after) || before.isSpace() || isPunctuation(before));
        const bool rightFlanking = !before.isSpace()
                                   && (!isPunctuation(before) || after.isSpace() || isPunctuation(after));
        Piece piece;
        piece.text = QString(run, c);
        piece.delimiter = c;
        piece.originalLength = int(std::min<qsizetype>(run, 1 << 30));
        if (c == QLatin1Char('_')) {
            piece.canOpen = leftFlanking && (!rightFlanking || isPunctuation(before));
            piece.canClose = rightFlanking && (!leftFlanking || isPunctuation(after));
        } else {
            piece.canOpen = leftFlanking;
            piece.canClose = rightFlanking;
        }
        // Strikethrough takes one or two tildes; longer runs are text.
        if (c == QLatin1Char('~') && run > 2)
            piece.canOpen = piece.canClose = false;
        m_pos += run;
        m_pieces.push_back(piece);
        m_lastIsBracket = false;
        if (piece.canOpen || piece.canClose)
            pushDelimiter(int(m_pieces.size()) - 1);
    }

    void pushDelimiter(int piece)
    {
        const int index = int(m_delimiters.size());
        m_delimiters.push_back({piece, m_lastDelimiter, -1});
        if (m_lastDelimiter >= 0)
            m_delimiters[m_lastDelimiter].next = index;
        m_lastDelimiter = index;
    }

    void removeDelimiter(int index)
    {
        const Delimiter &d = m_delimiters[index];
        if (d.previous >= 0)
            m_delimiters[d.previous].next = d.next;
        if (d.next >= 0)
            m_delimiters[d.next].previous = d.previous;
        if (m_lastDelimiter == index)
            m_lastDelimiter = d.previous;
    }

    void openBracket()
    {
        Piece piece;
        piece.text = QStringLiteral("[");
        m_pieces.push_back(piece);
        m_lastIsBracket = true;
        m_brackets.push_back({int(m_pieces.size()) - 1, int(m_delimiters.size())});
        ++m_pos;
    }

    void closeBracket()
    {
        if (m_brackets.empty()) {
            literal(u"]", 1);
            return;
        }
        const Bracket opener = m_brackets.back();
        m_brackets.pop_back();
        // Brackets opened before a link are no links themselves (no links inside links).
        const bool active = qsizetype(m_brackets.size()) >= m_inactiveBrackets;
        m_inactiveBrackets = std::min<qsizetype>(m_inactiveBrackets, m_brackets.size());
        if (!active) {
            literal(u"]", 1);
            return;
        }
        qsizetype end = 0;
        const std::optional<QUrl> destination = linkDestination(m_pos + 1, &end);
        if (!destination) {
            literal(u"]", 1);
            return;
        }
        // The bracketed pieces become the link's text, with their own emphasis settled first.
        processEmphasis(opener.delimiterBottom);
        m_pieces[opener.piece].text.clear();
        for (int i = opener.piece + 1; i < int(m_pieces.size()); ++i)
            if (!m_pieces[i].link)
                m_pieces[i].link = destination;
        m_inactiveBrackets = m_brackets.size();
        m_lastIsBracket = true;  // keep the next text out of the link's last piece
        m_pos = end;
    }

    // The first unescaped `close` at or after `start`, or -1. A title's opening
    // character is always preceded by a space, so every scan steps over escapes in
    // the same places, and a scan that passed a later start answers for it too.
    qsizetype titleEnd(qsizetype start, QChar close)
    {
        ScanMemo &memo = close == QLatin1Char('"')    ? m_titleMemo[0]
                         : close == QLatin1Char('\'') ? m_titleMemo[1]
                                                      : m_titleMemo[2];
        if (memo.from >= 0 && start >= memo.from && start < memo.to)
            return memo.found;
        qsizetype i = start;
        while (i < m_text.size() && m_text.at(i) != close) {
            if (m_text.at(i) == QLatin1Char('\\'))
                ++i;
            ++i;
        }
        memo.from = start;
        memo.found = i < m_text.size() ? i : -1;
        memo.to = std::min(i, m_text.size());
        return memo.found;
    }

    // `(destination "title")` right after a closing bracket; `end` is past the ")".
    std::optional<QUrl> linkDestination(qsizetype start, qsizetype *end)
    {
        qsizetype i = start;
        if (i >= m_text.size() || m_text.at(i) != QLatin1Char('('))
            return std::nullopt;
        ++i;
        const auto skipSpace = [&] {
            while (i < m_text.size() && m_text.at(i).isSpace())
                ++i;
        };
        skipSpace();
        QString destination;
        if (i < m_text.size() && m_text.at(i) == QLatin1Char('<')) {
            ++i;
            while (i < m_text.size() && m_text.at(i) != QLatin1Char('>')) {
                const QChar c = m_text.at(i);
                if (c == QLatin1Char('\n') || c == QLatin1Char('<'))
                    return std::nullopt;
                if (c == QLatin1Char('\\') && i + 1 < m_text.size() && isAsciiPunctuation(m_text.at(i + 1)))
                    ++i;
                destination += m_text.at(i++);
            }
            if (i >= m_text.size())
                return std::nullopt;
            ++i;
        } else {
            int depth = 0;
            while (i < m_text.size()) {
                const QChar c = m_text.at(i);
                if (c.isSpace() || c.unicode() < 0x20)
                    break;
                if (c == QLatin1Char('\\') && i + 1 < m_text.size() && isAsciiPunctuation(m_text.at(i + 1))) {
                    destination += m_text.at(i + 1);
                    i += 2;
                    continue;
                }
                if (c == QLatin1Char('(') && ++depth > kMaxDestinationParens)
                    return std::nullopt;
                if (c == QLatin1Char(')')) {
                    if (depth == 0)
                        break;
                    --depth;
                }
                destination += c;
                ++i;
            }
            if (depth != 0)
                return std::nullopt;
        }
        const qsizetype beforeSpace = i;
        skipSpace();
        if (i < m_text.size() && i > beforeSpace
            && (m_text.at(i) == QLatin1Char('"') || m_text.at(i) == QLatin1Char('\'')
                || m_text.at(i) == QLatin1Char('('))) {
            const QChar close = m_text.at(i) == QLatin1Char('(') ? QChar(QLatin1Char(')')) : m_text.at(i);
            const qsizetype found = titleEnd(i + 1, close);
            if (found < 0)
                return std::nullopt;
            i = found + 1;
            skipSpace();
        }
        if (i >= m_text.size() || m_text.at(i) != QLatin1Char(')'))
            return std::nullopt;
        *end = i + 1;
        return QUrl(destination, QUrl::TolerantMode);
    }

    void angleAutolink()
    {
        // Up to the ">", giving up at the first space or "<": what follows belongs to
        // the next "<", so no character is looked at twice.
        qsizetype close = m_pos + 1;
        while (close < m_text.size()) {
            const QChar c = m_text.at(close);
            if (c == QLatin1Char('>') || c == QLatin1Char('<') || c.isSpace())
                break;
            ++close;
        }
        if (close < m_text.size() && m_text.at(close) == QLatin1Char('>') && close > m_pos + 1) {
            const QString inner = m_text.mid(m_pos + 1, close - m_pos - 1);
            std::optional<QUrl> target;
            if (LinkDetector::isAbsoluteURI(inner))
                target = QUrl(inner, QUrl::TolerantMode);
            else if (LinkDetector::isEmailAddress(inner))
                target = QUrl(QStringLiteral("mailto:") + inner, QUrl::TolerantMode);
            if (target) {
                Piece piece;
                piece.text = inner;
                piece.link = target;
                m_pieces.push_back(piece);
                m_lastIsBracket = false;
                m_pos = close + 1;
                return;
            }
        }
        literal(u"<", 1);
    }

    void entity()
    {
        static const QHash<QString, QString> named = {
            {QStringLiteral("amp"), QStringLiteral("&")},      {QStringLiteral("lt"), QStringLiteral("<")},
            {QStringLiteral("gt"), QStringLiteral(">")},       {QStringLiteral("quot"), QStringLiteral("\"")},
            {QStringLiteral("apos"), QStringLiteral("'")},     {QStringLiteral("nbsp"), QString(QChar(0xa0))},
            {QStringLiteral("copy"), QString(QChar(0xa9))},    {QStringLiteral("mdash"), QString(QChar(0x2014))},
            {QStringLiteral("ndash"), QString(QChar(0x2013))},
        };
        const qsizetype semicolon = QStringView(m_text).mid(m_pos + 1, kMaxEntityLength - 1).indexOf(QLatin1Char(';'))
                                    + m_pos + 1;
        if (semicolon > m_pos + 1) {
            const QString name = m_text.mid(m_pos + 1, semicolon - m_pos - 1);
            QString value;
            if (named.contains(name)) {
                value = named.value(name);
            } else if (name.startsWith(QLatin1Char('#')) && name.size() > 1) {
                bool ok = false;
                const bool hex = name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X');
                const QString digits = name.mid(hex ? 2 : 1);
                const uint code = digits.size() <= 7 ? digits.toUInt(&ok, hex ? 16 : 10) : 0;
                if (ok && !digits.isEmpty() && code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff))
                    value = QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
                else if (ok)
                    value = QString(QChar(0xfffd));
            }
            if (!value.isEmpty()) {
                literal(value, semicolon - m_pos + 1);
                return;
            }
        }
        literal(u"&", 1);
    }

    // Which openers a closer may pair with depends only on its character, whether
    // it may open too and its length modulo 3 (a tilde run: its length); the
    // search for a closer of each such kind never goes below where the last one
    // failed, so each delimiter is passed over a bounded number of times.
    static int closerKind(const Piece &closer)
    {
        if (closer.delimiter == QLatin1Char('~'))
            return 12 + int(std::min<qsizetype>(closer.text.size(), 2)) - 1;
        const int base = closer.delimiter == QLatin1Char('*') ? 0 : 6;
        return base + (closer.canOpen ? 3 : 0) + closer.originalLength % 3;
    }
    static constexpr int kCloserKinds = 14;

    // Pairs delimiter runs with an index at or above `bottom`, from the closers
    // leftwards, the way markdown does; what stays unpaired is text. Afterwards
    // they are all out of the list.
    void processEmphasis(int bottom)
    {
        int first = -1;
        for (int d = m_lastDelimiter; d >= 0 && d >= bottom; d = m_delimiters[d].previous)
            first = d;
        int openersBottom[kCloserKinds];
        std::fill(std::begin(openersBottom), std::end(openersBottom), bottom - 1);

        int current = first;
        while (current >= 0) {
            Piece &closer = m_pieces[m_delimiters[current].piece];
            if (!closer.canClose || closer.text.isEmpty()) {
                current = m_delimiters[current].next;
                continue;
            }
            const int kind = closerKind(closer);
            int openerIndex = -1;
            for (int i = m_delimiters[current].previous; i > openersBottom[kind]; i = m_delimiters[i].previous) {
                const Piece &opener = m_pieces[m_delimiters[i].piece];
                if (opener.delimiter != closer.delimiter || !opener.canOpen || opener.text.isEmpty())
                    continue;
                if (closer.delimiter == QLatin1Char('~')) {
                    if (opener.text.size() != closer.text.size())
                        continue;
                } else if ((opener.canClose || closer.canOpen)
                           && (opener.originalLength + closer.originalLength) % 3 == 0
                           && !(opener.originalLength % 3 == 0 && closer.originalLength % 3 == 0)) {
                    continue;
                }
                openerIndex = i;
                break;
            }
            if (openerIndex < 0) {
                // No closer of this kind finds an opener at or below here.
                openersBottom[kind] = current - 1;
                const int next = m_delimiters[current].next;
                if (!closer.canOpen)
                    removeDelimiter(current);
                current = next;
                continue;
            }
            Piece &opener = m_pieces[m_delimiters[openerIndex].piece];
            int used = 1;
            if (closer.delimiter == QLatin1Char('~'))
                used = int(closer.text.size());
            else if (opener.text.size() >= 2 && closer.text.size() >= 2)
                used = 2;
            const int from = m_delimiters[openerIndex].piece + 1;
            const int to = m_delimiters[current].piece;
            if (from < to) {
                int Piece::*change = closer.delimiter == QLatin1Char('~') ? &Piece::strikethroughChange
                                     : used == 2                          ? &Piece::strongChange
                                                                          : &Piece::emphasisChange;
                ++(m_pieces[from].*change);
                --(m_pieces[to].*change);
            }
            opener.text.chop(used);
            closer.text.remove(0, used);
            // Delimiters between the pair can no longer pair with anything outside it.
            m_delimiters[openerIndex].next = current;
            m_delimiters[current].previous = openerIndex;
            if (opener.text.isEmpty())
                removeDelimiter(openerIndex);
            if (closer.text.isEmpty()) {
                const int next = m_delimiters[current].next;
                removeDelimiter(current);
                current = next;
            }
        }
        while (m_lastDelimiter >= 0 && m_lastDelimiter >= bottom)
            m_lastDelimiter = m_delimiters[m_lastDelimiter].previous;
        if (m_lastDelimiter >= 0)
            m_delimiters[m_lastDelimiter].next = -1;
    }

    struct BacktickRuns {
        std::vector<qsizetype> starts;
        size_t next = 0;
    };

    const QString &m_text;
    qsizetype m_pos = 0;
    std::vector<Piece> m_pieces;
    std::vector<Delimiter> m_delimiters;
    int m_lastDelimiter = -1;
    std::vector<Bracket> m_brackets;
    qsizetype m_inactiveBrackets = 0;  // brackets below this height in the stack are no links
    bool m_lastIsBracket = false;
    bool m_backticksFound = false;
    std::map<qsizetype, BacktickRuns> m_backtickRuns;
    ScanMemo m_titleMemo[3];
};

}  // namespace

InlineText MarkdownView::inlineText(const QString &text)
{
    InlineText styled = InlineParser(text).parse();
    autolinkURLs(styled);
    return styled;
}

void MarkdownView::autolinkURLs(InlineText &text)
{
    const QString plain = Inline::plainText(text);
    // Looked for by its colon, which the text search finds fastest.
    bool scheme = false;
    for (qsizetype colon = plain.indexOf(QLatin1Char(':')); colon >= 0 && !scheme;
         colon = plain.indexOf(QLatin1Char(':'), colon + 1))
        scheme = QStringView(plain).mid(colon + 1).startsWith(u"//");
    if (!scheme)
        return;
    // Matches come in order and never overlap; runs are walked alongside them, so
    // the whole text is split in one pass however many addresses it holds.
    struct Link {
        qsizetype start;
        qsizetype end;
        QUrl url;
    };
    std::vector<Link> links;
    qsizetype runIndex = 0;
    qsizetype runStart = 0;
    for (const LinkDetector::Match &match : LinkDetector::shared().matches(plain)) {
        const QString matchScheme = match.url.scheme().toLower();
        if (matchScheme != QLatin1String("http") && matchScheme != QLatin1String("https"))
            continue;
        const qsizetype start = match.start;
        const qsizetype end = match.start + match.length;
        if (match.length <= 0 || start < 0 || end > plain.size() || (!links.empty() && start < links.back().end))
            continue;
        // The runs the match touches: none may be a link or code already.
        while (runIndex < text.size() && runStart + text.at(runIndex).text.size() <= start) {
            runStart += text.at(runIndex).text.size();
            ++runIndex;
        }
        bool blocked = false;
        qsizetype offset = runStart;
        for (qsizetype i = runIndex; i < text.size() && offset < end; ++i) {
            const InlineRun &run = text.at(i);
            if (!run.text.isEmpty() && (run.link || run.code)) {
                blocked = true;
                break;
            }
            offset += run.text.size();
        }
        if (!blocked)
            links.push_back({start, end, match.url});
    }
    if (links.empty())
        return;

    // Split the runs at the links' edges and give the insides the links.
    InlineText split;
    size_t next = 0;
    qsizetype offset = 0;
    for (const InlineRun &run : std::as_const(text)) {
        const qsizetype end = offset + run.text.size();
        qsizetype at = offset;
        while (at < end) {
            while (next < links.size() && links[next].end <= at)
                ++next;
            InlineRun piece = run;
            qsizetype pieceEnd = end;
            if (next < links.size() && links[next].start <= at) {
                pieceEnd = std::min(end, links[next].end);
                piece.link = links[next].url;
            } else if (next < links.size()) {
                pieceEnd = std::min(end, links[next].start);
            }
            piece.text = run.text.mid(at - offset, pieceEnd - at);
            split.append(std::move(piece));
            at = pieceEnd;
        }
        offset = end;
    }
    text = std::move(split);
}
