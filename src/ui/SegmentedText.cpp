/*
 * Cuts a long text into pieces and lays one out only when a call needs its lines. setText finds
 * the cuts and setFont voids what was measured; after either, layoutOf alone builds a piece's
 * layout and records its real height. Vertical places are found by adding pieceHeight from the
 * first piece down, so a real height that replaces an estimate moves whatever lies below it.
 * layOut and draw report such a change, while positionAt and characterRect can cause one without a
 * report, so a total taken earlier from height() may be stale after them.
 */
#include "ui/SegmentedText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace {

// Layouts kept at once; a screenful needs a few, and a piece costs far more to lay
// out than to keep.
constexpr int kKeptLayouts = 24;
// Characters of the text measured for the average advance.
constexpr int kSample = 2000;

QTextOption wrapOption()
{
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// The parts of `ranges` that fall in [start, end), counted from `start`.
QList<QTextLayout::FormatRange> rangesWithin(const QList<QTextLayout::FormatRange> &ranges, int start, int end)
{
    QList<QTextLayout::FormatRange> within;
    for (const QTextLayout::FormatRange &range : ranges) {
        // A range that crosses a cut is shared out: start 3990 with length 20 gives {3990, 10} to
        // the piece [0, 4000) and {0, 10} to the piece [4000, 8000).
        const int from = std::max(range.start, start);
        const int to = std::min(range.start + range.length, end);
        if (from < to)
            within.append({from - start, to - from, range.format});
    }
    return within;
}

}  // namespace

SegmentedText::SegmentedText() = default;
SegmentedText::~SegmentedText() = default;

void SegmentedText::setFont(const QFont &font)
{
    if (font == m_font)
        return;
    m_font = font;
    m_advance = -1;
    m_lineHeight = -1;
    // The cuts depend on the text alone, so the pieces stay and lose only their measures. A
    // laidWidth of -1 sends pieceHeight back to its estimate.
    for (Piece &piece : m_pieces) {
        piece.layout.reset();
        piece.laidWidth = -1;
    }
}

QList<int> SegmentedText::pieceStarts(QStringView text, int from)
{
    QList<int> starts;
    const int size = int(text.size());
    int at = from;
    while (at < size) {
        qsizetype feed = text.indexOf(QLatin1Char('\n'), at);
        const int end = feed < 0 ? size : int(feed);
        // 9000 characters without a space or line feed are cut at 4000 and 8000, leaving 1000; a
        // run of exactly 4000 stays whole.
        while (end - at > pieceLength) {
            // After the last space in the second half of the piece; with none, at the
            // length itself, never between the halves of a surrogate pair.
            int cut = -1;
            for (int i = at + pieceLength - 1; i >= at + pieceLength / 2 && cut < 0; --i)
                if (text.at(i) == QLatin1Char(' '))
                    cut = i + 1;
            if (cut < 0) {
                cut = at + pieceLength;
                // The index exists, because the loop runs only while more than pieceLength
                // characters remain.
                if (text.at(cut).isLowSurrogate())
                    --cut;
            }
            at = cut;
            starts.append(at);
        }
        if (feed < 0)
            break;
        at = end + 1;
        // A line feed at the very end adds a start equal to the text's size. That makes an empty
        // last piece, which counts as one blank line.
        starts.append(at);
    }
    return starts;
}

void SegmentedText::setText(const QString &text, const QList<QTextLayout::FormatRange> &formats, qsizetype length)
{
    const int size = int(length < 0 ? text.size() : std::min(length, text.size()));
    const QStringView view = QStringView(text).left(size);
    if (size == m_length && formats == m_formats && view == this->text())
        return;
    // Must be worked out before m_text and m_length change below, since text() still has to give
    // the previous text here.
    const bool extends = !m_pieces.empty() && formats == m_formats && size >= m_length
                         && view.left(m_length) == this->text();
    m_text = text;
    m_length = size;
    m_formats = formats;
    if (!extends) {
        m_pieces.clear();
        m_advance = -1;
        if (size > 0)
            cut(0);
        return;
    }
    // The last piece may grow or be cut; those before it stay as they are.
    const int from = m_pieces.back().start;
    // Its start remains a valid cut, so cutting resumes there; its layout is dropped even if only
    // a few characters were added.
    m_pieces.pop_back();
    cut(from);
}

