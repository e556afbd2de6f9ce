#include "mainwindow/SidebarRows.h"

#include "mainwindow/SidebarAccessible.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTimer>

#include <algorithm>

namespace {

const char *const kKeyProperty = "sidebarKey";

} // namespace

SidebarRows::SidebarRows(QScrollArea *scroll, QWidget *parent) : QWidget(parent), m_scroll(scroll)
{
    setObjectName(QStringLiteral("sidebarRows"));
    installSidebarAccessibility();
    setAccessibleName(QStringLiteral("Sidebar"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &SidebarRows::syncWidgets);
    m_scroll->viewport()->installEventFilter(this);
}

QStringList SidebarRows::keys() const
{
    QStringList list;
    list.reserve(m_entries.size());
    for (const Entry &entry : m_entries)
        list.append(entry.key);
    return list;
}

void SidebarRows::setEntries(QList<Entry> entries)
{
    // A key shown twice (the same identifier twice in the data) still names one row.
    QHash<QString, int> seen;
    for (Entry &entry : entries) {
        const int n = seen[entry.key]++;
        if (n > 0)
            entry.key += QStringLiteral("#%1").arg(n);
    }
    QWidget *focused = QApplication::focusWidget();
    QString focusedKey;
    qsizetype focusedIndex = -1;
    for (auto it = m_live.cbegin(); it != m_live.cend(); ++it)
        if (it.value() && focused && (it.value() == focused || it.value()->isAncestorOf(focused))) {
            focusedKey = it.key();
            focusedIndex = m_index.value(it.key(), -1);
        }

    m_entries = std::move(entries);
    m_index.clear();
    m_index.reserve(m_entries.size());
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        m_index.insert(m_entries[i].key, i);

    // Rows that left the list go; the others are brought up to date where they are.
    bool focusLost = false;
    for (auto it = m_live.begin(); it != m_live.end();) {
        QWidget *widget = it.value();
        const qsizetype index = m_index.value(it.key(), -1);
        if (!widget || index < 0) {
            if (widget) {
                focusLost = focusLost || it.key() == focusedKey;
                // Not deleted at once: the change may come from inside this row (a drop,
                // a click, a menu).
                widget->removeEventFilter(this);
                widget->hide();
                widget->deleteLater();
            }
            it = m_live.erase(it);
            continue;
        }
        if (const auto &update = m_entries[index].update)
            update(widget);
        ++it;
    }
    layoutRows();
    for (auto it = m_live.cbegin(); it != m_live.cend(); ++it)
        place(m_index.value(it.key()), it.value());
    syncWidgets();

    bool anyFocusable = false;
    for (const Entry &entry : m_entries)
        anyFocusable = anyFocusable || entry.focusable;
    setFocusPolicy(anyFocusable ? Qt::TabFocus : Qt::NoFocus);
    // The keyboard stays in the list when its row went: on the row now in that place.
    if (focusLost && focusedIndex >= 0) {
        qsizetype next = focusableFrom(std::min(focusedIndex, m_entries.size() - 1), 1);
        if (next < 0)
            next = focusableFrom(std::min(focusedIndex, m_entries.size() - 1), -1);
        if (next >= 0)
            focusRow(next, Qt::OtherFocusReason);
        else
            setFocus(Qt::OtherFocusReason);
    }
}

void SidebarRows::layoutRows()
{
    m_tops.resize(m_entries.size());
    int y = 0;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        m_tops[i] = y;
        y += m_entries[i].height;
    }
    if (y != m_total) {
        m_total = y;
        setFixedHeight(m_total);
        updateGeometry();
    }
}

QSize SidebarRows::sizeHint() const
{
    return {200, m_total};
}

QSize SidebarRows::minimumSizeHint() const
{
    return {0, m_total};
}

void SidebarRows::place(qsizetype index, QWidget *widget)
{
    if (!widget || index < 0)
        return;
    const QRect target(0, m_tops[index], width(), m_entries[index].height);
    if (widget->geometry() != target)
        widget->setGeometry(target);
}

QWidget *SidebarRows::ensureWidget(qsizetype index)
{
    if (index < 0 || index >= m_entries.size())
        return nullptr;
    const Entry &entry = m_entries[index];
    if (QWidget *widget = m_live.value(entry.key))
        return widget;
    if (!entry.make)
        return nullptr;
    QWidget *widget = entry.make();
    ++m_made;
    widget->setParent(this);
    widget->setProperty(kKeyProperty, entry.key);
    // The list moves the keyboard between rows; a row is never a Tab stop of its own.
    widget->setFocusPolicy(Qt::NoFocus);
    for (QWidget *child : widget->findChildren<QWidget *>())
        child->setFocusPolicy(Qt::NoFocus);
    widget->installEventFilter(this);
    m_live.insert(entry.key, widget);
    place(index, widget);
    widget->show();
    return widget;
}

