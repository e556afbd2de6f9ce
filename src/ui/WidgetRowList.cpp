#include "ui/WidgetRowList.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <functional>

WidgetRowList::WidgetRowList(QScrollArea *scroll, Options options, Delegate delegate, QWidget *parent)
    : QWidget(parent)
    , m_scroll(scroll)
    , m_options(options)
    , m_delegate(std::move(delegate))
    , m_layout(options.gap)
{
    setFocusPolicy(Qt::NoFocus);
    if (m_scroll) {
        connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
            syncWidgets();
            if (m_options.hoverFollowsScroll)
                followPointer();
        });
        m_viewport = m_scroll->viewport();
        m_viewport->installEventFilter(this);
    }
}

WidgetRowList::~WidgetRowList()
{
    if (m_viewport)
        m_viewport->removeEventFilter(this);
}

void WidgetRowList::setRows(QList<Row> rows)
{
    QWidget *focused = QApplication::focusWidget();
    QString focusedKey;
    int focusedIndex = -1;
    for (auto it = m_live.cbegin(); it != m_live.cend(); ++it)
        if (it.value() && focused && (it.value() == focused || it.value()->isAncestorOf(focused))) {
            focusedKey = it.key();
            focusedIndex = m_index.value(it.key(), -1);
        }

    m_rows = std::move(rows);
    QHash<QString, int> oldIndex;
    oldIndex.swap(m_index);
    m_index.reserve(m_rows.size());
    std::vector<int> heights;
    heights.reserve(size_t(m_rows.size()));
    for (int i = 0; i < int(m_rows.size()); ++i) {
        m_index.insert(m_rows[i].key, i);
        heights.push_back(m_rows[i].height);
    }
    m_layout.reset(heights);

    // Rows that left the list go; the others are brought up to date where they are.
    bool focusLost = false;
    std::vector<std::pair<int, QString>> gone;  // kept hidden, by their old place
    for (auto it = m_live.begin(); it != m_live.end();) {
        QWidget *widget = it.value();
        const int index = m_index.value(it.key(), -1);
        if (!widget || index < 0 || !m_rows[index].hasWidget) {
            if (widget) {
                focusLost = focusLost || it.key() == focusedKey;
                if (index < 0 && m_options.keepGone > 0) {
                    widget->hide();
                    m_gone.insert(it.key(), widget);
                    gone.emplace_back(oldIndex.value(it.key(), -1), it.key());
                } else {
                    release(widget);
                }
            }
            it = m_live.erase(it);
            continue;
        }
        if (m_delegate.update)
            m_delegate.update(widget, index);
        place(index, widget);
        ++it;
    }
    // The rows nearest the top count as the latest: a cleared search shows them first.
    std::sort(gone.begin(), gone.end(), std::greater<>());
    for (const auto &[oldRow, key] : gone)
        keepGone(key);
    if (minimumHeight() != m_layout.total() || maximumHeight() != m_layout.total()) {
        setFixedHeight(m_layout.total());
        updateGeometry();
    }
    syncWidgets();

    if (m_options.keyboard != Keyboard::oneTabStop)
        return;
    const bool anyFocusable = std::any_of(m_rows.cbegin(), m_rows.cend(), [](const Row &r) { return r.focusable; });
    setFocusPolicy(anyFocusable ? Qt::TabFocus : Qt::NoFocus);
    // The keyboard stays in the list when its row went: on the row now in that place.
    if (focusLost && focusedIndex >= 0) {
        int next = focusableFrom(std::min(focusedIndex, rowCount() - 1), 1);
        if (next < 0)
            next = focusableFrom(std::min(focusedIndex, rowCount() - 1), -1);
        if (next >= 0)
            focusRow(next, Qt::OtherFocusReason);
        else
            setFocus(Qt::OtherFocusReason);
    }
}

QSize WidgetRowList::sizeHint() const
{
    return {m_options.hintWidth, m_layout.total()};
}

QSize WidgetRowList::minimumSizeHint() const
{
    return {0, m_layout.total()};
}

void WidgetRowList::place(int index, QWidget *widget)
{
    if (!widget || index < 0)
        return;
    const QRect target(0, m_layout.top(index), width(), m_layout.height(index));
    if (widget->geometry() != target)
        widget->setGeometry(target);
}

