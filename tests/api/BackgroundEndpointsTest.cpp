/*
 * Runs the client's background calls against a fake console and checks what is sent, what is
 * decoded and how failures surface. A test registers answers by method and encoded target, runs
 * calls through runSync, or through apiErrorOf when it expects an APIError, and then looks at the
 * result or at the request log. The log keeps the order of the calls, so checks by index depend on
 * the calls above them staying in place.
 */
#include "ConsoleFixture.h"

#include "api/BackgroundClient.h"
namespace {

class BackgroundEndpointsTest : public ConsoleFixture {};

TEST_F(BackgroundEndpointsTest, TaskRequestsUseEncodedIdentifiersAndTheRightSender)
{
    // This is the id below with its reserved characters escaped: the space becomes %20, the slash
    // %2F, the ampersand %26 and the equals sign %3D. An unescaped slash would split the id into
    // two path segments, and the request would miss these routes.
    const QByteArray task = "/api/console/subagents/task%201%2F2%26x%3Dy";
    const QString id = QStringLiteral("task 1/2&x=y");
    fake.on("GET", "/api/console/subagents").json(200, R"({"subagents":[{"id":"a"}],"alert_count":2})");
    fake.on("GET", task).json(200, R"({"subagent":{"id":"task 1/2&x=y","status":"running"}})");
    fake.on("POST", task + "/approve").status(204);
    fake.on("POST", task + "/deny").status(204);
    fake.on("POST", task + "/cancel").status(204);
    fake.on("POST", task + "/command").json(200, R"({"ok":true,"duplicate":false})");

    EXPECT_EQ(runSync(client->background().fetchSubagents()).alertCount, 2);
    // The id comes back in its plain form, because the escaping belongs to the URL and not to the
    // JSON.
    EXPECT_EQ(runSync(client->background().fetchSubagentDetail(id)).subagent.id, id);
    runSync(client->background().approveSubagent(id));
    runSync(client->background().denySubagent(id));
    runSync(client->background().cancelSubagent(id));
    const QJsonObject command{{"type", "answer"}, {"input_id", "q1"}, {"answer", "yes"}, {"revision", 3}};
    EXPECT_EQ(runSync(client->background().sendSubagentCommand(id, command)).ok, true);

    const auto &log = fake.requests();
    ASSERT_EQ(log.size(), 6);
    // Entries 0 and 1 are the two GETs, 2 to 4 are approve, deny and cancel, and 5 is the command.
    for (int i = 2; i < 5; ++i) {
        // Approve, deny and cancel send an empty JSON object, never a bodiless POST.
        EXPECT_EQ(log[i].body, "{}");
        EXPECT_EQ(log[i].header("Content-Type"), "application/json");
    }
    // Both sides are compared as parsed objects, so the order of the keys in the sent text doesn't
    // matter.
    EXPECT_EQ(log[5].json(), command);
}

TEST_F(BackgroundEndpointsTest, UnauthorizedPostsTheNoticeOnlyForAnswersThatAreRead)
{
    struct Case {
        const char *name;
        QByteArray method;
        QByteArray target;
        // Holds the call rather than a started task, so the request goes out only after the loop
        // has registered its answer.
        std::function<QCoro::Task<void>(APIClient &)> call;
        // How many notices one 401 must raise. Calls whose answer body is decoded expect 1, and
        // calls that ignore the body expect 0. The schedule list is the exception: it returns
        // decoded jobs and still expects 0.
        int notices;
    };
    // Gives calls with different result types the one Task<void> signature that Case needs. The
    // result is dropped, but an exception still passes through co_await and reaches apiErrorOf.
    // The task is taken by value, so it lives in the coroutine for as long as it is awaited.
    auto discard = [](auto task) -> QCoro::Task<void> { co_await std::move(task); };
    const Case cases[] = {
        {"list", "GET", "/api/console/subagents",
         [&](APIClient &c) { return discard(c.background().fetchSubagents()); }, 1},
        {"detail", "GET", "/api/console/subagents/a",
         [&](APIClient &c) { return discard(c.background().fetchSubagentDetail("a")); }, 1},
        {"command", "POST", "/api/console/subagents/a/command",
         [&](APIClient &c) { return discard(c.background().sendSubagentCommand("a", {})); }, 1},
        {"workflow", "POST", "/api/console/workflows",
         [&](APIClient &c) { return discard(c.background().createWorkflow({})); }, 1},
        {"workflow files", "GET", "/api/stackmere/config?selection_scope=workflow&role_id=r&fresh=1",
         [&](APIClient &c) { return discard(c.background().fetchWorkflowFiles("r")); }, 1},
        {"approve", "POST", "/api/console/subagents/a/approve",
         [](APIClient &c) { return c.background().approveSubagent("a"); }, 0},
        {"deny", "POST", "/api/console/subagents/a/deny", [](APIClient &c) { return c.background().denySubagent("a"); },
         0},
        {"cancel", "POST", "/api/console/subagents/a/cancel",
         [](APIClient &c) { return c.background().cancelSubagent("a"); }, 0},
        {"create schedule", "POST", "/api/console/scheduled-jobs",
         [](APIClient &c) {
             return c.background().createScheduledJob({{"label", "x"}});
         },
         0},
        {"update schedule", "POST", "/api/console/scheduled-jobs/j1",
         [](APIClient &c) {
             return c.background().updateScheduledJob("j1", {{"enabled", false}});
         },
         0},
        {"delete schedule", "DELETE", "/api/console/scheduled-jobs/j1",
         [](APIClient &c) { return c.background().deleteScheduledJob("j1"); }, 0},
        {"schedule list", "GET", "/api/console/scheduled-jobs",
         [&](APIClient &c) { return discard(c.background().fetchScheduledJobs()); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one fixture, so the counter and the log start afresh here; otherwise
        // notices and requests of earlier cases would be counted again.
        notices = 0;
        fake.clearLog();
        fake.on(c.method, c.target).json(401, R"({"error":"unauthorized"})");
        const auto error = apiErrorOf(c.call(*client));
        // Stops the test when the call did not fail, since the next lines dereference the error.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), APIError::Kind::badStatus);
        EXPECT_EQ(error->status(), 401);
        EXPECT_EQ(notices, c.notices);
        EXPECT_EQ(onlyRequest().target, c.target);
    }
}

// Reduces jobs to their ids in list order, so that a whole answer compares with one expected list.
QStringList ids(const QList<ScheduledJob> &jobs)
{
    QStringList out;
    for (const ScheduledJob &job : jobs)
        out.append(job.jobId);
    return out;
}

TEST_F(BackgroundEndpointsTest, ScheduleListIsReadFromWhicheverShapeTheServerUses)
{
    struct Case {
        const char *name;
        QByteArray body;
        std::optional<QStringList> jobs;  // none: fails with a decoding error
    };
    // A list under jobs wins over schedules even when it is empty, and scheduled_jobs wins over
    // schedules as well. Only a null is passed over: {"jobs":null,"scheduled_jobs":[b]} gives b.
    // An object with none of these keys is an empty list, while an empty body is an error. One bad
    // entry fails the whole answer instead of being skipped, as with d followed by a schedule that
    // has no id.
    const Case cases[] = {
        {"jobs", R"({"jobs":[{"job_id":"a"}],"schedules":[{"job_id":"x"}]})", QStringList{"a"}},
        {"empty jobs win", R"({"jobs":[],"schedules":[{"job_id":"x"}]})", QStringList{}},
        {"null jobs count as absent", R"({"jobs":null,"scheduled_jobs":[{"job_id":"b"}]})", QStringList{"b"}},
        {"scheduled_jobs", R"({"scheduled_jobs":[{"job_id":"b"}],"schedules":[{"job_id":"x"}]})", QStringList{"b"}},
        {"schedules", R"({"schedules":[{"job_id":"c","next_run_at":1.5e9}]})", QStringList{"c"}},
        {"empty object", "{}", QStringList{}},
        {"bare array", R"([{"job_id":"d"},{"job_id":"e"}])", QStringList{"d", "e"}},
        {"empty array", "[]", QStringList{}},
        {"array with a bad schedule", R"([{"job_id":"d"},{"label":"no id"}])", std::nullopt},
        {"object with a bad schedule", R"({"jobs":[{"job_id":1}]})", std::nullopt},
        {"not JSON", "<html>", std::nullopt},
        {"empty body", "", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The path is the same for each case, so this answer has to take the place of the one
        // before it.
        fake.on("GET", "/api/console/scheduled-jobs").json(200, c.body);
        if (c.jobs) {
            EXPECT_EQ(ids(runSync(client->background().fetchScheduledJobs())), *c.jobs);
        } else {
            const auto error = apiErrorOf(client->background().fetchScheduledJobs());
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), APIError::Kind::decoding);
        }
    }
}

TEST_F(BackgroundEndpointsTest, TaskListReadAwayFromTheWindowKeepsTheErrorsOfEveryOtherRead)
{
    // The first body lists two tasks but says alert_count 3, and 3 is expected: the count is read
    // from its own member, not worked out from the list.
    const struct {
        const char *name;
        QByteArray body;
        std::optional<int> alerts;  // none: fails with a decoding error
    } cases[] = {
        {"tasks", R"({"subagents":[{"id":"a"},{"id":"b"}],"alert_count":3})", 3},
        {"a task without an id", R"({"subagents":[{"status":"running"}]})", std::nullopt},
        {"not JSON", "<html>", std::nullopt},
        {"empty body", "", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake.on("GET", "/api/console/subagents").json(200, c.body);
        if (c.alerts) {
            EXPECT_EQ(runSync(client->background().fetchSubagents()).alertCount, *c.alerts);
        } else {
            const auto error = apiErrorOf(client->background().fetchSubagents());
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), APIError::Kind::decoding);
        }
    }
}

TEST_F(BackgroundEndpointsTest, ScheduleListFailuresKeepTheirOwnShape)
{
    // The error text is the start of the body, cut to 200: 1000 letters in, 200 out.
    fake.on("GET", "/api/console/scheduled-jobs").reply(FakeAnswer::text(500, QByteArray(1000, 's')));
    expectAPIError(apiErrorOf(client->background().fetchScheduledJobs()), APIError::Kind::badStatus, 500,
                   QString(200, 's'));
    // Here the cut falls inside a character. The body is 199 letters plus a two-byte é, 201 bytes
    // in all, so the first 200 bytes end with half of it. That is not valid UTF-8, and the
    // expected text is empty rather than the 199 whole letters.
    fake.on("GET", "/api/console/scheduled-jobs").reply(FakeAnswer::text(500, QByteArray(199, 's') + "\xC3\xA9"));
    expectAPIError(apiErrorOf(client->background().fetchScheduledJobs()), APIError::Kind::badStatus, 500, QString());

    // Cancellation: the schedule list ends with the cancellation itself, the task list
    // with APIError::cancelled and a schedule deletion with a transport failure.
    fake.on("GET", "/api/console/scheduled-jobs").reply(FakeAnswer::stall());
    fake.on("GET", "/api/console/subagents").reply(FakeAnswer::stall());
    fake.on("DELETE", "/api/console/scheduled-jobs/j").reply(FakeAnswer::stall());
    CancelToken token;
    // Cancels as soon as the request is logged, so the call is already under way. The lambda
    // refers to the variable, not to one token, so this single connection serves all three calls
    // below.
    QObject::connect(&fake, &FakeConsole::requestLogged, &fake, [&token] { token.cancel(); });
    EXPECT_THROW(runSync(client->background().fetchScheduledJobs(token)), CancellationError);
    // A fresh token is needed because the old one is already cancelled, and the next call would
    // start with it.
    token = CancelToken();
    EXPECT_EQ(apiErrorOf(client->background().fetchSubagents(token))->kind(), APIError::Kind::cancelled);
    token = CancelToken();
    EXPECT_EQ(apiErrorOf(client->background().deleteScheduledJob("j", token))->kind(), APIError::Kind::transport);
}

TEST_F(BackgroundEndpointsTest, SchedulesAndWorkflowsSendTheCallersBodies)
{
    const QJsonObject fields{{"label", "Daily digest"}, {"cadence", "daily"}, {"run_hour", 9}};
    // The three schedule calls accept 201, 200 and 204 alike, and none of these answers needs a
    // body.
    fake.on("POST", "/api/console/scheduled-jobs").status(201);
    fake.on("POST", "/api/console/scheduled-jobs/job%2F1").status(200);
    fake.on("DELETE", "/api/console/scheduled-jobs/job%2F1").status(204);
    fake.on("POST", "/api/console/workflows").json(200, R"({"ok":true,"id":"sa-1"})");
    // The role id is escaped inside the query too. A bare ampersand in "role 1&x" would end
    // role_id early and start another parameter.
    fake.on("GET", "/api/stackmere/config?selection_scope=workflow&role_id=role%201%26x&fresh=1")
        .json(200, R"({"files":[{"filename":"a.pdf","s3_key":"k/a.pdf"}]})");

    runSync(client->background().createScheduledJob(fields));
    runSync(client->background().updateScheduledJob("job/1", fields));
    runSync(client->background().deleteScheduledJob("job/1"));
    EXPECT_EQ(runSync(client->background().createWorkflow({{"kind", "brief"}})).id, QStringLiteral("sa-1"));
    const WorkflowFilesResponse files = runSync(client->background().fetchWorkflowFiles("role 1&x"));
    ASSERT_TRUE(files.files);
    // value(0) gives a default entry when the list is empty, so the check fails normally instead
    // of reading out of range.
    EXPECT_EQ(files.files->value(0).s3Key, QStringLiteral("k/a.pdf"));

    const auto &log = fake.requests();
    ASSERT_EQ(log.size(), 5);
    EXPECT_EQ(log[0].json(), fields);
    EXPECT_EQ(log[1].json(), fields);
    // A deletion sends no body at all, unlike the task POSTs, which send an empty object.
    EXPECT_TRUE(log[2].body.isEmpty());
    EXPECT_EQ(log[3].json(), QJsonObject({{"kind", "brief"}}));
    EXPECT_EQ(log[4].header("Accept"), "application/json");
}

}  // namespace
