// The stateful parts of the view kit: the alert binding, keyed children,
// view-bound tasks and the view clock.

#include "support/Async.h"
#include "ui/AlertBinding.h"
#include "ui/KeyedChildren.h"
#include "ui/ViewClock.h"
#include "ui/ViewTask.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <optional>

// Readable strings in failures.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// A plain pass of the event loop's processing leaves deleteLater() requests pending, so the tests
// call this before they check that a QPointer has gone null.
void flushDeletes()
{
    // The null receiver stands for every object, and the event type keeps other posted events in
    // the queue.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A model with one optional field, the way a view model holds an error to show.
struct Field {
    // Without a value there is nothing to show, so this one member answers both whether an alert
    // is due and what it says.
    std::optional<QString> value;
    // May be empty; set() checks before calling it.
    std::function<void()> changed;
    // Announces each call, even one that stores an equal value, so a listener must cope with
    // repeats.
    void set(std::optional<QString> v)
    {
        // Stored before the callback runs, because the listener reads the field back to decide
        // what to show.
        value = std::move(v);
        if (changed)
            changed();
    }
};

// Binds an alert on a shown host window to the field, so that a test only has to set or clear the
// field and look at the box.
class AlertBindingTest : public ::testing::Test {
public:
    void SetUp() override
    {
        host.resize(400, 300);
        host.show();
        // The first callback says whether an alert is due, the second clears the field on
        // dismissal, and the third builds the content.
        binding = new AlertBinding(
            &host, [this] { return field.value.has_value(); }, [this] { field.set(std::nullopt); },
            [this] {
                AlertBinding::Content content;
                // The tags are there on purpose: they would vanish from view if the alert read its
                // strings as rich text.
                content.title = QStringLiteral("Couldn’t open <b>x</b>");
                // Dereferenced unchecked, so the content may be built only while the field holds a
                // value.
                content.text = *field.value;
                // Only the accepting button has an action, so the counter tells a retry from a
                // mere dismissal.
                content.buttons = {{QStringLiteral("Try Again"), QMessageBox::AcceptRole, [this] { ++retries; }},
                                   {QStringLiteral("Cancel"), QMessageBox::RejectRole, {}}};
                return content;
            });
        // The lambda looks up the member at each call, so a test that replaces the binding needs
        // no new hookup. It must not set the field between deleting the old binding and storing
        // the new one.
        field.changed = [this] { binding->sync(); };
    }

    // Matches the exact label and returns null when no button has it. The alert must be up, as
    // box() is dereferenced unchecked.
    QPushButton *button(const QString &text) const
    {
        for (QAbstractButton *b : binding->box()->buttons())
            if (b->text() == text)
                return qobject_cast<QPushButton *>(b);
        return nullptr;
    }

    QWidget host;
    Field field;
    AlertBinding *binding = nullptr;
    int retries = 0;
};

}  // namespace

TEST_F(AlertBindingTest, OpensWithoutANestedLoopAndShowsTextAsPlainText)
{
    // set() runs sync() before it returns, so the checks below need no waiting.
    field.set(QStringLiteral("The file is <i>gone</i>."));
    // Reaching this line with the alert up means it was opened, not exec()'d.
    ASSERT_TRUE(binding->box());
    EXPECT_TRUE(binding->box()->isVisible());
    EXPECT_EQ(binding->box()->textFormat(), Qt::PlainText);
    EXPECT_EQ(binding->box()->informativeText(), QStringLiteral("The file is <i>gone</i>."));
    // Setting it again while shown does not stack a second alert.
    QMessageBox *first = binding->box();
    // The presence of a value does not change here, only its content, and the same box must serve
    // both.
    field.set(QStringLiteral("Other"));
    EXPECT_EQ(binding->box(), first);
}

