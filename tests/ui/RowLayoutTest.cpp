// The list core: row positions after edits, the row at a point and in a range, and
// the height cache by key and width.

#include "ui/RowLayout.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// The plain way: tops by summing, rows by scanning.
struct Naive {
    std::vector<int> heights;
    int gap = 0;
    int top(int row) const
    {
        int y = 0;
        for (int i = 0; i < row; ++i)
            y += heights[size_t(i)] + gap;
        return y;
    }
    int total() const { return heights.empty() ? 0 : top(int(heights.size()) - 1) + heights.back(); }
    int rowAt(int y) const
    {
        if (y < 0 || y >= total())
            return -1;
        for (int i = int(heights.size()) - 1; i >= 0; --i)
            if (top(i) <= y)
                return i;
        return -1;
    }
    // Rows whose height (not gap) meets [from, to].
    std::pair<int, int> rowsIn(int from, int to) const
    {
        int first = int(heights.size());
        int last = -1;
        for (int i = 0; i < int(heights.size()); ++i) {
            const int t = top(i);
            const int b = t + heights[size_t(i)];  // exclusive
            if (b > from && t <= to) {
                first = std::min(first, i);
                last = i;
            }
        }
        return {first, last};
    }
};

void expectSame(const RowLayout &layout, const Naive &naive)
{
    ASSERT_EQ(layout.count(), int(naive.heights.size()));
    ASSERT_EQ(layout.total(), naive.total());
    for (int row = 0; row < layout.count(); ++row) {
        ASSERT_EQ(layout.top(row), naive.top(row)) << "row " << row;
        ASSERT_EQ(layout.height(row), naive.heights[size_t(row)]);
    }
    for (int y = -3; y <= naive.total() + 3; ++y)
        ASSERT_EQ(layout.rowAt(y), naive.rowAt(y)) << "y " << y;
}

}  // namespace

// Odd counts and gaps, rows of height 0, then single rows growing and shrinking: the
// tree's edges (first row, last row, a power-of-two count) are where it slips.
TEST(RowLayoutTest, PositionsMatchASumAfterEveryEdit)
{
    std::mt19937 random(27);
    for (const int gap : {0, 1, 10}) {
        for (const int n : {0, 1, 2, 7, 8, 9, 64, 100}) {
            Naive naive{{}, gap};
            for (int i = 0; i < n; ++i)
                naive.heights.push_back(int(random() % 40));
            RowLayout layout(gap);
            layout.reset(naive.heights);
            SCOPED_TRACE(testing::Message() << "gap " << gap << ", rows " << n);
            expectSame(layout, naive);
            for (int edit = 0; edit < 2 * n; ++edit) {
                const int row = int(random() % unsigned(n));
                const int height = int(random() % 60);
                EXPECT_EQ(layout.setHeight(row, height), height != naive.heights[size_t(row)]);
                naive.heights[size_t(row)] = height;
            }
            expectSame(layout, naive);
        }
    }
}

// A list that grows and shrinks at its end (a transcript's new messages, its typing
// row) is edited in place: cut back, grown past a power of two, edited between, and
// the same as one laid out from scratch after each step.
TEST(RowLayoutTest, CuttingAndGrowingAtTheEndMatchASum)
{
    std::mt19937 random(26);
    for (const int gap : {0, 12}) {
        Naive naive{{}, gap};
        RowLayout layout(gap);  // never reset: grown from nothing
        SCOPED_TRACE(testing::Message() << "gap " << gap);
        for (int step = 0; step < 60; ++step) {
            const int keep = naive.heights.empty() ? 0 : int(random() % (naive.heights.size() + 1));
            if (step % 3 == 0) {
                layout.truncate(keep);
                naive.heights.resize(size_t(keep));
            }
            const int grow = int(random() % 9);
            for (int i = 0; i < grow; ++i) {
                const int height = int(random() % 50);
                layout.append(height);
                naive.heights.push_back(height);
            }
            if (!naive.heights.empty()) {
                const int row = int(random() % naive.heights.size());
                const int height = int(random() % 50);
                layout.setHeight(row, height);
                naive.heights[size_t(row)] = height;
            }
            expectSame(layout, naive);
        }
        layout.truncate(0);
        naive.heights.clear();
        expectSame(layout, naive);
        layout.append(5);
        naive.heights.push_back(5);
        expectSame(layout, naive);
    }
}

TEST(RowLayoutTest, RowsInARangeLeaveOutRowsWhoseGapAloneMeetsIt)
{
    Naive naive{{20, 0, 30, 5, 40}, 10};
    RowLayout layout(10);
    layout.reset(naive.heights);
    for (int from = -20; from < naive.total() + 20; from += 3)
        for (int to = from; to < naive.total() + 20; to += 7) {
            const auto [first, last] = naive.rowsIn(from, to);
            const RowLayout::Range range = layout.rowsIn(from, to);
            if (last < 0) {
                EXPECT_TRUE(range.isEmpty()) << from << ".." << to;
            } else {
                EXPECT_EQ(range.first, first) << from << ".." << to;
                EXPECT_EQ(range.last, last) << from << ".." << to;
            }
        }
    EXPECT_TRUE(RowLayout().rowsIn(0, 100).isEmpty());
    EXPECT_EQ(RowLayout().nearestRowAt(5), -1);
    EXPECT_EQ(layout.nearestRowAt(-50), 0);
    EXPECT_EQ(layout.nearestRowAt(100'000), 4);
}

TEST(RowLayoutTest, HeightsStayByKeyAndWidthUntilForgotten)
{
    RowHeights heights(2);
    heights.at(300).insert(QStringLiteral("a"), 40);
    heights.at(300).insert(QStringLiteral("b"), 60);
    heights.at(200).insert(QStringLiteral("a"), 80);
    EXPECT_EQ(heights.find(QStringLiteral("a"), 300), 40);
    EXPECT_EQ(heights.find(QStringLiteral("a"), 200), 80);
    EXPECT_EQ(heights.find(QStringLiteral("b"), 200), std::nullopt);
    EXPECT_EQ(heights.entries(), 3);

    // A changed row is measured again at every width; the others keep theirs.
    heights.forget(QStringLiteral("a"));
    EXPECT_EQ(heights.find(QStringLiteral("a"), 300), std::nullopt);
    EXPECT_EQ(heights.find(QStringLiteral("a"), 200), std::nullopt);
    EXPECT_EQ(heights.find(QStringLiteral("b"), 300), 60);

    // A new key for the same content keeps the height.
    heights.rename(QStringLiteral("b"), QStringLiteral("b2"));
    EXPECT_EQ(heights.find(QStringLiteral("b2"), 300), 60);
    EXPECT_EQ(heights.find(QStringLiteral("b"), 300), std::nullopt);

    heights.retain([](const QString &key) { return key != QStringLiteral("b2"); });
    EXPECT_EQ(heights.entries(), 0);

    // Past the widths kept, the least recently asked goes.
    heights.at(300).insert(QStringLiteral("c"), 1);
    heights.at(200).insert(QStringLiteral("c"), 2);
    heights.at(300);
    heights.at(100).insert(QStringLiteral("c"), 3);
    EXPECT_TRUE(heights.hasWidth(300));
    EXPECT_FALSE(heights.hasWidth(200));
    EXPECT_EQ(heights.find(QStringLiteral("c"), 100), 3);
}
