#pragma once

#include <QFont>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTextLayout>

#include <memory>
#include <vector>

class QPainter;

// A long text laid out in pieces, for views that must not lay out a whole answer to
// show a screenful of it. The pieces are its paragraphs (split at line feeds) and, in
// a paragraph longer than `pieceLength`, runs of at most that many characters cut
// after a space. Each piece is laid out on its own, only when it is drawn or hit, and
// kept at that width; a piece not laid out at a width counts with an estimate (its
// characters × the font's average advance ÷ the width, in lines). A line ends at
// each piece's end, so in a very long paragraph one line in some dozens ends a
// little short of the edge.
//
// Positions are in the text's UTF-16 units; coordinates are relative to the text's
// top-left corner. Wraps at spaces, and inside a word only when it is longer than a line.
class SegmentedText {
public:
    static constexpr int pieceLength = 4000;

    SegmentedText();
    ~SegmentedText();
    SegmentedText(const SegmentedText &) = delete;
    SegmentedText &operator=(const SegmentedText &) = delete;

    void setFont(const QFont &font);
    const QFont &font() const { return m_font; }
    // A new text with its styles (text positions): the first `length` characters of
    // `text` (all when negative), kept without a copy. A text that only extends the
    // last one, with the same styles, keeps the layouts of every piece but the last.
    void setText(const QString &text, const QList<QTextLayout::FormatRange> &formats = {}, qsizetype length = -1);
    QStringView text() const { return QStringView(m_text).left(m_length); }
    int length() const { return m_length; }

    // Where the pieces of `text` after `from` (itself a piece start) start, in order;
    // the cuts of a text never depend on what follows them, so a growing text keeps them.
    static QList<int> pieceStarts(QStringView text, int from = 0);

    // The height at `width`: pieces laid out at that width count as laid out, others
    // with their estimate.
    qreal height(qreal width) const;
    // Lays out the pieces meeting [top, bottom) at `width`. True when a height changed.
    bool layOut(qreal width, qreal top, qreal bottom);
    // Draws the pieces meeting `clip` at `width` with the text's top-left corner at
    // `origin`, laying them out first (see layOut); `overlays` are drawn over the text
    // (a selection, colours). True when a height changed.
    bool draw(QPainter &painter, const QPointF &origin, const QRectF &clip, qreal width,
              const QList<QTextLayout::FormatRange> &overlays = {});

    // The text position nearest `point` at `width`, laying out the piece there.
    int positionAt(const QPointF &point, qreal width);
    // The rectangle of the character at `position` at `width` (its line's height),
    // laying out its piece.
    QRectF characterRect(int position, qreal width);

    int pieceCount() const { return int(m_pieces.size()); }
    // True when every piece is laid out at `width`.
    bool allLaidOut(qreal width) const;

private:
    struct Piece {
        int start = 0;
        int end = 0;  // its line feed, if any, is not part of it
        qreal laidWidth = -1;
        qreal laidHeight = 0;
        std::unique_ptr<QTextLayout> layout;
        quint64 used = 0;
    };
    void cut(int from);
    qreal pieceHeight(const Piece &piece, qreal width) const;
    QTextLayout &layoutOf(Piece &piece, qreal width);
    int pieceAt(qreal y, qreal width, qreal *top) const;
    int pieceOf(int position) const;
    qreal averageAdvance() const;
    qreal lineHeight() const;

    QFont m_font;
    QString m_text;
    int m_length = 0;
    QList<QTextLayout::FormatRange> m_formats;
    std::vector<Piece> m_pieces;
    quint64 m_uses = 0;
    mutable qreal m_advance = -1;
    mutable qreal m_lineHeight = -1;
};
