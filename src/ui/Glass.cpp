#include "ui/Glass.h"

#include <QHash>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace {

struct GlassColours {
    QColor veil;
    QLinearGradient sheen;
    QColor edge;
};

GlassColours glassColours(const QRectF &bounds, const QPalette &palette)
{
    GlassColours colours;
    colours.veil = palette.color(QPalette::Base);
    colours.veil.setAlphaF(0.55f);
    colours.sheen = QLinearGradient(bounds.topLeft(), bounds.bottomLeft());
    QColor light = palette.color(QPalette::Light);
    light.setAlphaF(0.18f);
    QColor clear = light;
    clear.setAlphaF(0.0f);
    colours.sheen.setColorAt(0.0, light);
    colours.sheen.setColorAt(0.6, clear);
    colours.edge = palette.color(QPalette::WindowText);
    colours.edge.setAlphaF(0.14f);
    return colours;
}

// The raster engine hands a fill of many rows to a thread pool and waits for it;
// for these thin translucent fills that costs more than the fill, and under load
// the wait is long. Bands of fewer rows are filled on the calling thread.
constexpr int kBandRows = 64;

struct EndKey {
    bool top;
    int width;
    int rows;
    qreal radius;
    int height;  // -1 where the sheen does not reach the end
    QRgb base;
    QRgb light;
    QRgb text;
    bool operator==(const EndKey &) const = default;
};

size_t qHash(const EndKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.top, key.width, key.rows, key.radius, key.height, key.base, key.light, key.text);
}

}  // namespace

void glassBackground(QPainter &painter, const QPainterPath &shape, const QPalette &palette)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);

    const GlassColours colours = glassColours(shape.boundingRect(), palette);
    painter.fillPath(shape, colours.veil);
    painter.fillPath(shape, colours.sheen);
    painter.setPen(QPen(colours.edge, 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
    painter.restore();
}

void glassRoundedRect(QPainter &painter, const QRect &rect, qreal radius, const QPalette &palette, const QRect &exposed)
{
    // The outline runs through the middle of the outer pixels, as glassBackground's
    // hairline wants it.
    const QRectF box = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    // Rows wholly between the corners: the veil and the sheen fill the inner columns,
    // half of each falls on the two outer ones, under the full hairline.
    const int cap = int(std::ceil(radius + 0.5)) + 1;
    const int middleTop = rect.top() + cap;
    const int middleBottom = rect.bottom() + 1 - cap;
    const QRect area = exposed & rect;
    if (area.isEmpty())
        return;
    // Drawn whole where the outline's pixels are not the device's (a scaled screen),
    // and where there is little between the corners.
    if (middleBottom - middleTop < kBandRows || rect.width() < 3 || painter.device()->devicePixelRatioF() != 1.0) {
        painter.save();
        painter.setClipRect(area, Qt::IntersectClip);
        glassBackground(painter, shape, palette);
        painter.restore();
        return;
    }
    // The rounded ends: drawn as the outline is, in an image of the end's rows alone
    // (what the rasterizer walks is then the end, not the whole outline), kept while
    // width, colours and, where the sheen reaches the end, height stay; laid on.
    const qreal sheenLimit = box.top() + box.height() * 0.6;
    for (const bool atTop : {true, false}) {
        const QRect end = atTop ? QRect(rect.left(), rect.top(), rect.width(), cap)
                                : QRect(rect.left(), middleBottom, rect.width(), rect.bottom() + 1 - middleBottom);
        const QRect part = end & area;
        if (part.isEmpty())
            continue;
        const bool sheenReaches = end.top() < sheenLimit + 1;
        const EndKey key{atTop,
                         rect.width(),
                         cap,
                         radius,
                         sheenReaches ? rect.height() : -1,
                         palette.color(QPalette::Base).rgba(),
                         palette.color(QPalette::Light).rgba(),
                         palette.color(QPalette::WindowText).rgba()};
        static QHash<EndKey, QImage> ends;
        auto found = ends.constFind(key);
        if (found == ends.constEnd()) {
            if (ends.size() > 32)
                ends.clear();
            QImage image(end.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter endPainter(&image);
            endPainter.translate(-end.topLeft());
            // An outline as tall as both ends, at this end; the sheen is the whole one's.
            const qreal height = 2.0 * cap + 2;
            const QRectF shortBox(box.left(), atTop ? box.top() : box.bottom() - height, box.width(), height);
            QPainterPath endShape;
            endShape.addRoundedRect(shortBox, radius, radius);
            const GlassColours colours = glassColours(box, palette);
            endPainter.setRenderHint(QPainter::Antialiasing, true);
            endPainter.fillPath(endShape, colours.veil);
            endPainter.fillPath(endShape, colours.sheen);
            endPainter.setPen(QPen(colours.edge, 1.0));
            endPainter.setBrush(Qt::NoBrush);
            endPainter.drawPath(endShape);
            endPainter.end();
            found = ends.insert(key, image);
        }
        painter.drawImage(part.topLeft(), *found, part.translated(-end.topLeft()));
    }
    const int top = std::max(area.top(), middleTop);
    const int bottom = std::min(area.bottom() + 1, middleBottom);
    if (top >= bottom)
        return;
    const GlassColours colours = glassColours(box, palette);
    // Below 60 % of the height the sheen is clear.
    const int sheenEnd = std::clamp(int(std::ceil(box.top() + box.height() * 0.6)) + 1, top, bottom);
    paintOutlinedRows(painter, rect, top, sheenEnd, area, {colours.veil, colours.sheen}, colours.edge);
    paintOutlinedRows(painter, rect, sheenEnd, bottom, area, {colours.veil}, colours.edge);
}

void paintOutlinedRows(QPainter &painter, const QRect &rect, int top, int bottom, const QRect &area,
                       std::initializer_list<QBrush> fills, const QColor &edge)
{
    const QRect inner(rect.left() + 1, 0, rect.width() - 2, 0);
    const QRect left(rect.left(), 0, 1, 0);
    const QRect right(rect.right(), 0, 1, 0);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (int y = top; y < bottom; y += kBandRows) {
        const int rows = std::min(kBandRows, bottom - y);
        const auto band = [&](const QRect &columns) { return QRect(columns.left(), y, columns.width(), rows) & area; };
        painter.setOpacity(1.0);
        for (const QBrush &fill : fills)
            painter.fillRect(band(inner), fill);
        painter.setOpacity(0.5);
        for (const QRect &side : {left, right})
            for (const QBrush &fill : fills)
                painter.fillRect(band(side), fill);
        painter.setOpacity(1.0);
        for (const QRect &side : {left, right})
            painter.fillRect(band(side), edge);
    }
    painter.restore();
}

GlassPanel::GlassPanel(qreal cornerRadius, QWidget *parent)
    : QWidget(parent)
    , m_radius(cornerRadius)
{
    setAttribute(Qt::WA_TranslucentBackground, false);
}

void GlassPanel::setCapsule(bool capsule)
{
    if (m_capsule == capsule)
        return;
    m_capsule = capsule;
    update();
}

void GlassPanel::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const qreal radius = m_capsule ? (height() - 1) / 2.0 : m_radius;
    glassRoundedRect(painter, rect(), radius, palette(), event->rect());
}
