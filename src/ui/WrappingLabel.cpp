/*
 * Draws a wrapped caption within a line limit by cutting characters from the middle of one part of
 * it, while the prefix and suffix stay whole. Size queries, `shownText` and painting all go
 * through `fitTo`, so the height asked for and the text drawn agree at a given width. `fitTo`
 * keeps one result, for the last width asked, and setters and font changes discard it. QLabel's
 * own text stays the full caption; `paintEvent` draws the fitted one in its place.
 */
#include "ui/WrappingLabel.h"

#include <QEvent>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <cmath>

namespace {

const QChar kEllipsis(0x2026);

// Only the horizontal bits go to the layout; `paintEvent` applies the vertical ones itself.
QTextOption wrapOption(Qt::Alignment alignment)
{
    QTextOption option(alignment & Qt::AlignHorizontal_Mask);
    // At spaces where possible; inside a word only when the word is longer than a line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

struct Laid {
    int lines = 0;
    qreal height = 0;
};

// Stacks the lines from y = 0 until the text runs out. The layout needs its text option before
// this call, as the option decides the breaks.
Laid layOut(QTextLayout &layout, int width)
{
    Laid laid;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, laid.height));
        laid.height += line.height();
        ++laid.lines;
    }
    layout.endLayout();
    return laid;
}

// Where user-perceived characters begin, and the end.
QList<qsizetype> characterBounds(const QString &text)
{
    // Cutting only at these offsets keeps surrogate pairs and combining marks together. N
    // characters give N + 1 bounds, and the finder's -1 at the end stops the loop.
    QList<qsizetype> bounds{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
        bounds.append(at);
    if (bounds.last() != text.size())
        bounds.append(text.size());
    return bounds;
}

}  // namespace

WrappingLabel::WrappingLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrappingLabel::setCaption(const QString &prefix, const QString &part, const QString &suffix)
{
    if (prefix == m_prefix && part == m_part && suffix == m_suffix)
        return;
    m_prefix = prefix;
    m_part = part;
    m_suffix = suffix;
    invalidate();
    setText(prefix + part + suffix);
    updateGeometry();
    update();
}

void WrappingLabel::setMaximumLines(int lines)
{
    m_maxLines = std::max(1, lines);
    invalidate();
    updateGeometry();
}

void WrappingLabel::invalidate()
{
    // `fitTo` raises widths to at least 1, so -1 never matches. The cache is keyed on width alone.
    m_cachedWidth = -1;
}

// The reference points at the cache, so a later call with another width overwrites what it shows.
const WrappingLabel::Fit &WrappingLabel::fitTo(int textWidth) const
{
    textWidth = std::max(1, textWidth);
    if (textWidth == m_cachedWidth)
        return m_cached;

    const QTextOption option = wrapOption(alignment());
    const auto measure = [&](const QString &text) {
        QTextLayout layout(text, font());
        layout.setTextOption(option);
        return layOut(layout, textWidth);
    };
    const QString whole = m_prefix + m_part + m_suffix;
    Laid laid = measure(whole);
    QString shown = whole;
    if (laid.lines > m_maxLines && !m_part.isEmpty()) {
        // The most characters of the part, half from each end, that still fit.
        const QList<qsizetype> bounds = characterBounds(m_part);
        const int characters = int(bounds.size()) - 1;
        // With 10 characters and `kept` 5, head is 3 and tail 2: the first three, the ellipsis,
        // then the text from bound 8.
        const auto shortened = [&](int kept) {
            const int head = (kept + 1) / 2;
            const int tail = kept / 2;
            return m_prefix + m_part.left(bounds.at(head)) + kEllipsis + m_part.mid(bounds.at(characters - tail))
                   + m_suffix;
        };
        int low = 0;
        // At least one character goes, since the ellipsis has to replace something.
        int high = characters - 1;
        while (low < high) {
            // Rounds up so that `low = middle` always advances: with low 3 and high 4 it tries 4,
            // where rounding down would try 3 forever.
            const int middle = (low + high + 1) / 2;
            if (measure(shortened(middle)).lines <= m_maxLines)
                low = middle;
            else
                high = middle - 1;
        }
        // Zero kept characters is never measured in the search, so this result may still exceed
        // the limit when prefix and suffix alone are too long.
        shown = shortened(low);
        laid = measure(shown);
    }
    m_cachedWidth = textWidth;
    m_cached = {shown, int(std::ceil(laid.height))};
    return m_cached;
}

QString WrappingLabel::shownText() const
{
    return fitTo(contentsRect().width()).text;
}

bool WrappingLabel::hasHeightForWidth() const
{
    return true;
}

int WrappingLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    return fitTo(width - margins.left() - margins.right()).height + margins.top() + margins.bottom();
}

QSize WrappingLabel::sizeHint() const
{
    // As wide as the text on one line, up to a comfortable measure; the layout
    // decides the real width and asks for the height at it.
    const QFontMetrics metrics(font());
    const int natural = metrics.horizontalAdvance(m_prefix + m_part + m_suffix) + 1;
    const QMargins margins = contentsMargins();
    const int width = std::min(natural, 40 * metrics.averageCharWidth()) + margins.left() + margins.right();
    return QSize(width, heightForWidth(width));
}

QSize WrappingLabel::minimumSizeHint() const
{
    // Narrow: any width can take the text, one character per line at worst.
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    return QSize(4 * metrics.averageCharWidth() + margins.left() + margins.right(),
                 text().isEmpty() ? 0 : metrics.height() + margins.top() + margins.bottom());
}

void WrappingLabel::paintEvent(QPaintEvent *)
{
    const QRect area = contentsRect();
    const Fit &fit = fitTo(area.width());
    QTextLayout layout(fit.text, font());
    layout.setTextOption(wrapOption(alignment()));
    // Same option and width floor as in `fitTo`, so the lines break where they were measured. In
    // an area 60 high, text 40 high starts 10 down when centred and 20 down at the bottom.
    const Laid laid = layOut(layout, std::max(1, area.width()));
    qreal top = area.top();
    if (alignment() & Qt::AlignVCenter)
        top += (area.height() - laid.height) / 2;
    else if (alignment() & Qt::AlignBottom)
        top += area.height() - laid.height;
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    layout.draw(&painter, QPointF(area.left(), top));
}

void WrappingLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        invalidate();
        updateGeometry();
    }
}

void WrappingLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    // A new width can change which characters are shown, so the whole label is repainted.
    update();
}
