#pragma once

#include <QPainterPath>
#include <QWidget>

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
