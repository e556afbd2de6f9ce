// The background-work views offscreen, through what a user does: the screen's
// filters, search and sheets, a task's detail, the schedules, and a workflow started
// with stored files.
#include "BackgroundFixture.h"

#include "support/ViewTestSupport.h"
#include "background/BGEmpty.h"
#include "background/MacBackgroundWorkView.h"
#include "background/MacScheduleFormView.h"
#include "background/MacScheduleRow.h"
#include "background/MacSchedulesView.h"
#include "background/MacSubagentDetailView.h"
#include "background/MacWorkflowFilePicker.h"
#include "background/MacWorkflowFormView.h"
#include "ui/PaintedRowList.h"
#include "ui/ToggleSwitch.h"
#include "ui/MarkdownView.h"
#include "ui/AlertBinding.h"
#include "ui/ViewClock.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTest>
#include <QCursor>
#include <QScrollBar>
#include <QToolButton>

namespace {

using namespace view_test;
using bg_test::taskJson;

// Clicks a painted row.
void clickRow(PaintedRowList *list, int row)
{
    // A failed assertion in this helper returns from the helper alone, and the calling test goes
    // on. The row is checked against the count first, and the click goes to the middle of the row
    // in the list's own coordinates.
    ASSERT_TRUE(list);
    ASSERT_LT(row, list->count());
    QTest::mouseClick(list, Qt::LeftButton, {}, list->rowRect(row).center());
}

// Puts the whole screen in front of a fake server holding three tasks, one of each status class:
// "a" in progress, "b" finished and "c" needing attention. A test starts only after the first load
// is in, so it can read the rows at once.
class ScreenViewTest : public BackgroundFixture {
protected:
    void SetUp() override
    {
        // The route is kept so that a test can swap its answer and count its hits. It has to exist
        // before the view is shown, since showing the view starts the first load.
        list = &fake.on("GET", "/api/console/subagents");
        list->json(200, bg_test::listJson({taskJson("a", "running", "Vendor review"),
                                           taskJson("b", "complete", "Pipeline", {}, "## Grew **8%**"),
                                           taskJson("c", "approval_required", "Pay invoices")}));
        // An open stream gives the screen's events loop a connection to hold, and tests that need
        // events write to it.
        fake.on("GET", "/api/events").stream();
        view = std::make_unique<MacBackgroundWorkView>(
            *client, [] { return QList<Role>{bg_test::role("tov-1", "Ledger")}; }, &clock);
        view->resize(520, 700);
        view->show();
        ASSERT_TRUE(waitUntil([&] { return view->store().hasLoaded(); }));
    }

    void TearDown() override
    {
        // The view goes first, so that whatever it leaves behind can run out in settle() while the
        // client and the fake server still exist.
        view.reset();
        settle();
    }

    // Reloads the list with `count` running tasks "Task 0"…, shown once loaded.
    void showRunningTasks(int count)
    {
        // The wait below goes by the number of rows alone, so `count` must differ from the number
        // already shown. With the three starting tasks on screen, a count of 3 would pass before
        // the new list had arrived.
        QList<QJsonObject> many;
        for (int i = 0; i < count; ++i)
            many.append(taskJson(QStringLiteral("t%1").arg(i), "running", QStringLiteral("Task %1").arg(i)));
        list->json(200, bg_test::listJson(many));
        click(find<QAbstractButton>(view.get(), "refreshButton"));
        // This assertion ends only the helper, which is why callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(waitUntil([&] { return view->shownTasks().size() == count; }));
    }

    QStringList shownIds() const
    {
        // The ids come in the order of the rows, after filter and search, so one comparison checks
        // both the selection and its order.
        QStringList ids;
        for (const Subagent &t : view->shownTasks())
            ids.append(t.id);
        return ids;
    }

