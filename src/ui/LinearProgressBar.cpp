/*
 * Keeps a fraction and a colour and paints them as two rounded shapes, the done part over the
 * track. The setters store a value and ask for a repaint only when it differs from the last one.
 */
#include "ui/LinearProgressBar.h"

#include "ui/Theme.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

LinearProgressBar::LinearProgressBar(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(6);
}

void LinearProgressBar::setValue(double fraction)
{
    // NaN and the infinities count as no progress; std::clamp alone would let a NaN through.
    const double clamped = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    if (clamped == m_value)
        return;
    m_value = clamped;
    update();
}

void LinearProgressBar::setTint(const QColor &tint)
{
    if (tint == m_tint)
        return;
    m_tint = tint;
    update();
}

void LinearProgressBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0, 1, 0, -1);
    const qreal radius = track.height() / 2;
    QPainterPath whole;
    whole.addRoundedRect(track, radius, radius);
    painter.fillPath(whole, Theme::quaternary(palette()));
    if (m_value <= 0)
        return;
    QRectF done = track;
    // Never narrower than the track is high, so that the ends stay round: in a 120 by 6 widget the
    // track is 4 high, so 1% is drawn 4 wide instead of 1.2.
    done.setWidth(std::max(track.height(), track.width() * m_value));
    QPainterPath filled;
    filled.addRoundedRect(done, radius, radius);
    painter.fillPath(filled, m_tint.isValid() ? m_tint : Theme::tint(palette()));
}
