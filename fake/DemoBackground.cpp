// Background tasks, schedules and workflows.
#include "fake/DemoService.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

namespace demo {

namespace {

// A result long enough to scroll, with the markdown answers carry.
QString pipelineReport()
{
    // Covers a heading, bold text, both kinds of list, a table and a bare link, so one result
    // exercises them all. It is stored as the result of task sa-1003.
    return QStringLiteral(
        "## Pipeline this week\n\n"
        "The pipeline grew **8%** to $1.42M across 31 open deals. Two deals moved to closing:\n\n"
        "- **Hartwell Supply** \u2014 renewal, $84k, signature expected Friday\n"
        "- **Northbeam** \u2014 new logo, $56k, legal review done\n\n"
        "### Risks\n\n"
        "1. Three deals have had no contact for 14 days.\n"
        "2. The Q2 forecast leans on one $200k deal at 40%.\n\n"
        "| Stage | Deals | Value |\n|---|---|---|\n| Qualified | 12 | $410k |\n| Proposal | 9 | $520k |\n"
        "| Closing | 4 | $300k |\n\nSee https://crm.example.com/pipeline for the full list.");
}

}  // namespace

// Replaces the task list, so it belongs to the building of an account. a.tovrins must be filled
// already, since the tasks take their role ids from it.
void DemoService::seedTasks(Account &a)
{
    const QString first = tovrinAt(a, 0).id, second = tovrinAt(a, 1).id, third = tovrinAt(a, 2).id;
    // The events run from oldest to newest and lie between the creation of the first task (-7200)
    // and its last update (-600).
    const QJsonArray
        activity{QJsonObject{{"label", "Read the March bank statement"}, {"status", "done"}, {"at", now(-7000)}},
                 QJsonObject{{"label", "Matched 46 of 48 lines to invoices"}, {"status", "done"}, {"at", now(-5400)}},
                 QJsonObject{{"label", "Two payments need your approval"}, {"status", "waiting"}, {"at", now(-600)}}};
    // The values are positional: id, label, role id, status, task text, result, input, creation
    // time, update time, extra and work. taskJson() merges extra into the top level of its answer
    // and work into the nested "work" object, so a key in the wrong one of the two shows up in the
    // wrong place. Other code relies on two of the ids: makeAccount() finishes sa-1004, and the
    // weekly schedule names sa-1003 as its last run.
    a.tasks = {
        {"sa-1001",
         "Reconcile March invoices",
         first,
         "approval_required",
         "Match March bank lines to invoices and pay the two that are due.",
         {},
         {},
         now(-7200),
         now(-600),
         {},
         QJsonObject{{"stage", "awaiting_approval"}, {"events", activity}}},
        {"sa-1002",
         "Competitor pricing brief",
         second,
         "input_required",
         "Write a one-page brief on competitor pricing.",
         {},
         QJsonObject{{"id", "q1"},
                     {"question", "Which competitors should the brief cover?"},
                     {"kind", "choice"},
                     {"options", QJsonArray{"Top three", "Everyone we track", "Only new entrants"}}},
         now(-86400),
         now(-3600),
         {},
         QJsonObject{{"stage", "gathering_sources"}}},
        {"sa-1003",
         "Weekly pipeline summary",
         third,
         "complete",
         "Summarise this week's sales pipeline.",
         pipelineReport(),
         {},
         now(-172800),
         now(-90000),
         QJsonObject{{"notification_status", "accepted"}},
         QJsonObject{{"stage", "delivered"},
                     {"output_status", "saved_report"},
                     {"can_recheck", true},
                     {"receipts",
                      QJsonArray{QJsonObject{{"recipient", a.email}, {"status", "delivered"}},
                                 QJsonObject{{"recipient", "sales-team@northwind.example"}, {"status", "queued"}}}}}},
        {"sa-1004",
         "Vendor contract review",
         third,
         "running",
         "Review the three vendor contracts for renewal risks.",
         {},
         {},
         now(-1800),
         now(-120),
         {},
         QJsonObject{{"stage", "reading_documents"}}},
        {"sa-1005",
         "Tidy the shared drive",
         first,
         "queued",
         "Archive last year's folders.",
         {},
         {},
         now(-300),
         now(-300),
         {},
         {}},
        {"sa-1006",
         "Follow up on late invoices",
         first,
         "waiting",
         "Remind the three customers whose invoices are overdue.",
         {},
         {},
         now(-40000),
         now(-20000),
         {},
         QJsonObject{{"stage", "waiting_for_replies"}}},
        {"sa-1007",
         "Import the customer list",
         third,
         "error",
         "Import customers from the old CRM export.",
         {},
         {},
         now(-60000),
         now(-50000),
         QJsonObject{{"last_error", "The export file has no header row, so the columns can't be matched."},
                     {"notification_status", "failed"},
                     {"notification_error", "The mail service refused the recipient address."}},
         {}},
        {"sa-1008",
         "Draft the board update",
         second,
         "cancelled",
         "Draft the quarterly board update.",
         {},
         {},
         now(-400000),
         now(-390000),
         {},
         {}},
        {"sa-1009",
         "Sync calendar holds",
         third,
         "paused",
         "Hold Fridays for the offsite planning.",
         {},
         {},
         now(-7000),
         now(-6800),
         {},
         {}},
        {"sa-1010",
         "Find the signed NDA",
         second,
         "input_required",
         "Find the NDA signed with Northbeam.",
         {},
         QJsonObject{{"id", "q-url"}, {"question", "Where is the signed copy kept? Paste its link."}, {"kind", "url"}},
         now(-9000),
         now(-8000),
         {},
         {}},
    };
    // More tasks, in every status, for lists that need to be long.
    static const QStringList statuses{"complete", "running",   "queued", "waiting",
                                      "error",    "cancelled", "paused", "approval_required"};
    // For i = 0 this gives sa-2001, "Weekly check 1", created two hours ago and updated one hour
    // ago; later tasks are an hour older each. Ids from 2001 up stay clear of the fixed sa-1001 to
    // sa-1010.
    for (int i = 0; i < m_options.tasks; ++i) {
        // The eight statuses repeat, so i = 8 is "complete" again. Only a complete task gets a
        // result, and only a failed one a last_error.
        const QString status = statuses.at(i % statuses.size());
        Task t{QStringLiteral("sa-%1").arg(2001 + i),
               QStringLiteral("Weekly check %1").arg(i + 1),
               tovrinAt(a, i % int(a.tovrins.size())).id,
               status,
               QStringLiteral("Check the numbers of week %1 and report anything unusual.").arg(i + 1),
               status == "complete" ? QStringLiteral("Nothing unusual in week %1.").arg(i + 1) : QString(),
               {},
               now(-3600 * (i + 2)),
               now(-3600 * (i + 1)),
               status == "error" ? QJsonObject{{"last_error", "The report couldn't be read."}} : QJsonObject{},
               {}};
        // Appending keeps the fixed tasks at the head of the list.
        a.tasks.append(t);
    }
}

void DemoService::seedSchedules(Account &a)
{
    // These references stay good because nothing here changes a.tovrins.
    const Tovrin &first = tovrinAt(a, 0), &second = tovrinAt(a, 1), &third = tovrinAt(a, 2);
    // The entries don't share one set of keys: the stand-up job has no label and no next_run_at,
    // and the inbox job has no last run. Code that reads a schedule must treat such keys as
    // optional. Run times are seconds since the epoch, so 3 * 86400 puts the first job three days
    // ahead.
    a.schedules = QJsonArray{QJsonObject{{"job_id", "job-weekly-pipeline"},
                                         {"label", "Weekly pipeline summary"},
                                         {"prompt", "Summarise this week's sales pipeline."},
                                         {"cadence", "weekly"},
                                         {"weekly_day", 5},
                                         {"run_hour", 9},
                                         {"run_minute", 0},
                                         {"tz_offset_min", 0},
                                         {"role_id", third.id},
                                         {"role_name", third.name},
                                         {"enabled", true},
                                         {"next_run_at", double(QDateTime::currentSecsSinceEpoch() + 3 * 86400)},
                                         {"last_run_at", now(-4 * 86400)},
                                         {"last_status", "complete"},
                                         {"last_subagent_id", "sa-1003"},
                                         {"run_count", 6},
                                         {"can_edit", true},
                                         {"notify_on_complete", true}},
                             QJsonObject{{"job_id", "job-morning-inbox"},
                                         {"label", "Morning inbox digest"},
                                         {"prompt", "Summarise yesterday's e-mails and flag anything urgent."},
                                         {"cadence", "weekdays"},
                                         {"run_hour", 7},
                                         {"run_minute", 30},
                                         {"role_id", first.id},
                                         {"role_name", first.name},
                                         {"enabled", false},
                                         {"next_run_at", double(QDateTime::currentSecsSinceEpoch() + 86400)},
                                         {"can_edit", true},
                                         {"notify_on_complete", false}},
                             QJsonObject{{"job_id", "job-team-standup"},
                                         {"prompt", "Collect the team's stand-up notes."},
                                         {"cadence", "daily"},
                                         {"run_hour", 9},
                                         {"run_minute", 15},
                                         {"role_id", second.id},
                                         {"role_name", second.name},
                                         {"enabled", true},
                                         {"last_status", "partial success"},
                                         {"can_edit", false}}};
}

// Builds the client's view of a task in layers: computed defaults first, then the task's own extra
// and work objects, whose keys win over defaults of the same name.
QJsonObject DemoService::taskJson(const Account &a, const Task &t) const
{
    QJsonObject o{{"id", t.id},          {"status", t.status}, {"label", t.label},          {"origin", "chat"},
                  {"role_id", t.roleId}, {"task", t.task},     {"created_at", t.createdAt}, {"updated_at", t.updatedAt},
                  {"can_manage", true}};
    // The key is left out, not sent empty, while there is no result.
    if (!t.result.isEmpty())
        o.insert("result", t.result);
    // Top-level additions such as last_error come in here and would replace a default of the same
    // name.
    for (auto it = t.extra.begin(); it != t.extra.end(); ++it)
        o.insert(it.key(), it.value());
    QJsonObject work{{"version", 1}, {"revision", a.revision}};
    // The question stays stored in the task but is shown only while an answer is awaited. Once the
    // status moves on, it disappears from the answer without having to be cleared.
    if (!t.input.isEmpty() && t.status == "input_required")
        work.insert("input", t.input);
    // A task without events of its own gets a history of two: "Started" at its creation, and one
    // entry derived from the present status at its last update.
    QJsonObject latest = statusEvent(t.status);
    latest.insert("id", t.id + "-e2");
    latest.insert("at", t.updatedAt);
    work.insert("events", QJsonArray{QJsonObject{{"id", t.id + "-e1"},
                                                 {"label", "Started"},
                                                 {"status", "done"},
                                                 {"at", t.createdAt}},
                                     latest});
    // This must follow the default events, because a stored "events" array is meant to replace
    // them. Task sa-1001 thus shows its three recorded steps, while sa-1004, which stores only a
    // stage, keeps the default pair.
    for (auto it = t.work.begin(); it != t.work.end(); ++it)
        work.insert(it.key(), it.value());
    o.insert("work", work);
    return o;
}

// Turns a status into the label and optional state of a history entry.
QJsonObject DemoService::statusEvent(const QString &status)
{
    // The first text is the label, the second the state. An empty state means that none is
    // reported.
    static const QHash<QString, std::pair<QString, QString>> events{
        {QStringLiteral("queued"), {QStringLiteral("Queued"), QString()}},
        {QStringLiteral("running"), {QStringLiteral("Working on it"), QString()}},
        {QStringLiteral("waiting"), {QStringLiteral("Waiting for replies"), QStringLiteral("waiting")}},
        {QStringLiteral("input_required"), {QStringLiteral("Waiting for your answer"), QStringLiteral("waiting")}},
        {QStringLiteral("approval_required"), {QStringLiteral("Waiting for your approval"), QStringLiteral("waiting")}},
        {QStringLiteral("complete"), {QStringLiteral("Finished"), QStringLiteral("done")}},
        {QStringLiteral("error"), {QStringLiteral("Stopped with an error"), QStringLiteral("error")}},
        {QStringLiteral("cancelled"), {QStringLiteral("Cancelled"), QString()}},
    };
    // A status missing from the table, "paused" among them, is labelled "Paused" and has no state.
    const auto [label, state] = events.value(status, {QStringLiteral("Paused"), QString()});
    QJsonObject o{{"label", label}};
    if (!state.isEmpty())
        o.insert("status", state);
    return o;
}

// Records the user's decision in the task's history and stage. It neither changes the status nor
// tells clients, so callers follow it with setStatus(), which does both.
void DemoService::noteDecision(Task &t, const QString &label, const QString &stage)
{
    // Only a task with stored events gets another one. Storing a single event on a task without
    // any would replace the default pair that taskJson() builds.
    if (t.work.contains(QStringLiteral("events"))) {
        // toArray() returns a copy, so the extended array has to be put back into the work object.
        QJsonArray events = t.work.value("events").toArray();
        events.append(QJsonObject{{"label", label}, {"status", "done"}, {"at", now()}});
        t.work.insert("events", events);
    }
    t.work.insert("stage", stage);
}

// Returns a pointer into a.tasks, or null for an unknown id. Adding or removing tasks can
// invalidate it, which is why the delayed callbacks keep the id and search again.
Task *DemoService::task(Account &a, const QString &id)
{
    for (Task &t : a.tasks)
        if (t.id == id)
            return &t;
    return nullptr;
}

// Changes a task's status and announces it. With an unknown id nothing is changed or sent.
void DemoService::setStatus(Account &a, const QString &id, const QString &status, const QString &result)
{
    if (Task *t = task(a, id)) {
        t->status = status;
        t->updatedAt = now();
        // An empty result keeps the earlier one, so a status change alone doesn't erase a finished
        // report.
        if (!result.isEmpty())
            t->result = result;
        // Comes last so that the event is made from the updated account. For the same reason
        // callers make their own changes to the task before they call this function.
        broadcast(a, activityEvent(a));
    }
}

void DemoService::scriptBackgroundRoutes()
{
    // --- background work
    route("GET", "/api/console/subagents", authed([this](Account &a, const FakeRequest &) {
              // The list follows the order of a.tasks, and the alerts are counted in the same
              // pass.
              QJsonArray list;
              int alerts = 0;
              for (const Task &t : a.tasks) {
                  list.append(taskJson(a, t));
                  // The comparison adds 0 or 1. Of the ten fixed tasks, sa-1001, sa-1002 and
                  // sa-1010 wait for the user, so the count starts at 3; eight generated tasks add
                  // one more.
                  alerts += t.status == "approval_required" || t.status == "input_required";
              }
              return ok({{"subagents", list}, {"alert_count", alerts}});
          }));
    route("GET", "/api/console/scheduled-jobs", authed([](Account &a, const FakeRequest &) {
              return ok({{"jobs", a.schedules}});
          }));
    route("POST", "/api/console/scheduled-jobs", authed([](Account &a, const FakeRequest &r) {
              // The request body itself becomes the job, with its keys kept as sent. The inserts
              // below come afterwards so that they override an id or run count the client may have
              // supplied.
              QJsonObject job = r.json();
              job.insert("job_id", "job-" + shortId());
              job.insert("can_edit", true);
              job.insert("run_count", 0);
              // Set to one day from now, whatever cadence the job names.
              job.insert("next_run_at", double(QDateTime::currentSecsSinceEpoch() + 86400));
              a.schedules.append(job);
              return ok({{"ok", true}, {"job", job}});
          }));
    route("POST", "/api/console/workflows", authed([this](Account &a, const FakeRequest &r) {
              const QJsonObject body = r.json();
              const QString kind = body.value("kind").toString();
              // Any kind other than the two tested here is titled as a comparison.
              const QString title = kind == "brief"             ? QStringLiteral("Brief")
                                    : kind == "document_review" ? QStringLiteral("Document review")
                                                                : QStringLiteral("Comparison");
              const QJsonArray files = body.value("files").toArray();
              // The history starts with a finished step and adds a waiting one per file. Just the
              // last part of a file's key is shown, so "uploads/7/plan.pdf" reads "Reading
              // plan.pdf".
              QJsonArray steps{QJsonObject{{"label", "Workflow started"}, {"status", "done"}, {"at", now()}}};
              for (const QJsonValue &f : files)
                  steps.append(QJsonObject{{"label", "Reading " + f.toObject().value("key").toString().section('/', -1)},
                                           {"status", "waiting"},
                                           {"at", now()}});
              // The label uses the first line of the goal, cut to 60 characters, while the task
              // text keeps all of it. The second tovrin takes over when role_id is absent or not a
              // string.
              Task t{"sa-" + shortId(),
                     title + ": " + body.value("goal").toString().section('\n', 0, 0).left(60),
                     body.value("role_id").toString(tovrinAt(a, 1).id),
                     "running",
                     body.value("goal").toString(),
                     {},
                     {},
                     now(),
                     now(),
                     {},
                     QJsonObject{{"stage", "reading_documents"}, {"events", steps}}};
              // Goes in front so that the newest task is listed first. The list receives a copy,
              // so later changes must go through task() and not through t.
              a.tasks.prepend(t);
              broadcast(a, activityEvent(a));
              // The callback outlives this request, so it captures the id by value instead of the
              // local task.
              const QString id = t.id;
              // Finishes the workflow after 12 seconds, on the account that is handed to the
              // callback.
              later(12000, a.customerId, [this, id](Account &account) {
                  // The stage is set before setStatus() because that call sends the event; the
                  // other way round, clients would be told before the stage had changed.
                  if (Task *done = task(account, id))
                      done->work.insert("stage", "delivered");
                  setStatus(account, id, QStringLiteral("complete"),
                            QStringLiteral(
                                "## Findings\n\n- The sources agree on the main point.\n"
                                "- Two gaps need a decision from you.\n\nThe full readout is saved with the task."));
              });
              return ok({{"ok", true}, {"id", id}, {"duplicate", false}});
          }));
}

// Registers a handler for one concrete path when it fits either pattern, and returns whether it
// did. The ids are part of the path, so these routes can't be listed beforehand like the fixed
// ones above.
bool DemoService::scriptBackgroundRoute(const QByteArray &method, const QByteArray &path)
{
    // The first group is the id, up to the next slash, and the second the optional action.
    // "/api/console/subagents/sa-1001/approve" gives "sa-1001" and "/approve"; without an action
    // the second group is empty.
    static const QRegularExpression subagent(
        QStringLiteral("^/api/console/subagents/([^/]+)(/approve|/deny|/cancel|/command)?$"));
    static const QRegularExpression schedule(QStringLiteral("^/api/console/scheduled-jobs/([^/]+)$"));
    const QString text = QString::fromUtf8(path);

    if (const auto m = subagent.match(text); m.hasMatch()) {
        // Decoding follows the match, so an encoded slash stays within the id: "a%2Fb" is one path
        // segment and becomes "a/b".
        const QString id = QUrl::fromPercentEncoding(m.captured(1).toUtf8());
        const QString action = m.captured(2);
        // The handler is kept for later requests, so it captures the id and action by value.
        route(
            method, path, authed([this, id, action](Account &a, const FakeRequest &r) {
                // The search is done per request and not at registration, since the task list
                // belongs to the account that asks and changes over time.
                Task *t = task(a, id);
                if (!t)
                    return FakeAnswer::json(404, R"({"error":"not found"})");
                // A path without an action only reads the task.
                if (action.isEmpty())
                    return ok({{"subagent", taskJson(a, *t)}});
                if (action == "/approve") {
                    // The decision is noted first, so the event sent by setStatus() already covers
                    // it.
                    noteDecision(*t, QStringLiteral("You approved it"), QStringLiteral("carrying_out_approved_steps"));
                    setStatus(a, id, QStringLiteral("running"));
                    // The approved work takes five seconds. The callback captures the id and not
                    // t, which may no longer be valid by then.
                    later(5000, a.customerId, [this, id](Account &account) {
                        if (Task *done = task(account, id))
                            done->work.insert("stage", "delivered");
                        setStatus(account, id, QStringLiteral("complete"),
                                  QStringLiteral("Both invoices were paid; receipts are filed."));
                    });
                } else if (action == "/deny" || action == "/cancel") {
                    // Denying and cancelling both end in the status "cancelled" and the stage
                    // "stopped"; only the label in the history tells them apart.
                    noteDecision(*t,
                                 action == "/deny" ? QStringLiteral("You denied it")
                                                   : QStringLiteral("You cancelled it"),
                                 QStringLiteral("stopped"));
                    setStatus(a, id, QStringLiteral("cancelled"));
                } else {
                    // Of the actions the pattern admits, only "/command" gets here. Its body asks
                    // either for a re-check of a saved report or carries an answer to the task's
                    // question.
                    const QJsonObject body = r.json();
                    // taskJson() reports this number as work.revision, so a client sees a higher
                    // value after a command.
                    ++a.revision;
                    // This is a copy, empty when the task has no stored events; both branches
                    // below write it back.
                    QJsonArray events = t->work.value("events").toArray();
                    if (body.value("action").toString() == "recheck_saved") {
                        events.append(
                            QJsonObject{{"label", "Re-checked the saved report"}, {"status", "done"}, {"at", now()}});
                        t->work.insert("events", events);
                        // Setting the same status again is deliberate in effect: it renews the
                        // update time and sends the event, while the stored result stays as it is.
                        setStatus(a, id, t->status);
                        return ok({{"ok", true}, {"duplicate", false}});
                    }
                    const QString answer = body.value("answer").toString();
                    events.append(QJsonObject{{"label", "You answered: " + answer}, {"status", "done"}, {"at", now()}});
                    t->work.insert("events", events);
                    t->work.insert("stage", "writing");
                    // Leaving "input_required" is also what makes taskJson() stop showing the
                    // question.
                    setStatus(a, id, QStringLiteral("running"));
                    // Six seconds later the result quotes the answer, which is captured by value
                    // because the request is gone by then. The answer "Top three" gives "Finished
                    // with your answer: **Top three**."
                    later(6000, a.customerId, [this, id, answer](Account &account) {
                        setStatus(account, id, QStringLiteral("complete"),
                                  QStringLiteral("## Done\n\nFinished with your answer: **%1**.").arg(answer));
                    });
                    return ok({{"ok", true}, {"duplicate", false}});
                }
                // Approve, deny and cancel end here with an empty answer; the command branch has
                // already returned its JSON.
                return FakeAnswer(204);
            }));
        return true;
    }
    if (const auto m = schedule.match(text); m.hasMatch()) {
        const QString id = QUrl::fromPercentEncoding(m.captured(1).toUtf8());
        // One handler serves both uses of the path: DELETE removes the job, and any other method
        // merges the body into it.
        route(method, path, authed([id, method](Account &a, const FakeRequest &r) {
                  // Goes by index because both removing and replacing need the position.
                  for (qsizetype i = 0; i < a.schedules.size(); ++i) {
                      // A copy of the entry, so changes to it take effect only through replace()
                      // below.
                      QJsonObject job = a.schedules.at(i).toObject();
                      if (job.value("job_id").toString() != id)
                          continue;
                      if (method == "DELETE") {
                          // Returning straight away matters: the later entries have moved down by
                          // one, and the loop must not go on with the old index.
                          a.schedules.removeAt(i);
                          return FakeAnswer(204);
                      }
                      const QJsonObject changes = r.json();
                      // Keys that the body doesn't name keep their values, so {"enabled": false}
                      // switches a job off and leaves its times alone.
                      for (auto it = changes.begin(); it != changes.end(); ++it)
                          job.insert(it.key(), it.value());
                      a.schedules.replace(i, job);
                      return ok({{"ok", true}});
                  }
                  // Reached only when no job in the list has the id, an empty list included.
                  return FakeAnswer::json(404, R"({"error":"not found"})");
              }));
        return true;
    }
    // Neither pattern fits, and no route has been added.
    return false;
}

}  // namespace demo
