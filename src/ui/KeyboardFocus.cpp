#include "ui/KeyboardFocus.h"

#include "ui/Theme.h"

#include <QAbstractButton>
#include <algorithm>
#include <cmath>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QToolButton>

namespace {

const char *const kReadingOrder = "kestrovaReadingOrder";
const char *const kRing = "kestrovaFocusRing";

// Drawn over the focused control, inside its edge, so that no parent clips it.
class FocusRing : public QWidget {
public:
    explicit FocusRing(QWidget *target)
        : QWidget(target)
    {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        follow();
    }
    void follow()
    {
        setGeometry(parentWidget()->rect());
        raise();
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        const QColor tint = Theme::tint(palette());
        const qreal radius = std::min(6.0, std::min(width(), height()) / 2.0);
        // A repaint between the rounded ends (a list under the ring redrawing a band,
        // many times a second while an answer streams) meets only the straight sides:
        // the 2-pixel line on the edge's pixel centres covers the two outer columns
        // wholly, so they are filled as they are, without stroking the whole outline.
        const int ends = int(std::ceil(radius)) + 2;
        const QRect exposed = event->rect();
        if (exposed.top() >= ends && exposed.bottom() < height() - ends && painter.transform().isIdentity()
            && painter.device()->devicePixelRatioF() == 1.0) {
            painter.fillRect(QRect(0, exposed.top(), 2, exposed.height()), tint);
            painter.fillRect(QRect(width() - 2, exposed.top(), 2, exposed.height()), tint);
            return;
        }
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(tint, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
    }
};

QPointer<FocusRing> g_ring;

bool isTabStop(const QWidget *w)
{
    return w->isVisible() && w->isEnabled() && !w->focusProxy() && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

// a comes before b among siblings: along a row (overlapping heights) left to right,
// otherwise top to bottom.
bool readsBefore(const QRect &a, const QRect &b)
{
    const bool sameRow = a.top() < b.bottom() && b.top() < a.bottom();
    if (sameRow && a.left() != b.left())
        return a.left() < b.left();
    return a.top() < b.top();
}

// Depth first, siblings in reading order; `all` gets every visible widget, so that a
// focus widget that is no Tab stop still has a place.
void walk(QWidget *parent, QList<QWidget *> &all)
{
    QList<QWidget *> kids;
    for (QObject *o : parent->children()) {
        auto *w = qobject_cast<QWidget *>(o);
        if (w && !w->isWindow() && w->isVisible())
            kids.append(w);
    }
    // Insertion sort: the order is not strictly transitive for odd layouts, and this
    // never leaves the list whatever the comparison says.
    for (qsizetype i = 1; i < kids.size(); ++i)
        for (qsizetype j = i; j > 0 && readsBefore(kids[j]->geometry(), kids[j - 1]->geometry()); --j)
            kids.swapItemsAt(j, j - 1);
    for (QWidget *w : std::as_const(kids)) {
        all.append(w);
        walk(w, all);
    }
}

QWidget *readingRoot(QWidget *w)
{
    for (QWidget *p = w; p; p = p->parentWidget()) {
        if (p->property(kReadingOrder).toBool())
            return p;
        if (p->isWindow())
            return nullptr;
    }
    return nullptr;
}

bool consumesTab(QWidget *w)
{
    if (auto *edit = qobject_cast<QPlainTextEdit *>(w))
        return !edit->tabChangesFocus();
    if (auto *edit = qobject_cast<QTextEdit *>(w))
        return !edit->tabChangesFocus();
    if (auto *view = qobject_cast<QAbstractItemView *>(w))
        return view->tabKeyNavigation();
    return false;
}

bool moveFocus(QWidget *focus, bool forward)
{
    QWidget *root = readingRoot(focus);
    if (!root || consumesTab(focus))
        return false;
    QList<QWidget *> all{root};
    walk(root, all);
    QList<QWidget *> stops;
    qsizetype here = -1;
    for (QWidget *w : std::as_const(all)) {
        if (w == focus || (here < 0 && w->focusProxy() == focus))
            here = stops.size();
        if (isTabStop(w) && w != focus)
            stops.append(w);
    }
    if (stops.isEmpty())
        return false;
    // `here` is where the focus sits between the stops (before stops[here]).
    if (here < 0)
        here = 0;
    const qsizetype count = stops.size();
    for (qsizetype step = 0; step < count; ++step) {
        QWidget *next = forward ? stops[(here + step) % count] : stops[((here - 1 - step) % count + count) % count];
        next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        // Going back out of a list that hands its stop on to a row of its own (the
        // keyboard lands inside it again): on to the stop before it.
        QWidget *now = QApplication::focusWidget();
        if (forward || now == next || !next->isAncestorOf(focus) || !now || !next->isAncestorOf(now))
            return true;
    }
    return true;
}

bool pressButton(QWidget *focus)
{
    auto *button = qobject_cast<QAbstractButton *>(focus);
    if (!button || !button->isEnabled() || qobject_cast<QCheckBox *>(button) || qobject_cast<QRadioButton *>(button))
        return false;
    if (auto *push = qobject_cast<QPushButton *>(button)) {
        // A push button presses itself where it is a default; in a dialog Return is
        // the dialog's.
        if (push->autoDefault() || push->isDefault() || qobject_cast<QDialog *>(push->window()))
            return false;
    }
    if (auto *tool = qobject_cast<QToolButton *>(button);
        tool && tool->menu() && tool->popupMode() != QToolButton::DelayedPopup) {
        tool->showMenu();
        return true;
    }
    button->click();
    return true;
}

void updateRing(QWidget *focus, Qt::FocusReason reason)
{
    const bool wanted = focus && focus->property(kRing).toBool() && reason != Qt::MouseFocusReason
                        && reason != Qt::PopupFocusReason;
    if (!wanted) {
        if (g_ring)
            g_ring->hide();
        return;
    }
    if (!g_ring || g_ring->parentWidget() != focus) {
        delete g_ring;
        g_ring = new FocusRing(focus);
    }
    g_ring->follow();
    g_ring->show();
}

class Filter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress: {
            auto *focus = QApplication::focusWidget();
            if (!focus || watched != focus)
                break;
            auto *key = static_cast<QKeyEvent *>(event);
            const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
            if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
                && !(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
                const bool forward = key->key() == Qt::Key_Tab && !(mods & Qt::ShiftModifier);
                if (moveFocus(focus, forward))
                    return true;
            } else if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && mods == Qt::NoModifier) {
                if (pressButton(focus))
                    return true;
            } else if (key->key() == Qt::Key_F10 && mods == Qt::ShiftModifier) {
                const QPoint centre = focus->rect().center();
                QContextMenuEvent menu(QContextMenuEvent::Keyboard, centre, focus->mapToGlobal(centre));
                QApplication::sendEvent(focus, &menu);
                return true;
            }
            break;
        }
        case QEvent::FocusIn: {
            auto *w = qobject_cast<QWidget *>(watched);
            if (!w || w->isWindow())
                break;
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            if (reason != Qt::MouseFocusReason && reason != Qt::PopupFocusReason
                && reason != Qt::ActiveWindowFocusReason)
                KeyboardFocus::scrollIntoView(w);
            updateRing(w, reason);
            break;
        }
        case QEvent::FocusOut:
            if (g_ring && watched == g_ring->parentWidget())
                g_ring->hide();
            break;
        case QEvent::Resize:
            if (g_ring && watched == g_ring->parentWidget() && g_ring->isVisible())
                g_ring->follow();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

namespace KeyboardFocus {

void install()
{
    static QPointer<Filter> filter;
    if (filter || !qApp)
        return;
    filter = new Filter(qApp);
    qApp->installEventFilter(filter);
}

void useReadingOrder(QWidget *root)
{
    install();
    root->setProperty(kReadingOrder, true);
}

void showRing(QWidget *widget)
{
    install();
    widget->setProperty(kRing, true);
}

QList<QWidget *> tabStops(QWidget *root)
{
    QList<QWidget *> all{root};
    walk(root, all);
    QList<QWidget *> stops;
    for (QWidget *w : std::as_const(all))
        if (isTabStop(w))
            stops.append(w);
    return stops;
}

QWidget *ring()
{
    return g_ring && g_ring->isVisible() ? g_ring.data() : nullptr;
}

void scrollIntoView(QWidget *widget)
{
    // Innermost first, so that an outer area brings in what the inner one shows.
    for (QWidget *p = widget->parentWidget(); p && !p->isWindow(); p = p->parentWidget()) {
        auto *area = qobject_cast<QAbstractScrollArea *>(p);
        if (!area || !area->viewport()->isAncestorOf(widget))
            continue;
        const QRect view = area->viewport()->rect();
        const QRect r(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size());
        constexpr int margin = 8;
        const auto shift = [](int start, int end, int viewStart, int viewEnd) {
            if (start < viewStart || end - start > viewEnd - viewStart)
                return start - viewStart - margin;
            if (end > viewEnd)
                return end - viewEnd + margin;
            return 0;
        };
        if (const int dy = shift(r.top(), r.bottom(), view.top(), view.bottom()))
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->value() + dy);
        if (const int dx = shift(r.left(), r.right(), view.left(), view.right()))
            area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->value() + dx);
    }
}

}  // namespace KeyboardFocus
