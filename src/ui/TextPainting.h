#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QPainter;

// Text in painted rows: wrapped to a width, at most a number of lines, the last
// shown line ending in "…" when text is left over. A very long text is cut before
// it is laid out, so a row costs the same for a line as for a 100 KB result.
namespace TextPainting {

// The height of the text at the width, in at most `maxLines` lines (0: no limit).
int height(const QString &text, const QFont &font, int width, int maxLines);
// Draws it with its top-left corner at the rect's; returns the height used.
int draw(QPainter &painter, const QRect &rect, const QString &text, const QFont &font, const QColor &color,
         int maxLines);

}  // namespace TextPainting