    // Declared before the view, which holds its address: members are destroyed in reverse order,
    // so the clock outlives the view even if TearDown did not reset it.
    ManualViewClock clock;
    FakeRoute *list = nullptr;
    std::unique_ptr<MacBackgroundWorkView> view;
};

TEST_F(ScreenViewTest, ChipsFilterTheRowsWhileCountsStay)
{
    // The header follows the chosen chip, while the number on a chip follows the whole list. With
    // "c" alone on show the header says 1 and the "All work" chip still says 3.
    EXPECT_EQ(shownIds(), QStringList({"a", "b", "c"}));
    EXPECT_EQ(find<QLabel>(view.get(), "listHeader")->text(), QStringLiteral("All work \u00b7 3"));
    click(find<QAbstractButton>(view.get(), "chip-needsAttention"));
    EXPECT_EQ(shownIds(), QStringList({"c"}));
    EXPECT_EQ(find<QLabel>(view.get(), "listHeader")->text(), QStringLiteral("Needs attention \u00b7 1"));
    EXPECT_EQ(find<QAbstractButton>(view.get(), "chip-all")->accessibleName(), QStringLiteral("All work, 3"));

    // A search that matches nothing shows the empty state with its own title.
    typeInto(find<QLineEdit>(view.get(), "searchField"), QStringLiteral("zzz"));
    // The attention chip is still chosen here, so the search narrows a list that held only "c".
    EXPECT_TRUE(shownIds().isEmpty());
    auto *empty = find<BGEmpty>(view.get(), "tasksEmpty");
    EXPECT_TRUE(shown(empty, view.get()));
    EXPECT_EQ(empty->title(), QStringLiteral("No matches"));
    EXPECT_EQ(empty->message(), QStringLiteral("Tasks your Tovrins run in the background show up here."));
    // The store's count is taken from all loaded tasks, not from the rows that are left after the
    // search.
    EXPECT_EQ(view->store().count(BackgroundWorkStore::Filter::all), 3);

    // Chip and search apply together, so the search has to be cleared first: with "zzz" still in
    // the field the next chip would show no row at all.
    typeInto(find<QLineEdit>(view.get(), "searchField"), QString());
    click(find<QAbstractButton>(view.get(), "chip-inProgress"));
    EXPECT_EQ(shownIds(), QStringList({"a"}));
}

TEST_F(ScreenViewTest, ALoadErrorShowsAboveTheKeptListUntilALoadSucceeds)
{
    auto *error = find<QWidget>(view.get(), "loadError");
    EXPECT_FALSE(shown(error, view.get()));
    // From here on the same route answers with a failure. The three rows of the first load are
    // what the screen has to keep.
    list->json(503, "busy");
    click(find<QAbstractButton>(view.get(), "refreshButton"));
    ASSERT_TRUE(waitUntil([&] { return shown(error, view.get()); }));
    EXPECT_EQ(find<QLabel>(view.get(), "loadErrorText")->text(), QStringLiteral("Server 503: busy"));
    EXPECT_EQ(shownIds().size(), 3);
    // The new answer holds one task with a new id, so the last check shows that a good load
    // replaces the kept rows instead of adding to them.
    list->json(200, bg_test::listJson({taskJson("d", "queued")}));
    click(find<QAbstractButton>(view.get(), "refreshButton"));
    ASSERT_TRUE(waitUntil([&] { return !shown(error, view.get()); }));
    EXPECT_EQ(shownIds(), QStringList({"d"}));
}

TEST_F(ScreenViewTest, StartersRowsAndTheCalendarOpenTheirSheets)
{
    click(find<QAbstractButton>(view.get(), "starter-comparison"));
    // Sheets are there as soon as the click returns, so no wait is needed on opening. Closing
    // takes a turn of the event loop and is waited for.
    ASSERT_TRUE(view->workflowSheet());
    EXPECT_EQ(view->model().workflowKind(), WorkflowKind::comparison);
    auto *form = view->workflowSheet()->findChild<MacWorkflowFormView *>();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->model().kind(), WorkflowKind::comparison);
    click(find<QAbstractButton>(form, "cancelButton"));
    ASSERT_TRUE(waitUntil([&] { return !view->workflowSheet(); }));
    // The model's own state has to be cleared along with the dialog, or the screen would still
    // count the sheet as open.
    EXPECT_FALSE(view->model().workflowKind());

    // The detail sheet loads its task by id when it opens, so this answer must be in place before
    // the row is clicked. No filter is set, which makes row 2 the third task, "c".
    fake.on("GET", "/api/console/subagents/c")
        .json(200, bg_test::compact({{"subagent", taskJson("c", "approval_required")}}));
    clickRow(view->taskList(), 2);
    ASSERT_TRUE(view->detailSheet());
    auto *detail = view->detailSheet()->findChild<MacSubagentDetailView *>();
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->model().subagentId(), QStringLiteral("c"));
    click(find<QAbstractButton>(detail, "doneButton"));
    ASSERT_TRUE(waitUntil([&] { return !view->detailSheet(); }));
    EXPECT_FALSE(view->model().openSubagent());

    // The schedules sheet asks for its jobs when it opens, so it too needs its route beforehand.
    fake.on("GET", "/api/console/scheduled-jobs").json(200, R"({"jobs":[]})");
    click(find<QAbstractButton>(view.get(), "schedulesButton"));
    ASSERT_TRUE(view->schedulesSheet());
    EXPECT_TRUE(view->schedulesSheet()->findChild<MacSchedulesView *>());
}

