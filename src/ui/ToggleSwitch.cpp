/*
 * Draws a text label with a rounded switch at its right edge, and turns the button's clicks into
 * requests for the opposite value. A click leaves m_on alone; setOn() is the one place that
 * changes it, and it schedules the repaint. paintEvent() then derives the colours and the knob's
 * place from m_on, the enabled state and the palette.
 */
#include "ui/ToggleSwitch.h"

#include "ui/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>

namespace {
constexpr int trackWidth = 34;
constexpr int trackHeight = 20;
}  // namespace

ToggleSwitch::ToggleSwitch(const QString &label, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(label);
    // Keeps the button's own checked state out of play, so that m_on is the single state drawn.
    setCheckable(false);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (isEnabled())
            emit switchRequested(!m_on);
    });
}

void ToggleSwitch::setOn(bool on)
{
    if (m_on == on)
        return;
    m_on = on;
    update();
}

QSize ToggleSwitch::sizeHint() const
{
    const QFontMetrics metrics(font());
    // 34 + 16 gives 50 pixels beyond the text, of which painting takes 42 for track and gap; the
    // height is at least 28.
    return QSize(metrics.horizontalAdvance(text()) + trackWidth + 16, std::max(trackHeight + 8, metrics.height() + 8));
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &pal = palette();
    const bool enabled = isEnabled();

    QColor textColor = pal.color(QPalette::WindowText);
    if (!enabled)
        textColor = Theme::tertiary(pal);
    painter.setPen(textColor);
    painter.setFont(font());
    const QRect textRect = rect().adjusted(0, 0, -(trackWidth + 8), 0);
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());

    const QRectF track(width() - trackWidth - 1, (height() - trackHeight) / 2.0, trackWidth, trackHeight);
    QColor fill = m_on ? Theme::systemColor(Theme::SystemColor::green, pal) : Theme::quaternary(pal);
    if (!enabled)
        fill = Theme::withOpacity(fill, 0.45);
    QPainterPath path;
    path.addRoundedRect(track, trackHeight / 2.0, trackHeight / 2.0);
    painter.fillPath(path, fill);
    const qreal knob = trackHeight - 4;
    // QRectF::right() is left plus width: in a widget 100 wide the track spans 65 to 99, so the
    // 16-pixel knob starts at 67 when off and at 81 when on.
    const qreal x = m_on ? track.right() - knob - 2 : track.left() + 2;
    painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    painter.setBrush(enabled ? QColor(Qt::white) : QColor(245, 245, 245));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Theme::withOpacity(Theme::tint(pal), 0.6), 2));
        painter.drawRoundedRect(track.adjusted(-2, -2, 2, 2), trackHeight / 2.0 + 2, trackHeight / 2.0 + 2);
    }
}
