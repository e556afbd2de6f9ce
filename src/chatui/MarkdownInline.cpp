// Inline markdown of one block: emphasis, strong emphasis, strikethrough, code spans,
// links and angle-bracket autolinks, backslash escapes and character references.
// Block syntax is not read here (the block parser has done that) and white space is
// kept as written: a line feed stays a line break. Inline HTML is text.

#include "chatui/LinkDetector.h"
#include "chatui/MarkdownView.h"

#include <QHash>

#include <vector>

namespace {

// QChar files characters such as "+", "$" and "~" under symbols, not punctuation, so both classes
// must be asked.
bool isPunctuation(QChar c)
{
    return c.isPunct() || c.isSymbol();
}

bool isAsciiPunctuation(QChar c)
{
    return c.unicode() < 128 && (c.isPunct() || c.isSymbol());
}

// One piece of the block on its way to runs. Delimiter runs ("*", "_", "~") and
// brackets start as text pieces and are styled or consumed by the matching below.
struct Piece {
    // For a delimiter run, the characters not yet used by a pair; what is left at the end is shown
    // as text.
    QString text;
    // These three count the pairs around the piece, as pairs can nest; parse() just asks whether
    // the count is above zero.
    int emphasis = 0;
    int strong = 0;
    int strikethrough = 0;
    bool code = false;
    std::optional<QUrl> link;
    // Delimiter run.
    QChar delimiter;
    // The length before any pairing shortened the text; the rule of three in processEmphasis()
    // needs it.
    int originalLength = 0;
    bool canOpen = false;
    bool canClose = false;
};

// An open "[" that waits for its "]". It names its piece by index, because the vector of pieces
// may move as it grows.
struct Bracket {
    int piece;
    int delimiterBottom;  // delimiters at or above this index lie inside the bracket
    // Cleared once a link closes after this bracket. The entry stays on the stack so that its "]"
    // still finds it and becomes text.
    bool active = true;
};

// Works in two stages: a scan cuts the block into pieces and notes the delimiter runs, then
// processEmphasis() pairs the runs and marks the pieces between them. A link settles its own
// inside as soon as it closes; the rest waits for the end of the scan.
class InlineParser {
public:
    explicit InlineParser(const QString &text) : m_text(text) {}

    InlineText parse()
    {
        // Each branch must move m_pos forward by at least one character, or this loop would not
        // end.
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
                literal(QString(c), 1);
        }
        // Runs after the scan, as a closing run may come at the very end, and before the runs are
        // built from the pieces' counts.
        processEmphasis(0);
        InlineText runs;
        for (const Piece &piece : m_pieces) {
            InlineRun run;
            run.text = piece.text;
            run.emphasis = piece.emphasis > 0;
            run.strong = piece.strong > 0;
            run.strikethrough = piece.strikethrough > 0;
            run.code = piece.code;
            run.link = piece.link;
            Inline::append(runs, std::move(run));
        }
        return runs;
    }

private:
    // Joins the text to the last piece if that is plain, else starts a new one. A "[" must stay
    // alone in its piece, because closeBracket() blanks that whole piece when the link is made.
    // `consumed` is the length in the source: "&amp;" adds one character and consumes five.
    void literal(const QString &text, int consumed)
    {
        m_pos += consumed;
        if (!m_pieces.empty() && m_pieces.back().delimiter.isNull() && !m_pieces.back().code
            && !m_pieces.back().link && !m_lastIsBracket) {
            m_pieces.back().text += text;
            return;
        }
        Piece piece;
        piece.text = text;
        m_pieces.push_back(piece);
        m_lastIsBracket = false;
    }

    void backslash()
    {
        // The escaped character goes straight to literal(), so it cannot act as a delimiter or
        // bracket. Before anything else the backslash is itself text.
        if (m_pos + 1 < m_text.size() && isAsciiPunctuation(m_text.at(m_pos + 1)))
            literal(QString(m_text.at(m_pos + 1)), 2);
        else
            literal(QStringLiteral("\\"), 1);
    }

