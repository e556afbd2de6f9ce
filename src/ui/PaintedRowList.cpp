/*
 * Paints rows through delegate callbacks and turns pointer, keyboard and scroll events into hover,
 * focus and activation of row numbers. layoutRows() puts a cached, estimated or measured height
 * per row into m_layout, and rowRect() and rowAt() answer from it, so painting, input and
 * accessibility share one geometry. paintEvent() measures the rows about to show and queues a
 * geometry update when heights change. count() reflects the last layout, so a change in the
 * delegate's rows must be followed by reload(). Two accessibility classes expose the list and its
 * rows through the public getters.
 */
#include "ui/PaintedRowList.h"

#include "ui/Theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace {

// One painted row on the accessibility bus. It holds the list and its row number; the
// registry owns it, and the list's interface hands out one per row.
class PaintedRowAccessible : public QAccessibleInterface {
public:
    PaintedRowAccessible(PaintedRowList *list, int row)
        : m_list(list)
        , m_row(row)
    {}

    // The row is known by number alone, so this interface can outlive it. The count check reports
    // it invalid after the list shrinks, and the QPointer does so once the list is destroyed.
    bool isValid() const override { return m_list && m_row < m_list->count(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_list.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name && isValid() ? m_list->rowText(m_row) : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect r = m_list->rowRect(m_row);
        return QRect(m_list->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid())
            return s;
        s.focusable = m_list->focusPolicy() != Qt::NoFocus;
        s.focused = m_list->hasFocus() && m_list->focusedRow() == m_row;
        // The visible region is clipped by the list's ancestors, so a row scrolled out of view
        // reads as offscreen while the list itself still counts as visible.
        const QRect visible = m_list->visibleRegion().boundingRect();
        s.invisible = !m_list->isVisible();
        s.offscreen = !visible.intersects(m_list->rowRect(m_row));
        s.disabled = !m_list->rowEnabled(m_row);
        if (const std::optional<bool> checked = m_list->rowChecked(m_row)) {
            s.checkable = true;
            s.checked = *checked;
        }
        return s;
    }

private:
    QPointer<PaintedRowList> m_list;
    int m_row;
};

class PaintedRowListAccessible : public QAccessibleWidget {
public:
    explicit PaintedRowListAccessible(PaintedRowList *list)
        : QAccessibleWidget(list, QAccessible::List)
    {}
    ~PaintedRowListAccessible() override
    {
        // The registry owns the row interfaces, so they are removed through their ids rather than
        // deleted directly.
        for (QAccessible::Id id : std::as_const(m_rows))
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return list()->count(); }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= list()->count())
            return nullptr;
        // A row keeps the same interface as long as its id resolves, which indexOfChild() depends
        // on because it compares pointers. An id that no longer resolves is replaced by a new
        // registration below.
        auto it = m_rows.constFind(index);
        if (it != m_rows.constEnd())
            if (QAccessibleInterface *face = QAccessible::accessibleInterface(*it))
                return face;
        auto *face = new PaintedRowAccessible(list(), index);
        m_rows.insert(index, QAccessible::registerAccessibleInterface(face));
        return face;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (auto it = m_rows.constBegin(); it != m_rows.constEnd(); ++it)
            if (QAccessible::accessibleInterface(*it) == child)
                return it.key();
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QPoint at = list()->mapFromGlobal(QPoint(x, y));
        return child(list()->rowAt(at.y()));
    }
    QAccessibleInterface *focusChild() const override
    {
        // With no focused row the number is -1, which child() answers with null.
        return list()->hasFocus() ? child(list()->focusedRow()) : nullptr;
    }

private:
    PaintedRowList *list() const { return static_cast<PaintedRowList *>(widget()); }
    mutable QHash<int, QAccessible::Id> m_rows;
};

QAccessibleInterface *paintedRowListFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("PaintedRowList"))
        if (auto *list = qobject_cast<PaintedRowList *>(object))
            return new PaintedRowListAccessible(list);
    return nullptr;
}

}  // namespace

