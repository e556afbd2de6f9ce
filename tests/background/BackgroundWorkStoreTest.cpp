// The background-work store: status classes, counts and search, loads and their
// failures, and the reload on the server's events with bursts folded.
#include "BackgroundFixture.h"

#include "background/BackgroundWorkStore.h"
#include "ui/ViewClock.h"

namespace {

using Filter = BackgroundWorkStore::Filter;
using bg_test::task;
using bg_test::taskJson;

// Keeps the order of the list, so comparisons check the order of the tasks along with their ids.
QStringList idsOf(const QList<Subagent> &tasks)
{
    QStringList ids;
    for (const Subagent &t : tasks)
        ids.append(t.id);
    return ids;
}

// One status as the server may send it, with the single class besides "all" that it belongs to.
struct ClassCase {
    const char *status;  // null: missing
    Filter filter;
};

TEST(BackgroundWorkStoreClassTest, EveryTaskIsInExactlyOneClassBesidesAll)
{
    // Statuses are matched exactly, letter case included: "running" is in progress but "Running"
    // is not. Whatever is not recognised, empty or missing falls into finished, so no task drops
    // out of the classes.
    const ClassCase cases[] = {
        {"queued", Filter::inProgress},
        {"running", Filter::inProgress},
        {"waiting", Filter::inProgress},
        {"input_required", Filter::needsAttention},
        {"approval_required", Filter::needsAttention},
        {"error", Filter::needsAttention},
        {"complete", Filter::finished},
        {"cancelled", Filter::finished},
        {"unknown", Filter::finished},
        {"Running", Filter::finished},
        {"ERROR", Filter::finished},
        {"paused", Filter::finished},
        {"", Filter::finished},
        {nullptr, Filter::finished},
    };
    for (const ClassCase &c : cases) {
        // Names the status in a failure message; the null entry needs a text of its own.
        SCOPED_TRACE(c.status ? c.status : "(missing)");
        const Subagent t = task(QStringLiteral("x"), c.status);
        int classes = 0;
        for (Filter f : BackgroundWorkStore::allFilters()) {
            const bool in = BackgroundWorkStore::isIn(t, f);
            if (f == Filter::all) {
                EXPECT_TRUE(in);
            } else {
                // A bool adds 0 or 1, so this counts the classes that claim the task.
                classes += in;
            }
            if (f == c.filter) {
                EXPECT_TRUE(in);
            }
        }
        // Exactly one class per task is what lets the three class counts add up to the count of
        // "all".
        EXPECT_EQ(classes, 1);
    }
}

TEST(BackgroundWorkStoreClassTest, FilterTitles)
{
    EXPECT_EQ(BackgroundWorkStore::title(Filter::all), QStringLiteral("All work"));
    EXPECT_EQ(BackgroundWorkStore::title(Filter::inProgress), QStringLiteral("In progress"));
    EXPECT_EQ(BackgroundWorkStore::title(Filter::needsAttention), QStringLiteral("Needs attention"));
    EXPECT_EQ(BackgroundWorkStore::title(Filter::finished), QStringLiteral("Finished"));
}

class BackgroundWorkStoreTest : public BackgroundFixture {
protected:
    // Loads the given list into a new store.
    std::unique_ptr<BackgroundWorkStore> loaded(const QList<QJsonObject> &tasks)
    {
        // Set before the load, and replaced by later calls for the same path, so a test can build
        // several stores with different lists.
        fake.on("GET", "/api/console/subagents").json(200, bg_test::listJson(tasks));
        auto store = std::make_unique<BackgroundWorkStore>(*client, &clock);
        runSync(store->load());
        return store;
    }

