/*
 * Feeds the sidebar's entries to the generic widget list, which handles scrolling, focus and
 * widget lifetime. setEntries makes the keys unique, stores the entries and hands the base a plain
 * description of each row. The base then comes back through the two delegate callbacks, by row
 * index, to make or update a widget. Stored entries and base rows must therefore always match in
 * order and count.
 */
#include "mainwindow/SidebarRows.h"

#include "mainwindow/SidebarAccessible.h"

namespace {

WidgetRowList::Options sidebarOptions()
{
    WidgetRowList::Options options;
    options.keyboard = WidgetRowList::Keyboard::oneTabStop;
    options.overscanViews = 0.5;
    options.overscanLater = true;
    options.hintWidth = 200;
    options.keyProperty = "sidebarKey";
    // A search keystroke drops most rows and Escape brings them back.
    options.keepGone = 64;
    return options;
}

}  // namespace

// The base is constructed before m_entries exists, so the callbacks may run only after
// construction; they look up the entry at the time of the call.
SidebarRows::SidebarRows(QScrollArea *scroll, QWidget *parent)
    : WidgetRowList(scroll, sidebarOptions(),
                    Delegate{[this](int row) { return m_entries.at(row).make(); },
                             [this](QWidget *widget, int row) {
                                 if (const auto &update = m_entries.at(row).update)
                                     update(widget);
                             }},
                    parent)
{
    setObjectName(QStringLiteral("sidebarRows"));
    installSidebarAccessibility();
    setAccessibleName(QStringLiteral("Sidebar"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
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
    QList<Row> rows;
    rows.reserve(entries.size());
    for (Entry &entry : entries) {
        // Counts by the original key: three entries "a" become "a", "a#1" and "a#2", so the first
        // keeps its plain key.
        const int n = seen[entry.key]++;
        if (n > 0)
            entry.key += QStringLiteral("#%1").arg(n);
        rows.append(Row{entry.key, entry.height, entry.focusable, bool(entry.make)});
    }
    // Stored before setRows, as the delegate reads m_entries by the new indexes.
    m_entries = std::move(entries);
    setRows(std::move(rows));
}
