/*
 * Wraps text to a width, then measures or paints it for painted rows. height() and draw() shorten
 * the text and lay it out through the same two helpers, so a row measured with one has the room
 * the other needs, provided font, width and line limit are the same. Each call lays the text out
 * anew.
 */
#include "ui/TextPainting.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace TextPainting {

namespace {

// Enough text for the lines that can show; line breaks become spaces when the text
// is limited to a few lines, as a preview reads.
QString shown(const QString &text, int maxLines)
{
    // 400 characters for each line allowed, so two lines lay out at most 800.
    QString out = maxLines > 0 ? text.left(400 * maxLines) : text;
    if (maxLines > 0)
        out.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return out;
}

struct Lines {
    QTextLayout layout;
    int count = 0;
    bool cut = false;
    qreal height = 0;
};

void layOut(Lines &lines, const QString &text, const QFont &font, int width, int maxLines)
{
    lines.layout.setText(text);
    lines.layout.setFont(font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    lines.layout.setTextOption(option);
    const QFontMetricsF metrics(font);
    lines.layout.beginLayout();
    qreal y = 0;
    for (;;) {
        QTextLine line = lines.layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        // Lines advance by the font's spacing, so three at 17.5 make 52.5, which callers round up
        // to 53.
        y += metrics.lineSpacing();
        ++lines.count;
        if (maxLines > 0 && lines.count == maxLines) {
            // Text remains after the last allowed line: a line starting at 40 with 38 characters
            // ends at 78, short of 100.
            lines.cut = line.textStart() + line.textLength() < text.size();
            break;
        }
    }
    lines.layout.endLayout();
    lines.height = y;
}

}  // namespace

int height(const QString &text, const QFont &font, int width, int maxLines)
{
    if (text.isEmpty() || width <= 0)
        return 0;
    Lines lines;
    layOut(lines, shown(text, maxLines), font, width, maxLines);
    return int(std::ceil(lines.height));
}

int draw(QPainter &painter, const QRect &rect, const QString &text, const QFont &font, const QColor &color, int maxLines)
{
    if (text.isEmpty() || rect.width() <= 0)
        return 0;
    const QString visible = shown(text, maxLines);
    Lines lines;
    layOut(lines, visible, font, rect.width(), maxLines);
    painter.save();
    painter.setPen(color);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    for (int i = 0; i < lines.layout.lineCount(); ++i) {
        const QTextLine line = lines.layout.lineAt(i);
        const QPointF origin = rect.topLeft() + line.position();
        if (i == lines.layout.lineCount() - 1 && lines.cut) {
            // Elides all that remains, not just this line's own text, which fits the width and
            // would get no ellipsis.
            const QString rest = visible.mid(line.textStart());
            const QString elided = metrics.elidedText(rest, Qt::ElideRight, rect.width());
            painter.drawText(QPointF(origin.x(), origin.y() + metrics.ascent()), elided);
        } else {
            // The line adds its own position, so it gets the rectangle's corner and not `origin`.
            line.draw(&painter, rect.topLeft());
        }
    }
    painter.restore();
    return int(std::ceil(lines.height));
}

}  // namespace TextPainting