PaintedRowList::~PaintedRowList() = default;

QString PaintedRowList::rowText(int row) const
{
    return m_delegate.text && row >= 0 && row < count() ? m_delegate.text(row) : QString();
}

std::optional<bool> PaintedRowList::rowChecked(int row) const
{
    if (!m_delegate.checked || row < 0 || row >= count())
        return std::nullopt;
    return m_delegate.checked(row);
}

bool PaintedRowList::rowEnabled(int row) const
{
    // Numbers out of range count as disabled, so callers can pass the -1 that means "no row"
    // without checking it. Without an `enabled` callback, every row in range is enabled.
    return row >= 0 && row < count() && (!m_delegate.enabled || m_delegate.enabled(row));
}

int PaintedRowList::enabledFrom(int row, int step) const
{
    // The starting row itself is a candidate. With row 2 of 0..4 disabled, starting at 2 gives 3
    // for step 1 and 1 for step -1. A step of 0 would never leave a disabled row.
    for (; row >= 0 && row < count(); row += step)
        if (rowEnabled(row))
            return row;
    return -1;
}

void PaintedRowList::setFocusedRow(int row)
{
    if (row == m_focused)
        return;
    // Only the two rows the ring moves between are drawn again.
    updateRow(std::exchange(m_focused, row));
    updateRow(row);
    // A screen reader follows the row the arrows move to.
    if (hasFocus() && row >= 0) {
        QAccessibleEvent event(this, QAccessible::Focus);
        event.setChild(row);
        QAccessible::updateAccessibility(&event);
    }
}

PaintedRowList::PaintedRowList(Delegate delegate, bool clickable, QWidget *parent)
    : QWidget(parent)
    , m_delegate(std::move(delegate))
    , m_clickable(clickable)
{
    // The static initialiser installs the factory once per process, when the first list is
    // constructed.
    static const bool accessible = [] {
        QAccessible::installFactory(paintedRowListFactory);
        return true;
    }();
    Q_UNUSED(accessible);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setMouseTracking(clickable);
    setFocusPolicy(clickable ? Qt::StrongFocus : Qt::NoFocus);
    if (clickable)
        setCursor(Qt::PointingHandCursor);
    // The delegate is already called here, so its count, key and height or estimate callbacks must
    // work before the constructor returns.
    layoutRows(std::max(width(), 100));
}

QHash<QString, int> &PaintedRowList::heightsAt(int width) const
{
    QHash<QString, int> &heights = m_heights.at(width);
    if (!m_heights.hasWidth(m_measuredWidth))
        m_measuredWidth = -1;  // laid out again at the next paint
    return heights;
}

int PaintedRowList::heightOf(int row, int width, QHash<QString, int> &heights) const
{
    const QString key = m_delegate.key(row);
    auto it = heights.constFind(key);
    if (it != heights.constEnd())
        return it.value();
    // The estimate is returned without being cached: measureRows() takes a missing key to mean
    // that the row is still unmeasured. The floor of 1 keeps a row from having no height.
    if (m_delegate.estimate)
        return std::max(1, m_delegate.estimate(row, width));
    const int height = std::max(1, m_delegate.height(row, width));
    heights.insert(key, height);
    return height;
}

void PaintedRowList::layoutRows(int width) const
{
    // A reference for this pass only: adding another width may move the caches.
    QHash<QString, int> &heights = heightsAt(width);
    // Must follow heightsAt(), which resets this member to -1 when the previous width is no longer
    // in the cache.
    m_measuredWidth = width;
    const int n = m_delegate.count();
    std::vector<int> rows(size_t(std::max(0, n)));
    for (int row = 0; row < n; ++row)
        rows[size_t(row)] = heightOf(row, width, heights);
    m_layout.reset(rows);
}