void SegmentedText::cut(int from)
{
    QList<int> starts = pieceStarts(text(), from);
    starts.prepend(from);
    for (qsizetype i = 0; i < starts.size(); ++i) {
        Piece piece;
        piece.start = starts.at(i);
        // For "ab\ncd" the starts are 0 and 3, giving the pieces [0, 2) and [3, 5). A cut after a
        // space leaves that space in the earlier piece, so only line feeds lie between pieces.
        piece.end = i + 1 < starts.size() ? starts.at(i + 1) : m_length;
        // A piece that ends a paragraph does not hold its line feed.
        if (piece.end > piece.start && i + 1 < starts.size() && m_text.at(piece.end - 1) == QLatin1Char('\n'))
            --piece.end;
        m_pieces.push_back(std::move(piece));
    }
}

qreal SegmentedText::averageAdvance() const
{
    if (m_advance < 0) {
        const QString sample = m_text.left(std::min(kSample, m_length));
        const QFontMetricsF metrics(m_font);
        m_advance = sample.isEmpty() ? metrics.averageCharWidth()
                                     : metrics.horizontalAdvance(sample) / qreal(sample.size());
        // Text that measures no width would make every estimate a single line; the fallback is at
        // least 1.
        if (m_advance <= 0)
            m_advance = std::max<qreal>(1, metrics.averageCharWidth());
    }
    return m_advance;
}

qreal SegmentedText::lineHeight() const
{
    if (m_lineHeight < 0) {
        // What a laid-out line of the font is tall.
        QTextLayout probe(QStringLiteral("x"), m_font);
        probe.beginLayout();
        QTextLine line = probe.createLine();
        line.setLineWidth(100);
        probe.endLayout();
        m_lineHeight = line.height();
    }
    return m_lineHeight;
}

qreal SegmentedText::pieceHeight(const Piece &piece, qreal width) const
{
    if (piece.laidWidth == width)
        return piece.laidHeight;
    // Wrapping at spaces leaves part of a word's width unused at the end of each line.
    const qreal usable = std::max<qreal>(1, width - 4 * averageAdvance());
    const qreal lines = std::max<qreal>(1, std::ceil(qreal(piece.end - piece.start) * averageAdvance() / usable));
    return lines * lineHeight();
}

qreal SegmentedText::height(qreal width) const
{
    qreal total = 0;
    for (const Piece &piece : m_pieces)
        total += pieceHeight(piece, width);
    return total;
}

QTextLayout &SegmentedText::layoutOf(Piece &piece, qreal width)
{
    piece.used = ++m_uses;
    if (piece.layout && piece.laidWidth == width)
        return *piece.layout;
    if (!piece.layout) {
        // Keeps the most recently used layouts only; their heights stay.
        int kept = 0;
        for (const Piece &other : m_pieces)
            kept += other.layout ? 1 : 0;
        // Runs before the new layout is made, so the piece being laid out is never the one
        // dropped. The returned reference lasts only until a later call drops that layout, so use
        // it before asking for another piece.
        if (kept >= kKeptLayouts) {
            Piece *oldest = nullptr;
            for (Piece &other : m_pieces)
                if (other.layout && (!oldest || other.used < oldest->used))
                    oldest = &other;
            if (oldest)
                oldest->layout.reset();
        }
        piece.layout = std::make_unique<QTextLayout>(m_text.mid(piece.start, piece.end - piece.start), m_font);
        piece.layout->setTextOption(wrapOption());
        piece.layout->setFormats(rangesWithin(m_formats, piece.start, piece.end));
        // Keeps the layout's full information after endLayout, for the draws and hit tests that
        // follow.
        piece.layout->setCacheEnabled(true);
    }
    QTextLayout &layout = *piece.layout;
    layout.beginLayout();
    qreal y = 0;
    // A line has its height only once its width is set, so y advances last. A change of width
    // reuses the layout object and redoes just this loop.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    piece.laidWidth = width;
    piece.laidHeight = y;
    return layout;
}

bool SegmentedText::layOut(qreal width, qreal top, qreal bottom)
{
    bool changed = false;
    qreal y = 0;
    for (Piece &piece : m_pieces) {
        const qreal counted = pieceHeight(piece, width);
        // A piece whose layout was dropped still has its real height at this width, so it is not
        // laid out again here.
        if (y + counted >= top && y <= bottom && piece.laidWidth != width) {
            layoutOf(piece, width);
            changed = changed || piece.laidHeight != counted;
        }
        // Asked again, because the layout may have just replaced the estimate; the next piece has
        // to start below the real height.
        y += pieceHeight(piece, width);
        if (y > bottom)
            break;
    }
    return changed;
}

