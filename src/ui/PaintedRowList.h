#pragma once

#include "ui/RowLayout.h"

#include <QHash>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QPainter;
class QScrollArea;

// A list whose rows are painted, not made of widgets, so that a long list (a thousand
// activity entries, a big task list, a Tovrin's thousands of stored files in the
// chat's file picker) costs one widget and draws only the rows in view. Row heights come from the delegate and are cached by the row's key and the
// width. A delegate with an `estimate` has its rows measured only as they come into
// view (the others stand at their estimate), so opening a long list costs what the
// rows on screen cost. Rows may be buttons: a click, Return or Space activates the
// row; the arrow keys, Home, End, Page Up and Page Down move between rows, and Tab
// into a long list shows the row the keyboard is on. Hairlines separate the rows.
//
// Rows the delegate calls disabled are passed over by the pointer and the arrows.
//
// On the accessibility bus it is a list whose rows are list items named by the
// delegate's text, the focused row focused, disabled rows unavailable, and rows with
// a tick checkable and checked or not.
//
// It sits in a scroll area like any widget: its height follows its width. Rows stand
// on RowLayout (measuring a row that comes into view moves those below it in log
// time) and their heights in RowHeights; rows made of widgets use WidgetRowList.
class PaintedRowList : public QWidget {
    Q_OBJECT
public:
    struct RowState {
        bool hovered = false;
        bool pressed = false;
        bool focused = false;
    };
    struct Delegate {
        std::function<int()> count;
        // Cheap: it is asked for every row at each layout.
        std::function<QString(int row)> key;
        // The row's height at the given width.
        std::function<int(int row, int width)> height;
        // Optional: a quick guess of the height, for rows not yet in view.
        std::function<int(int row, int width)> estimate;
        std::function<void(QPainter &painter, int row, const QRect &rect, const RowState &state)> paint;
        // An accessible text of the row.
        std::function<QString(int row)> text;
        // Optional: rows that can be ticked report it to screen readers (nullopt: a row
        // that cannot be ticked).
        std::function<std::optional<bool>(int row)> checked;
        // Optional: rows that say no are passed over by the arrows, the pointer and
        // the keyboard's start, are not activated, and read as unavailable.
        std::function<bool(int row)> enabled;
        // The delegate draws hover, press and the focus ring itself from the row's
        // state, and the list draws no hairlines between rows.
        bool paintsStates = false;
    };

    explicit PaintedRowList(Delegate delegate, bool clickable, QWidget *parent = nullptr);
    ~PaintedRowList() override;

    // The rows changed: counts and heights are measured again; a row whose key stays
    // keeps its cached height unless it is named in `changedKeys`.
    void reload(const QStringList &changedKeys = {});
    // Forgets every cached height (the texts of rows changed).
    void invalidateAll();

    int count() const { return m_layout.count(); }
    QRect rowRect(int row) const;
    int rowAt(int y) const;
    // Rows painted by the last paint event; a test's window into the virtualisation.
    int lastPaintedRows() const { return m_lastPainted; }
    // Rows measured with the delegate's height at the current width (the rest are estimated).
    int measuredRows() const { return m_heights.measuredAt(m_measuredWidth); }
    // The row the keyboard is on, or -1.
    int focusedRow() const { return m_focused; }
    // The row under the pointer, or -1.
    int hoveredRow() const { return m_hovered; }
    // The accessible text of a row.
    QString rowText(int row) const;
    // The row's tick for screen readers, when it has one.
    std::optional<bool> rowChecked(int row) const;
    bool rowEnabled(int row) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

signals:
    void activated(int row);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // After a scroll under a still pointer: the row now under it is the hovered one.
    void followPointer();
    QHash<QString, int> &heightsAt(int width) const;
    // The cached height of a row at the width, else its estimate (or, without one, the measure).
    int heightOf(int row, int width, QHash<QString, int> &heights) const;
    void setFocusedRow(int row);
    // The scroll area this list scrolls in, if any.
    QScrollArea *enclosingScrollArea() const;
    // The nearest enabled row from `row` on in the direction `step`, or -1.
    int enabledFrom(int row, int step) const;
    void layoutRows(int width) const;
    // Measures the rows first..last that stand at their estimate; true when a height changed.
    bool measureRows(int first, int last);
    void updateRow(int row);

    Delegate m_delegate;
    bool m_clickable;
    mutable RowHeights m_heights;
    mutable int m_measuredWidth = -1;
    mutable RowLayout m_layout{1};     // a hairline between rows
    mutable QHash<int, int> m_totals;  // heightForWidth answers at other widths, until a change
    int m_hovered = -1;
    int m_pressed = -1;
    int m_focused = -1;
    int m_lastPainted = 0;
};
