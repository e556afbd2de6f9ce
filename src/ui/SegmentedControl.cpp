/*
 * Draws a row of equal segments, one of them current, and offers them to assistive technology as
 * tabs. Clicks, arrow keys and the accessible press action all go through activate(), which sets
 * the index and emits activated(); setCurrentIndex() alone changes it silently. segmentRect() is
 * the one source of geometry for painting, hit testing and accessibility. Segments are not
 * widgets, so the list's accessible object makes a small object for each on demand and looks up
 * its label and state in the control.
 */
#include "ui/SegmentedControl.h"

#include "ui/Theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kPadX = 12;
constexpr int kHeight = 28;
constexpr qreal kInset = 2;

}  // namespace

// The control as a tab list; its segments are its tabs.
class SegmentedControlAccessible : public QAccessibleWidget {
public:
    explicit SegmentedControlAccessible(QWidget *w)
        : QAccessibleWidget(w, QAccessible::PageTabList)
    {}
    ~SegmentedControlAccessible() override
    {
        // The tabs are registered with QAccessible under their ids, so they are deleted through
        // it. They hold a plain pointer to this list and must not outlive it.
        for (QAccessible::Id id : std::as_const(m_tabs))
            QAccessible::deleteAccessibleInterface(id);
    }

    SegmentedControl *control() const { return static_cast<SegmentedControl *>(widget()); }
    QRect segmentRect(int index) const { return control()->segmentRect(index).toAlignedRect(); }
    int childCount() const override { return control()->count(); }
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Finds tabs that child() has already made; the others have no interface yet to compare
        // with.
        for (auto it = m_tabs.cbegin(); it != m_tabs.cend(); ++it)
            if (QAccessible::accessibleInterface(it.value()) == child)
                return it.key();
        return -1;
    }
    QString text(QAccessible::Text t) const override
    {
        // Named by its description ("View") when nothing names it.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return widget()->accessibleDescription();
        return QAccessibleWidget::text(t);
    }

private:
    // Segment index to registered id. Mutable because child() is const but makes tabs when first
    // asked.
    mutable QHash<int, QAccessible::Id> m_tabs;
};

namespace {

// Stands for one segment by its index and keeps no copy of label or state, so it follows changes
// of the control by itself.
class SegmentAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    SegmentAccessible(SegmentedControlAccessible *list, int index)
        : m_list(list)
        , m_index(index)
    {}

    // A tab stays registered when the segments shrink: going from 3 to 2 makes the tab of index 2
    // invalid. The list is tested first, because control() needs a live widget.
    bool isValid() const override { return m_list->isValid() && m_index < m_list->control()->count(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_list->window(); }
    QAccessibleInterface *parent() const override { return m_list; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? m_list->control()->segments().value(m_index) : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        SegmentedControl *c = m_list->control();
        const QRect local = m_list->segmentRect(m_index);
        // Accessibility works in screen coordinates, whereas segmentRect() gives the control's
        // own.
        return QRect(c->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        SegmentedControl *c = m_list->control();
        s.selectable = true;
        s.selected = c->currentIndex() == m_index;
        // The keyboard focus belongs to the whole control, which moves between segments with the
        // arrow keys.
        s.focusable = false;
        s.invisible = !c->isVisible();
        s.disabled = !c->isEnabled();
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // With two base classes the action part lies at another address than the object, so the
        // cast must come before the conversion to void pointer.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        // Takes the same path as a click, so listeners get activated() here too.
        if (name == pressAction())
            m_list->control()->activate(m_index);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    SegmentedControlAccessible *m_list;
    int m_index;
};

QAccessibleInterface *segmentedAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("SegmentedControl") && object && object->isWidgetType())
        return new SegmentedControlAccessible(static_cast<QWidget *>(object));
    // Null lets Qt go on to other factories for classes this one does not know.
    return nullptr;
}

}  // namespace

QAccessibleInterface *SegmentedControlAccessible::child(int index) const
{
    if (index < 0 || index >= childCount())
        return nullptr;
    // Registered ids are not 0, so the 0 that value() gives for a missing key means the tab has
    // not been made yet.
    if (const QAccessible::Id id = m_tabs.value(index))
        return QAccessible::accessibleInterface(id);
    auto *tab = new SegmentAccessible(const_cast<SegmentedControlAccessible *>(this), index);
    m_tabs.insert(index, QAccessible::registerAccessibleInterface(tab));
    return tab;
}

