#pragma once

#include "ui/RowLayout.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>

class QScrollArea;

// A long list whose rows are widgets (buttons, menus, drop targets), laid out one
// under the other at heights known in advance, with a widget only for the rows in or
// near the view: a list of 10,000 rows costs what the dozen on screen cost. It sits
// in a scroll area's content and follows that area's scrolling.
//
// A row keeps its widget for as long as its key stays in the list and near the view:
// a change that does not concern it leaves it alone. A row with keyboard focus or an
// open menu is never dropped. Rows that leave the neighbourhood of the view either go
// or, with `recycle`, are kept aside and handed to the next rows that come in, so a
// scroll makes no widgets.
//
// Keyboard, as the screen wants it: either the rows' own buttons are Tab stops, in
// the order the rows stand whichever widgets they were given; or the list is one Tab
// stop: Tab lands on the row last focused (else the preferred, else the first that
// takes focus), the arrows, Home, End, Page Up and Page Down move between rows that
// take focus, Tab and Shift+Tab leave the list, and the Menu key or Shift+F10 opens a
// row's context menu. The focused row is kept in view.
//
// The sidebar (workforce and history) and the storage window's files use it. Painted
// rows (background tasks, activity, the chat's file picker) use PaintedRowList, and
// the chat transcript its own list, both on the same RowLayout core.
class WidgetRowList : public QWidget {
    Q_OBJECT
public:
    enum class Keyboard { rowButtons, oneTabStop };
    struct Options {
        int gap = 0;
        Keyboard keyboard = Keyboard::rowButtons;
        // Rows this far above and below the view have widgets too, so a scroll shows no
        // gap: `overscan` points plus `overscanViews` of the view's height.
        int overscan = 0;
        double overscanViews = 0;
        // The overscan's widgets are made on the next turn of the loop, so that a change
        // or a scroll pays only for what it shows.
        bool overscanLater = false;
        // Rows leaving are kept aside for rows coming in (every row is of one kind).
        bool recycle = false;
        // Up to this many widgets of rows gone from the list (a search narrowing it) are
        // kept hidden under their keys, and shown again when their rows come back (the
        // search cleared), rather than made again.
        int keepGone = 0;
        // A scroll under a still pointer moves the hover to the row now under it.
        bool hoverFollowsScroll = false;
        // The width the list asks for.
        int hintWidth = 400;
        // The property of each row widget that holds its row's key.
        const char *keyProperty = "rowKey";
    };
    struct Row {
        QString key;
        int height = 0;
        // The row takes keyboard focus (a header line or a gap does not).
        bool focusable = false;
        // A gap has no widget.
        bool hasWidget = true;
    };
    struct Delegate {
        // Makes the widget of the row (parented to the list).
        std::function<QWidget *(int row)> make;
        // Brings a widget up to date with the row: a kept widget whose key stayed (after
        // `setRows`), or a spare widget handed to another row. None when the key says
        // all the row shows.
        std::function<void(QWidget *widget, int row)> update;
    };

    WidgetRowList(QScrollArea *scroll, Options options, Delegate delegate, QWidget *parent);
    ~WidgetRowList() override;

    // The new rows, in order, with unique keys. Kept widgets are updated and moved; rows
    // gone from the list lose their widgets (later, as a change may come from inside one).
    void setRows(QList<Row> rows);

    int rowCount() const { return int(m_rows.size()); }
    const Row &row(int index) const { return m_rows.at(index); }
    int indexOf(const QString &key) const { return m_index.value(key, -1); }
    // The row's top within the list.
    int rowTop(int index) const { return m_layout.top(index); }
    int contentHeight() const { return m_layout.total(); }
    // The row at `y` within the list, clamped to the first or last (-1 when empty).
    int rowAt(int y) const { return m_layout.nearestRowAt(y); }
    // The row's widget when it has one now.
    QWidget *widgetFor(const QString &key) const { return m_live.value(key); }
    // The row's widget, made when the row has none.
    QWidget *ensureWidget(int index);
    // Runs the delegate's update on every widget that exists.
    void updateWidgets();
    int liveCount() const { return int(m_live.size()); }
    int spareCount() const { return int(m_spare.size()); }
    // Every row widget made since the list was created; a test's view of reuse.
    quint64 widgetsMade() const { return m_made; }

    // Focuses the row (scrolled into view); false when it takes no focus.
    bool focusRow(int index, Qt::FocusReason reason = Qt::OtherFocusReason);
    // The row the keyboard comes back to.
    QString currentKey() const { return m_currentKey; }
    void setPreferredKey(std::function<QString()> preferred) { m_preferred = std::move(preferred); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void syncWidgets();
    void syncRange(bool withOverscan);
    void place(int index, QWidget *widget);
    void release(QWidget *widget);
    // Counts a hidden widget of a row gone from the list as the latest kept; the oldest
    // beyond the limit go.
    void keepGone(const QString &key);
    bool keepsWidget(QWidget *widget) const;
    void orderTabs(const RowLayout::Range &range);
    void followPointer();
    bool handleKey(QWidget *row, QKeyEvent *key);
    int focusableFrom(int from, int step) const;
    void leave(bool forward);
    void scrollTo(int index);

    QPointer<QScrollArea> m_scroll;
    QPointer<QWidget> m_viewport;
    Options m_options;
    Delegate m_delegate;
    QList<Row> m_rows;
    QHash<QString, int> m_index;
    RowLayout m_layout;
    QHash<QString, QPointer<QWidget>> m_live;
    QList<QPointer<QWidget>> m_spare;
    QHash<QString, QPointer<QWidget>> m_gone;
    QStringList m_goneOrder;  // oldest first
    QString m_currentKey;
    std::function<QString()> m_preferred;
    quint64 m_made = 0;
    bool m_overscanPending = false;
};