bool PaintedRowList::measureRows(int first, int last)
{
    // Without an estimate callback layoutRows() has already measured the rows, so there is nothing
    // left to do. A negative `first`, such as no focused row, is refused here too.
    if (!m_delegate.estimate || first < 0 || !m_heights.hasWidth(m_measuredWidth))
        return false;
    QHash<QString, int> &heights = m_heights.at(m_measuredWidth);
    bool moved = false;
    for (int row = first; row <= last && row < count(); ++row) {
        // Rows above the first one measured keep their place; those below follow.
        const QString key = m_delegate.key(row);
        if (heights.contains(key))
            continue;
        const int height = std::max(1, m_delegate.height(row, m_measuredWidth));
        heights.insert(key, height);
        // setHeight() stands on the left so that it runs for each newly measured row; with `moved`
        // first, the short circuit would skip it after the first change.
        moved = m_layout.setHeight(row, height) || moved;
    }
    // A total for this same width may have been stored while the rows stood at another one. It was
    // summed from estimates and would be wrong if heightForWidth() fell back on it later.
    if (moved)
        m_totals.clear();
    return moved;
}

void PaintedRowList::reload(const QStringList &changedKeys)
{
    for (const QString &key : changedKeys)
        m_heights.forget(key);
    const int n = m_delegate.count();
    // Hover and press are dropped when their row is gone, but the keyboard keeps a place: focus on
    // row 9 moves to row 3 when 4 rows remain, and to -1 when none do.
    if (m_hovered >= n)
        m_hovered = -1;
    if (m_pressed >= n)
        m_pressed = -1;
    if (m_focused >= n)
        m_focused = n - 1;
    m_totals.clear();
    // The totals are cleared and the rows laid out before updateGeometry(), so a parent layout
    // that asks for the height again gets the new one.
    layoutRows(std::max(width(), 100));
    updateGeometry();
    update();
}

void PaintedRowList::invalidateAll()
{
    m_heights.clear();
    m_measuredWidth = -1;
    reload();
}

int PaintedRowList::heightForWidth(int width) const
{
    if (width == m_measuredWidth)
        return m_layout.total();
    // A layout trying widths leaves the rows laid out at the width they have.
    auto it = m_totals.constFind(width);
    if (it != m_totals.constEnd())
        return it.value();
    QHash<QString, int> &heights = heightsAt(width);
    const int n = m_delegate.count();
    // Starts with one pixel for each gap, matching the spacing given to m_layout: three rows of 40
    // make 2 + 120 = 122. An empty list gives 0.
    int total = std::max(0, n - 1);
    for (int row = 0; row < n; ++row)
        total += heightOf(row, width, heights);
    m_totals.insert(width, total);
    return total;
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
    return QRect(0, m_layout.top(row), width(), m_layout.height(row));
}

int PaintedRowList::rowAt(int y) const
{
    return m_layout.rowAt(y);
}

void PaintedRowList::updateRow(int row)
{
    // Hover, press and the focus ring stay inside the row; the hairlines do not change.
    if (row >= 0 && row < count())
        update(rowRect(row));
}

void PaintedRowList::paintEvent(QPaintEvent *event)
{
    // The cache check matters even at an unchanged width: heightForWidth() at other widths can
    // leave the current one uncached, and the rows then need a fresh layout.
    if (width() != m_measuredWidth || !m_heights.hasWidth(m_measuredWidth))
        layoutRows(width());
    const QRect area = event->rect();
    const int first = std::max(0, rowAt(area.top()));
    // The rows about to show get their true heights; if those differ from the
    // estimates, the rows below move and the list's height follows after this paint.
    if (measureRows(first, std::max(first, rowAt(std::min(area.bottom(), m_layout.total() - 1)))))
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Queued with the list as context, so this runs after the paint and is dropped if
                // the list is destroyed first. If true heights were smaller than the estimates,
                // further rows moved into the area unmeasured; the repaint measures those.
                updateGeometry();
                update();
            },
            Qt::QueuedConnection);
    QPainter painter(this);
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
        if (!m_delegate.paintsStates && (state.pressed || state.hovered))
            painter.fillRect(r, Theme::withOpacity(palette().color(QPalette::WindowText), state.pressed ? 0.09 : 0.045));
        // Saving and restoring keeps the delegate's pen, font, clip or transform from leaking into
        // the ring, the hairline and the next row.
        painter.save();
        m_delegate.paint(painter, row, r, state);
        painter.restore();
        if (state.focused && !m_delegate.paintsStates) {
            painter.setPen(QPen(Theme::withOpacity(Theme::tint(palette()), 0.7), 2));
            painter.setBrush(Qt::NoBrush);
            // The two-pixel pen is centred on the outline, so insetting by 1 keeps the ring inside
            // the row, where updateRow() can erase it.
            painter.drawRect(r.adjusted(1, 1, -1, -1));
        }
        // The line fills the one-pixel gap m_layout leaves below the row, outside rowRect(); the
        // last row has no gap and gets none.
        if (row + 1 < count() && !m_delegate.paintsStates)
            painter.fillRect(QRect(14, r.bottom() + 1, width() - 14, 1), line);
        ++painted;
    }
    m_lastPainted = painted;
}