    void codeSpan()
    {
        qsizetype run = 0;
        while (m_pos + run < m_text.size() && m_text.at(m_pos + run) == QLatin1Char('`'))
            ++run;
        // The closing run of exactly the same length.
        qsizetype search = m_pos + run;
        // In "`a``b`" the opening run is 1 long; the double run at 2 is passed over and the one at
        // 5 closes, so the code is "a``b".
        while (search < m_text.size()) {
            const qsizetype found = m_text.indexOf(QString(run, QLatin1Char('`')), search);
            if (found < 0)
                break;
            qsizetype length = 0;
            while (found + length < m_text.size() && m_text.at(found + length) == QLatin1Char('`'))
                ++length;
            if (length == run) {
                // Taken straight from the source, so escapes, references and delimiters inside
                // code stay as typed.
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
                return;
            }
            // Skips the whole run; searching one character on would find the tail of a longer run
            // and take it for a match.
            search = found + length;
        }
        // Without a closer the whole run is consumed at once, so a shorter part of it is not tried
        // as an opener.
        literal(QString(run, QLatin1Char('`')), int(run));
    }

    void delimiterRun(QChar c)
    {
        qsizetype run = 0;
        while (m_pos + run < m_text.size() && m_text.at(m_pos + run) == c)
            ++run;
        // The edges of the block count as spaces, so a run can open at its start and close at its
        // end.
        const QChar before = m_pos > 0 ? m_text.at(m_pos - 1) : QChar(QLatin1Char(' '));
        const QChar after = m_pos + run < m_text.size() ? m_text.at(m_pos + run) : QChar(QLatin1Char(' '));
        // Left-flanking means the run leans on the text after it, right-flanking on the text
        // before it. In "a * b" the star is neither and stays text; in "a*b" it is both.
        const bool leftFlanking = !after.isSpace() && (!isPunctuation(after) || before.isSpace() || isPunctuation(before));
        const bool rightFlanking = !before.isSpace() && (!isPunctuation(before) || after.isSpace() || isPunctuation(after));
        Piece piece;
        piece.text = QString(run, c);
        piece.delimiter = c;
        piece.originalLength = int(run);
        // Underscores inside a word do not style it: in "snake_case" the run flanks both ways with
        // letters around it, so it can neither open nor close.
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
        // A run that can do neither stays among the pieces as text, and the pairing does not see
        // it.
        if (piece.canOpen || piece.canClose)
            m_delimiters.push_back(int(m_pieces.size()) - 1);
    }

    void openBracket()
    {
        Piece piece;
        piece.text = QStringLiteral("[");
        m_pieces.push_back(piece);
        m_lastIsBracket = true;
        // The current number of delimiters marks where the bracket's inside begins in that list.
        m_brackets.push_back({int(m_pieces.size()) - 1, int(m_delimiters.size())});
        ++m_pos;
    }

    void closeBracket()
    {
        if (m_brackets.empty()) {
            literal(QStringLiteral("]"), 1);
            return;
        }
        const Bracket opener = m_brackets.back();
        // Taken off whether or not a link follows, so each "]" uses up the nearest open "[".
        m_brackets.pop_back();
        if (!opener.active) {
            literal(QStringLiteral("]"), 1);
            return;
        }
        qsizetype end = 0;
        const std::optional<QUrl> destination = linkDestination(m_pos + 1, &end);
        if (!destination) {
            literal(QStringLiteral("]"), 1);
            return;
        }
        // The bracketed pieces become the link's text, with their own emphasis settled first.
        processEmphasis(opener.delimiterBottom);
        // The piece is blanked, not erased: m_delimiters and m_brackets hold indices into
        // m_pieces, and the ones behind it would shift.
        m_pieces[opener.piece].text.clear();
        // An autolink inside the brackets already has its own target and keeps it.
        for (int i = opener.piece + 1; i < int(m_pieces.size()); ++i)
            if (!m_pieces[i].link)
                m_pieces[i].link = destination;
        // No links inside links.
        for (Bracket &earlier : m_brackets)
            earlier.active = false;
        m_lastIsBracket = true;  // keep the next text out of the link's last piece
        m_pos = end;
    }