TEST_F(ScreenViewTest, EventsRunWhileShownAndTheListLoadsOnlyOnFirstShowing)
{
    // Streams are numbered in the order of their connections: 0 is the one opened by the first
    // showing, 1 the one opened after the view was hidden and shown again.
    FakeStream *first = fake.waitForStream(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(list->hits(), 1);
    view->hide();
    // Hiding must close the connection from the client's side; the server does nothing to end it
    // here.
    ASSERT_TRUE(waitUntil([&] { return first->clientClosed(); }));
    view->show();
    ASSERT_TRUE(fake.waitForStream(1));
    settle();
    // A second showing brings the events back but no second load, so the count stays at the one
    // load of SetUp.
    EXPECT_EQ(list->hits(), 1);
    // The answer is changed before the event is written, because the event itself sets off the
    // reload. That the rows change shows that the second connection is really being read.
    list->json(200, bg_test::listJson({taskJson("z", "complete")}));
    fake.streams().at(1)->write("event: subagents\ndata: {}\n\n");
    ASSERT_TRUE(waitUntil([&] { return shownIds() == QStringList({"z"}); }));
}

TEST_F(ScreenViewTest, AThousandTasksPaintOnlyTheRowsInView)
{
    QList<QJsonObject> many;
    // Long results on all thousand rows make the cost plain if rows out of view were drawn or laid
    // out too.
    for (int i = 0; i < 1000; ++i) {
        QJsonObject t = taskJson(QStringLiteral("t%1").arg(i), i % 2 ? "running" : "complete",
                                 QStringLiteral("Task %1").arg(i), {}, QString(2000, QLatin1Char('r')));
        t.insert("updated_at", "2030-01-01T00:00:00Z");  // ahead of now
        many.append(t);
    }
    list->json(200, bg_test::listJson(many));
    click(find<QAbstractButton>(view.get(), "refreshButton"));
    ASSERT_TRUE(waitUntil([&] { return view->shownTasks().size() == 1000; }));
    view->repaint();
    settle();
    // Both bounds are needed: a list that had painted nothing would pass the upper one alone.
    EXPECT_GT(view->taskList()->lastPaintedRows(), 0);
    EXPECT_LT(view->taskList()->lastPaintedRows(), 20);
}

TEST_F(ScreenViewTest, ALongListMeasuresOnlyTheRowsItShowsAndATaskThatChangesGetsItsNewHeight)
{
    // t0 starts without a result; the next load gives it a long one.
    auto tasks = [](const QString &firstResult) {
        // Only row 0 takes the argument. The other 999 rows read the same in both loads, so any
        // change in their heights would come from the list and not from the data.
        QList<QJsonObject> many;
        for (int i = 0; i < 1000; ++i)
            many.append(taskJson(QStringLiteral("t%1").arg(i), "complete", QStringLiteral("Task %1").arg(i), {},
                                 i == 0 ? firstResult : QStringLiteral("Done, see row %1.").arg(i)));
        return bg_test::listJson(many);
    };
    list->json(200, tasks(QString()));
    click(find<QAbstractButton>(view.get(), "refreshButton"));
    ASSERT_TRUE(waitUntil([&] { return view->shownTasks().size() == 1000; }));
    PaintedRowList *rows = view->taskList();
    view->repaint();
    // The list's height follows its rows once the layout has caught up with the paint.
    const auto settled = [&] { return rows->height() == rows->heightForWidth(rows->width()); };
    // The measured count is part of the condition because heights built from estimates alone would
    // also agree with each other before the first paint.
    ASSERT_TRUE(waitUntil([&] { return rows->measuredRows() > 0 && settled(); }));
    // The full height covers a thousand rows although fewer than 40 were measured; the rest count
    // with their estimates.
    EXPECT_LT(rows->measuredRows(), 40);
    // These three heights are the baseline for the second load and are valid only once the layout
    // has settled, hence the wait above.
    const int first = rows->rowRect(0).height();
    const int second = rows->rowRect(1).height();
    const int total = rows->height();

    list->json(200, tasks(QString(3000, QLatin1Char('w')) + QStringLiteral(" end")));
    click(find<QAbstractButton>(view.get(), "refreshButton"));
    // The number of rows is 1000 before and after this load, so it cannot tell when the new list
    // is in. The result that "t0" gains can.
    ASSERT_TRUE(waitUntil([&] { return view->shownTasks().value(0).result.has_value(); }));
    view->repaint();
    ASSERT_TRUE(waitUntil([&] { return rows->rowRect(0).height() > first; }));
    // Row 1 kept its text, so it keeps its measured height and only moves down.
    EXPECT_EQ(rows->rowRect(1).height(), second);
    // QRect::bottom() is top plus height minus one. A row 30 high at 0 has bottom 29, the hairline
    // lies at 30 and the next row starts at 31, which is bottom plus 2.
    EXPECT_EQ(rows->rowRect(1).top(), rows->rowRect(0).bottom() + 2);  // the hairline between
    ASSERT_TRUE(waitUntil(settled));
    // The total may change by the growth of row 0 and nothing else. If that row went from 40 to
    // 90, the list would be exactly 50 higher.
    EXPECT_EQ(rows->height(), total + rows->rowRect(0).height() - first);
}

TEST(PaintedRowListTest, RowsComingIntoViewAreMeasuredAfterALayoutTriedManyWidths)
{
    // Estimates are a third of the true height; the rows in view must show the truth.
    int measured = 0;
    // A list with made-up heights, so that sums can be checked to the pixel. The delegate counts
    // its calls to `height`, which shows when the list really measures and when it makes do with
    // `estimate`.
    PaintedRowList::Delegate rows;
    rows.count = [] { return 500; };
    // The row number serves as its key, so a row keeps its identity through the whole test.
    rows.key = [](int row) { return QString::number(row); };
    rows.height = [&measured](int, int) {
        ++measured;
        return 30;
    };
    rows.estimate = [](int, int) { return 10; };
    rows.paint = [](QPainter &, int, const QRect &, const PaintedRowList::RowState &) {};
    QScrollArea area;
    // With a resizable widget the list takes the viewport's width, and its height follows from
    // heightForWidth().
    area.setWidgetResizable(true);
    auto *list = new PaintedRowList(rows, true);
    // The scroll area takes ownership of the list, so nothing here deletes it.
    area.setWidget(list);
    area.resize(300, 200);
    area.show();
    // A layout trying more widths than the list keeps caches for.
    for (int width : {120, 140, 160, 180, 200, 220, 240})
        EXPECT_EQ(list->heightForWidth(width), 500 * 10 + 499);
    // Asking for heights must not measure. 500 rows at the estimate of 10 plus 499 hairlines of 1
    // give the 5499 expected for the widths above.
    EXPECT_EQ(measured, 0);
    list->repaint();
    // Painting is what measures the rows in view: row 0 goes from its estimate of 10 to its true
    // 30.
    ASSERT_TRUE(waitUntil([&] { return list->rowRect(0).height() == 30; }));
    EXPECT_GT(list->measuredRows(), 0);
    // The area is 200 high. Even at the estimated pitch of 11 pixels about 19 rows fit, so 30
    // leaves some room and still rules out measuring the whole list.
    EXPECT_LT(list->measuredRows(), 30);
    // Row 0 takes pixels 0 to 29 and the hairline pixel 30.
    EXPECT_EQ(list->rowRect(1).top(), 31);
    // Measured rows count with 30, the others with 10. With 19 measured that would be 570 + 4810 +
    // 499 = 5879.
    EXPECT_EQ(list->heightForWidth(list->width()), 30 * list->measuredRows() + 10 * (500 - list->measuredRows()) + 499);
}

TEST_F(ScreenViewTest, AWheelScrollUnderAStillPointerMovesTheHoverToTheRowNowUnderIt)
{
    ASSERT_NO_FATAL_FAILURE(showRunningTasks(50));
    PaintedRowList *rows = view->taskList();
    // The list does not scroll by itself. The loop climbs its parents, past the viewport, to the
    // nearest scroll area and takes that one's bar.
    QScrollBar *bar = nullptr;
    for (QWidget *w = rows->parentWidget(); w && !bar; w = w->parentWidget())
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w))
            bar = area->verticalScrollBar();
    ASSERT_TRUE(bar);
    // The test scrolls by six rows. Waiting for a range of more than ten makes sure that the
    // layout has grown and that the bar does not clamp the new value.
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 10 * rows->rowRect(0).height(); }));
    // The pointer is the whole application's: it goes back where it was for the next test.
    const struct PointerBack {
        // Restoring in a destructor also covers the early return of a failed assertion below.
        QPoint was = QCursor::pos();
        ~PointerBack() { QCursor::setPos(was); }
    } pointerBack;
    const QPoint at(rows->width() / 2, rows->rowRect(2).center().y());
    // Both steps are needed: setCursor places the pointer that can be read back after scrolling,
    // and the simulated move gives the list the mouse event that starts the hover.
    QCursor::setPos(rows->mapToGlobal(at));
    QTest::mouseMove(rows, at);
    ASSERT_TRUE(waitUntil([&] { return rows->hoveredRow() == 2; }));

    // The wheel moves the rows; the pointer stays where it was.
    bar->setValue(bar->value() + rows->rowRect(8).top() - rows->rowRect(2).top());
    // The bar moved by the distance from row 2 to row 8, so row 8 now lies where row 2 was. The
    // first check compares with the real pointer and the second with the fixed row. Neither waits,
    // so the hover has to be updated by the scroll itself.
    EXPECT_EQ(rows->hoveredRow(), rows->rowAt(rows->mapFromGlobal(QCursor::pos()).y()));
    EXPECT_EQ(rows->hoveredRow(), 8);
}

