#pragma once

#include <QBrush>
#include <QColor>
#include <QPainterPath>
#include <QWidget>

#include <initializer_list>

class QPainter;
class QPalette;

// The glass surface of floating views (assistant bubbles, cards, the composer,
// chips, sheets' panels). Qt Widgets has no backdrop blur, so glass here is a veil
// of the palette's base colour in the shape, opaque enough that text on it keeps
// its contrast whatever lies behind, with a faint sheen and a hairline edge; it
// reads as glass on light and dark palettes alike.
void glassBackground(QPainter &painter, const QPainterPath &shape, const QPalette &palette);
// The glass background of a rounded rectangle with its outline through the middle of
// `rect`'s outer pixels, drawn only within `exposed`. Looks as glassBackground of that
// outline; a tall one costs what its exposed rows cost, whatever its height.
void glassRoundedRect(QPainter &painter, const QRect &rect, qreal radius, const QPalette &palette, const QRect &exposed);

// Rows `top` to `bottom` (exclusive) of a rectangle whose outline runs through the
// middle of `rect`'s outer pixels, where that outline is straight (a rounded one
// between its ends): each of `fills` over the inner columns and half of it over the two
// outer ones, then the hairline `edge` over those. Drawn only within `area`, without
// antialiasing, on a device whose pixels are the painter's (identity transform, ratio 1).
void paintOutlinedRows(QPainter &painter, const QRect &rect, int top, int bottom, const QRect &area,
                       std::initializer_list<QBrush> fills, const QColor &edge);

// A container drawn on the glass background in a rounded rectangle (or a capsule);
// its layout holds the content. Object names are the caller's.
class GlassPanel : public QWidget {
    Q_OBJECT
public:
    explicit GlassPanel(qreal cornerRadius, QWidget *parent = nullptr);

    qreal cornerRadius() const { return m_radius; }
    // A capsule: the corner radius is half the height, whatever it is.
    void setCapsule(bool capsule);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_radius;
    bool m_capsule = false;
};