    // A member of the fixture, because the stores keep its address and live shorter than it does.
    ManualViewClock clock;
};

TEST_F(BackgroundWorkStoreTest, CountsIgnoreTheSearchWhileTheListFollowsIt)
{
    QList<QJsonObject> tasks;
    // Every third task is running: 0, 3, 6 and 9 make 4, which leaves 8 complete. The first three
    // carry the word that is searched for.
    for (int i = 0; i < 12; ++i)
        tasks.append(taskJson(QStringLiteral("t%1").arg(i), i % 3 == 0 ? "running" : "complete",
                              i < 3 ? QStringLiteral("Invoice run %1").arg(i) : QStringLiteral("Other %1").arg(i)));
    auto store = loaded(tasks);
    // The spaces around the word and its lower case must not matter.
    store->setQuery(QStringLiteral("  invoice "));
    EXPECT_EQ(store->count(Filter::all), 12);
    EXPECT_EQ(store->count(Filter::inProgress), 4);
    EXPECT_EQ(store->count(Filter::finished), 8);
    EXPECT_EQ(idsOf(store->visible()), QStringList({"t0", "t1", "t2"}));
    store->setFilter(Filter::inProgress);
    // Filter and search apply together: of t0, t1 and t2 only t0 is running.
    EXPECT_EQ(idsOf(store->visible()), QStringList({"t0"}));
    EXPECT_EQ(store->count(Filter::all), 12);
}

TEST_F(BackgroundWorkStoreTest, SearchMatchesTitleResultAndTaskTextIgnoringCase)
{
    auto store = loaded({
        taskJson("label", "complete", "Quarterly REPORT"),
        taskJson("text", "complete", {}, "Draft the Report for Ana"),
        taskJson("result", "complete", "Other", {}, "SEE THE REPORT"),
        taskJson("none", "complete", "Unrelated", "nothing here", "nor here"),
    });
    store->setQuery(QStringLiteral("report"));
    // The matches come in the order of the list, whichever field the word was found in. The fourth
    // task has none of it and stays out.
    EXPECT_EQ(idsOf(store->visible()), QStringList({"label", "text", "result"}));
    // Only spaces: every task of the filter.
    store->setQuery(QStringLiteral("   \n"));
    EXPECT_EQ(store->visible().size(), 4);
    // "Task" is the title of a task without label and text, so it matches that word.
    auto bare = loaded({taskJson("bare", "complete")});
    bare->setQuery(QStringLiteral("tas"));
    EXPECT_EQ(idsOf(bare->visible()), QStringList({"bare"}));
}

TEST_F(BackgroundWorkStoreTest, PublishedPropertiesSignalOnEveryAssignment)
{
    auto store = std::make_unique<BackgroundWorkStore>(*client, &clock);
    int queries = 0;
    int filters = 0;
    QObject::connect(store.get(), &BackgroundWorkStore::queryChanged, [&] { ++queries; });
    QObject::connect(store.get(), &BackgroundWorkStore::filterChanged, [&] { ++filters; });
    // Neither assignment changes the value, and both must still signal, so listeners cannot take a
    // signal as proof of a change.
    store->setQuery(QString());
    store->setQuery(QString());
    store->setFilter(Filter::all);
    EXPECT_EQ(queries, 2);
    EXPECT_EQ(filters, 1);

    fake.on("GET", "/api/console/subagents").json(200, bg_test::listJson({taskJson("a", "running")}));
    int lists = 0;
    QObject::connect(store.get(), &BackgroundWorkStore::subagentsChanged, [&] { ++lists; });
    runSync(store->load());
    runSync(store->load());
    // The second load brings the same list again and is announced like the first.
    EXPECT_EQ(lists, 2);
}

TEST_F(BackgroundWorkStoreTest, FailedLoadKeepsTheListAndShowsTheErrorUntilASuccess)
{
    auto store = loaded({taskJson("a", "running")});
    EXPECT_TRUE(store->hasLoaded());
    EXPECT_FALSE(store->errorMessage());

    fake.on("GET", "/api/console/subagents").json(503, R"({"error":"busy"})");
    runSync(store->load());
    // The failure leaves the last good list in place, and the error stands beside it.
    EXPECT_EQ(idsOf(store->subagents()), QStringList({"a"}));
    EXPECT_EQ(store->errorMessage(), QStringLiteral("Server 503: {\"error\":\"busy\"}"));
    EXPECT_FALSE(store->loading());

    fake.on("GET", "/api/console/subagents").json(401, R"({"error":"unauthorized"})");
    runSync(store->load());
    // The fixture's count is 1 after both failures, so the 401 raised a notice and the 503 before
    // it did not.
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(idsOf(store->subagents()), QStringList({"a"}));
    EXPECT_TRUE(store->errorMessage()->startsWith(QStringLiteral("Server 401")));

    // A list that does not decode is a failure like any other, not an empty list.
    fake.on("GET", "/api/console/subagents").json(200, R"({"subagents":[{"status":"running"}]})");
    // The one entry has a status but no id, and that is enough to refuse the whole answer.
    runSync(store->load());
    EXPECT_EQ(idsOf(store->subagents()), QStringList({"a"}));
    EXPECT_TRUE(store->errorMessage()->startsWith(QStringLiteral("Decode failed")));

    fake.on("GET", "/api/console/subagents").json(200, bg_test::listJson({taskJson("b", "complete")}));
    runSync(store->load());
    EXPECT_EQ(idsOf(store->subagents()), QStringList({"b"}));
    EXPECT_FALSE(store->errorMessage());
}

TEST_F(BackgroundWorkStoreTest, CancelledLoadRecordsNothingButStillEnds)
{
    auto store = loaded({taskJson("a", "running")});
    fake.on("GET", "/api/console/subagents").json(503, "{}");
    runSync(store->load());
    // An error is left over on purpose, so the test can tell "unchanged" from "cleared".
    const std::optional<QString> earlier = store->errorMessage();
    ASSERT_TRUE(earlier);

    // If this answer were recorded after all, it would empty the list and clear the error, and
    // both checks at the end would notice.
    fake.on("GET", "/api/console/subagents").reply(FakeAnswer::json(200, bg_test::listJson({})).held());
    CancelToken token;
    bool ended = false;
    // Named, so that its captures outlive the coroutine's first suspension.
    auto wait = [&]() -> QCoro::Task<> {
        // The cancellation may reach the caller as an exception. It is swallowed here so that
        // `ended` is set either way.
        try {
            co_await store->load(token);
        } catch (const CancellationError &) {
        }
        ended = true;
    };
    // The task runs up to its first suspension at once and is kept in a variable while the test
    // goes on.
    auto waiting = wait();
    ASSERT_TRUE(fake.waitForRequests(int(fake.requests().size()) + 1));
    EXPECT_TRUE(store->loading());
    token.cancel();
    // Two things have to end: the caller's wait and the store's own loading state.
    ASSERT_TRUE(waitUntil([&] { return ended && !store->loading(); }));
    EXPECT_EQ(idsOf(store->subagents()), QStringList({"a"}));
    EXPECT_EQ(store->errorMessage(), earlier);
    EXPECT_TRUE(store->hasLoaded());
}

TEST_F(BackgroundWorkStoreTest, LoadsAskedForDuringALoadFoldIntoOneFollowUp)
{
    auto store = std::make_unique<BackgroundWorkStore>(*client, &clock);
    auto &route = fake.on("GET", "/api/console/subagents");
    // The two answers are used up in order, and each is held until released, so the test decides
    // when a load ends.
    route.reply(FakeAnswer::json(200, bg_test::listJson({taskJson("old", "running")})).held());
    route.reply(FakeAnswer::json(200, bg_test::listJson({taskJson("new", "complete")})).held());

    int finished = 0;
    auto ask = [&]() -> QCoro::Task<> {
        co_await store->load();
        ++finished;
    };
    auto first = ask();
    // The first request must have reached the server before the others ask, otherwise they would
    // not fall into a running load.
    ASSERT_TRUE(waitUntil([&] { return route.hits() == 1; }));
    auto second = ask();
    auto third = ask();
    auto fourth = ask();
    // release() returns how many answers it let go; 1 shows that the three later calls sent no
    // request of their own.
    EXPECT_EQ(route.release(), 1);
    ASSERT_TRUE(waitUntil([&] { return route.hits() == 2; }));
    // The first caller is served by the first answer; the others wait for the follow-up.
    ASSERT_TRUE(waitUntil([&] { return finished == 1; }));
    EXPECT_EQ(idsOf(store->subagents()), QStringList({"old"}));
    EXPECT_EQ(route.release(), 1);
    ASSERT_TRUE(waitUntil([&] { return finished == 4; }));
    EXPECT_EQ(idsOf(store->subagents()), QStringList({"new"}));
    EXPECT_EQ(route.hits(), 2);
    // Four calls cost two loads: the first one and a single follow-up shared by the other three.
    EXPECT_EQ(store->loadsStarted(), 2);
}

// The events loop against a paced stream.
class BackgroundEventsTest : public BackgroundWorkStoreTest {
protected:
    // The loop is not started here, so a test can set up its own answers first.
    void SetUp() override
    {
        list = &fake.on("GET", "/api/console/subagents");
        list->json(200, bg_test::listJson({taskJson("a", "running")}));
        fake.on("GET", "/api/events").stream();
        store = std::make_unique<BackgroundWorkStore>(*client, &clock);
    }