TEST_F(ScreenViewTest, TheArrowKeysRepaintOnlyTheTwoRowsTheRingMovesBetween)
{
    ASSERT_NO_FATAL_FAILURE(showRunningTasks(50));
    PaintedRowList *rows = view->taskList();
    // A widget gets keyboard focus only in an active window, so the window is activated before
    // setFocus().
    QApplication::setActiveWindow(view.get());
    rows->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return rows->hasFocus(); }));
    settle();
    view->repaint();
    // A full paint has to cover more than two rows; otherwise the narrow rectangle checked below
    // would prove nothing.
    ASSERT_GT(rows->lastPaintedRows(), 2);
    // The first paint of the list after the key: what the key asked to be drawn again.
    struct FirstPaint : QObject {
        // Only the first paint is recorded, as later ones may have other causes and cover more.
        std::optional<QRect> rect;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && !rect)
                rect = static_cast<QPaintEvent *>(event)->rect();
            // Returning false lets the event go on to the list, which still paints as usual.
            return false;
        }
    } first;
    rows->installEventFilter(&first);
    QTest::keyClick(rows, Qt::Key_Down);
    // The ring starts on row 0, so one press of Down puts it on row 1.
    EXPECT_EQ(rows->focusedRow(), 1);
    ASSERT_TRUE(waitUntil([&] { return first.rect.has_value(); }));
    rows->removeEventFilter(&first);
    // The rectangle may reach from the top of row 0, which loses the ring, to the bottom of row 1,
    // which gains it. Both rows need drawing: leaving out row 0 would leave the old ring on
    // screen.
    EXPECT_GE(first.rect->top(), rows->rowRect(0).top());
    EXPECT_LE(first.rect->bottom(), rows->rowRect(1).bottom());
}

