// A task's detail: its sections, its fetch, and the commands with their request
// identifiers, guards and failures.
#include "BackgroundFixture.h"

#include "background/MacSubagentDetailModel.h"

#include <QUuid>

namespace {

using Outcome = MacSubagentDetailModel::Outcome;

// Builds detail models from seed JSON and checks what they show and send, with a fake server
// answering the detail GET and the command POSTs. A command runs asynchronously: busy() is true
// from the press until its end, and a second press in that time is dropped, so tests settle one
// command before they start the next. Success refetches the detail and calls the change callback,
// while a failure only sets the error text and leaves the answer as typed. The checks right after
// a settled command rely on busy() lasting until the refetched task is in place.
Subagent detail(const QJsonObject &o)
{
    return Subagent::fromJson(o);
}

// A null kind leaves the key out altogether, and so does an empty options list, so one helper also
// builds the question that names no kind. The fixed id "q1" is what the answer must later carry as
// input_id.
QJsonObject question(const char *kind, QJsonArray options = {})
{
    QJsonObject q{{"id", "q1"}, {"question", "Which one?"}};
    if (kind)
        q.insert("kind", QString::fromUtf8(kind));
    if (!options.isEmpty())
        q.insert("options", options);
    return q;
}

class DetailModelTest : public BackgroundFixture {
protected:
    // The id given to the model, not the one inside the seed, decides the request paths; many
    // seeds here say "a" while the model still asks for "sa-1". The callback writes to the
    // fixture, which outlives the models because they are locals of the tests.
    std::unique_ptr<MacSubagentDetailModel> model(const QJsonObject &seed, const QString &id = QStringLiteral("sa-1"))
    {
        auto m = std::make_unique<MacSubagentDetailModel>(*client, id, detail(seed), [this] { ++changes; });
        return m;
    }

    void serveDetail(const QByteArray &path, const QJsonObject &task)
    {
        fake.on("GET", path).json(200, bg_test::compact({{"subagent", task}}));
    }

    // Runs a command to its end (busy goes back to false).
    void settleCommand(MacSubagentDetailModel &m)
    {
        // A timeout here returns only from this helper, not from the calling test, so the checks
        // after the call still run and may fail as well.
        ASSERT_TRUE(waitUntil([&] { return !m.busy(); }));
    }