    // `(destination "title")` right after a closing bracket; `end` is past the ")".
    std::optional<QUrl> linkDestination(qsizetype start, qsizetype *end) const
    {
        // Works on its own index and leaves m_pos alone, so after a failure the caller can still
        // treat the "]" as text and read on from there.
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
            // Between angle brackets the destination may hold spaces and unbalanced parentheses,
            // but no line feed or further "<".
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
            // Lets balanced parentheses belong to the destination: "(a(b)c)" gives "a(b)c", as the
            // final ")" arrives at depth 0.
            int depth = 0;
            while (i < m_text.size()) {
                const QChar c = m_text.at(i);
                if (c.isSpace() || c.unicode() < 0x20)
                    break;
                // An escaped parenthesis is added without touching the depth.
                if (c == QLatin1Char('\\') && i + 1 < m_text.size() && isAsciiPunctuation(m_text.at(i + 1))) {
                    destination += m_text.at(i + 1);
                    i += 2;
                    continue;
                }
                if (c == QLatin1Char('('))
                    ++depth;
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
        // A title needs white space before it. It is checked for its closing mark and then
        // dropped, since the pieces have no place for it.
        if (i < m_text.size() && i > beforeSpace
            && (m_text.at(i) == QLatin1Char('"') || m_text.at(i) == QLatin1Char('\'')
                || m_text.at(i) == QLatin1Char('('))) {
            const QChar close = m_text.at(i) == QLatin1Char('(') ? QChar(QLatin1Char(')')) : m_text.at(i);
            ++i;
            while (i < m_text.size() && m_text.at(i) != close) {
                // Steps over the escaped character, so an escaped quote does not end the title.
                // After a final backslash the index may lie past the end, hence the >= test below.
                if (m_text.at(i) == QLatin1Char('\\'))
                    ++i;
                ++i;
            }
            if (i >= m_text.size())
                return std::nullopt;
            ++i;
            skipSpace();
        }
        if (i >= m_text.size() || m_text.at(i) != QLatin1Char(')'))
            return std::nullopt;
        *end = i + 1;
        // An empty destination, as in "[a]()", still returns a value, so the brackets are
        // consumed.
        return QUrl(destination, QUrl::TolerantMode);
    }

    void angleAutolink()
    {
        const qsizetype close = m_text.indexOf(QLatin1Char('>'), m_pos + 1);
        // False both when there is no ">" (-1) and for an empty "<>".
        if (close > m_pos + 1) {
            const QString inner = m_text.mid(m_pos + 1, close - m_pos - 1);
            const bool spaced = std::any_of(inner.begin(), inner.end(),
                                            [](QChar c) { return c.isSpace() || c == QLatin1Char('<'); });
            if (!spaced) {
                std::optional<QUrl> target;
                if (LinkDetector::isAbsoluteURI(inner))
                    target = QUrl(inner, QUrl::TolerantMode);
                else if (LinkDetector::isEmailAddress(inner))
                    target = QUrl(QStringLiteral("mailto:") + inner, QUrl::TolerantMode);
                if (target) {
                    Piece piece;
                    // The angle brackets are dropped and the inside is shown as written, without
                    // reading escapes or delimiters in it.
                    piece.text = inner;
                    piece.link = target;
                    m_pieces.push_back(piece);
                    m_lastIsBracket = false;
                    m_pos = close + 1;
                    return;
                }
            }
        }
        // HTML tags such as "<b>" end up here: "b" is no address, so the bracket is text and the
        // scan goes on behind it.
        literal(QStringLiteral("<"), 1);
    }

    void entity()
    {
        static const QHash<QString, QString> named = {
            {QStringLiteral("amp"), QStringLiteral("&")},   {QStringLiteral("lt"), QStringLiteral("<")},
            {QStringLiteral("gt"), QStringLiteral(">")},    {QStringLiteral("quot"), QStringLiteral("\"")},
            {QStringLiteral("apos"), QStringLiteral("'")},  {QStringLiteral("nbsp"), QString(QChar(0xa0))},
            {QStringLiteral("copy"), QString(QChar(0xa9))}, {QStringLiteral("mdash"), QString(QChar(0x2014))},
            {QStringLiteral("ndash"), QString(QChar(0x2013))},
        };
        const qsizetype semicolon = m_text.indexOf(QLatin1Char(';'), m_pos + 1);
        // The limit keeps a lone "&" from pairing with a semicolon much later in the text.
        if (semicolon > m_pos + 1 && semicolon - m_pos <= 32) {
            const QString name = m_text.mid(m_pos + 1, semicolon - m_pos - 1);
            QString value;
            if (named.contains(name)) {
                value = named.value(name);
            } else if (name.startsWith(QLatin1Char('#')) && name.size() > 1) {
                bool ok = false;
                const bool hex = name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X');
                const QString digits = name.mid(hex ? 2 : 1);
                // Up to seven digits fit a uint in either base. Longer numbers leave `ok` false,
                // and the "&" stays text. "&#65;" and "&#x41;" both give "A".
                const uint code = digits.size() <= 7 ? digits.toUInt(&ok, hex ? 16 : 10) : 0;
                if (ok && !digits.isEmpty() && code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff))
                    value = QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
                else if (ok)
                    value = QString(QChar(0xfffd));
            }
            if (!value.isEmpty()) {
                // Passing through literal() keeps a referenced character inert: "&#42;" shows a
                // star that cannot open emphasis.
                literal(value, int(semicolon - m_pos + 1));
                return;
            }
        }
        literal(QStringLiteral("&"), 1);
    }

