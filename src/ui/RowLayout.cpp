/*
 * Answers where rows stand from a Fenwick tree of slots, and keeps measured row heights per width.
 * In RowLayout, m_heights holds the plain heights, m_tree their partial sums with gaps, and
 * m_slots the sum of all slots; reset, append, truncate and setHeight change the three together.
 * top() sums down the tree and slotIndexAt() searches it the other way, from a point to a row.
 * RowHeights is separate: a map per width, with m_widths recording which width was asked last.
 */
#include "ui/RowLayout.h"

#include <algorithm>
#include <bit>

namespace {

// The lowest set bit, which is also how many slots node i sums: 12 is binary 1100, so node 12 sums
// 4 slots.
size_t lowBit(size_t i)
{
    return i & (~i + 1);
}

}  // namespace

void RowLayout::reset(const std::vector<int> &heights)
{
    m_heights.resize(heights.size());
    const size_t n = heights.size();
    m_tree.assign(n + 1, 0);
    m_slots = 0;
    for (size_t i = 0; i < n; ++i) {
        m_heights[i] = std::max(0, heights[i]);
        const qint64 slot = m_heights[i] + m_gap;
        m_slots += slot;
        m_tree[i + 1] += slot;
        // A node is complete when the loop reaches it, so passing its sum to its parent once
        // builds the tree in O(n). With four rows, node 1 adds to 2, and nodes 2 and 3 add to 4.
        const size_t parent = (i + 1) + lowBit(i + 1);
        if (parent <= n)
            m_tree[parent] += m_tree[i + 1];
    }
}

void RowLayout::truncate(int count)
{
    const size_t n = size_t(std::clamp(count, 0, this->count()));
    if (n == m_heights.size())
        return;
    // A node of the tree sums slots at or before its own index, so the first n
    // nodes hold the first n rows whole.
    m_heights.resize(n);
    m_tree.resize(n + 1);
    m_slots = top(int(n));
}

void RowLayout::append(int height)
{
    height = std::max(0, height);
    if (m_tree.empty())
        m_tree.push_back(0);                // the unused node 0 of a list never reset
    const size_t i = m_heights.size() + 1;  // the new node, 1-based
    const qint64 slot = qint64(height) + m_gap;
    // The node sums the slots of (i - lowBit(i), i]: the new slot and those before it.
    const qint64 covered = qint64(top(int(i - 1))) - top(int(i - lowBit(i)));
    m_heights.push_back(height);
    m_tree.push_back(slot + covered);
    m_slots += slot;
}

// Adds the slots before the row: for row 6, node 6 (slots 5 and 6) and node 4 (slots 1 to 4). A
// row equal to count() is allowed and gives the sum of all slots, the last gap included, which
// truncate() relies on.
int RowLayout::top(int row) const
{
    qint64 sum = 0;
    for (size_t i = size_t(std::clamp(row, 0, count())); i > 0; i -= lowBit(i))
        sum += m_tree[i];
    return int(sum);
}

bool RowLayout::setHeight(int row, int height)
{
    if (row < 0 || row >= count())
        return false;
    height = std::max(0, height);
    const qint64 delta = height - m_heights[size_t(row)];
    if (delta == 0)
        return false;
    m_heights[size_t(row)] = height;
    m_slots += delta;
    // Visits just the nodes whose range includes the row: in a list of 8, row 2 is node 3, and
    // nodes 3, 4 and 8 change.
    for (size_t i = size_t(row) + 1; i < m_tree.size(); i += lowBit(i))
        m_tree[i] += delta;
    return true;
}

int RowLayout::slotIndexAt(qint64 y) const
{
    // The number of whole slots above y, by descending the tree.
    const size_t n = m_heights.size();
    size_t pos = 0;
    qint64 rest = y;
    // Heights 10, 20, 30 with gap 5 give slots 15, 25, 35. For y = 42, step 2 takes node 2 (40)
    // and leaves 2; step 1 finds node 3 (35) too large, so the answer is row 2. The <= puts y =
    // 40, the top of row 2, in row 2.
    for (size_t step = n ? std::bit_floor(n) : 0; step > 0; step >>= 1) {
        if (pos + step <= n && m_tree[pos + step] <= rest) {
            pos += step;
            rest -= m_tree[pos];
        }
    }
    return int(pos);
}

int RowLayout::rowAt(int y) const
{
    if (m_heights.empty() || y < 0 || y >= total())
        return -1;
    return slotIndexAt(y);
}

int RowLayout::nearestRowAt(int y) const
{
    if (m_heights.empty())
        return -1;
    // Below the last slot slotIndexAt() returns count(), which is one past the last row.
    return std::min(slotIndexAt(std::max(0, y)), count() - 1);
}

RowLayout::Range RowLayout::rowsIn(int top, int bottom) const
{
    Range range;
    if (m_heights.empty() || bottom < top || bottom < 0 || top >= total())
        return range;
    range.first = nearestRowAt(top);
    // A top that falls in a gap meets only the rows below it.
    if (this->bottom(range.first) <= top)
        ++range.first;
    range.last = nearestRowAt(bottom);
    return range;
}

QHash<QString, int> &RowHeights::at(int width)
{
    if (m_widths.isEmpty() || m_widths.last() != width) {
        // Moves the width to the recent end. At least one width is kept, so the loop below cannot
        // drop the one just added.
        m_widths.removeAll(width);
        m_widths.append(width);
        while (m_widths.size() > m_widthsKept)
            m_byWidth.remove(m_widths.takeFirst());
    }
    return m_byWidth[width];
}

// Looks without making the width recent or creating a cache for it, unlike at().
std::optional<int> RowHeights::find(const QString &key, int width) const
{
    const auto cache = m_byWidth.constFind(width);
    if (cache == m_byWidth.constEnd())
        return std::nullopt;
    const auto it = cache->constFind(key);
    if (it == cache->constEnd())
        return std::nullopt;
    return *it;
}

int RowHeights::entries() const
{
    int n = 0;
    for (const QHash<QString, int> &heights : m_byWidth)
        n += int(heights.size());
    return n;
}

void RowHeights::forget(const QString &key)
{
    for (QHash<QString, int> &heights : m_byWidth)
        heights.remove(key);
}

void RowHeights::rename(const QString &from, const QString &to)
{
    for (QHash<QString, int> &heights : m_byWidth) {
        const auto it = heights.constFind(from);
        if (it == heights.constEnd())
            continue;
        // Read before the erase, which invalidates the iterator. A height already held under the
        // new key is replaced.
        const int height = *it;
        heights.erase(it);
        heights.insert(to, height);
    }
}

void RowHeights::retain(const std::function<bool(const QString &key)> &keep)
{
    for (QHash<QString, int> &heights : m_byWidth)
        heights.removeIf([&](const QHash<QString, int>::iterator it) { return !keep(it.key()); });
}

void RowHeights::clear()
{
    m_byWidth.clear();
    m_widths.clear();
}