void WidgetRowList::release(QWidget *widget)
{
    widget->hide();
    if (m_options.recycle) {
        m_spare.append(widget);
        return;
    }
    widget->removeEventFilter(this);
    // Not deleted at once: the change may come from inside this row (a drop, a click, a menu).
    widget->deleteLater();
}

void WidgetRowList::keepGone(const QString &key)
{
    m_goneOrder.removeOne(key);
    m_goneOrder.append(key);
    while (m_gone.size() > m_options.keepGone && !m_goneOrder.isEmpty()) {
        if (QWidget *oldest = m_gone.take(m_goneOrder.takeFirst())) {
            oldest->removeEventFilter(this);
            oldest->deleteLater();
        }
    }
}

QWidget *WidgetRowList::ensureWidget(int index)
{
    if (index < 0 || index >= rowCount() || !m_rows[index].hasWidget)
        return nullptr;
    const Row &row = m_rows[index];
    if (QWidget *widget = m_live.value(row.key))
        return widget;
    QWidget *widget = nullptr;
    if (m_gone.contains(row.key)) {
        widget = m_gone.take(row.key);
        m_goneOrder.removeOne(row.key);
    }
    while (!widget && !m_spare.isEmpty())
        widget = m_spare.takeLast();
    if (widget) {
        if (m_delegate.update)
            m_delegate.update(widget, index);
    } else {
        widget = m_delegate.make ? m_delegate.make(index) : nullptr;
        if (!widget)
            return nullptr;
        ++m_made;
        if (widget->parentWidget() != this)
            widget->setParent(this);
        if (m_options.keyboard == Keyboard::oneTabStop) {
            // The list moves the keyboard between rows; a row is never a Tab stop of its own.
            widget->setFocusPolicy(Qt::NoFocus);
            for (QWidget *child : widget->findChildren<QWidget *>())
                child->setFocusPolicy(Qt::NoFocus);
            widget->installEventFilter(this);
        }
    }
    widget->setProperty(m_options.keyProperty, row.key);
    m_live.insert(row.key, widget);
    place(index, widget);
    widget->show();
    return widget;
}

void WidgetRowList::updateWidgets()
{
    if (!m_delegate.update)
        return;
    for (auto it = m_live.cbegin(); it != m_live.cend(); ++it)
        if (it.value())
            m_delegate.update(it.value(), m_index.value(it.key()));
}

bool WidgetRowList::keepsWidget(QWidget *widget) const
{
    if (!widget)
        return false;
    QWidget *focus = widget->window()->focusWidget();
    if (focus && (focus == widget || widget->isAncestorOf(focus)))
        return true;
    // A menu opened from the row (its context menu) keeps it.
    for (QMenu *menu : widget->findChildren<QMenu *>())
        if (menu->isVisible())
            return true;
    return false;
}

void WidgetRowList::syncWidgets()
{
    if (!m_options.overscanLater) {
        syncRange(true);
        return;
    }
    // The rows in view now; those just outside it once this frame is done.
    syncRange(false);
    if (!m_overscanPending) {
        m_overscanPending = true;
        QTimer::singleShot(0, this, [this] {
            m_overscanPending = false;
            syncRange(true);
        });
    }
}

void WidgetRowList::syncRange(bool withOverscan)
{
    if (m_rows.isEmpty() && m_live.isEmpty())
        return;
    // The view in this list's coordinates, widened by the overscan.
    QRect view(0, 0, width(), m_layout.total());
    int margin = 0;
    if (m_viewport && m_viewport->isAncestorOf(this)) {
        QWidget *viewport = m_viewport;
        view = QRect(mapFrom(viewport, QPoint(0, 0)), viewport->size());
        margin = m_options.overscan + int(viewport->height() * m_options.overscanViews);
    }
    const QRect kept = view.adjusted(0, -margin, 0, margin);
    const RowLayout::Range range = m_layout.rowsIn(kept.top(), kept.bottom());
    const RowLayout::Range made = withOverscan ? range : m_layout.rowsIn(view.top(), view.bottom());

    // What went out of reach goes first, so that the rows coming in can have it.
    QSet<QString> wanted;
    for (int i = range.first; i <= range.last; ++i)
        if (m_rows[i].hasWidget)
            wanted.insert(m_rows[i].key);
    for (auto it = m_live.begin(); it != m_live.end();) {
        if (wanted.contains(it.key()) || keepsWidget(it.value())) {
            ++it;
            continue;
        }
        if (QWidget *widget = it.value())
            release(widget);
        it = m_live.erase(it);
    }
    bool entered = false;
    for (int i = made.first; i <= made.last; ++i)
        if (m_rows[i].hasWidget && !m_live.value(m_rows[i].key)) {
            ensureWidget(i);
            entered = true;
        }
    if (entered && m_options.keyboard == Keyboard::rowButtons)
        orderTabs(made);
    // Enough spares for a jump to another part of the list; the rest go.
    const qsizetype keep = std::max<qsizetype>(8, m_live.size());
    while (m_spare.size() > keep)
        if (QWidget *widget = m_spare.takeFirst())
            widget->deleteLater();
}