    // Pairs delimiter runs at or above `bottom` in the delimiter list, from the
    // closers leftwards, the way markdown does; what stays unpaired is text.
    void processEmphasis(int bottom)
    {
        int current = bottom;
        while (current < int(m_delimiters.size())) {
            // The reference stays valid through the changes below, because they erase from
            // m_delimiters and not from m_pieces.
            Piece &closer = m_pieces[m_delimiters[current]];
            if (!closer.canClose || closer.text.isEmpty()) {
                ++current;
                continue;
            }
            int openerIndex = -1;
            // Looks backwards so that the nearest fitting opener wins, and not below `bottom`, so
            // that a link's inside does not pair with runs before its bracket.
            for (int i = current - 1; i >= bottom; --i) {
                const Piece &opener = m_pieces[m_delimiters[i]];
                if (opener.delimiter != closer.delimiter || !opener.canOpen || opener.text.isEmpty())
                    continue;
                if (closer.delimiter == QLatin1Char('~')) {
                    // Tildes pair just with a run of equal length: "~a~~" stays text.
                    if (opener.text.size() != closer.text.size())
                        continue;
                } else if ((opener.canClose || closer.canOpen)
                           && (opener.originalLength + closer.originalLength) % 3 == 0
                           && !(opener.originalLength % 3 == 0 && closer.originalLength % 3 == 0)) {
                    // The rule of three: if either run could both open and close, lengths that add
                    // up to a multiple of 3 do not pair unless both are multiples. In "*a**b*" the
                    // inner run of 2 is therefore passed over, and the outer stars emphasise
                    // "a**b".
                    continue;
                }
                openerIndex = i;
                break;
            }
            if (openerIndex < 0) {
                // A closer without an opener is of no more use unless it can open for a later one.
                // After the erase, `current` already points at the next run.
                if (!closer.canOpen) {
                    m_delimiters.erase(m_delimiters.begin() + current);
                } else {
                    ++current;
                }
                continue;
            }
            Piece &opener = m_pieces[m_delimiters[openerIndex]];
            // Two characters each make strong, one makes emphasis. "***a***" pairs twice: first 2
            // characters for strong, then the remaining 1 for emphasis.
            int used = 1;
            if (closer.delimiter == QLatin1Char('~'))
                used = int(closer.text.size());
            else if (opener.text.size() >= 2 && closer.text.size() >= 2)
                used = 2;
            const int from = m_delimiters[openerIndex] + 1;
            const int to = m_delimiters[current];
            // Goes by piece, not by delimiter, so text, code and links between the pair are marked
            // alike.
            for (int p = from; p < to; ++p) {
                if (closer.delimiter == QLatin1Char('~'))
                    ++m_pieces[p].strikethrough;
                else if (used == 2)
                    ++m_pieces[p].strong;
                else
                    ++m_pieces[p].emphasis;
            }
            opener.text.chop(used);
            closer.text.remove(0, used);
            // Delimiters between the pair can no longer pair with anything outside it.
            m_delimiters.erase(m_delimiters.begin() + openerIndex + 1, m_delimiters.begin() + current);
            // With the runs between erased, the closer sits right after the opener. If it has
            // characters left, the loop tries it again, also against earlier openers.
            current = openerIndex + 1;
            // A used-up opener leaves the list, which moves the closer down by one.
            if (opener.text.isEmpty()) {
                m_delimiters.erase(m_delimiters.begin() + openerIndex);
                --current;
            }
            if (closer.text.isEmpty())
                m_delimiters.erase(m_delimiters.begin() + current);
        }
        // Drops what is left above `bottom`, so that later runs cannot pair into a finished link.
        // Brackets still open were pushed earlier and hold no greater bottom, so their marks
        // remain valid.
        m_delimiters.erase(m_delimiters.begin() + std::min<int>(bottom, int(m_delimiters.size())), m_delimiters.end());
    }

