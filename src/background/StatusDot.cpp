/*
 * Draws a status as a filled circle, either as a widget or through the static paint, which other
 * painting code can call without creating a widget.
 */
#include "background/StatusDot.h"

#include "ui/StatusStyle.h"

#include <QPainter>

StatusDot::StatusDot(SubagentStatus state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("statusDot"));
    setFixedSize(diameter, diameter);
}

void StatusDot::setState(SubagentStatus state)
{
    if (m_state == state)
        return;
    m_state = state;
    update();
}

void StatusDot::paint(QPainter &painter, const QRectF &rect, SubagentStatus state, const QPalette &palette)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(StatusStyle::color(state, palette));
    const QPointF centre = rect.center();
    // The radius is 4.5 whatever the size of the rectangle, which sets just the centre.
    painter.drawEllipse(centre, diameter / 2.0, diameter / 2.0);
    painter.restore();
}

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, rect(), m_state, palette());
}
