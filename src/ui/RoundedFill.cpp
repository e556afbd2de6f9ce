/*
 * Fills an antialiased rounded path on each paint with the colour the stored callback returns, so
 * a callback has to be given at construction.
 */
#include "ui/RoundedFill.h"

#include <QPainter>
#include <QPainterPath>

RoundedFill::RoundedFill(qreal radius, Fill fill, QWidget *parent)
    : QWidget(parent)
    , m_radius(radius)
    , m_fill(std::move(fill))
{}

void RoundedFill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    painter.fillPath(shape, m_fill(palette()));
}