    int loads() const { return list->hits(); }

    // Tests may set the route anew through fake.on(); loads() keeps counting because the same path
    // yields the same route.
    FakeRoute *list = nullptr;
    std::unique_ptr<BackgroundWorkStore> store;
};

TEST_F(BackgroundEventsTest, EachMatchingEventReloadsTheList)
{
    store->startEvents();
    FakeStream *events = fake.waitForStream(0);
    ASSERT_TRUE(events);
    EXPECT_EQ(events->request().header("Accept"), "text/event-stream");
    // Data before any "event:" line counts as the task list.
    events->write("data: {}\n\n");
    // Waiting until the load is over matters: an event during a load would be folded into a
    // follow-up and blur the count.
    ASSERT_TRUE(waitUntil([&] { return loads() == 1 && !store->loading(); }));
    // The first of these two events has another name and must not reload, or the counts below
    // would run ahead.
    events->write("event: notifications\ndata: {}\n\n");
    events->write("event: subagents\ndata: {}\n\n");
    ASSERT_TRUE(waitUntil([&] { return loads() == 2 && !store->loading(); }));
    // Garbage lines are ignored; the name stays until another "event:" line.
    events->write("garbage \x01\x02 line\n: comment\ndata: x\n\n");
    ASSERT_TRUE(waitUntil([&] { return loads() == 3 && !store->loading(); }));
    events->write("event: other\ndata: {}\n\n");
    // The new list is in place before the matching event, so its arrival shows that this event
    // caused the load.
    list->json(200, bg_test::listJson({taskJson("b", "complete")}));
    events->write("event: subagents\ndata: {}\n\n");
    ASSERT_TRUE(waitUntil([&] { return loads() == 4 && !store->loading(); }));
    EXPECT_EQ(idsOf(store->subagents()), QStringList({"b"}));
}

TEST_F(BackgroundEventsTest, ABurstOfEventsCostsOneFollowUpLoad)
{
    list = &fake.on("GET", "/api/console/subagents");
    // Both loads are held, which keeps the first one running while the burst comes in.
    list->reply(FakeAnswer::json(200, bg_test::listJson({taskJson("first", "running")})).held());
    list->reply(FakeAnswer::json(200, bg_test::listJson({taskJson("last", "complete")})).held());
    store->startEvents();
    FakeStream *events = fake.waitForStream(0);
    ASSERT_TRUE(events);
    events->write("event: subagents\ndata: 1\n\n");
    ASSERT_TRUE(waitUntil([&] { return loads() == 1; }));
    // The burst holds only data lines, without a blank line or a new name. They count under the
    // name "subagents" given before, and the store acts on them without waiting for the event to
    // be closed.
    QByteArray burst;
    for (int i = 0; i < 50; ++i)
        burst += "data: " + QByteArray::number(i) + "\n";
    events->write(burst);
    // Let the whole burst arrive and be read while the first load is held.
    events->write(": mark\n");

    // The condition is never true, so this simply runs the event loop for 100 ms in which an
    // unwanted load would show up.
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(loads(), 1);
    EXPECT_EQ(list->release(), 1);
    ASSERT_TRUE(waitUntil([&] { return loads() == 2; }));
    EXPECT_EQ(list->release(), 1);
    ASSERT_TRUE(waitUntil([&] { return !store->loading() && store->subagents().value(0).id == "last"; }));
    // Again some time for a third load to appear, after the follow-up has finished.
    waitUntil([] { return false; }, 50ms);
    EXPECT_EQ(loads(), 2);
}

TEST_F(BackgroundEventsTest, AnEndedOrFailedStreamIsOpenedAgainAfterFiveSeconds)
{
    store->startEvents();
    FakeStream *first = fake.waitForStream(0);
    ASSERT_TRUE(first);
    first->finish();
    // The clock may be moved only once the loop is waiting on it; time advanced earlier would not
    // count towards the pause.
    ASSERT_TRUE(waitUntil([&] { return clock.pendingWaits() == 1; }));
    // 4.9 seconds must not be enough; the further 0.1 completes the five.
    clock.advance(4.9);
    waitUntil([] { return false; }, 30ms);
    EXPECT_EQ(fake.streams().size(), 1);
    clock.advance(0.1);
    FakeStream *second = fake.waitForStream(1);
    ASSERT_TRUE(second);
    // A dropped connection, then a refused one: the same wait each time, nothing shown.
    second->write(": hello\n");
    second->drop();
    ASSERT_TRUE(waitUntil([&] { return clock.pendingWaits() == 1; }));
    fake.on("GET", "/api/events").json(500, "{}");
    clock.advance(5.0);
    // The finished stream, the dropped one and the refused request make three.
    ASSERT_TRUE(waitUntil([&] { return fake.requestsTo("GET", "/api/events").size() == 3; }));
    ASSERT_TRUE(waitUntil([&] { return clock.pendingWaits() == 1; }));
    EXPECT_FALSE(store->errorMessage());
    // Connecting again does not load the list by itself, and no data line was ever sent.
    EXPECT_EQ(loads(), 0);
}

TEST_F(BackgroundEventsTest, StartTwiceRunsOneLoopAndStopClosesTheConnection)
{
    store->stopEvents();  // nothing to stop
    store->startEvents();
    store->startEvents();
    FakeStream *events = fake.waitForStream(0);
    ASSERT_TRUE(events);
    waitUntil([] { return false; }, 50ms);
    // The second start found a loop running and opened no further connection.
    EXPECT_EQ(fake.requestsTo("GET", "/api/events").size(), 1);
    // A load the loop waits for is cancelled with it.
    fake.on("GET", "/api/console/subagents")
        .reply(FakeAnswer::json(200, bg_test::listJson({taskJson("never", "running")})).held());
    events->write("event: subagents\ndata: {}\n\n");
    ASSERT_TRUE(waitUntil([&] { return loads() == 1; }));
    store->stopEvents();
    EXPECT_FALSE(store->eventsRunning());
    ASSERT_TRUE(waitUntil([&] { return events->clientClosed() && !store->loading(); }));
    // The held answer was not released and the cancelled load records nothing, so the new store is
    // still empty and shows no error either.
    EXPECT_TRUE(store->subagents().isEmpty());
    EXPECT_FALSE(store->errorMessage());
    // Shown again: a new loop on a new connection.
    store->startEvents();
    ASSERT_TRUE(fake.waitForStream(1));
}

TEST_F(BackgroundEventsTest, DestroyingTheStoreEndsItsLoopAndLoads)
{
    fake.on("GET", "/api/console/subagents").reply(FakeAnswer::json(200, bg_test::listJson({})).held());
    store->startEvents();
    FakeStream *events = fake.waitForStream(0);
    ASSERT_TRUE(events);
    events->write("data: {}\n\n");
    ASSERT_TRUE(waitUntil([&] { return loads() == 1; }));
    bool ended = false;
    // The caller may be ended by an exception or by a plain return; both set `ended`.
    auto wait = [&]() -> QCoro::Task<> {
        try {
            co_await store->load();
        } catch (const CancellationError &) {
        }
        ended = true;
    };
    auto waiting = wait();
    // The store is destroyed at its busiest: an open stream, a held load and a caller waiting for
    // a further one. All three have to come to an end.
    store.reset();
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    ASSERT_TRUE(waitUntil([&] { return events->clientClosed(); }));
    // The late answer is sent only now, with the store already gone. The wait after it gives
    // leftover work the time to run, so that a use of the destroyed store could show.
    fake.releaseHeld();
    waitUntil([] { return false; }, 30ms);
}

}  // namespace