TEST_F(ScreenViewTest, TheTaskListNamesItsRowsOnTheAccessibilityBusAndTheKeysKeepTheRowInView)
{
    QList<QJsonObject> many;
    for (int i = 0; i < 200; ++i)
        many.append(taskJson(QStringLiteral("t%1").arg(i), "running", QStringLiteral("Task %1").arg(i)));
    list->json(200, bg_test::listJson(many));
    click(find<QAbstractButton>(view.get(), "refreshButton"));
    ASSERT_TRUE(waitUntil([&] { return view->shownTasks().size() == 200; }));
    PaintedRowList *tasks = view->taskList();
    // The rows are painted and not widgets of their own, so assistive tools can reach them only
    // through the interface that the list itself provides.
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(tasks);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->role(), QAccessible::List);
    EXPECT_EQ(face->text(QAccessible::Name), "Tasks");
    ASSERT_EQ(face->childCount(), 200);
    // First, early and last row. Row 199 lies far below the view, so an item must exist for rows
    // that have not been painted too.
    for (int row : {0, 7, 199}) {
        QAccessibleInterface *item = face->child(row);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        EXPECT_EQ(item->text(QAccessible::Name), QStringLiteral("Task %1").arg(row));
        EXPECT_EQ(item->parent(), face);
        // child() and indexOfChild() have to be each other's inverse.
        EXPECT_EQ(face->indexOfChild(item), row);
    }
    // The arrows walk the rows; the row they reach is the focused item and in view.
    auto *area = view->findChild<QScrollArea *>(QStringLiteral("sectionsScroll"));
    ASSERT_TRUE(area);
    // The range must reach beyond row 40 before the keys are pressed, or the view could not scroll
    // far enough to show that row.
    ASSERT_TRUE(waitUntil([&] { return area->verticalScrollBar()->maximum() > tasks->rowRect(40).bottom(); }));
    QApplication::setActiveWindow(view.get());
    tasks->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return tasks->hasFocus(); }));
    for (int i = 0; i < 40; ++i)
        QTest::keyClick(tasks, Qt::Key_Down);
    // Starting on row 0, forty presses of Down end on row 40.
    EXPECT_EQ(tasks->focusedRow(), 40);
    // Interfaces are compared by address, so asking twice for the same row must give the same
    // object.
    EXPECT_EQ(face->focusChild(), face->child(40));
    EXPECT_TRUE(face->child(40)->state().focused);
    // The keys have to scroll as well: row 40 has come into view and row 0 has left it.
    EXPECT_FALSE(face->child(40)->state().offscreen);
    EXPECT_TRUE(face->child(0)->state().offscreen);
    // Return opens the task it is on.
    QTest::keyClick(tasks, Qt::Key_Return);
    // What opens depends on the focused row; no mouse is involved.
    ASSERT_TRUE(view->model().openSubagent().has_value());
    EXPECT_EQ(view->model().openSubagent()->id, "t40");
}

// Opens the detail of a single task that the fake server returns. The views belong to the tests
// and are gone by the time TearDown lets leftover work finish.
class DetailViewTest : public BackgroundFixture {
protected:
    std::unique_ptr<MacSubagentDetailView> open(const QJsonObject &task)
    {
        // The path is built from the task's own id, so a test gives the id once and can later
        // replace the answer under the same path.
        fake.on("GET", "/api/console/subagents/" + task.value("id").toString().toUtf8())
            .json(200, bg_test::compact({{"subagent", task}}));
        auto view = std::make_unique<MacSubagentDetailView>(*client, task.value("id").toString(), std::nullopt,
                                                            [this] { ++changes; });
        view->resize(460, 700);
        view->show();
        // EXPECT is used because ASSERT returns without a value and so works only in void
        // functions. After a timeout the view is still returned. Both conditions matter: the task
        // has to be there and the load over.
        EXPECT_TRUE(waitUntil([&] { return view->model().sub().has_value() && !view->model().loading(); }));
        return view;
    }

    void TearDown() override { settle(); }

    // Counts the calls of the callback through which the view tells its owner that a task has
    // changed.
    int changes = 0;
};

TEST_F(DetailViewTest, ApprovingOnceEvenWhenPressedTwiceThenTheSectionGoes)
{
    auto view = open({{"id", "sa-1"}, {"status", "approval_required"}, {"can_manage", true}, {"label", "Pay"}});
    EXPECT_TRUE(shown(find<QWidget>(view.get(), "approvalSection"), view.get()));
    EXPECT_FALSE(shown(find<QWidget>(view.get(), "cancelSection"), view.get()));
    auto &approve = fake.on("POST", "/api/console/subagents/sa-1/approve");
    // The answer is held back so that the second press surely falls into the time when the first
    // command is still under way.
    approve.reply(FakeAnswer(204).held());
    auto *button = find<QPushButton>(view.get(), "approveButton");
    click(button);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return approve.hits() == 1; }));
    EXPECT_TRUE(view->overlayBusy());
    // The task is read again after the approval, so the new status must be in place before the
    // held answer is let go.
    fake.on("GET", "/api/console/subagents/sa-1")
        .json(200, bg_test::compact(
                       {{"subagent", QJsonObject{{"id", "sa-1"}, {"status", "running"}, {"can_manage", true}}}}));
    approve.release();
    ASSERT_TRUE(waitUntil([&] { return !view->model().busy(); }));
    // Checked again after everything has finished, in case the second press had merely been put
    // off.
    EXPECT_EQ(approve.hits(), 1);
    EXPECT_EQ(changes, 1);
    // With the status now "running" the same view swaps its sections: nothing is left to approve,
    // and cancelling becomes possible.
    EXPECT_FALSE(shown(find<QWidget>(view.get(), "approvalSection"), view.get()));
    EXPECT_TRUE(shown(find<QWidget>(view.get(), "cancelSection"), view.get()));
}

