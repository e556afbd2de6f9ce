// The list engines on a small list of their own: widgets kept by key near the view,
// handed on when they leave it, kept while they hold the keyboard or a menu or while a
// search hides their rows, keyboard moves past the rows that have widgets; painted rows
// keep their heights by key.

#include "support/Async.h"
#include "ui/PaintedRowList.h"
#include "ui/WidgetRowList.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int kRowHeight = 30;

// A scroll area 200 points high over a WidgetRowList of buttons labelled by key.
struct WidgetListFixture {
    QWidget window;
    QScrollArea *scroll = nullptr;
    WidgetRowList *list = nullptr;
    QStringList keys;
    int made = 0;
    int updates = 0;

    explicit WidgetListFixture(WidgetRowList::Options options)
    {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *before = new QPushButton(QStringLiteral("before"), &window);
        before->setObjectName(QStringLiteral("before"));
        layout->addWidget(before);
        scroll = new QScrollArea(&window);
        scroll->setFocusPolicy(Qt::NoFocus);
        scroll->setWidgetResizable(true);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        list = new WidgetRowList(scroll, options,
                                 WidgetRowList::Delegate{[this](int row) {
                                                             ++made;
                                                             auto *button = new QPushButton(keys.at(row));
                                                             button->setFocusPolicy(Qt::StrongFocus);
                                                             return button;
                                                         },
                                                         [this](QWidget *widget, int row) {
                                                             ++updates;
                                                             static_cast<QPushButton *>(widget)->setText(keys.at(row));
                                                         }},
                                 content);
        column->addWidget(list);
        column->addStretch(1);
        scroll->setWidget(content);
        layout->addWidget(scroll);
        auto *after = new QPushButton(QStringLiteral("after"), &window);
        after->setObjectName(QStringLiteral("after"));
        layout->addWidget(after);
        window.resize(300, 260);
    }

    void setKeys(const QStringList &newKeys, int focusableEvery = 1)
    {
        keys = newKeys;
        QList<WidgetRowList::Row> rows;
        for (int i = 0; i < keys.size(); ++i)
            rows.append({keys.at(i), kRowHeight, i % focusableEvery == 0, true});
        list->setRows(rows);
    }

    QString textOf(const QString &key) const
    {
        auto *button = qobject_cast<QPushButton *>(list->widgetFor(key));
        return button ? button->text() : QString();
    }

    void show()
    {
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The overscan comes on a later turn of the loop.
        EXPECT_TRUE(waitUntil([&] { return list->liveCount() > 0; }));
        QCoreApplication::processEvents();
    }
};

QStringList numbered(const QString &prefix, int count)
{
    QStringList keys;
    for (int i = 0; i < count; ++i)
        keys.append(prefix + QString::number(i));
    return keys;
}

}  // namespace

// With and without handing widgets on: rows near the view only; a row whose key stays
// keeps its widget across a change; a scroll away and back gives every row its own text.
TEST(RowListsTest, WidgetsFollowTheViewAndStayWithTheirKeys)
{
    for (const bool recycle : {false, true}) {
        SCOPED_TRACE(recycle ? "recycling" : "not recycling");
        WidgetRowList::Options options;
        options.overscan = 60;
        options.recycle = recycle;
        WidgetListFixture f(options);
        f.setKeys(numbered(QStringLiteral("row"), 500));
        f.show();
        EXPECT_LT(f.list->liveCount(), 20);
        EXPECT_TRUE(f.list->widgetFor(QStringLiteral("row0")));
        EXPECT_FALSE(f.list->widgetFor(QStringLiteral("row400")));

        // A new row at the top: the rows that stay keep their widgets, one row below.
        QWidget *second = f.list->widgetFor(QStringLiteral("row1"));
        ASSERT_TRUE(second);
        f.setKeys(QStringList{QStringLiteral("new")} + numbered(QStringLiteral("row"), 500));
        EXPECT_EQ(f.list->widgetFor(QStringLiteral("row1")), second);
        EXPECT_EQ(second->y(), 2 * kRowHeight);
        EXPECT_EQ(f.textOf(QStringLiteral("new")), QStringLiteral("new"));

        QScrollBar *bar = f.scroll->verticalScrollBar();
        int madeBefore = 0;
        for (int trip = 0; trip < 2; ++trip) {
            bar->setValue(bar->maximum());
            EXPECT_TRUE(waitUntil([&] { return f.list->widgetFor(QStringLiteral("row499")) != nullptr; }));
            EXPECT_FALSE(f.list->widgetFor(QStringLiteral("row1")));
            for (const QString &key : {QStringLiteral("row499"), QStringLiteral("row495"), QStringLiteral("row493")})
                EXPECT_EQ(f.textOf(key), key);
            bar->setValue(0);
            EXPECT_TRUE(waitUntil([&] { return f.list->widgetFor(QStringLiteral("row1")) != nullptr; }));
            EXPECT_EQ(f.textOf(QStringLiteral("row1")), QStringLiteral("row1"));
            EXPECT_FALSE(f.list->widgetFor(QStringLiteral("row499")));
            EXPECT_LT(f.list->liveCount(), 20);
            // Once there are widgets enough for the view, handing them on makes a scroll
            // free of new ones.
            if (recycle && trip == 1) {
                EXPECT_EQ(f.made, madeBefore);
            }
            madeBefore = f.made;
        }
    }
}