    // Goes up once for each successful command; after failures it has to stay at 0.
    int changes = 0;
};

// One row of the table: a task as the server would describe it, and which of the approval,
// question and cancel sections and which outcome it must lead to.
struct SectionCase {
    const char *name;
    QJsonObject task;
    bool approval;
    bool input;
    bool cancel;
    Outcome outcome;
};

TEST_F(DetailModelTest, SectionsFollowStatusPermissionAndWork)
{
    const QJsonObject work{{"input", question("text")}};
    // A missing can_manage counts as false. Cancel is offered for running, queued and waiting, but
    // not for a status the client does not know, such as "paused". An error outcome needs both the
    // error status and a last_error that is not empty: with "" the task falls back to its result
    // "partial", and an old last_error on a complete task shows nothing.
    const SectionCase cases[] = {
        {"approval",
         {{"id", "a"}, {"status", "approval_required"}, {"can_manage", true}},
         true,
         false,
         false,
         Outcome::none},
        {"approval without permission",
         {{"id", "a"}, {"status", "approval_required"}},
         false,
         false,
         false,
         Outcome::none},
        {"approval, permission false",
         {{"id", "a"}, {"status", "approval_required"}, {"can_manage", false}},
         false,
         false,
         false,
         Outcome::none},
        {"question",
         {{"id", "a"}, {"status", "input_required"}, {"can_manage", true}, {"work", work}},
         false,
         true,
         false,
         Outcome::none},
        {"input without question",
         {{"id", "a"}, {"status", "input_required"}, {"can_manage", true}, {"work", QJsonObject{}}},
         false,
         false,
         false,
         Outcome::none},
        {"running", {{"id", "a"}, {"status", "running"}, {"can_manage", true}}, false, false, true, Outcome::none},
        {"queued", {{"id", "a"}, {"status", "queued"}, {"can_manage", true}}, false, false, true, Outcome::none},
        {"waiting", {{"id", "a"}, {"status", "waiting"}, {"can_manage", true}}, false, false, true, Outcome::none},
        {"unknown status", {{"id", "a"}, {"status", "paused"}, {"can_manage", true}}, false, false, false, Outcome::none},
        {"error with last error",
         {{"id", "a"}, {"status", "error"}, {"last_error", "Boom"}, {"result", "partial"}},
         false,
         false,
         false,
         Outcome::error},
        {"error without last error",
         {{"id", "a"}, {"status", "error"}, {"last_error", ""}, {"result", "partial"}},
         false,
         false,
         false,
         Outcome::result},
        {"finished", {{"id", "a"}, {"status", "complete"}, {"result", "Done."}}, false, false, false, Outcome::result},
        {"last error when not failed",
         {{"id", "a"}, {"status", "complete"}, {"last_error", "old"}},
         false,
         false,
         false,
         Outcome::none},
    };
    for (const SectionCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing is fetched here, so the sections come from the seed alone.
        auto m = model(c.task);
        EXPECT_EQ(m->showsApproval(), c.approval);
        EXPECT_EQ(m->question().has_value(), c.input);
        EXPECT_EQ(m->showsCancel(), c.cancel);
        EXPECT_EQ(m->outcome(), c.outcome);
    }
}

TEST_F(DetailModelTest, StatusTextsOfTheDetail)
{
    // A task text equal to the label is left out, so the detail does not show the same words
    // twice.
    auto same = model({{"id", "a"}, {"label", "Brief"}, {"task", "Brief"}});
    EXPECT_FALSE(same->taskText());
    EXPECT_EQ(same->title(), QStringLiteral("Brief"));
    auto both = model({{"id", "a"},
                       {"label", "Brief"},
                       {"task", "Write it"},
                       {"work", QJsonObject{{"stage", "gathering_sources"}, {"output_status", "saved_report"}}}});
    EXPECT_EQ(both->taskText(), QStringLiteral("Write it"));
    EXPECT_EQ(both->stageText(), QStringLiteral("Gathering Sources"));
    EXPECT_EQ(both->outputStatusText(), QStringLiteral("Saved Report"));
    // Without a seed and with a null callback the model must still be usable, since a detail can
    // be opened before its task is known.
    auto none = std::make_unique<MacSubagentDetailModel>(*client, QStringLiteral("x"), std::nullopt, nullptr);
    EXPECT_EQ(none->title(), QStringLiteral("Task"));

    EXPECT_EQ(MacSubagentDetailModel::eventSymbol(QStringLiteral("done")), QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(MacSubagentDetailModel::eventHue(QStringLiteral("done")), StatusStyle::Hue::green);
    EXPECT_EQ(MacSubagentDetailModel::eventSymbol(QStringLiteral("error")),
              QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_EQ(MacSubagentDetailModel::eventHue(QStringLiteral("error")), StatusStyle::Hue::red);
    EXPECT_EQ(MacSubagentDetailModel::eventSymbol(QStringLiteral("waiting")), QStringLiteral("clock"));
    EXPECT_EQ(MacSubagentDetailModel::eventHue(QStringLiteral("waiting")), StatusStyle::Hue::orange);
    // Event statuses are matched with their case: "Done" is not "done" and gets the dashed circle
    // of an unknown status. A missing status gets the secondary hue.
    EXPECT_EQ(MacSubagentDetailModel::eventSymbol(QStringLiteral("Done")), QStringLiteral("circle.dashed"));
    EXPECT_EQ(MacSubagentDetailModel::eventHue(std::nullopt), StatusStyle::Hue::secondary);

    SubagentReceipt receipt;
    // A receipt with nothing filled in shows placeholders instead of blank cells.
    EXPECT_EQ(MacSubagentDetailModel::receiptRecipient(receipt), QStringLiteral("Recipient"));
    EXPECT_EQ(MacSubagentDetailModel::receiptStatus(receipt), QStringLiteral("\u2014"));
    receipt.status = QStringLiteral("delivered to inbox");
    EXPECT_EQ(MacSubagentDetailModel::receiptStatus(receipt), QStringLiteral("Delivered To Inbox"));
}

TEST_F(DetailModelTest, LoadReplacesTheSeedAndChoosesTheFirstOption)
{
    auto m = model({{"id", "sa-1"}, {"status", "running"}, {"label", "Seed"}});
    EXPECT_EQ(m->title(), QStringLiteral("Seed"));
    serveDetail("/api/console/subagents/sa-1",
                {{"id", "sa-1"},
                 {"status", "input_required"},
                 {"can_manage", true},
                 {"label", "Fetched"},
                 {"work", QJsonObject{{"input", question("choice", {"Top three", "Everyone"})}}}});
    runSync(m->load());
    EXPECT_EQ(m->title(), QStringLiteral("Fetched"));
    // The test never sets a choice. The load itself took the first option, which is why the answer
    // validates at once.
    EXPECT_EQ(m->answerChoice(), QStringLiteral("Top three"));
    ASSERT_TRUE(m->question());
    EXPECT_TRUE(m->validateAnswer(*m->question()));

    // A failed fetch keeps what is shown and reports nothing.
    fake.on("GET", "/api/console/subagents/sa-1").json(500, "{}");
    runSync(m->load());
    EXPECT_EQ(m->title(), QStringLiteral("Fetched"));
    EXPECT_FALSE(m->errorMessage());
    // A failed fetch has to end the loading state too, or the detail would look as if it were
    // still waiting.
    EXPECT_FALSE(m->loading());
}

TEST_F(DetailModelTest, AnswerIsSentWithANewRequestIdAndClearedAfterSuccess)
{
    const QJsonObject asking{{"id", "sa-1"},
                             {"status", "input_required"},
                             {"can_manage", true},
                             {"work", QJsonObject{{"revision", 7}, {"input", question("choice", {"A", "B"})}}}};
    serveDetail("/api/console/subagents/sa-1", asking);
    auto &command = fake.on("POST", "/api/console/subagents/sa-1/command");
    command.json(200, R"({"ok":true})");
    auto m = model(asking);
    runSync(m->load());
    // The load has already chosen "A", so finding "B" in the request proves that the user's choice
    // is what gets sent.
    m->setAnswerChoice(QStringLiteral("B"));
    m->sendAnswer(*m->question());
    settleCommand(*m);
    // No choice is set before this second send. It can go out only because the refetch after the
    // first one selected "A" again.
    m->sendAnswer(*m->question());
    settleCommand(*m);
    ASSERT_EQ(command.hits(), 2);
    const QJsonObject first = command.requests().at(0).json();
    EXPECT_EQ(first.value("action").toString(), QStringLiteral("provide_input"));
    EXPECT_EQ(first.value("revision").toInteger(), 7);
    EXPECT_EQ(first.value("input_id").toString(), QStringLiteral("q1"));
    EXPECT_EQ(first.value("answer").toString(), QStringLiteral("B"));
    const QString id1 = first.value("request_id").toString();
    const QString id2 = command.requests().at(1).json().value("request_id").toString();
    // QUuid::fromString accepts either case, so the lower-case form needs its own check.
    EXPECT_EQ(id1, id1.toLower());
    EXPECT_FALSE(QUuid::fromString(id1).isNull());
    EXPECT_NE(id1, id2);
    // After the send the choice was cleared, and the refetch chose the first option again.
    EXPECT_EQ(m->answerChoice(), QStringLiteral("A"));
    EXPECT_EQ(changes, 2);
}

TEST_F(DetailModelTest, TextAnswerIsTrimmedAndRecheckCarriesRevisionZeroWithoutWork)
{
    // This question has no kind and is answered from the text field, as a "text" question is.
    const QJsonObject asking{{"id", "sa-1"},
                             {"status", "input_required"},
                             {"can_manage", true},
                             {"work", QJsonObject{{"input", question(nullptr)}}}};
    serveDetail("/api/console/subagents/sa-1", asking);
    auto &command = fake.on("POST", "/api/console/subagents/sa-1/command");
    command.json(200, "{}");
    auto m = model(asking);
    m->setAnswerText(QStringLiteral("  \n the answer \n "));
    m->sendAnswer(*m->question());
    settleCommand(*m);
    EXPECT_EQ(command.requests().at(0).json().value("answer").toString(), QStringLiteral("the answer"));
    EXPECT_EQ(m->answerText(), QString());

    // This second model has the same id, so its command lands on the same route and is request
    // number 1 there.
    auto bare = model({{"id", "sa-1"}, {"status", "complete"}});
    bare->recheck();
    settleCommand(*bare);
    const QJsonObject recheck = command.requests().at(1).json();
    EXPECT_EQ(recheck.value("action").toString(), QStringLiteral("recheck_saved"));
    // The default of -1 tells a missing revision from a real 0; a plain toInteger() would return 0
    // for both.
    EXPECT_EQ(recheck.value("revision").toInteger(-1), 0);
    // QJsonObject returns its keys sorted, so the comparison is exact: a recheck sends neither an
    // input_id nor an answer.
    EXPECT_EQ(recheck.keys(), QStringList({"action", "request_id", "revision"}));
}

TEST_F(DetailModelTest, ApproveDenyAndCancelPostAnEmptyObjectOnce)
{
    const char *actions[] = {"approve", "deny", "cancel"};
    for (const char *action : actions) {
        SCOPED_TRACE(action);
        const QByteArray path = "/api/console/subagents/sa-1/" + QByteArray(action);
        auto &route = fake.on("POST", path);
        // The held answer keeps the command in flight until release(), which leaves time for the
        // second press and for seeing busy() as true.
        route.reply(FakeAnswer(204).held());
        // The refetch reports a status that differs from the seed's, so the final status check can
        // pass only if the detail was fetched again.
        serveDetail("/api/console/subagents/sa-1", {{"id", "sa-1"}, {"status", "cancelled"}});
        // With this seed showsCancel() is false, yet cancelTask() still sends. The section flags
        // decide what is shown and do not hold back the commands.
        auto m = model({{"id", "sa-1"}, {"status", "approval_required"}, {"can_manage", true}});
        const auto press = [&] {
            if (QByteArray(action) == "approve")
                m->approve();
            else if (QByteArray(action) == "deny")
                m->deny();
            else
                m->cancelTask();
        };
        press();
        press();  // a second tap while the first runs is ignored
        ASSERT_TRUE(waitUntil([&] { return route.hits() == 1; }));
        EXPECT_TRUE(m->busy());
        EXPECT_EQ(route.release(), 1);
        settleCommand(*m);
        // Counted again after the command has ended: the second press was not queued to run later
        // either.
        EXPECT_EQ(route.hits(), 1);
        // The body is an empty JSON object, not an empty body.
        EXPECT_EQ(route.requests().at(0).body, "{}");
        EXPECT_EQ(route.requests().at(0).header("Content-Type"), "application/json");
        EXPECT_EQ(m->status(), SubagentStatus::cancelled);
    }
}

struct FailureCase {
    int status;
    const char *body;
    const char *text;
};

TEST_F(DetailModelTest, FailedCommandsShowTheServersTextAndKeepTheAnswer)
{
    // The text is "Server", the status and the raw body. A JSON body is not unpacked, and an empty
    // one leaves the space after the colon, as in "Server 503: ".
    const FailureCase failures[] = {
        {401, R"({"error":"unauthorized"})", R"(Server 401: {"error":"unauthorized"})"},
        {500, "oops", "Server 500: oops"},
        {503, "", "Server 503: "},
    };
    const QJsonObject asking{{"id", "sa-1"},
                             {"status", "input_required"},
                             {"can_manage", true},
                             {"work", QJsonObject{{"input", question(nullptr)}}}};
    auto &detailRoute = fake.on("GET", "/api/console/subagents/sa-1");
    detailRoute.json(200, bg_test::compact({{"subagent", asking}}));
    for (const FailureCase &f : failures) {
        SCOPED_TRACE(f.status);
        // An answer and a recheck both post to "command", so four routes serve the five commands
        // below.
        for (const char *action : {"approve", "deny", "cancel", "command"})
            fake.on("POST", "/api/console/subagents/sa-1/" + QByteArray(action)).json(f.status, f.body);
        auto m = model(asking);
        m->setAnswerText(QStringLiteral("kept"));
        const std::function<void()> commands[] = {
            [&] { m->approve(); }, [&] { m->deny(); }, [&] { m->cancelTask(); }, [&] { m->sendAnswer(*m->question()); },
            [&] { m->recheck(); },
        };
        for (const auto &command : commands) {
            // The route keeps counting over all passes, so only the difference across one command
            // says whether it refetched.
            const int fetches = detailRoute.hits();
            command();
            settleCommand(*m);
            EXPECT_EQ(m->errorMessage(), QString::fromUtf8(f.text));
            EXPECT_EQ(detailRoute.hits(), fetches);  // no refetch after a failure
            // Without this reset the next command's check could pass on the text left by the one
            // before.
            m->setErrorMessage(std::nullopt);
        }
        // The text has outlived five failed commands, the sending of the answer itself among them.
        EXPECT_EQ(m->answerText(), QStringLiteral("kept"));
        EXPECT_EQ(changes, 0);
    }
}

TEST_F(DetailModelTest, IdentifiersReachTheServerAsOnePathSegmentOrNotAtAll)
{
    struct IdCase {
        QString id;
        QByteArray segment;  // empty: refused before sending
    };
    // Each id must stay a single path segment. An unescaped "a/b" would reach one level deeper,
    // and a "?" would start a query. The percent sign is escaped too, so "%2F" becomes "%252F" and
    // decodes back to the same id. "." and ".." cannot be sent because they mean steps in a path,
    // and an empty id would leave no segment at all.
    const IdCase cases[] = {
        {QStringLiteral("sa-1"), "sa-1"},
        {QStringLiteral("a/b"), "a%2Fb"},
        {QStringLiteral("x?y=1&z=2#f"), "x%3Fy%3D1%26z%3D2%23f"},
        {QStringLiteral("%2F"), "%252F"},
        {QStringLiteral("t\u00e4sk one"), "t%C3%A4sk%20one"},
        {QStringLiteral(".."), {}},
        {QStringLiteral("."), {}},
        {QString(), {}},
    };
    for (const IdCase &c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        // The log is emptied for each id, so positions 0 and 1 below belong to this pass.
        fake.clearLog();
        auto m = model({{"id", c.id}, {"status", "approval_required"}, {"can_manage", true}}, c.id);
        if (!c.segment.isEmpty()) {
            fake.on("POST", "/api/console/subagents/" + c.segment + "/approve").status(204);
            serveDetail("/api/console/subagents/" + c.segment, {{"id", c.id}, {"status", "running"}});
        }
        m->approve();
        settleCommand(*m);
        if (c.segment.isEmpty()) {
            EXPECT_TRUE(fake.requests().isEmpty());
            EXPECT_EQ(m->errorMessage(), QStringLiteral("Bad identifier: \"") + c.id + QLatin1Char('"'));
            // The fetch has the same guard as the commands: a refused id sends nothing.
            runSync(m->load());
            EXPECT_TRUE(fake.requests().isEmpty());
        } else {
            // One approval makes two requests, the command and then the refetch, and both must
            // escape the id in the same way.
            ASSERT_EQ(fake.requests().size(), 2);
            EXPECT_EQ(fake.requests().at(0).path, "/api/console/subagents/" + c.segment + "/approve");
            EXPECT_EQ(fake.requests().at(0).hasQuery, false);
            EXPECT_EQ(fake.requests().at(1).path, "/api/console/subagents/" + c.segment);
            EXPECT_FALSE(m->errorMessage());
        }
    }
}

struct AnswerCase {
    const char *kind;
    QString text;
    bool valid;
};

TEST_F(DetailModelTest, AnswerValidationByKind)
{
    // A web address may have spaces around it but no newline before it; its scheme may be in
    // either case but must be http or https, and it needs a host and no user name. A text must
    // hold something besides white space and at most 4,000 characters. One family emoji takes 8
    // UTF-16 units, so 4,000 of them are 32,000 units and still pass: QString::size() is the wrong
    // measure here.
    const AnswerCase cases[] = {
        {"url", QStringLiteral("  https://example.com/a/b  "), true},
        {"url", QStringLiteral("HTTPS://example.com"), true},
        {"url", QStringLiteral("http://example.com"), true},
        {"url", QStringLiteral("ftp://example.com/file"), false},
        {"url", QStringLiteral("https://ana@example.com/"), false},
        {"url", QStringLiteral("example.com"), false},
        {"url", QStringLiteral("https://"), false},
        {"url", QStringLiteral("\nhttps://example.com"), false},
        {"text", QStringLiteral("  \n "), false},
        {"text", QString(4000, QLatin1Char('x')), true},
        {"text", QString(4001, QLatin1Char('x')), false},
        {nullptr, QStringLiteral("free text"), true},
        // Emoji count as one character each: 4,000 family emoji are allowed.
        {"text", QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467").repeated(4000), true},
        {"text", QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467").repeated(4001), false},
    };
    auto m = model({{"id", "a"}});
    for (const AnswerCase &c : cases) {
        SCOPED_TRACE(std::string(c.kind ? c.kind : "(none)") + " " + c.text.left(40).toStdString());
        // The question is handed to validateAnswer() directly, so one model without any question
        // of its own serves all the cases.
        SubagentInput q;
        q.id = QStringLiteral("q");
        if (c.kind)
            q.kind = QString::fromUtf8(c.kind);
        m->setAnswerText(c.text);
        EXPECT_EQ(m->validateAnswer(q), c.valid);
    }
    SubagentInput choice;
    choice.kind = QStringLiteral("choice");
    m->setAnswerChoice(std::nullopt);
    EXPECT_FALSE(m->validateAnswer(choice));
    // "A" is accepted although the test gives this question no options; what counts here is that a
    // choice was made.
    m->setAnswerChoice(QStringLiteral("A"));
    EXPECT_TRUE(m->validateAnswer(choice));
}

TEST_F(DetailModelTest, AThousandActivityEntriesAreAllKept)
{
    QJsonArray events;
    for (int i = 0; i < 1000; ++i)
        events.append(QJsonObject{{"id", QStringLiteral("e%1").arg(i)}, {"label", QStringLiteral("Step %1").arg(i)}});
    auto m = model({{"id", "a"}, {"status", "running"}, {"work", QJsonObject{{"events", events}}}});
    // This has to be an ASSERT, because last() on an empty list is undefined.
    ASSERT_EQ(m->events().size(), 1000);
    EXPECT_EQ(m->events().last().label, QStringLiteral("Step 999"));
}

}  // namespace