TEST_F(DetailViewTest, AFailedCommandShowsTheAlertAndKeepsTheTypedAnswer)
{
    auto view = open(
        {{"id", "sa-2"},
         {"status", "input_required"},
         {"can_manage", true},
         {"work", QJsonObject{{"input", QJsonObject{{"id", "q"}, {"question", "Link?"}, {"kind", "url"}}}}}});
    auto *field = find<QPlainTextEdit>(view.get(), "answerField");
    auto *send = find<QPushButton>(view.get(), "sendAnswerButton");
    // The placeholder follows the kind of the question, here "url".
    EXPECT_EQ(field->placeholderText(), QStringLiteral("https://\u2026"));
    EXPECT_FALSE(send->isEnabled());
    field->setFocus();
    // An address with another scheme is not a valid answer to this kind, so Send stays off
    // although the field is filled.
    QTest::keyClicks(field, QStringLiteral("ftp://files.example.com"));
    EXPECT_FALSE(send->isEnabled());
    // Selecting everything first makes the next keys replace the old text instead of adding to it.
    field->selectAll();
    // Spaces around the address do not stand in the way of sending. The field keeps them as typed,
    // which the check after the failure relies on.
    QTest::keyClicks(field, QStringLiteral(" https://files.example.com/nda.pdf "));
    EXPECT_TRUE(send->isEnabled());
    fake.on("POST", "/api/console/subagents/sa-2/command").json(500, R"({"error":"down"})");
    click(send);
    ASSERT_TRUE(waitUntil([&] { return view->alert()->box() != nullptr; }));
    EXPECT_EQ(view->alert()->box()->text(), QStringLiteral("Something went wrong"));
    EXPECT_EQ(view->alert()->box()->informativeText(), QStringLiteral("Server 500: {\"error\":\"down\"}"));
    EXPECT_EQ(field->toPlainText(), QStringLiteral(" https://files.example.com/nda.pdf "));
    // Closing the box has to clear the model's error too, so that the alert's state and the model
    // agree.
    view->alert()->box()->reject();
    ASSERT_TRUE(waitUntil([&] { return !view->model().errorMessage(); }));
}

TEST_F(DetailViewTest, ChoicesPickOneAndALongResultAndActivityStayResponsive)
{
    QJsonArray events;
    for (int i = 0; i < 1000; ++i)
        events.append(QJsonObject{{"id", QStringLiteral("e%1").arg(i)},
                                  {"label", QStringLiteral("Step %1").arg(i)},
                                  {"status", i % 3 ? "done" : "error"},
                                  {"at", "2031-01-01T00:00:00Z"}});
    QString result;
    // The block repeats until the text reaches 100 * 1024 characters, well beyond one portion, and
    // every block ends at a paragraph break where a portion may be cut.
    while (result.size() < 100 * 1024)
        result += QStringLiteral(
            "## Part\n\nSome **bold** text and a [link](https://example.com).\n\n- item\n- item\n\n");
    auto view = open(
        {{"id", "sa-3"},
         {"status", "input_required"},
         {"can_manage", true},
         {"result", result},
         {"work", QJsonObject{{"events", events},
                              {"input",
                               QJsonObject{{"id", "q"}, {"kind", "choice"}, {"options", QJsonArray{"One", "Two"}}}}}}});
    auto *one = find<QRadioButton>(view.get(), "choice-0");
    auto *two = find<QRadioButton>(view.get(), "choice-1");
    // The first option is chosen from the start, so a question with choices can be answered
    // without a click.
    EXPECT_TRUE(one->property("chosen").toBool());
    click(two);
    EXPECT_TRUE(two->property("chosen").toBool());
    EXPECT_FALSE(one->property("chosen").toBool());
    EXPECT_TRUE(find<QPushButton>(view.get(), "sendAnswerButton")->isEnabled());

    auto *activity = find<PaintedRowList>(view.get(), "activityList");
    // All 1000 events are in the list; how few of them are drawn is checked after the repaint.
    EXPECT_EQ(activity->count(), 1000);
    view->repaint();
    settle();
    EXPECT_LT(activity->lastPaintedRows(), 40);
    // The result opens with its first portion, cut at a paragraph break; "Show more"
    // draws the rest, portion by portion.
    auto *resultView = find<MarkdownView>(view.get(), "resultView");
    // The portion must be a true beginning of the result, within the limit and ending at a blank
    // line, so that no Markdown block is cut in half.
    EXPECT_LE(resultView->text().size(), MacSubagentDetailView::resultPortion);
    EXPECT_TRUE(resultView->text().endsWith(QStringLiteral("\n\n")));
    EXPECT_TRUE(result.startsWith(resultView->text()));
    auto *more = find<QPushButton>(view.get(), "moreResultButton");
    // The limit of 20 clicks keeps the loop from running on if the button failed to disappear; the
    // two checks below would then report it.
    for (int i = 0; i < 20 && shown(more, view.get()); ++i)
        click(more);
    // Equality with the source shows that the portions join without a gap or a repeated piece.
    EXPECT_EQ(resultView->text(), result);
    EXPECT_FALSE(shown(more, view.get()));
}

