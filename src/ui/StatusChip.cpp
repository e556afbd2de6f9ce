/*
 * Draws a status as a labelled capsule, either as a widget or straight into another painter. The
 * static functions measure and draw, and the widget's size hint and paint event call them with its
 * own state, so a chip painted in a row matches the widget. Label and colour are looked up at each
 * call and nothing is cached.
 */
#include "ui/StatusChip.h"

#include "ui/StatusStyle.h"
#include "ui/Theme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int padX = 7;
constexpr int padY = 2;
}  // namespace

StatusChip::StatusChip(SubagentStatus state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("statusChip"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text());
}

void StatusChip::setState(SubagentStatus state)
{
    if (m_state == state)
        return;
    m_state = state;
    setAccessibleName(text());
    // The width follows the label and the size policy is fixed, so the layout has to ask for the
    // size hint again.
    updateGeometry();
    update();
}

QString StatusChip::text() const
{
    return StatusStyle::label(m_state);
}

QFont StatusChip::labelFont()
{
    return Theme::font(Theme::TextStyle::caption2, QFont::DemiBold);
}

QSize StatusChip::sizeFor(SubagentStatus state)
{
    const QFontMetrics metrics(labelFont());
    // A label 40 wide and 14 high gives a chip of 54 by 18.
    return QSize(metrics.horizontalAdvance(StatusStyle::label(state)) + 2 * padX, metrics.height() + 2 * padY);
}

QSize StatusChip::sizeHint() const
{
    return sizeFor(m_state);
}

QSize StatusChip::paint(QPainter &painter, const QPoint &origin, SubagentStatus state, const QPalette &palette)
{
    const QSize size = sizeFor(state);
    const QRectF box(origin, size);
    const QColor color = StatusStyle::color(state, palette);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.fillPath(capsule, Theme::withOpacity(color, 0.16));
    painter.setFont(labelFont());
    painter.setPen(color);
    painter.drawText(box, Qt::AlignCenter, StatusStyle::label(state));
    painter.restore();
    return size;
}

void StatusChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, QPoint(0, 0), m_state, palette());
}