TEST_F(AlertBindingTest, AnAlertOnScreenShowsTheNewestValueWithItsButtons)
{
    // Each value brings its own title, text and buttons, as a file error does by kind.
    binding->deleteLater();
    // The fixture's binding has to be gone before another one watches the same field, or two
    // alerts would answer one value.
    flushDeletes();
    QStringList ran;
    binding = new AlertBinding(
        &host, [this] { return field.value.has_value(); }, [this] { field.set(std::nullopt); },
        [this, &ran] {
            // Copied so that each action keeps the value it was built for; reading the field on
            // the click could not show which content the action came from.
            const QString value = *field.value;
            AlertBinding::Content content{QStringLiteral("Couldn’t open ") + value,
                                          QStringLiteral("About ") + value,
                                          {}};
            // The value c brings no buttons at all, which makes the alert fall back to a lone OK.
            if (value != QStringLiteral("c"))
                content.buttons = {{QStringLiteral("Retry"), QMessageBox::AcceptRole,
                                    [&ran, value] { ran.append(value); }},
                                   {QStringLiteral("Cancel"), QMessageBox::RejectRole, {}}};
            return content;
        });
    field.set(QStringLiteral("a"));
    QMessageBox *box = binding->box();
    ASSERT_TRUE(box);
    // A QPointer turns null once its button is deleted, which lets the test tell a kept button
    // from a replaced one.
    QPointer<QAbstractButton> retry = button(QStringLiteral("Retry"));

    // A newer error while the first is up: same alert, newest texts, newest action.
    field.set(QStringLiteral("b"));
    ASSERT_EQ(binding->box(), box);
    EXPECT_EQ(box->text(), QStringLiteral("Couldn’t open b"));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Couldn’t open b"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("About b"));
    // The labels for a and b are the same, so the button object stays and only its action changes.
    EXPECT_EQ(button(QStringLiteral("Retry")), retry.data());

    // One with other buttons replaces them; Escape still leaves by the way out.
    field.set(QStringLiteral("c"));
    ASSERT_EQ(binding->box(), box);
    EXPECT_EQ(box->informativeText(), QStringLiteral("About c"));
    // The replaced buttons are deleted later, not at once, so the null check needs this first.
    flushDeletes();
    EXPECT_TRUE(retry.isNull());
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().constFirst()->text(), QStringLiteral("OK"));

    field.set(QStringLiteral("d"));
    ASSERT_TRUE(button(QStringLiteral("Retry")));
    button(QStringLiteral("Retry"))->click();
    ASSERT_TRUE(waitUntil([&] { return !field.value.has_value(); }));
    // Exactly one entry: the actions built for a and b were superseded and must not run along with
    // the one for d.
    EXPECT_EQ(ran, QStringList{QStringLiteral("d")});
    EXPECT_EQ(binding->box(), nullptr);
}

TEST_F(AlertBindingTest, EveryWayOfDismissingClearsTheField)
{
    const struct {
        const char *name;
        // Takes the fixture as an argument, so each entry reaches the box that is up when it is
        // called.
        std::function<void(AlertBindingTest &)> dismiss;
        int retries;
    } ways[] = {
        {"Escape", [](AlertBindingTest &t) { QTest::keyClick(t.binding->box(), Qt::Key_Escape); }, 0},
        {"cancel button", [](AlertBindingTest &t) { t.button(QStringLiteral("Cancel"))->click(); }, 0},
        {"action button", [](AlertBindingTest &t) { t.button(QStringLiteral("Try Again"))->click(); }, 1},
        {"window closed", [](AlertBindingTest &t) { t.binding->box()->close(); }, 0},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        // All four ways share one fixture, so the count of the round before has to go.
        retries = 0;
        field.set(QStringLiteral("Failed"));
        ASSERT_TRUE(binding->box());
        // Watches the box itself: the binding lets go of it first, and it is destroyed only once
        // deferred deletes run.
        QPointer<QMessageBox> box = binding->box();
        way.dismiss(*this);
        ASSERT_TRUE(waitUntil([&] { return !field.value.has_value(); }));
        EXPECT_EQ(binding->box(), nullptr);
        EXPECT_EQ(retries, way.retries);
        flushDeletes();
        EXPECT_TRUE(box.isNull());
    }
}

