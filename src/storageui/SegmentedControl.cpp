/*
 * A row of text segments of equal width, of which one is current, drawn and handled by a single
 * widget with no child widgets. Painting and hit testing both take their geometry from
 * segmentRect(), so what is drawn is what can be clicked. Clicks and arrow keys go through
 * activate(), which moves the selection and emits the signal, while setCurrentIndex() moves it
 * silently for a caller that already knows. The hovered index is separate from the current one and
 * only affects painting.
 */
#include "storageui/SegmentedControl.h"

#include "ui/Theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kPadX = 12;
constexpr int kHeight = 28;
// Gap between the widget's edge and the segments, on all four sides. segmentRect() takes it off,
// and sizeHint() adds it back twice for the width.
constexpr qreal kInset = 2;

} // namespace

SegmentedControl::SegmentedControl(QWidget *parent) : QWidget(parent)
{
    // Tab reaches the control but a mouse click does not move the focus to it, so the focus ring
    // belongs to keyboard use.
    setFocusPolicy(Qt::TabFocus);
    // Without tracking, move events arrive only while a button is held, and the hover mark would
    // not follow a free pointer.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(Theme::font(Theme::TextStyle::callout));
}

void SegmentedControl::setSegments(const QStringList &labels)
{
    if (labels == m_labels)
        return;
    m_labels = labels;
    // Keeps the selected position, not the selected label, and pulls it into the new range:
    // position 2 with two new labels becomes clamp(2, 0, 1) = 1. For an empty list the upper bound
    // is max(0, -1) = 0, and value() below then yields an empty name.
    m_current = std::clamp(m_current, 0, std::max(0, count() - 1));
    setAccessibleName(labels.value(m_current));
    updateGeometry();
    update();
}

void SegmentedControl::setCurrentIndex(int index)
{
    if (index < 0 || index >= count() || index == m_current)
        return;
    m_current = index;
    setAccessibleName(m_labels.value(m_current));
    update();
}

// Emits even when the segment is already the current one, because setCurrentIndex() returns early
// without telling anyone. A listener must therefore accept a repeat of the same index.
void SegmentedControl::activate(int index)
{
    if (index < 0 || index >= count())
        return;
    setCurrentIndex(index);
    emit activated(index);
}

QSize SegmentedControl::sizeHint() const
{
    int width = 0;
    for (const QString &label : m_labels)
        width = std::max(width, fontMetrics().horizontalAdvance(label) + 2 * kPadX);
    // The widest label sets the width of every segment. Labels 40 and 60 wide give 60 + 24 = 84
    // per segment and 2 * 84 + 4 = 172 in all.
    return QSize(width * std::max(1, count()) + 2 * int(kInset), kHeight);
}

QSize SegmentedControl::minimumSizeHint() const
{
    return QSize(60 * std::max(1, count()), kHeight);
}

QRectF SegmentedControl::segmentRect(int index) const
{
    const QRectF track = QRectF(rect()).adjusted(kInset, kInset, -kInset, -kInset);
    // With no segments the whole track is returned, which avoids a division by zero. At a width of
    // 304 with three segments the track is 300, each segment 100, and segment 1 starts at 2 + 100
    // = 102.
    const qreal width = count() ? track.width() / count() : track.width();
    return QRectF(track.left() + index * width, track.top(), width, track.height());
}

int SegmentedControl::segmentAt(const QPoint &point) const
{
    // QRectF::contains() counts the edges as inside, so a point on the border of two segments
    // belongs to the left one, which is tried first. The outer ring left by the inset belongs to
    // none and gives -1.
    for (int i = 0; i < count(); ++i)
        if (segmentRect(i).contains(point))
            return i;
    return -1;
}

void SegmentedControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath track;
    track.addRoundedRect(outer, 7, 7);
    painter.fillPath(track, Theme::withOpacity(pal.color(QPalette::WindowText), Theme::isDark(pal) ? 0.12 : 0.07));

    for (int i = 0; i < count(); ++i) {
        const QRectF r = segmentRect(i);
        if (i == m_current) {
            QPainterPath thumb;
            thumb.addRoundedRect(r, 5.5, 5.5);
            // The faint shadow is the thumb's own shape moved down a little, so it has to be
            // filled before the thumb that covers the rest of it.
            painter.fillPath(thumb.translated(0, 0.6), QColor(0, 0, 0, 28));
            painter.fillPath(thumb, Theme::isDark(pal) ? pal.color(QPalette::Button).lighter(135)
                                                       : pal.color(QPalette::Base));
        } else if (i == m_hovered) {
            QPainterPath hover;
            hover.addRoundedRect(r, 5.5, 5.5);
            painter.fillPath(hover, Theme::withOpacity(pal.color(QPalette::WindowText), 0.05));
        }
        // Separators between unselected neighbours.
        if (i > 0 && i != m_current && i - 1 != m_current) {
            painter.setPen(QPen(Theme::quaternary(pal), 1));
            painter.drawLine(QPointF(r.left(), r.top() + 6), QPointF(r.left(), r.bottom() - 6));
        }
        QFont f = font();
        if (i == m_current)
            f.setWeight(QFont::DemiBold);
        painter.setFont(f);
        painter.setPen(i == m_current ? pal.color(QPalette::WindowText) : Theme::foreground(pal, Theme::Level::secondary));
        // Measured with the font set for this segment, as the DemiBold of the current one is wider
        // and would elide at another place.
        const QFontMetrics metrics(f);
        painter.drawText(r, Qt::AlignCenter, metrics.elidedText(m_labels.at(i), Qt::ElideRight, int(r.width()) - 8));
    }
    if (hasFocus()) {
        painter.setPen(QPen(Theme::tint(pal), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(outer.adjusted(1, 1, -1, -1), 6, 6);
    }
}

void SegmentedControl::mousePressEvent(QMouseEvent *event)
{
    // Acts on the press, not the release. A left press is used up here even when it hits no
    // segment; other buttons go on to the base class.
    if (event->button() == Qt::LeftButton) {
        const int index = segmentAt(event->position().toPoint());
        if (index >= 0)
            activate(index);
        return;
    }
    QWidget::mousePressEvent(event);
}

void SegmentedControl::mouseMoveEvent(QMouseEvent *event)
{
    const int index = segmentAt(event->position().toPoint());
    if (index != m_hovered) {
        m_hovered = index;
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void SegmentedControl::leaveEvent(QEvent *event)
{
    // No move event comes once the pointer is outside, so the hover mark has to be cleared here.
    m_hovered = -1;
    update();
    QWidget::leaveEvent(event);
}

void SegmentedControl::keyPressEvent(QKeyEvent *event)
{
    // There is no wrap-around: at either end the key goes to the base class instead, which leaves
    // it to the parent widget.
    if (event->key() == Qt::Key_Left && m_current > 0) {
        activate(m_current - 1);
        return;
    }
    if (event->key() == Qt::Key_Right && m_current + 1 < count()) {
        activate(m_current + 1);
        return;
    }
    QWidget::keyPressEvent(event);
}