void WidgetRowList::orderTabs(const RowLayout::Range &range)
{
    // Tab follows the rows as they stand, whichever widgets they were given.
    QWidget *previous = nullptr;
    for (int i = range.first; i <= range.last; ++i) {
        QWidget *row = m_live.value(m_rows[i].key);
        if (!row)
            continue;
        QList<QAbstractButton *> buttons = row->findChildren<QAbstractButton *>();
        std::stable_sort(buttons.begin(), buttons.end(), [row](QWidget *a, QWidget *b) {
            return a->mapTo(row, QPoint()).x() < b->mapTo(row, QPoint()).x();
        });
        for (QAbstractButton *button : std::as_const(buttons)) {
            if (button->focusPolicy() == Qt::NoFocus)
                continue;
            if (previous)
                QWidget::setTabOrder(previous, button);
            previous = button;
        }
    }
}

// A wheel scroll moves the rows under a pointer that stays still, and the toolkit
// tells a row that the pointer left or came only when the pointer next moves: until
// then the row that scrolled away would keep its hover actions while the row now
// under the pointer showed none. The rows are told at once.
void WidgetRowList::followPointer()
{
    if (!isVisible() || !m_viewport)
        return;
    QWidget *viewport = m_viewport;
    const QPoint global = QCursor::pos();
    QWidget *under = nullptr;
    if (viewport->rect().contains(viewport->mapFromGlobal(global))) {
        // Whatever is on top there (a menu, another window) hides the rows.
        for (QWidget *hit = QApplication::widgetAt(global); hit && !under; hit = hit->parentWidget())
            if (hit->parentWidget() == this)
                under = hit;
    }
    for (QWidget *row : std::as_const(m_live)) {
        if (!row)
            continue;
        const bool hovered = row == under;
        if (row->underMouse() == hovered)
            continue;
        row->setAttribute(Qt::WA_UnderMouse, hovered);
        if (hovered) {
            const QPointF local = row->mapFromGlobal(QPointF(global));
            QEnterEvent enter(local, local, QPointF(global));
            QCoreApplication::sendEvent(row, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(row, &leave);
        }
        row->update();
    }
}

bool WidgetRowList::event(QEvent *event)
{
    // Moved inside the content (the rows above grew): the view over it changed.
    if (event->type() == QEvent::Move || event->type() == QEvent::Show)
        QTimer::singleShot(0, this, &WidgetRowList::syncWidgets);
    return QWidget::event(event);
}

void WidgetRowList::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    for (auto it = m_live.cbegin(); it != m_live.cend(); ++it)
        place(m_index.value(it.key(), -1), it.value());
    syncWidgets();
}

void WidgetRowList::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    if (m_options.keyboard != Keyboard::oneTabStop)
        return;
    // Arriving by Tab: on the row the keyboard left, else the preferred one, else the first.
    int index = indexOf(m_currentKey);
    if (index < 0 || !m_rows[index].focusable)
        index = m_preferred ? indexOf(m_preferred()) : -1;
    if (index < 0 || !m_rows[index].focusable)
        index = focusableFrom(0, 1);
    if (index >= 0)
        focusRow(index, event->reason());
}

bool WidgetRowList::focusRow(int index, Qt::FocusReason reason)
{
    if (index < 0 || index >= rowCount() || !m_rows[index].focusable)
        return false;
    QWidget *widget = ensureWidget(index);
    if (!widget)
        return false;
    m_currentKey = m_rows[index].key;
    scrollTo(index);
    widget->setFocus(reason);
    return true;
}