void PaintedRowList::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A change of height alone leaves the rows as they are. A new width can change their heights
    // and so the height the list asks for.
    if (width() != m_measuredWidth) {
        layoutRows(width());
        updateGeometry();
    }
}

void PaintedRowList::mouseMoveEvent(QMouseEvent *event)
{
    int row = rowAt(int(event->position().y()));
    if (!rowEnabled(row))
        row = -1;
    if (row != m_hovered) {
        updateRow(std::exchange(m_hovered, row));
        updateRow(row);
    }
}

void PaintedRowList::mousePressEvent(QMouseEvent *event)
{
    if (!m_clickable || event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_pressed = rowAt(int(event->position().y()));
    if (!rowEnabled(m_pressed))
        m_pressed = -1;
    // Pressing an enabled row also moves the keyboard's place there, so the arrows continue from
    // it. Both the old and the new row are redrawn.
    if (m_pressed >= 0)
        updateRow(std::exchange(m_focused, m_pressed));
    updateRow(m_pressed);
}

void PaintedRowList::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_clickable || event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    const int row = rowAt(int(event->position().y()));
    // A click counts when press and release hit the same row, so dragging off cancels it. The
    // press is cleared before the signal, so a slot that reloads the list finds no row still
    // pressed.
    const int pressed = std::exchange(m_pressed, -1);
    updateRow(pressed);
    if (row >= 0 && row == pressed)
        emit activated(row);
}

void PaintedRowList::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    updateRow(std::exchange(m_hovered, -1));
}

void PaintedRowList::keyPressEvent(QKeyEvent *event)
{
    if (!m_clickable || count() == 0)
        return QWidget::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_Down:
        // From -1 this starts at row 0. On the last row the clamp finds the same row again, or -1
        // if it is disabled, and the focus stays put.
        if (const int next = enabledFrom(std::min(count() - 1, m_focused + 1), 1); next >= 0)
            setFocusedRow(next);
        break;
    case Qt::Key_Up:
        if (const int next = enabledFrom(std::max(0, m_focused - 1), -1); next >= 0)
            setFocusedRow(next);
        break;
    case Qt::Key_Home:
        if (const int next = enabledFrom(0, 1); next >= 0)
            setFocusedRow(next);
        break;
    case Qt::Key_End:
        if (const int next = enabledFrom(count() - 1, -1); next >= 0)
            setFocusedRow(next);
        break;
    case Qt::Key_PageDown:
    case Qt::Key_PageUp: {
        // A page is what the scroll area shows: the row a page away from this one's middle.
        const bool down = event->key() == Qt::Key_PageDown;
        QScrollArea *area = enclosingScrollArea();
        const int page = std::max(1, area ? area->viewport()->height() : height());
        const int from = m_focused >= 0 ? rowRect(m_focused).center().y() : 0;
        // With rows of 40 plus a hairline and a viewport of 200, row 0 has its middle at 19, so
        // Page Down aims at y = 219, which lies in row 5 (205 to 244).
        const int y = std::clamp(from + (down ? page : -page), 0, std::max(0, heightForWidth(width()) - 1));
        const int target = std::max(0, rowAt(y));
        // Searches back towards the current row first, so disabled rows do not make the jump
        // longer than a page. If that finds no row beyond the current one, the search goes onward
        // from the target instead: with rows 1 to 5 disabled, Page Down from 0 reaches 6.
        int next = enabledFrom(target, down ? -1 : 1);
        if (next < 0 || (down ? next <= m_focused : next >= m_focused))
            next = enabledFrom(target, down ? 1 : -1);
        if (next >= 0)
            setFocusedRow(next);
        break;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (rowEnabled(m_focused))
            emit activated(m_focused);
        // Activation returns at once: the focus has not moved, so the measuring and scrolling
        // below are not needed.
        return;
    default:
        return QWidget::keyPressEvent(event);
    }
    // The row the keyboard is on stays in view, at its true height.
    if (measureRows(m_focused, m_focused)) {
        updateGeometry();
        update();
    }
    if (QScrollArea *area = enclosingScrollArea(); area && m_focused >= 0) {
        const QRect r = rowRect(m_focused);
        // ensureVisible() expects coordinates of the scrolled content, not of this list, which may
        // sit further down inside it.
        const QPoint centre = mapTo(area->widget(), r.center());
        // Half the row's height plus 4 around its centre brings in the whole row with a small
        // margin: a row of 40 asks for 24 pixels either way.
        area->ensureVisible(centre.x(), centre.y(), 0, r.height() / 2 + 4);
    }
}