SegmentedControl::SegmentedControl(QWidget *parent)
    : QWidget(parent)
{
    // A static local runs its initialiser once, so the factory is installed with the first control
    // and not again for later ones.
    static const bool installed = [] {
        QAccessible::installFactory(segmentedAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    // Focus comes by the Tab key; a click selects without taking it.
    setFocusPolicy(Qt::TabFocus);
    // Without tracking, move events arrive only while a button is held, and hovering would go
    // unseen.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(Theme::font(Theme::TextStyle::callout));
}

void SegmentedControl::setSegments(const QStringList &labels)
{
    if (labels == m_labels)
        return;
    m_labels = labels;
    // Keeps the selection in range without a signal: index 2 becomes 1 when two labels remain. The
    // inner max keeps the upper bound from being -1 for an empty list, which std::clamp does not
    // allow.
    m_current = std::clamp(m_current, 0, std::max(0, count() - 1));
    // The control's accessible name is the current label, so it is renewed wherever the labels or
    // the index change.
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

// Emits even when the index is already current, so pressing the selected segment again is
// reported.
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
    // The widest label sets the width of all segments. If it measures 40, three segments ask for
    // (40 + 24) * 3 + 4 = 196.
    for (const QString &label : m_labels)
        width = std::max(width, fontMetrics().horizontalAdvance(label) + 2 * kPadX);
    return QSize(width * std::max(1, count()) + 2 * int(kInset), kHeight);
}

QSize SegmentedControl::minimumSizeHint() const
{
    return QSize(60 * std::max(1, count()), kHeight);
}

QRectF SegmentedControl::segmentRect(int index) const
{
    const QRectF track = QRectF(rect()).adjusted(kInset, kInset, -kInset, -kInset);
    // A control 304 wide with 3 segments has a track of 300, so each gets 100 and the second
    // starts at 102. Without segments the whole track is used, which avoids a division by zero.
    const qreal width = count() ? track.width() / count() : track.width();
    return QRectF(track.left() + index * width, track.top(), width, track.height());
}

int SegmentedControl::segmentAt(const QPoint &point) const
{
    // QRectF::contains() includes the edges, so a point on a shared edge goes to the left segment.
    // A point in the 2-pixel rim outside the track gives -1.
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
            // The shadow goes down first, 0.6 lower, so that the thumb leaves just a sliver of it
            // visible at the bottom.
            painter.fillPath(thumb.translated(0, 0.6), QColor(0, 0, 0, 28));
            painter.fillPath(thumb,
                             Theme::isDark(pal) ? pal.color(QPalette::Button).lighter(135) : pal.color(QPalette::Base));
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
        // The current label is bolder, so the font is chosen before measuring; eliding with the
        // regular metrics could let the text run too wide.
        QFont f = font();
        if (i == m_current)
            f.setWeight(QFont::DemiBold);
        painter.setFont(f);
        painter.setPen(i == m_current ? pal.color(QPalette::WindowText)
                                      : Theme::foreground(pal, Theme::Level::secondary));
        const QFontMetrics metrics(f);
        // Leaves 8 pixels of the segment free, about 4 on either side of a shortened label.
        painter.drawText(r, Qt::AlignCenter, metrics.elidedText(m_labels.at(i), Qt::ElideRight, int(r.width()) - 8));
    }
    if (hasFocus()) {
        painter.setPen(QPen(Theme::tint(pal), 2));
        painter.setBrush(Qt::NoBrush);
        // The extra inset of 1 keeps the 2-pixel pen within the track's outline, and painting last
        // keeps the ring above the segments.
        painter.drawRoundedRect(outer.adjusted(1, 1, -1, -1), 6, 6);
    }
}

void SegmentedControl::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const int index = segmentAt(event->position().toPoint());
        if (index >= 0)
            activate(index);
        // A left press ends here even in the rim, where it selects nothing; other buttons go to
        // QWidget, which leaves them to the parent.
        return;
    }
    QWidget::mousePressEvent(event);
}

void SegmentedControl::mouseMoveEvent(QMouseEvent *event)
{
    const int index = segmentAt(event->position().toPoint());
    // Tracking delivers a stream of moves, so a repaint is asked for just when the hovered segment
    // changes.
    if (index != m_hovered) {
        m_hovered = index;
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void SegmentedControl::leaveEvent(QEvent *event)
{
    // No move event follows once the pointer is outside, so the highlight has to be cleared here.
    m_hovered = -1;
    update();
    QWidget::leaveEvent(event);
}

void SegmentedControl::keyPressEvent(QKeyEvent *event)
{
    // The selection stops at both ends instead of wrapping; there, as with other keys, the event
    // goes on to QWidget and the parent can use it.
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
