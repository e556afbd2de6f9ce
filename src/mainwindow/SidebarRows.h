#pragma once

#include "ui/WidgetRowList.h"

#include <functional>

class QScrollArea;

// The rows of the sidebar's scrolling list on the widget-row list: widgets only for
// the rows in view now and half a view above and below on the next turn of the loop;
// a row keeps its widget while its key stays, and one with keyboard focus or an open
// menu is never dropped. For the keyboard the list is one Tab stop (see WidgetRowList).
//
// Object name: "sidebarRows".
class SidebarRows : public WidgetRowList {
    Q_OBJECT
public:
    struct Entry {
        QString key;
        int height = 0;
        // The row takes keyboard focus (a header line or a gap does not).
        bool focusable = false;
        // Makes the row's widget (parented to the list); none for an empty gap.
        std::function<QWidget *()> make;
        // Brings a kept widget up to date; none when the key says all the row shows.
        std::function<void(QWidget *)> update;
    };

    SidebarRows(QScrollArea *scroll, QWidget *parent);

    // The new rows, in order. Kept widgets are updated and moved; rows gone from the
    // list lose their widgets (later, as a change may come from inside one).
    void setEntries(QList<Entry> entries);

    qsizetype count() const { return m_entries.size(); }
    const Entry &entry(qsizetype index) const { return m_entries.at(index); }
    qsizetype indexOf(const QString &key) const { return WidgetRowList::indexOf(key); }
    QStringList keys() const;
    // The row's top within the list.
    int top(qsizetype index) const { return rowTop(int(index)); }
    // The row's widget when it has one now.
    QWidget *widget(const QString &key) const { return widgetFor(key); }
    // The row's widget, made when the row has none.
    QWidget *ensureWidget(qsizetype index) { return WidgetRowList::ensureWidget(int(index)); }
    // Focuses the row (scrolled into view); false when it takes no focus.
    bool focusRow(qsizetype index, Qt::FocusReason reason = Qt::OtherFocusReason)
    {
        return WidgetRowList::focusRow(int(index), reason);
    }

private:
    QList<Entry> m_entries;
};
