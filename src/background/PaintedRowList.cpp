/*
 * Shows a vertical list of rows inside a single widget, with a delegate supplying the row count,
 * keys, heights and drawing. Heights are cached by key for one width, and layoutRows turns them
 * into the offsets that painting, hit testing and the size hint read. After the data changes,
 * reload must run so that the offsets match the rows again. Mouse and keyboard both end in the
 * activated signal, and row -1 stands for no row.
 */
#include "background/PaintedRowList.h"

#include "ui/Theme.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

PaintedRowList::PaintedRowList(Delegate delegate, bool clickable, QWidget *parent)
    : QWidget(parent), m_delegate(std::move(delegate)), m_clickable(clickable)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setMouseTracking(clickable);
    setFocusPolicy(clickable ? Qt::StrongFocus : Qt::NoFocus);
    if (clickable)
        setCursor(Qt::PointingHandCursor);
    layoutRows(std::max(width(), 100));
}

int PaintedRowList::measure(int row, int width) const
{
    // Rows with the same key share one cached height. The floor of 1 keeps the offsets strictly
    // rising, which the binary search in rowAt depends on.
    const QString key = m_delegate.key(row);
    auto it = m_heights.find(key);
    if (it != m_heights.end())
        return it.value();
    const int height = std::max(1, m_delegate.height(row, width));
    m_heights.insert(key, height);
    return height;
}

void PaintedRowList::layoutRows(int width) const
{
    // Cached heights hold for a single width, so a new width drops them all.
    if (width != m_measuredWidth) {
        m_heights.clear();
        m_measuredWidth = width;
    }
    const int n = m_delegate.count();
    // One entry more than there are rows: the last holds the total height. Heights 40, 30 and 50
    // give the offsets 0, 41 and 72 and a total of 122, with no hairline after the last row.
    m_offsets.resize(n + 1);
    int y = 0;
    for (int row = 0; row < n; ++row) {
        m_offsets[row] = y;
        y += measure(row, width) + (row + 1 < n ? 1 : 0);  // a hairline between rows
    }
    m_offsets[n] = y;
}

// Rows whose keys are not listed keep their cached height, so a caller must name the rows whose
// content changed in place.
void PaintedRowList::reload(const QStringList &changedKeys)
{
    for (const QString &key : changedKeys)
        m_heights.remove(key);
    const int n = m_delegate.count();
    if (m_hovered >= n)
        m_hovered = -1;
    if (m_pressed >= n)
        m_pressed = -1;
    // Focus moves to the new last row when the list shrinks; with no rows left, n - 1 is the -1
    // that means none.
    if (m_focused >= n)
        m_focused = n - 1;
    layoutRows(std::max(width(), 100));
    updateGeometry();
    update();
}

void PaintedRowList::invalidateAll()
{
    m_heights.clear();
    reload();
}

int PaintedRowList::heightForWidth(int width) const
{
    // Asking for another width replaces the cached heights and offsets, although the method is
    // const.
    if (width != m_measuredWidth)
        layoutRows(width);
    return m_offsets.isEmpty() ? 0 : m_offsets.last();
}

QSize PaintedRowList::sizeHint() const
{
    const int w = m_measuredWidth > 0 ? m_measuredWidth : 400;
    return QSize(w, heightForWidth(w));
}

QRect PaintedRowList::rowRect(int row) const
{
    if (row < 0 || row >= count())
        return {};
    return QRect(0, m_offsets.at(row), width(), measure(row, m_measuredWidth));
}

int PaintedRowList::rowAt(int y) const
{
    if (count() == 0 || y < 0 || y >= m_offsets.last())
        return -1;
    // Finds the last offset not above y; the total at the end is left out of the search. With
    // offsets 0, 41 and 72, y = 41 gives row 1, while y = 40, the hairline, still belongs to row
    // 0.
    const auto it = std::upper_bound(m_offsets.begin(), m_offsets.end() - 1, y);
    return int(it - m_offsets.begin()) - 1;
}

void PaintedRowList::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRect area = event->rect();
    // Painting runs from the row at the top of the exposed area to the first row below it; the -1
    // of rowAt becomes row 0.
    const int first = std::max(0, rowAt(area.top()));
    const QColor line = Theme::withOpacity(palette().color(QPalette::WindowText), 0.1);
    int painted = 0;
    for (int row = first; row < count(); ++row) {
        const QRect r = rowRect(row);
        if (r.top() > area.bottom())
            break;
        RowState state;
        state.hovered = m_clickable && row == m_hovered;
        state.pressed = m_clickable && row == m_pressed;
        state.focused = m_clickable && hasFocus() && row == m_focused;
        if (state.pressed || state.hovered)
            painter.fillRect(r, Theme::withOpacity(palette().color(QPalette::WindowText), state.pressed ? 0.09 : 0.045));
        // Save and restore keep the delegate's pen, brush or clip from leaking into the focus ring
        // and the rows that follow.
        painter.save();
        m_delegate.paint(painter, row, r, state);
        painter.restore();
        if (state.focused) {
            painter.setPen(QPen(Theme::withOpacity(Theme::tint(palette()), 0.7), 2));
            painter.setBrush(Qt::NoBrush);
            // The inset of 1 keeps the pen, 2 wide, inside the row.
            painter.drawRect(r.adjusted(1, 1, -1, -1));
        }
        if (row + 1 < count())
            painter.fillRect(QRect(14, r.bottom() + 1, width() - 14, 1), line);
        ++painted;
    }
    m_lastPainted = painted;
}

void PaintedRowList::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Skipped when heightForWidth has already laid the rows out for this width.
    if (width() != m_measuredWidth) {
        layoutRows(width());
        updateGeometry();
    }
}

void PaintedRowList::mouseMoveEvent(QMouseEvent *event)
{
    const int row = rowAt(int(event->position().y()));
    if (row != m_hovered) {
        m_hovered = row;
        update();
    }
}

void PaintedRowList::mousePressEvent(QMouseEvent *event)
{
    if (!m_clickable || event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_pressed = rowAt(int(event->position().y()));
    if (m_pressed >= 0)
        m_focused = m_pressed;
    update();
}

void PaintedRowList::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_clickable || event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    const int row = rowAt(int(event->position().y()));
    // The press is cleared before the signal goes out, and a release over another row than the
    // pressed one activates nothing.
    const int pressed = std::exchange(m_pressed, -1);
    update();
    if (row >= 0 && row == pressed)
        emit activated(row);
}

void PaintedRowList::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_hovered = -1;
    update();
}

void PaintedRowList::keyPressEvent(QKeyEvent *event)
{
    if (!m_clickable || count() == 0)
        return QWidget::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_Down:
        // From -1 this reaches row 0, and on the last row it stays there.
        m_focused = std::min(count() - 1, m_focused + 1);
        break;
    case Qt::Key_Up:
        m_focused = std::max(0, m_focused - 1);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (m_focused >= 0)
            emit activated(m_focused);
        return;
    default:
        return QWidget::keyPressEvent(event);
    }
    update();
}

void PaintedRowList::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // The first focus picks row 0; later ones return to the row that had it.
    if (m_focused < 0 && count() > 0)
        m_focused = 0;
    update();
}

void PaintedRowList::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

void PaintedRowList::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A new font or style can alter heights while keys and width stay the same, so the cache must
    // go.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        invalidateAll();
}
