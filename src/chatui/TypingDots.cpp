/*
 * Paints three dots whose size and opacity depend only on the time since the widget first
 * appeared. paintEvent() asks swells() for the current values, which come from swell() and the
 * clock. The frame ticker merely requests repaints, and follow() runs it only while the widget is
 * visible and motion is not reduced.
 */
#include "chatui/TypingDots.h"

#include "chatui/FrameTicker.h"

#include "ui/ReduceMotion.h"
#include "ui/Theme.h"
#include "ui/ViewClock.h"

#include <QEasingCurve>
#include <QPainter>

#include <cmath>

namespace {
constexpr int kDot = 6;
constexpr int kSpacing = 4;
constexpr double kHalfCycle = 0.6;
constexpr double kStagger = 0.2;
}  // namespace

// A clock passed in is kept as a bare pointer and read while painting, so it must outlive the
// widget.
TypingDots::TypingDots(ViewClock *clock, QWidget *parent)
    : QWidget(parent)
    , m_clock(clock ? clock : &ViewClock::system())
{
    setObjectName(QStringLiteral("typingDots"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_frames = new FrameTicker(
        [this] {
            // Ticks that come too soon after the last paint are dropped: with one every 16 ms, the
            // tick at 16 is skipped and the one at 32 draws. The timer is invalid until the first
            // paint.
            if (!m_sinceDrawn.isValid() || m_sinceDrawn.elapsed() >= 30)
                update();
        },
        this);
    connect(&ReduceMotion::shared(), &ReduceMotion::changed, this, &TypingDots::follow);
}

double TypingDots::swell(double seconds, int index)
{
    // Dot 1 at 1.1 s has t = 0.9, past the 0.6 s peak, so progress is 2 - 1.5 = 0.5 on the way
    // down.
    const double t = seconds - index * kStagger;
    // A dot rests until its turn, the third one for the first 0.4 s.
    if (t <= 0)
        return 0;
    const double cycle = std::fmod(t, 2 * kHalfCycle);
    const double progress = cycle < kHalfCycle ? cycle / kHalfCycle : 2 - cycle / kHalfCycle;
    return QEasingCurve(QEasingCurve::InOutSine).valueForProgress(progress);
}

QList<double> TypingDots::swells() const
{
    QList<double> result;
    const bool still = ReduceMotion::shared().isOn() || m_appeared < 0;
    for (int i = 0; i < 3; ++i)
        result.append(still ? 1.0 : swell(m_clock->now() - m_appeared, i));
    return result;
}

QSize TypingDots::sizeHint() const
{
    return QSize(3 * kDot + 2 * kSpacing, kDot);
}

void TypingDots::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Hiding does not reset this, so the dots resume in the phase the clock has reached.
    if (m_appeared < 0)
        m_appeared = m_clock->now();  // set once, on appear
    follow();
}

void TypingDots::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_frames->stop();
}

void TypingDots::follow()
{
    if (isVisible() && !ReduceMotion::shared().isOn()) {
        if (!m_frames->isRunning())
            m_frames->start();
    } else {
        m_frames->stop();
    }
    // Also needed when the ticker has just stopped: this one repaint draws the still dots.
    update();
}

bool TypingDots::isAnimating() const
{
    return m_frames->isRunning();
}

void TypingDots::paintEvent(QPaintEvent *)
{
    m_sinceDrawn.start();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor colour = Theme::secondary(palette());
    const QList<double> values = swells();
    const qreal top = (height() - kDot) / 2.0;
    for (int i = 0; i < 3; ++i) {
        const double size = kDot * scale(values.at(i));
        // Centres stay fixed at x = 3, 13 and 23 while the dots grow around them.
        const QPointF centre(i * (kDot + kSpacing) + kDot / 2.0, top + kDot / 2.0);
        painter.setBrush(Theme::withOpacity(colour, opacity(values.at(i))));
        painter.drawEllipse(centre, size / 2, size / 2);
    }
}