TEST_F(DetailViewTest, NotificationAndDeliveryRows)
{
    auto view = open({{"id", "sa-4"},
                      {"status", "complete"},
                      {"notification_status", "suppressed"},
                      {"work", QJsonObject{{"receipts", QJsonArray{QJsonObject{{"status", "delivered"}}}}}}});
    // The status "suppressed" is turned into words for the reader instead of being shown raw.
    EXPECT_EQ(find<QLabel>(view.get(), "notificationText")->text(), QStringLiteral("Email skipped (quiet update)"));
    EXPECT_EQ(find<PaintedRowList>(view.get(), "receiptList")->count(), 1);
    // This task carries no result, so the section for it stays hidden even though the task is
    // complete.
    EXPECT_FALSE(shown(find<QWidget>(view.get(), "resultSection"), view.get()));
}

// The views are locals of the tests and are destroyed before TearDown lets remaining work finish.
class SchedulesViewTest : public BackgroundFixture {
protected:
    void TearDown() override { settle(); }
};

TEST_F(SchedulesViewTest, SwitchesAskTheServerAndShowOnlyWhatItStored)
{
    auto &list = fake.on("GET", "/api/console/scheduled-jobs");
    list.json(
        200,
        R"({"jobs":[{"job_id":"j1","label":"Weekly","cadence":"weekly","weekly_day":3,"run_hour":7,"run_minute":5}]})");
    auto &update = fake.on("POST", "/api/console/scheduled-jobs/j1");
    // Holding the answer opens a gap between the click and the server's reply, in which the switch
    // can be observed.
    update.reply(FakeAnswer::json(200, "{}").held());
    MacSchedulesView view(*client, {});
    view.resize(500, 600);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.model().jobs().size() == 1; }));
    // Day 3 of the week reads as Wed, and hour 7 with minute 5 is padded to 07:05.
    EXPECT_EQ(find<QLabel>(&view, "scheduleCadence")->text(), QStringLiteral("Weekly on Wed at 07:05"));
    auto *enabled = find<ToggleSwitch>(&view, "enabledSwitch");
    // The job has no "enabled" field, and a missing one counts as on.
    EXPECT_TRUE(enabled->isOn());
    click(enabled);
    ASSERT_TRUE(waitUntil([&] { return update.hits() == 1; }));
    EXPECT_TRUE(enabled->isOn());  // until the reload brings the new value
    // Only the changed field is sent, so the rest of the schedule is left alone.
    EXPECT_EQ(update.requests().at(0).json(), QJsonObject({{"enabled", false}}));
    // The reload follows the update's answer, so the list has to hold the new value before that
    // answer is released.
    list.json(200, R"({"jobs":[{"job_id":"j1","label":"Weekly","enabled":false}]})");
    update.release();
    // The switch found before the reload is used again here. A reload therefore has to update the
    // row of "j1" in place; a rebuilt row would leave this pointer dangling.
    ASSERT_TRUE(waitUntil([&] { return !enabled->isOn(); }));

    // Delete from the row's menu; failure shows the alert and keeps the row.
    fake.on("DELETE", "/api/console/scheduled-jobs/j1").json(500, "no");
    find<MacScheduleRow>(&view, "scheduleRow")->triggerDelete();
    ASSERT_TRUE(waitUntil([&] { return view.alert()->box() != nullptr; }));
    EXPECT_EQ(view.alert()->box()->informativeText(), QStringLiteral("Server 500: no"));
    view.alert()->box()->reject();
    fake.on("DELETE", "/api/console/scheduled-jobs/j1").status(204);
    // Removal shows through the reload as well: the row goes because the list no longer has the
    // job.
    list.json(200, R"({"jobs":[]})");
    find<MacScheduleRow>(&view, "scheduleRow")->triggerDelete();
    ASSERT_TRUE(waitUntil([&] { return shown(find<BGEmpty>(&view, "schedulesEmpty"), &view); }));
    EXPECT_EQ(find<BGEmpty>(&view, "schedulesEmpty")->title(), QStringLiteral("No schedules yet"));
}

TEST_F(SchedulesViewTest, CreatingAScheduleClosesTheFormAndReloads)
{
    auto &list = fake.on("GET", "/api/console/scheduled-jobs");
    list.json(200, R"({"jobs":[]})");
    auto &create = fake.on("POST", "/api/console/scheduled-jobs");
    create.json(200, "{}");
    MacSchedulesView view(*client, {bg_test::role("tov-1", "Ledger")});
    view.resize(500, 600);
    view.show();
    // Waiting for one hit and an idle model fixes the starting count, so that the second hit at
    // the end can only be the reload after creating.
    ASSERT_TRUE(waitUntil([&] { return list.hits() == 1 && !view.model().loading(); }));
    click(find<QAbstractButton>(&view, "addScheduleButton"));
    ASSERT_TRUE(view.formSheet());
    auto *form = view.formSheet()->findChild<MacScheduleFormView *>();
    ASSERT_TRUE(form);
    auto *createButton = find<QPushButton>(form, "createButton");
    EXPECT_FALSE(createButton->isEnabled());
    auto *prompt = find<QPlainTextEdit>(form, "promptField");
    prompt->setFocus();
    // Blank text does not count as a prompt.
    QTest::keyClicks(prompt, QStringLiteral("   "));
    EXPECT_FALSE(createButton->isEnabled());
    // These keys follow the three spaces, so the field starts with blanks while the request
    // carries the prompt without them.
    QTest::keyClicks(prompt, QStringLiteral("Summarise the inbox"));
    // With a single role there is nothing to choose and no section for it, yet the request below
    // still names that role.
    EXPECT_FALSE(form->findChild<QWidget *>(QStringLiteral("roleSection")));
    click(createButton);
    ASSERT_TRUE(waitUntil([&] { return !view.formSheet(); }));
    EXPECT_EQ(create.requests().at(0).json().value("prompt").toString(), QStringLiteral("Summarise the inbox"));
    EXPECT_EQ(create.requests().at(0).json().value("role_id").toString(), QStringLiteral("tov-1"));
    ASSERT_TRUE(waitUntil([&] { return list.hits() == 2; }));
}