// Rows a search drops keep their widgets hidden, up to the limit, and come back as them
// (brought up to date) when the search is cleared; the oldest beyond the limit go.
TEST(RowListsTest, RowsGoneAndBackAreShownAsTheWidgetsTheyWere)
{
    WidgetRowList::Options options;
    options.keepGone = 3;
    WidgetListFixture f(options);
    const QStringList all = numbered(QStringLiteral("row"), 6);
    f.setKeys(all);
    f.show();
    QList<QPointer<QWidget>> before;
    for (const QString &key : all)
        before.append(f.list->widgetFor(key));
    ASSERT_EQ(f.made, 6);

    // A search keeps row0 only: five rows go, and the three nearest the top are kept.
    f.setKeys({QStringLiteral("row0")});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(f.list->liveCount(), 1);
    EXPECT_TRUE(before[0] && before[0]->isVisible());
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(before[i] && before[i]->isHidden()) << i;
    EXPECT_FALSE(before[4] || before[5]) << "beyond the limit";

    // Cleared, with row2's text changed meanwhile: the kept rows are their widgets again,
    // showing their rows as they are now.
    f.keys = all;
    f.keys[2] = QStringLiteral("renamed");
    QList<WidgetRowList::Row> rows;
    for (const QString &key : all)
        rows.append({key, kRowHeight, true, true});
    f.list->setRows(rows);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.made, 8);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(f.list->widgetFor(all[i]), before[i].data()) << i;
        EXPECT_TRUE(before[i]->isVisible()) << i;
        EXPECT_EQ(before[i]->y(), i * kRowHeight) << i;
    }
    EXPECT_EQ(f.textOf(QStringLiteral("row2")), QStringLiteral("renamed"));
}

// A row that holds the keyboard, or whose menu is open, keeps its widget when the view
// scrolls away from it, and the widget is not handed to another row.
TEST(RowListsTest, ARowWithTheKeyboardOrAnOpenMenuIsKept)
{
    for (const bool withMenu : {false, true}) {
        SCOPED_TRACE(withMenu ? "open menu" : "keyboard focus");
        WidgetRowList::Options options;
        options.recycle = true;
        WidgetListFixture f(options);
        f.setKeys(numbered(QStringLiteral("row"), 300));
        f.show();
        QWidget *row = f.list->widgetFor(QStringLiteral("row2"));
        ASSERT_TRUE(row);
        std::unique_ptr<QMenu> menu;
        if (withMenu) {
            menu = std::make_unique<QMenu>(row);
            menu->addAction(QStringLiteral("Delete"));
            menu->popup(row->mapToGlobal(QPoint(4, 4)));
            ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
        } else {
            f.window.activateWindow();
            row->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(waitUntil([&] { return row->hasFocus(); }));
        }
        f.scroll->verticalScrollBar()->setValue(f.scroll->verticalScrollBar()->maximum());
        ASSERT_TRUE(waitUntil([&] { return f.list->widgetFor(QStringLiteral("row299")) != nullptr; }));
        EXPECT_EQ(f.list->widgetFor(QStringLiteral("row2")), row);
        EXPECT_EQ(f.textOf(QStringLiteral("row2")), QStringLiteral("row2"));
        if (withMenu) {
            EXPECT_TRUE(menu->isVisible());
            menu->close();
        } else {
            EXPECT_TRUE(row->hasFocus());
        }
        // Let go, it goes with the next scroll.
        if (!withMenu)
            f.window.findChild<QPushButton *>(QStringLiteral("after"))->setFocus();
        f.scroll->verticalScrollBar()->setValue(f.scroll->verticalScrollBar()->maximum() - 1);
        EXPECT_TRUE(waitUntil([&] { return f.list->widgetFor(QStringLiteral("row2")) == nullptr; }));
    }
}