bool SegmentedText::draw(QPainter &painter, const QPointF &origin, const QRectF &clip, qreal width,
                         const QList<QTextLayout::FormatRange> &overlays)
{
    bool changed = false;
    qreal y = 0;
    for (Piece &piece : m_pieces) {
        const qreal counted = pieceHeight(piece, width);
        if (y + counted >= clip.top() && y <= clip.bottom()) {
            QTextLayout &layout = layoutOf(piece, width);
            changed = changed || piece.laidHeight != counted;
            const QList<QTextLayout::FormatRange> own = rangesWithin(overlays, piece.start, piece.end);
            // The clip is in the painter's coordinates, as the position is.
            layout.draw(&painter, origin + QPointF(0, y), own, clip.translated(origin));
        }
        y += pieceHeight(piece, width);
        if (y > clip.bottom())
            break;
    }
    return changed;
}

int SegmentedText::pieceAt(qreal y, qreal width, qreal *top) const
{
    qreal at = 0;
    for (size_t i = 0; i < m_pieces.size(); ++i) {
        const qreal height = pieceHeight(m_pieces[i], width);
        // A y on the border of two pieces belongs to the lower one, and a y past the end to the
        // last piece.
        if (y < at + height || i + 1 == m_pieces.size()) {
            *top = at;
            return int(i);
        }
        at += height;
    }
    *top = 0;
    return -1;
}

int SegmentedText::pieceOf(int position) const
{
    // The last piece that starts at or before the position.
    const auto after = std::upper_bound(m_pieces.begin(), m_pieces.end(), position,
                                        [](int at, const Piece &piece) { return at < piece.start; });
    return after == m_pieces.begin() ? 0 : int(after - m_pieces.begin()) - 1;
}

int SegmentedText::positionAt(const QPointF &point, qreal width)
{
    if (m_pieces.empty())
        return 0;
    if (point.y() < 0)
        return 0;
    qreal top = 0;
    const int index = pieceAt(point.y(), width, &top);
    if (index < 0)
        return 0;
    Piece &piece = m_pieces[size_t(index)];
    // The layout may change this piece's height but not those above it, so `top` still holds.
    QTextLayout &layout = layoutOf(piece, width);
    const qreal y = point.y() - top;
    if (y >= piece.laidHeight && index + 1 == int(m_pieces.size()))
        return piece.end;
    for (int l = 0; l < layout.lineCount(); ++l) {
        const QTextLine line = layout.lineAt(l);
        // The piece may have turned out shorter than the estimate that pieceAt used; a point below
        // its lines then takes the last line.
        if (y < line.y() + line.height() || l + 1 == layout.lineCount())
            return piece.start + line.xToCursor(point.x(), QTextLine::CursorBetweenCharacters);
    }
    return piece.start;
}

QRectF SegmentedText::characterRect(int position, qreal width)
{
    if (m_pieces.empty())
        return {};
    const int index = pieceOf(position);
    // Laid out first: the pieces before count with their heights after it.
    QTextLayout &layout = layoutOf(m_pieces[size_t(index)], width);
    qreal top = 0;
    for (int i = 0; i < index; ++i)
        top += pieceHeight(m_pieces[size_t(i)], width);
    const Piece &piece = m_pieces[size_t(index)];
    // The position of a line feed, or one past the text, becomes the piece's end and gives a
    // rectangle of no width.
    const int inPiece = std::clamp(position - piece.start, 0, piece.end - piece.start);
    const QTextLine line = layout.lineForTextPosition(inPiece);
    if (!line.isValid())
        return QRectF(0, top, 0, lineHeight());
    const qreal x = line.cursorToX(inPiece);
    const qreal next = inPiece < piece.end - piece.start ? line.cursorToX(inPiece + 1) : x;
    // In right-to-left text the next cursor lies to the left, hence the smaller x and the absolute
    // difference.
    return QRectF(std::min(x, next), top + line.y(), std::abs(next - x), line.height());
}

bool SegmentedText::allLaidOut(qreal width) const
{
    // Looks at recorded widths, not at kept layouts, so it can be true with more pieces than
    // kKeptLayouts; it is also true for an empty text.
    return std::all_of(m_pieces.begin(), m_pieces.end(),
                       [width](const Piece &piece) { return piece.laidWidth == width; });
}
