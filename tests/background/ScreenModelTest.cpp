// The background-work screen's rules: header, empty states, row previews, and what
// follows a workflow start.
#include "BackgroundFixture.h"

#include "background/MacBackgroundWorkModel.h"

namespace {

using Filter = BackgroundWorkStore::Filter;
using bg_test::taskJson;

// Runs the model against a fake server and reads back what it would show. The filter and the
// search text live in the store inside the model, so tests set them through model.store() and
// check the outcome on the model. The constructor already uses client, so the base class must have
// built it before this class is constructed. A started workflow makes a list request of its own,
// which finishes later and has to be waited for.
class ScreenModelTest : public BackgroundFixture {
protected:
    ScreenModelTest()
        : model(*client, [] { return QList<Role>{bg_test::role("tov-1", "Ledger")}; })
    {}

    MacBackgroundWorkModel model;
};

TEST_F(ScreenModelTest, HeaderAndEmptyStates)
{
    fake.on("GET", "/api/console/subagents")
        .json(200, bg_test::listJson({taskJson("a", "running"), taskJson("b", "complete"), taskJson("c", "error")}));
    runSync(model.store().load());
    EXPECT_EQ(model.header(), QStringLiteral("All work \u00b7 3"));
    model.store().setFilter(Filter::needsAttention);
    EXPECT_EQ(model.header(), QStringLiteral("Needs attention \u00b7 1"));

    struct EmptyCase {
        Filter filter;
        QString query;
        const char *title;
    };
    // The title follows the filter and the query, not the rows: the three tasks loaded above match
    // some of these filters. Three spaces already count as a query and give "No matches".
    const EmptyCase cases[] = {
        {Filter::all, {}, "No background work yet"},        {Filter::needsAttention, {}, "Nothing needs attention"},
        {Filter::inProgress, {}, "Nothing in progress"},    {Filter::finished, {}, "Nothing finished"},
        {Filter::all, QStringLiteral("   "), "No matches"}, {Filter::finished, QStringLiteral("x"), "No matches"},
    };
    for (const EmptyCase &c : cases) {
        SCOPED_TRACE(c.title);
        model.store().setFilter(c.filter);
        model.store().setQuery(c.query);
        EXPECT_EQ(model.emptyTitle(), QString::fromUtf8(c.title));
    }
}

TEST_F(ScreenModelTest, RowPreviewIsTheLastErrorOfAFailedTaskElseTheResult)
{
    QJsonObject failed = taskJson("a", "error", {}, {}, "partial result");
    failed.insert("last_error", "The mailbox was unreachable.");
    EXPECT_EQ(MacBackgroundWorkModel::preview(Subagent::fromJson(failed)),
              QStringLiteral("The mailbox was unreachable."));
    EXPECT_EQ(MacBackgroundWorkModel::preview(bg_test::task("b", "complete", {}, {}, "All done")),
              QStringLiteral("All done"));
    EXPECT_EQ(MacBackgroundWorkModel::preview(bg_test::task("c", "running")), QString());
}

TEST_F(ScreenModelTest, AStartedWorkflowClosesTheFormAndOpensItsTaskWhenListed)
{
    fake.on("GET", "/api/console/subagents").json(200, bg_test::listJson({taskJson("sa-9", "running", "New")}));
    model.setWorkflowKind(WorkflowKind::brief);
    model.workflowCreated(QStringLiteral("sa-9"));
    EXPECT_FALSE(model.workflowKind());
    ASSERT_TRUE(waitUntil([&] { return model.openSubagent().has_value(); }));
    EXPECT_EQ(model.openSubagent()->id, QStringLiteral("sa-9"));

    model.setOpenSubagent(std::nullopt);
    model.workflowCreated(QStringLiteral("sa-missing"));
    // The second call makes request number two. Once it has settled, the 20 ms below give a late
    // opening time to show itself before the check that nothing opened.
    ASSERT_TRUE(waitUntil([&] { return !model.store().loading() && fake.requests().size() == 2; }));
    waitUntil([] { return false; }, 20ms);
    EXPECT_FALSE(model.openSubagent());
}

}  // namespace