// One Tab stop: the arrows, Page Down and End walk to rows that had no widget, the
// focused row scrolls into view, rows that take no focus are passed over, and Tab
// leaves the list for the next widget of the window.
TEST(RowListsTest, TheKeyboardWalksPastTheRowsThatHaveWidgets)
{
    WidgetRowList::Options options;
    options.keyboard = WidgetRowList::Keyboard::oneTabStop;
    options.overscanViews = 0.5;
    options.overscanLater = true;
    WidgetListFixture f(options);
    f.setKeys(numbered(QStringLiteral("row"), 200), 2);  // every other row takes focus
    f.show();
    f.window.activateWindow();
    f.window.findChild<QPushButton *>(QStringLiteral("before"))->setFocus();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() != nullptr; }));
    auto focusedKey = [&] {
        QWidget *w = QApplication::focusWidget();
        return w ? w->property("rowKey").toString() : QString();
    };
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(focusedKey(), QStringLiteral("row0"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(focusedKey(), QStringLiteral("row2"));
    for (int i = 0; i < 30; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(focusedKey(), QStringLiteral("row62"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
    const int afterPage = focusedKey().mid(3).toInt();
    EXPECT_GT(afterPage, 62);
    EXPECT_EQ(afterPage % 2, 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    EXPECT_EQ(focusedKey(), QStringLiteral("row198"));
    QWidget *last = QApplication::focusWidget();
    const QRect inViewport(last->mapTo(f.scroll->viewport(), QPoint()), last->size());
    EXPECT_TRUE(f.scroll->viewport()->rect().contains(inViewport));
    QTest::keyClick(last, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("after"));
    // Back by Shift+Tab, on the row the keyboard left.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(focusedKey(), QStringLiteral("row198"));
}

// Painted rows: a row whose key stays keeps its measured height; a row named as
// changed, or one with a new key, is measured again; estimates stand until a row shows.
TEST(RowListsTest, PaintedRowsKeepTheirHeightsByKey)
{
    QStringList keys = numbered(QStringLiteral("task"), 300);
    QHash<QString, int> heights;
    QStringList measured;
    PaintedRowList::Delegate delegate;
    delegate.count = [&] { return int(keys.size()); };
    delegate.key = [&](int row) { return keys.at(row); };
    delegate.height = [&](int row, int) {
        measured.append(keys.at(row));
        return heights.value(keys.at(row), 40);
    };
    delegate.estimate = [](int, int) { return 40; };
    delegate.paint = [](QPainter &, int, const QRect &, const PaintedRowList::RowState &) {};
    QScrollArea scroll;
    scroll.setWidgetResizable(true);
    auto *list = new PaintedRowList(delegate, true);
    scroll.setWidget(list);
    scroll.resize(300, 200);
    scroll.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scroll));
    ASSERT_TRUE(waitUntil([&] { return list->measuredRows() > 0; }));
    const int shown = list->measuredRows();
    EXPECT_LT(shown, 20);

    // A taller first row moves the rows below it.
    measured.clear();
    heights.insert(QStringLiteral("task0"), 90);
    list->reload({QStringLiteral("task0")});
    list->repaint();
    EXPECT_EQ(measured, QStringList{QStringLiteral("task0")});
    EXPECT_EQ(list->rowRect(0).height(), 90);
    EXPECT_EQ(list->rowRect(1).top(), 91);

    // A row gone and one new: the others stay measured, the new one is measured.
    measured.clear();
    keys.removeAt(1);
    keys.insert(1, QStringLiteral("fresh"));
    heights.insert(QStringLiteral("fresh"), 70);
    list->reload();
    list->repaint();
    EXPECT_EQ(measured, QStringList{QStringLiteral("fresh")});
    EXPECT_EQ(list->rowRect(1).height(), 70);
    EXPECT_EQ(list->rowRect(2).top(), 91 + 71);
    EXPECT_EQ(list->rowAt(91 + 71 + 5), 2);
}

// The keyboard on a long painted list below a filter button in the same scroll area,
// as on the task screen: Tab from the button back into the list shows the row the
// keyboard was on (not the list's top), Home and End reach the ends, the page keys
// move by what the view shows; the row the keyboard is on is always in view.
TEST(RowListsTest, PaintedRowsKeepTheKeyboardRowInView)
{
    const QStringList keys = numbered(QStringLiteral("task"), 300);
    PaintedRowList::Delegate delegate;
    delegate.count = [&] { return int(keys.size()); };
    delegate.key = [&](int row) { return keys.at(row); };
    delegate.height = [](int, int) { return 40; };
    delegate.paint = [](QPainter &, int, const QRect &, const PaintedRowList::RowState &) {};
    QScrollArea scroll;
    scroll.setFocusPolicy(Qt::NoFocus);
    scroll.setWidgetResizable(true);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    auto *before = new QPushButton(QStringLiteral("before"), content);
    before->setFocusPolicy(Qt::StrongFocus);
    column->addWidget(before);
    auto *list = new PaintedRowList(delegate, true);
    list->setFocusPolicy(Qt::StrongFocus);
    QSizePolicy policy = list->sizePolicy();
    policy.setHeightForWidth(true);
    list->setSizePolicy(policy);
    column->addWidget(list);
    scroll.setWidget(content);
    scroll.resize(300, 220);
    scroll.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scroll));
    QScrollBar *bar = scroll.verticalScrollBar();
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0; }));
    const auto rowShown = [&](int row) {
        const QRect r = list->rowRect(row).translated(list->mapTo(content, QPoint()) - QPoint(0, bar->value()));
        return r.top() >= 0 && r.bottom() < scroll.viewport()->height();
    };

    // A row in the middle, by the pointer; then to the button and back by Tab.
    bar->setValue(list->mapTo(content, list->rowRect(38).topLeft()).y());
    QTest::mouseClick(list, Qt::LeftButton, {}, list->rowRect(40).center());
    ASSERT_EQ(list->focusedRow(), 40);
    ASSERT_TRUE(rowShown(40));
    // Keyboard focus goes to the active window: a window an earlier test left behind
    // (an alert on its way out) may still be it.
    scroll.activateWindow();
    before->setFocus();
    ASSERT_TRUE(waitUntil([&] { return before->hasFocus(); }));
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_TRUE(waitUntil([&] { return list->hasFocus(); }));
    EXPECT_EQ(list->focusedRow(), 40);
    EXPECT_TRUE(rowShown(40)) << bar->value();

    const int page = scroll.viewport()->height() / 41;
    struct Step {
        Qt::Key key;
        int row;
    };
    for (const Step &step :
         {Step{Qt::Key_Home, 0}, Step{Qt::Key_PageUp, 0}, Step{Qt::Key_End, 299}, Step{Qt::Key_PageDown, 299}}) {
        QTest::keyClick(list, step.key);
        EXPECT_EQ(list->focusedRow(), step.row) << step.key;
        EXPECT_TRUE(rowShown(list->focusedRow())) << step.key;
    }
    // A page is about what the view shows.
    QTest::keyClick(list, Qt::Key_PageUp);
    EXPECT_NEAR(list->focusedRow(), 299 - page, 1);
    EXPECT_TRUE(rowShown(list->focusedRow()));
    QTest::keyClick(list, Qt::Key_PageDown);
    EXPECT_EQ(list->focusedRow(), 299);
}