bool SidebarRows::keepsWidget(QWidget *widget) const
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

void SidebarRows::syncWidgets()
{
    if (m_entries.isEmpty() && m_live.isEmpty())
        return;
    QWidget *viewport = m_scroll->viewport();
    // The view in this list's coordinates, with a view's height more on either side so
    // that a short scroll finds its rows made.
    QRect view(mapFrom(viewport, QPoint(0, 0)), viewport->size());
    view.adjust(0, -viewport->height(), 0, viewport->height());
    const int from = view.top();
    const int to = view.bottom();
    qsizetype first = std::upper_bound(m_tops.cbegin(), m_tops.cend(), from) - m_tops.cbegin() - 1;
    first = std::max<qsizetype>(first, 0);
    QSet<QString> wanted;
    for (qsizetype i = first; i < m_entries.size() && m_tops[i] <= to; ++i) {
        if (!m_entries[i].make)
            continue;
        wanted.insert(m_entries[i].key);
        ensureWidget(i);
    }
    for (auto it = m_live.begin(); it != m_live.end();) {
        if (wanted.contains(it.key()) || keepsWidget(it.value())) {
            ++it;
            continue;
        }
        if (QWidget *widget = it.value()) {
            widget->removeEventFilter(this);
            widget->hide();
            widget->deleteLater();
        }
        it = m_live.erase(it);
    }
}

bool SidebarRows::event(QEvent *event)
{
    // Moved inside the content (the rows above grew): the view over it changed.
    if (event->type() == QEvent::Move || event->type() == QEvent::Show)
        QTimer::singleShot(0, this, &SidebarRows::syncWidgets);
    return QWidget::event(event);
}

void SidebarRows::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (event->oldSize().width() != width())
        emit widthChanged();
    for (auto it = m_live.cbegin(); it != m_live.cend(); ++it)
        place(m_index.value(it.key(), -1), it.value());
    syncWidgets();
}

void SidebarRows::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // Arriving by Tab: on the row the keyboard left, else the preferred one, else the first.
    qsizetype index = indexOf(m_currentKey);
    if (index < 0 || !m_entries[index].focusable)
        index = m_preferred ? indexOf(m_preferred()) : -1;
    if (index < 0 || !m_entries[index].focusable)
        index = focusableFrom(0, 1);
    if (index >= 0)
        focusRow(index, event->reason());
}

bool SidebarRows::focusRow(qsizetype index, Qt::FocusReason reason)
{
    if (index < 0 || index >= m_entries.size() || !m_entries[index].focusable)
        return false;
    QWidget *widget = ensureWidget(index);
    if (!widget)
        return false;
    m_currentKey = m_entries[index].key;
    scrollTo(index);
    widget->setFocus(reason);
    return true;
}

void SidebarRows::scrollTo(qsizetype index)
{
    if (index < 0 || index >= m_entries.size())
        return;
    QWidget *content = m_scroll->widget();
    const int height = m_entries[index].height;
    const QPoint at = mapTo(content, QPoint(0, m_tops[index] + height / 2));
    m_scroll->ensureVisible(0, at.y(), 0, height / 2 + 4);
}

qsizetype SidebarRows::focusableFrom(qsizetype from, int step) const
{
    for (qsizetype i = from; i >= 0 && i < m_entries.size(); i += step)
        if (m_entries[i].focusable)
            return i;
    return -1;
}

void SidebarRows::leave(bool forward)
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
        if ((w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isVisible() && w->isEnabled()
            && !w->focusProxy()) {
            w->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
}

bool SidebarRows::handleKey(QWidget *row, QKeyEvent *key)
{
    const qsizetype index = indexOf(row->property(kKeyProperty).toString());
    if (index < 0)
        return false;
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    auto move = [&](qsizetype target, int step) {
        const qsizetype found = focusableFrom(std::clamp<qsizetype>(target, 0, m_entries.size() - 1), step);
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
        return move(m_entries.size() - 1, -1);
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const int page = std::max(1, m_scroll->viewport()->height() - 40);
        const int y = m_tops[index] + (key->key() == Qt::Key_PageDown ? page : -page);
        qsizetype target = std::upper_bound(m_tops.cbegin(), m_tops.cend(), y) - m_tops.cbegin() - 1;
        const int step = key->key() == Qt::Key_PageDown ? -1 : 1;
        target = std::clamp<qsizetype>(target, 0, m_entries.size() - 1);
        qsizetype found = focusableFrom(target, step);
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

bool SidebarRows::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scroll->viewport()) {
        if (event->type() == QEvent::Resize)
            syncWidgets();
        return false;
    }
    auto *row = qobject_cast<QWidget *>(watched);
    if (!row || row->parentWidget() != this)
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
        m_currentKey = row->property(kKeyProperty).toString();
        scrollTo(indexOf(m_currentKey));
        return false;
    default:
        return false;
    }
}