class WorkflowViewTest : public BackgroundFixture {
protected:
    void TearDown() override { settle(); }
};

TEST_F(WorkflowViewTest, AReviewStartsWithFilesPickedFromStorage)
{
    const QByteArray filesPath = "/api/stackmere/config?selection_scope=workflow&role_id=tov-1&fresh=1";
    // The third file is made with its last argument absent. It can be picked like the others but
    // cannot be sent, which the rest of the test depends on.
    QJsonArray offer{bg_test::file("tov-1/a.pdf").toJson(), bg_test::file("tov-1/b.pdf").toJson(),
                     bg_test::file("tov-1/old.pdf", QStringLiteral("b1"), std::nullopt).toJson()};
    fake.on("GET", filesPath).json(200, bg_test::compact({{"files", offer}}));
    auto &start = fake.on("POST", "/api/console/workflows");
    start.json(200, R"({"ok":true,"id":"sa-new"})");
    // Collects the ids passed to the callback, so the comparison below also catches a second call.
    QStringList created;
    MacWorkflowFormView form(*client, WorkflowKind::documentReview, {bg_test::role("tov-1", "Ledger")},
                             [&](QString id) { created.append(id); });
    form.resize(460, 700);
    form.show();
    auto *startButton = find<QPushButton>(&form, "startButton");
    EXPECT_FALSE(startButton->isEnabled());
    auto *filesButton = find<QPushButton>(&form, "filesButton");
    EXPECT_EQ(filesButton->text(), QStringLiteral("Select files"));

    click(filesButton);
    ASSERT_TRUE(form.pickerSheet());
    auto *picker = form.pickerSheet()->findChild<MacWorkflowFilePicker *>();
    ASSERT_TRUE(picker);
    // The file list fills only after its request is answered, and clickRow() needs the rows to
    // exist.
    ASSERT_TRUE(waitUntil([&] { return picker->fileList()->count() == 3; }));
    // Rows 0 and 2 are a.pdf and old.pdf, one file that can be sent and one that cannot.
    clickRow(picker->fileList(), 0);
    clickRow(picker->fileList(), 2);
    auto *done = find<QPushButton>(picker, "doneButton");
    EXPECT_EQ(done->text(), QStringLiteral("Done (2)"));
    click(done);
    ASSERT_TRUE(waitUntil([&] { return !form.pickerSheet(); }));
    // Both picks stay and are counted. The notice below is numbered by position among the picks,
    // so old.pdf, the second of them, has number 1 and not its row number 2.
    EXPECT_EQ(filesButton->text(), QStringLiteral("2 file(s) selected"));
    // The pick that cannot be sent says so.
    EXPECT_TRUE(find<QLabel>(&form, "unsendable-1"));
    EXPECT_TRUE(find<QLabel>(&form, "unsendableNote"));
    // One file that can be sent is enough to start.
    EXPECT_TRUE(startButton->isEnabled());
    click(startButton);
    ASSERT_TRUE(waitUntil([&] { return created == QStringList({"sa-new"}); }));
    const QJsonArray sent = start.requests().at(0).json().value("files").toArray();
    // Of the two picks only a.pdf goes out. The size is asserted first because the next line reads
    // element 0.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.at(0).toObject().value("key").toString(), QStringLiteral("tov-1/a.pdf"));
}

TEST_F(WorkflowViewTest, PicksSurviveAPickerThatCouldNotLoad)
{
    fake.on("GET", "/api/stackmere/config?selection_scope=workflow&role_id=tov-1&fresh=1").json(503, "{}");
    MacWorkflowFormView form(*client, WorkflowKind::documentReview, {bg_test::role("tov-1", "Ledger")}, [](QString) {});
    form.resize(460, 700);
    form.show();
    // The picks are set on the model directly, since the picker cannot offer any files in this
    // test.
    form.model().setPicked({bg_test::file("tov-1/a.pdf"), bg_test::file("tov-1/b.pdf")});
    click(find<QPushButton>(&form, "filesButton"));
    ASSERT_TRUE(form.pickerSheet());
    auto *picker = form.pickerSheet()->findChild<MacWorkflowFilePicker *>();
    ASSERT_TRUE(waitUntil([&] { return picker->model().loadFailed(); }));
    auto *empty = find<BGEmpty>(picker, "pickerEmpty");
    EXPECT_EQ(empty->title(), QStringLiteral("Couldn't load files"));
    // Done hands the picker's selection back to the form. After a failed load that selection must
    // still be the two files it was opened with, not an empty one.
    click(find<QPushButton>(picker, "doneButton"));
    ASSERT_TRUE(waitUntil([&] { return !form.pickerSheet(); }));
    EXPECT_EQ(form.model().picked().size(), 2);
    EXPECT_EQ(find<QPushButton>(&form, "filesButton")->text(), QStringLiteral("2 file(s) selected"));
}

}  // namespace
