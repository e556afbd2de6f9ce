#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// Where the rows of a long list stand, the core every list of the client lays out
// with (the painted lists, the widget-row lists, the chat transcript): one height per
// row and a fixed gap between rows, held as prefix sums in a Fenwick tree, so that a
// row's top, the row at a point and the rows in a rectangle cost O(log n), and one
// row changing its height (measured as it comes into view, or grown) moves the rows
// below it in O(log n) rather than laying the list out again.
//
// A row's slot is its height and the gap below it; the gap after the last row is
// not part of the list's height. A point in a gap belongs to the row above it.
//
// The lists are the client's own on this core, not Qt's model/view, by measure
// (bench/list-bench, main-thread time on a shared 8-core machine): the chat's file
// picker, as a QListView over a QStandardItemModel with an item per row, opened 5,000
// files in 29–136 ms against 6–7 ms for 16 (6–20 ×) and took 26–44 ms for a search
// keystroke, most of it working out the sections and making an item per file at each
// change; on this core the picker opens them in 0.9–1.4 × its 16-file open with a
// 4–7 ms keystroke, the storage window the same 5,000 files in 0.7–1.6 × its
// 13-file open, the sidebar its 700 rows in 0.9–1.3 × its 18, the painted task list
// 1,010 tasks in 1.1–1.4 × its 10, with every scroll frame and keystroke under 16 ms.
// The widgets of a row (buttons, menus, drop targets) would be index widgets there,
// which the view neither makes nor drops as rows scroll.
class RowLayout {
public:
    explicit RowLayout(int gap = 0)
        : m_gap(gap)
    {}

    // The rows' heights, in order; every top is worked out again (O(n)).
    void reset(const std::vector<int> &heights);
    void clear() { reset({}); }
    // Keeps the first `count` rows (O(log n)).
    void truncate(int count);
    // One more row at the end (O(log n)): a list that grows at its end never lays
    // itself out again.
    void append(int height);

    int count() const { return int(m_heights.size()); }
    int gap() const { return m_gap; }
    int height(int row) const { return m_heights[size_t(row)]; }
    int top(int row) const;
    int bottom(int row) const { return top(row) + height(row); }
    // The heights and the gaps between rows.
    int total() const { return m_heights.empty() ? 0 : int(m_slots - m_gap); }

    // One row's new height; the rows below move (O(log n)). True when it changed.
    bool setHeight(int row, int height);

    // The row whose slot holds y, or -1 above or below the list.
    int rowAt(int y) const;
    // The same, clamped to the first or last row (-1 only for an empty list).
    int nearestRowAt(int y) const;

    // The rows that meet [top, bottom]: those whose height (not gap) reaches into it.
    struct Range {
        int first = 0;
        int last = -1;
        bool isEmpty() const { return last < first; }
    };
    Range rowsIn(int top, int bottom) const;

private:
    int slotIndexAt(qint64 y) const;

    int m_gap;
    std::vector<int> m_heights;
    std::vector<qint64> m_tree;  // Fenwick tree of slots, 1-based
    qint64 m_slots = 0;
};

// Row heights cached by the row's key and the width they were measured at, for the
// last few widths asked: a layout that tries a width with and without its scroll bar
// measures each row once, not at every try, and a row whose key stays keeps its
// height until the list says it changed.
class RowHeights {
public:
    explicit RowHeights(int widthsKept = 4)
        : m_widthsKept(std::max(1, widthsKept))
    {}

    // The cache at the width, made the most recent one; the oldest width beyond the
    // kept number goes. The reference holds until the next call of `at`.
    QHash<QString, int> &at(int width);
    std::optional<int> find(const QString &key, int width) const;
    bool hasWidth(int width) const { return m_byWidth.contains(width); }
    int measuredAt(int width) const { return int(m_byWidth.value(width).size()); }
    // Heights held at every width.
    int entries() const;

    // The row's height changed (its content did): forgotten at every width.
    void forget(const QString &key);
    // A row's key changed while its content stayed (a message got its server id).
    void rename(const QString &from, const QString &to);
    // Keeps only the rows `keep` says yes to.
    void retain(const std::function<bool(const QString &key)> &keep);
    // Every row changed (a font or style change).
    void clear();

private:
    int m_widthsKept;
    QHash<int, QHash<QString, int>> m_byWidth;
    QList<int> m_widths;  // most recent last
};