// The action sets the field from inside the click, while the first alert is still being dismissed.
// Clearing the field for that dismissal must not wipe out the value just set.
TEST_F(AlertBindingTest, AnActionThatFailsAgainShowsANewAlertAndTheModelCanTakeItAway)
{
    binding->deleteLater();
    flushDeletes();
    binding = new AlertBinding(
        &host, [this] { return field.value.has_value(); }, [this] { field.set(std::nullopt); },
        [this] {
            return AlertBinding::Content{QStringLiteral("Failed"),
                                         *field.value,
                                         {{QStringLiteral("Try Again"), QMessageBox::AcceptRole,
                                           [this] { field.set(QStringLiteral("Failed again")); }}}};
        });
    field.set(QStringLiteral("Failed once"));
    // No wait follows: the second alert must be up by the time click() returns.
    button(QStringLiteral("Try Again"))->click();
    ASSERT_TRUE(binding->box());
    EXPECT_EQ(binding->box()->informativeText(), QStringLiteral("Failed again"));
    EXPECT_EQ(field.value, QStringLiteral("Failed again"));

    // The model clears the field itself: the alert goes, nothing else happens.
    field.set(std::nullopt);
    EXPECT_EQ(binding->box(), nullptr);
}

TEST(KeyedChildrenTest, KeepsTheWidgetsOfUnchangedKeysAndFollowsTheOrder)
{
    QWidget parent;
    auto *layout = new QVBoxLayout(&parent);
    auto *header = new QLabel(QStringLiteral("header"));
    layout->addWidget(header);
    // The children start at layout index 1, which leaves the header at 0 out of their reach.
    KeyedChildren<QString> children(layout, 1);
    int made = 0;
    QStringList updated;
    const auto make = [&](const QString &key) {
        ++made;
        return new QLabel(key);
    };
    // Called for kept widgets only; the first reconcile below makes all three and so records
    // nothing.
    const auto update = [&](QWidget *, const QString &key) { updated.append(key); };

    children.reconcile({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, make, update);
    EXPECT_EQ(made, 3);
    QPointer<QWidget> a = children.widget(QStringLiteral("a"));
    QPointer<QWidget> b = children.widget(QStringLiteral("b"));
    QPointer<QWidget> c = children.widget(QStringLiteral("c"));

    // b leaves, d arrives, c moves before a; a duplicate key is ignored.
    children.reconcile({QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("d"), QStringLiteral("a")}, make,
                       update);
    flushDeletes();
    // Three from the first call plus one for d; a and c were reused.
    EXPECT_EQ(made, 4);
    EXPECT_EQ(children.widget(QStringLiteral("a")), a.data());
    EXPECT_EQ(children.widget(QStringLiteral("c")), c.data());
    EXPECT_TRUE(b.isNull());
    // Updates come in the new order, without the fresh d and with a just once despite its
    // duplicate.
    EXPECT_EQ(updated, (QStringList{QStringLiteral("c"), QStringLiteral("a")}));
    EXPECT_EQ(children.keys(), (QStringList{QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("d")}));
    EXPECT_EQ(layout->indexOf(header), 0);
    EXPECT_EQ(layout->indexOf(c), 1);
    EXPECT_EQ(layout->indexOf(a), 2);
    EXPECT_EQ(layout->indexOf(children.widget(QStringLiteral("d"))), 3);

    // The update callback may be left out. An empty list removes each keyed child, and the
    // layout's count falls to the header alone.
    children.reconcile({}, make);
    flushDeletes();
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(layout->count(), 1);
}

TEST(ViewClockTest, AManualClockEndsWaitsInDeadlineOrderAndCancelEndsThemEarly)
{
    // Time moves only through advance(), so the test needs no real waiting and its stamps are
    // exact.
    ManualViewClock clock(50.0);
    QStringList ended;
    TaskHandle late, early, cancelled;
    // start() runs the body up to its first wait before returning, which is why all three waits
    // are counted right after the starts.
    late.start([&](CancelToken token) -> QCoro::Task<> {
        co_await clock.sleep(0.7, token);
        ended.append(QStringLiteral("late@") + QString::number(clock.now()));
    });
    early.start([&](CancelToken token) -> QCoro::Task<> {
        co_await clock.sleep(0.2, token);
        ended.append(QStringLiteral("early@") + QString::number(clock.now()));
    });
    cancelled.start([&](CancelToken token) -> QCoro::Task<> {
        co_await clock.sleep(0.1, token);
        ended.append(QStringLiteral("cancelled"));
    });
    EXPECT_EQ(clock.pendingWaits(), 3);
    // The sleep ends early but the body does not go on past it: "cancelled" never shows up in the
    // list.
    cancelled.cancel();
    EXPECT_FALSE(cancelled.isRunning());
    // The clock stops at each deadline on its way: early wakes at 50.2 and reads that time, not
    // the 50.69 where the advance ends. Late, due at 50.7, still waits.
    clock.advance(0.69);
    EXPECT_EQ(ended, QStringList{QStringLiteral("early@50.2")});
    clock.advance(0.01);
    EXPECT_EQ(ended, (QStringList{QStringLiteral("early@50.2"), QStringLiteral("late@50.7")}));
    EXPECT_EQ(clock.pendingWaits(), 0);
}

namespace {

// A view with a task that waits on the clock and counts what it got done.
struct TaskedView {
    // The task keeps references to this object and to the clock, so the clock must outlive it and
    // the object must stay where it was built.
    explicit TaskedView(ViewClock &clock)
    {
        task = new ViewTask(&view, [this, &clock](CancelToken token) -> QCoro::Task<> {
            co_await clock.sleep(1.0, token);
            // Reached only when a start gets its whole second without being cancelled.
            ++finished;
        });
    }
    QWidget view;
    ViewTask *task;
    int finished = 0;
};

}  // namespace

TEST(ViewTaskTest, RunsWhileShownAndStopsOnHideKeyChangeAndDestruction)
{
    ManualViewClock clock;
    TaskedView tasked(clock);
    EXPECT_FALSE(tasked.task->isRunning());  // not before the view is shown
    tasked.view.show();
    EXPECT_TRUE(tasked.task->isRunning());
    EXPECT_EQ(tasked.task->starts(), 1);

    // Hiding cancels; the next showing starts again from the beginning.
    clock.advance(0.5);
    tasked.view.hide();
    EXPECT_FALSE(tasked.task->isRunning());
    tasked.view.show();
    EXPECT_EQ(tasked.task->starts(), 2);
    // Counted from the first showing, 0.5 + 0.6 would pass the one-second wait; the second start
    // has had only 0.6, so nothing is finished.
    clock.advance(0.6);
    EXPECT_EQ(tasked.finished, 0);

    // A new key restarts it; the same key does not.
    tasked.task->setKey(QStringLiteral("scope-a"));
    EXPECT_EQ(tasked.task->starts(), 3);
    // The second wait dates from the first setting of this key. Had this call restarted it, the
    // 0.99 + 0.01 below would still end it, so the start count is what tells.
    tasked.task->setKey(QStringLiteral("scope-a"));
    EXPECT_EQ(tasked.task->starts(), 3);
    clock.advance(0.99);
    EXPECT_EQ(tasked.finished, 0);
    clock.advance(0.01);
    EXPECT_EQ(tasked.finished, 1);
    // A finished task stays finished while the view is shown; it does not loop.
    EXPECT_FALSE(tasked.task->isRunning());

    // A key change while hidden waits for the view to show.
    tasked.view.hide();
    tasked.task->setKey(QStringLiteral("scope-b"));
    EXPECT_FALSE(tasked.task->isRunning());
    tasked.view.show();
    EXPECT_TRUE(tasked.task->isRunning());

    // Destroying the view cancels a task in flight; it never comes back.
    {
        auto gone = std::make_unique<TaskedView>(clock);
        gone->view.show();
        EXPECT_TRUE(gone->task->isRunning());
        gone.reset();
        // Long enough to end any wait left over. A task that outlived its view would count into
        // freed memory here.
        clock.advance(5);
    }
    // One from scope-a, and one from the scope-b start, whose second also passed in the advance by
    // 5.
    EXPECT_EQ(tasked.finished, 2);
}
