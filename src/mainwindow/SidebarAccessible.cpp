/*
 * Gives the sidebar's widgets their roles, states and actions for assistive technology. Qt hands
 * sidebarFactory a class name and an object; it answers with a list item, a list or null, and null
 * leaves the object to other factories. A list item reads its state from the live widget at each
 * query and holds no copy. Its press and menu actions are sent to the widget as key events, so
 * they take the same path as the keyboard.
 */
#include "mainwindow/SidebarAccessible.h"

#include "mainwindow/MacWorkforceRow.h"

#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

namespace {

class SidebarItemAccessible : public QAccessibleWidget {
public:
    explicit SidebarItemAccessible(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::ListItem)
    {}

    // Row and header differ by what the widget offers: a MacWorkforceRow adds selection, a set
    // "collapsed" property adds expansion. With "collapsed" true the item is expandable and
    // collapsed, not expanded.
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // The list moves the keyboard to its rows itself.
        s.focusable = true;
        if (auto *row = qobject_cast<const MacWorkforceRow *>(widget())) {
            s.selectable = true;
            s.selected = row->selected();
        }
        const QVariant collapsed = widget()->property("collapsed");
        // An unset property reads as an invalid QVariant, which keeps the expand states off items
        // that cannot fold.
        if (collapsed.isValid()) {
            s.expandable = true;
            s.expanded = !collapsed.toBool();
            s.collapsed = collapsed.toBool();
        }
        return s;
    }

    QStringList actionNames() const override { return {pressAction(), setFocusAction(), showMenuAction()}; }

    void doAction(const QString &name) override
    {
        QWidget *w = widget();
        if (name == pressAction()) {
            // sendEvent delivers before it returns, so the event can live on the stack.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QCoreApplication::sendEvent(w, &press);
        } else if (name == showMenuAction()) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Menu, Qt::NoModifier);
            QCoreApplication::sendEvent(w, &press);
        } else {
            QAccessibleWidget::doAction(name);
        }
    }
};

QAccessibleInterface *sidebarFactory(const QString &className, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    // Qt walks up the class hierarchy when no factory claims a name, so "QWidget" also arrives for
    // many unrelated widgets; the property picks out the sidebar's own.
    if (className == QLatin1String("MacWorkforceRow")
        || (className == QLatin1String("QWidget") && widget->property("sidebarListItem").toBool()))
        return new SidebarItemAccessible(widget);
    if (className == QLatin1String("SidebarRows"))
        return new QAccessibleWidget(widget, QAccessible::List);
    return nullptr;
}

}  // namespace

void installSidebarAccessibility()
{
    // The static's initialiser runs on the first call only, so later calls install nothing.
    static const bool installed = [] {
        QAccessible::installFactory(sidebarFactory);
        return true;
    }();
    Q_UNUSED(installed);
}
