#include "ui/Glass.h"

#include <QPainter>
#include <QPalette>

void glassBackground(QPainter &painter, const QPainterPath &shape, const QPalette &palette)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);

    QColor veil = palette.color(QPalette::Base);
    veil.setAlphaF(0.55f);
    painter.fillPath(shape, veil);

    const QRectF bounds = shape.boundingRect();
    QLinearGradient sheen(bounds.topLeft(), bounds.bottomLeft());
    QColor light = palette.color(QPalette::Light);
    light.setAlphaF(0.18f);
    QColor clear = light;
    clear.setAlphaF(0.0f);
    sheen.setColorAt(0.0, light);
    sheen.setColorAt(0.6, clear);
    painter.fillPath(shape, sheen);

    QColor edge = palette.color(QPalette::WindowText);
    edge.setAlphaF(0.14f);
    painter.setPen(QPen(edge, 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
    painter.restore();
}

GlassPanel::GlassPanel(qreal cornerRadius, QWidget *parent) : QWidget(parent), m_radius(cornerRadius)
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

void GlassPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = m_capsule ? box.height() / 2 : m_radius;
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    glassBackground(painter, shape, palette());
}
