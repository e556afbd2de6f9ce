/*
 * Paints a ring of twelve spokes that turns by timer. Showing the widget starts the timer, each
 * tick moves m_step on by one and asks for a repaint, and paintEvent() fades the spokes by their
 * distance behind m_step. Hiding stops the timer but keeps m_step, so the ring resumes where it
 * was.
 */
#include "ui/BusyIndicator.h"

#include <QPainter>
#include <QtMath>

namespace {
constexpr int kSpokes = 12;
}

int BusyIndicator::diameter(ControlSize size)
{
    switch (size) {
    case ControlSize::mini:
        return 10;
    case ControlSize::small:
        return 16;
    case ControlSize::regular:
        return 24;
    case ControlSize::large:
        return 32;
    }
    return 24;
}

BusyIndicator::BusyIndicator(ControlSize size, QColor color, QWidget *parent)
    : BusyIndicator(diameter(size), std::move(color), parent)
{}

BusyIndicator::BusyIndicator(int diameter, QColor color, QWidget *parent)
    : QWidget(parent)
    , m_diameter(diameter)
    , m_color(std::move(color))
{
    setObjectName(QStringLiteral("busyIndicator"));
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Twelve steps of 80 ms make one turn in 960 ms.
    m_timer.setInterval(80);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % kSpokes;
        update();
    });
}

void BusyIndicator::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void BusyIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer.start();
}

void BusyIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

void BusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor base = m_color.isValid() ? m_color : palette().color(QPalette::WindowText);
    const qreal radius = m_diameter / 2.0;
    // At least 1.5 pixels: a diameter of 10 gets 1.5 rather than 1, while 24 gets 2.4.
    const qreal width = std::max(1.5, m_diameter / 10.0);
    painter.translate(rect().center() + QPointF(0.5, 0.5));
    for (int i = 0; i < kSpokes; ++i) {
        QColor color = base;
        // The newest spoke is solid; the ones behind it fade out.
        const int age = (m_step - i + kSpokes) % kSpokes;
        // Age runs from 0 to 11, so opacity falls from 1.0 to 0.23 and no spoke vanishes.
        color.setAlphaF(float(1.0 - age * 0.07));
        painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
        painter.save();
        painter.rotate(i * 360.0 / kSpokes);
        // The outer end stops half a pen width short because the round cap adds that much.
        painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius + width / 2));
        painter.restore();
    }
}