void WidgetRowList::scrollTo(int index)
{
    if (!m_scroll || index < 0 || index >= rowCount())
        return;
    QWidget *content = m_scroll->widget();
    const int height = m_layout.height(index);
    const QPoint at = mapTo(content, QPoint(0, m_layout.top(index) + height / 2));
    m_scroll->ensureVisible(0, at.y(), 0, height / 2 + 4);
}

int WidgetRowList::focusableFrom(int from, int step) const
{
    for (int i = from; i >= 0 && i < rowCount(); i += step)
        if (m_rows[i].focusable)
            return i;
    return -1;
}

void WidgetRowList::leave(bool forward)
{
    // The rows are made as they come into view, so their place in the window's focus
    // chain says nothing: Tab goes on from the list's own place.
    QWidget *w = this;
    for (;;) {
        w = forward ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == this)
            return;
        if (isAncestorOf(w) || w->window() != window())
            continue;
        if ((w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isVisible() && w->isEnabled() && !w->focusProxy()) {
            w->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
}

bool WidgetRowList::handleKey(QWidget *row, QKeyEvent *key)
{
    const int index = indexOf(row->property(m_options.keyProperty).toString());
    if (index < 0)
        return false;
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    auto move = [&](int target, int step) {
        const int found = focusableFrom(std::clamp(target, 0, rowCount() - 1), step);
        if (found >= 0)
            focusRow(found, Qt::OtherFocusReason);
        return true;
    };
    switch (key->key()) {
    case Qt::Key_Tab:
        if (mods & (Qt::ControlModifier | Qt::AltModifier))
            return false;
        leave(!(mods & Qt::ShiftModifier));
        return true;
    case Qt::Key_Backtab:
        if (mods & (Qt::ControlModifier | Qt::AltModifier))
            return false;
        leave(false);
        return true;
    case Qt::Key_Up:
        return mods == Qt::NoModifier ? move(index - 1, -1) : false;
    case Qt::Key_Down:
        return mods == Qt::NoModifier ? move(index + 1, 1) : false;
    case Qt::Key_Home:
        return move(0, 1);
    case Qt::Key_End:
        return move(rowCount() - 1, -1);
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const int page = std::max(1, (m_viewport ? m_viewport->height() : height()) - 40);
        const int y = m_layout.top(index) + (key->key() == Qt::Key_PageDown ? page : -page);
        const int target = m_layout.nearestRowAt(y);
        const int step = key->key() == Qt::Key_PageDown ? -1 : 1;
        int found = focusableFrom(target, step);
        if (found < 0 || (step < 0 ? found < index : found > index))
            found = focusableFrom(target, -step);
        if (found >= 0)
            focusRow(found, Qt::OtherFocusReason);
        return true;
    }
    case Qt::Key_Menu:
    case Qt::Key_F10:
        if (key->key() == Qt::Key_F10 && mods != Qt::ShiftModifier)
            return false;
        {
            const QPoint at(std::min(row->width() / 3, 60), row->height() / 2);
            QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, row->mapToGlobal(at), key->modifiers());
            QCoreApplication::sendEvent(row, &menu);
        }
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A focused button row runs on Return as on Space.
        if (auto *button = qobject_cast<QAbstractButton *>(row)) {
            button->click();
            return true;
        }
        return false;
    default:
        return false;
    }
}

bool WidgetRowList::eventFilter(QObject *watched, QEvent *event)
{
    // Compared as a pointer only: the viewport may be on its way out.
    if (watched == m_viewport.data()) {
        if (event->type() == QEvent::Resize)
            syncWidgets();
        return false;
    }
    auto *row = qobject_cast<QWidget *>(watched);
    if (!row || row->parentWidget() != this || m_options.keyboard != Keyboard::oneTabStop)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
        return handleKey(row, static_cast<QKeyEvent *>(event));
    case QEvent::ShortcutOverride: {
        // The list's own keys are not taken by a shortcut of the window first.
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
            event->accept();
            return true;
        }
        return false;
    }
    case QEvent::FocusIn:
        m_currentKey = row->property(m_options.keyProperty).toString();
        scrollTo(indexOf(m_currentKey));
        return false;
    default:
        return false;
    }
}
