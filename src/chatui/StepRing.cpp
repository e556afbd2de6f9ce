/*
 * Draws a small open ring whose angle comes from the time on a clock, not from a count of frames,
 * so a late frame does not slow it. The timer only asks for repaints, and it runs while the ring
 * is visible and motion is not reduced.
 */
#include "chatui/StepRing.h"

#include "ui/ReduceMotion.h"
#include "ui/Theme.h"
#include "ui/ViewClock.h"

#include <QPainter>

#include <cmath>

namespace {
constexpr double kTurn = 0.9;
}  // namespace

StepRing::StepRing(ViewClock *clock, QWidget *parent)
    : QWidget(parent)
    , m_clock(clock ? clock : &ViewClock::system())
{
    setObjectName(QStringLiteral("stepRing"));
    setFixedSize(10, 10);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_frames.setInterval(16);
    connect(&m_frames, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    connect(&ReduceMotion::shared(), &ReduceMotion::changed, this, &StepRing::follow);
}

double StepRing::angle(double seconds)
{
    if (seconds <= 0)
        return 0;
    // Whole turns are dropped: 1.125 s is 1.25 turns, so the ring stands at 90°.
    return std::fmod(seconds / kTurn, 1.0) * 360.0;
}

double StepRing::currentAngle() const
{
    if (ReduceMotion::shared().isOn() || m_shown < 0)
        return 0;
    return angle(m_clock->now() - m_shown);
}

void StepRing::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first showing sets the start, so a ring hidden and shown again takes up the angle
    // it would have reached meanwhile.
    if (m_shown < 0)
        m_shown = m_clock->now();
    follow();
}

void StepRing::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_frames.stop();
}

void StepRing::follow()
{
    if (isVisible() && !ReduceMotion::shared().isOn())
        m_frames.start();
    else
        m_frames.stop();
    update();
}

void StepRing::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Theme::secondary(palette()), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(currentAngle());
    // The 8.4 outline plus the 1.6 pen fills the 10 × 10 widget exactly; anything larger would be
    // clipped.
    const QRectF ring(-4.2, -4.2, 8.4, 8.4);
    // From 15 % to 85 % of the outline, starting at three o'clock and going clockwise:
    // Qt counts angles anticlockwise, in sixteenths of a degree.
    painter.drawArc(ring, int(-0.15 * 360 * 16), int(-0.70 * 360 * 16));
}