    // A reference, so the text must outlive the parser; inlineText() uses the parser within a
    // single expression.
    const QString &m_text;
    qsizetype m_pos = 0;
    std::vector<Piece> m_pieces;
    // Kept in ascending order, which the pairing relies on when it marks the pieces between two
    // entries.
    std::vector<int> m_delimiters;  // indices into m_pieces
    std::vector<Bracket> m_brackets;
    bool m_lastIsBracket = false;
};

} // namespace

// Written links come first, so that the search for bare addresses can leave them, and code, alone.
InlineText MarkdownView::inlineText(const QString &text)
{
    InlineText styled = InlineParser(text).parse();
    autolinkURLs(styled);
    return styled;
}

void MarkdownView::autolinkURLs(InlineText &text)
{
    // Searches the joined text, because an address may be spread over several runs with different
    // styles.
    const QString plain = Inline::plainText(text);
    if (!plain.contains(QStringLiteral("://")))
        return;
    const QList<LinkDetector::Match> matches = LinkDetector::shared().matches(plain);
    // Splitting cuts runs but keeps their characters, so the offsets found in `plain` hold for the
    // remaining matches.
    for (auto match = matches.crbegin(); match != matches.crend(); ++match) {
        // Other schemes, among them the mailto addresses that the detector also reports, are left
        // as text.
        const QString scheme = match->url.scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            continue;
        const qsizetype start = match->start;
        const qsizetype end = match->start + match->length;
        if (match->length <= 0 || start < 0 || end > plain.size())
            continue;
        // The runs the match touches: none may be a link or code already.
        bool blocked = false;
        qsizetype offset = 0;
        for (const InlineRun &run : text) {
            const qsizetype runEnd = offset + run.text.size();
            // The ranges are half open: a link or code run that just touches the address at an
            // edge does not block it.
            if (runEnd > start && offset < end && (run.link || run.code))
                blocked = true;
            offset = runEnd;
        }
        if (blocked)
            continue;
        // Split the runs at the match's edges and give the inside the link.
        InlineText split;
        offset = 0;
        for (const InlineRun &run : text) {
            const qsizetype runStart = offset;
            const qsizetype runEnd = offset + run.text.size();
            offset = runEnd;
            // Clamping handles overlap and no overlap alike. For a run at 5 to 15 and a match at 8
            // to 12, the parts are 3, 4 and 3 characters long. A run at 0 to 5 gets a = b = 5, so
            // all of it lands in `before`.
            const qsizetype a = std::clamp(start, runStart, runEnd);
            const qsizetype b = std::clamp(end, runStart, runEnd);
            // Copies of the run, so that each part keeps its emphasis and other styles.
            InlineRun before = run, inside = run, after = run;
            before.text = run.text.left(a - runStart);
            inside.text = run.text.mid(a - runStart, b - a);
            inside.link = match->url;
            after.text = run.text.mid(b - runStart);
            if (!before.text.isEmpty())
                split.append(before);
            if (!inside.text.isEmpty())
                split.append(inside);
            if (!after.text.isEmpty())
                split.append(after);
        }
        text = split;
    }
}
