#pragma once

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>

class QScrollArea;

// The rows of the sidebar's scrolling list, laid out one under the other at heights
// known in advance, with a widget only for the rows in or near the view. A row keeps
// its widget for as long as its key stays in the list: a change that does not concern
// it leaves it alone, and a row with keyboard focus or an open menu is never dropped.
//
// For the keyboard the list is one Tab stop: Tab lands on the row last focused (else
// the first that takes focus), the arrows, Home, End, Page Up and Page Down move between
// rows that take focus, Tab and Shift+Tab leave the list, and the Menu key or Shift+F10
// opens a row's context menu. The focused row is kept in view.
//
// Object name: "sidebarRows".
class SidebarRows : public QWidget {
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
    qsizetype indexOf(const QString &key) const { return m_index.value(key, -1); }
    QStringList keys() const;
    // The row's top within the list.
    int top(qsizetype index) const { return m_tops.at(index); }
    // The row's widget when it has one now.
    QWidget *widget(const QString &key) const { return m_live.value(key); }
    // The row's widget, made when the row has none.
    QWidget *ensureWidget(qsizetype index);
    // Every row widget made since the list was created; a test's view of reuse.
    quint64 widgetsMade() const { return m_made; }

    // Focuses the row (scrolled into view); false when it takes no focus.
    bool focusRow(qsizetype index, Qt::FocusReason reason = Qt::OtherFocusReason);
    // The row the keyboard comes back to.
    QString currentKey() const { return m_currentKey; }
    void setPreferredKey(std::function<QString()> preferred) { m_preferred = std::move(preferred); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // Rows whose height follows the width are measured again.
    void widthChanged();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutRows();
    void syncWidgets();
    void place(qsizetype index, QWidget *widget);
    bool keepsWidget(QWidget *widget) const;
    bool handleKey(QWidget *row, QKeyEvent *key);
    qsizetype focusableFrom(qsizetype from, int step) const;
    void leave(bool forward);
    void scrollTo(qsizetype index);

    QScrollArea *m_scroll;
    QList<Entry> m_entries;
    QHash<QString, qsizetype> m_index;
    QList<int> m_tops;
    int m_total = 0;
    QHash<QString, QPointer<QWidget>> m_live;
    QString m_currentKey;
    std::function<QString()> m_preferred;
    quint64 m_made = 0;
    bool m_syncPending = false;
};