QScrollArea *PaintedRowList::enclosingScrollArea() const
{
    // The nearest scroll area counts only if this list lies inside its content widget, because
    // keyPressEvent() maps positions to that widget and mapTo() needs an ancestor.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(w))
            return area->widget() && area->widget()->isAncestorOf(this) ? area : nullptr;
    return nullptr;
}

QVariant PaintedRowList::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // The keyboard's place is its row, not the whole list: a scroll area that brings
    // the focused widget into view (Tab into the list) shows that row instead of
    // scrolling a long list back to its top.
    if (query == Qt::ImCursorRectangle && m_focused >= 0 && m_focused < count())
        return rowRect(m_focused);
    return QWidget::inputMethodQuery(query);
}

void PaintedRowList::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // The first entry starts on the first enabled row, and later ones return to the row left
    // before. The member is set directly because the redraw and the accessibility event follow
    // below in either case.
    if (m_focused < 0 && count() > 0)
        m_focused = enabledFrom(0, 1);
    updateRow(m_focused);
    if (m_focused >= 0) {
        QAccessibleEvent focus(this, QAccessible::Focus);
        focus.setChild(m_focused);
        QAccessible::updateAccessibility(&focus);
    }
}

void PaintedRowList::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    // m_focused is kept for the next time focus comes in; the redraw removes the ring, since
    // paintEvent() also checks hasFocus().
    updateRow(m_focused);
}

void PaintedRowList::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A wheel scroll moves the rows under a pointer that stays still, and no pointer
    // event says so: the scroll itself moves the hover.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w)) {
            // The list can be shown many times; the unique connection keeps each scroll step from
            // calling followPointer() once per show.
            connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, &PaintedRowList::followPointer,
                    Qt::UniqueConnection);
            break;
        }
}

void PaintedRowList::followPointer()
{
    if (!m_clickable || !isVisible())
        return;
    // The pointer's position is read from the system, as no mouse event accompanies a scroll. From
    // there the hover changes as in mouseMoveEvent().
    const QPoint global = QCursor::pos();
    const QPoint local = mapFromGlobal(global);
    // Whatever is on top there (a menu, another window) hides the rows.
    int row = rect().contains(local) && QApplication::widgetAt(global) == this ? rowAt(local.y()) : -1;
    if (!rowEnabled(row))
        row = -1;
    if (row != m_hovered) {
        updateRow(std::exchange(m_hovered, row));
        updateRow(row);
    }
}

void PaintedRowList::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Cached heights were measured with the old font or style, and the row keys do not change with
    // either, so the whole cache has to go.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        invalidateAll();
}
