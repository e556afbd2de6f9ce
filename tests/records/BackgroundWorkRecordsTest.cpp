/*
 * Checks the records for background work: subagent tasks, scheduled jobs and workflow files,
 * together with the status and kind enums. JSON literals are decoded into records, which are then
 * written back, queried for titles, permissions and identities, or compared and hashed. Two full
 * literals are shared by several tests, so a change to one of them reaches the round trip, the
 * value checks and the hash checks. The thread through all the tests is that an absent value, an
 * empty one and a false one are kept apart.
 */
#include "RecordTestSupport.h"
#include "records/Json.h"
#include "records/ScheduledJob.h"
#include "records/Subagent.h"
#include "records/SubagentStatus.h"
#include "records/WorkflowFile.h"
#include "records/WorkflowKind.h"

#include <QJsonArray>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>

using namespace record_test;

namespace {

// Decodes one literal into a Subagent for the tests that look at its behaviour, so each case can
// be written as the JSON that would arrive.
Subagent task(const char *text)
{
    return json::decode<Subagent>(QByteArray(text));
}

// The second event carries only a label. EqualRecordsHashAlike relies on there being two events
// and on that one having no status, because it sets the status to make a different record.
const char *const kFullTask = R"({
    "id": "t1", "status": "input_required", "label": "Weekly digest", "origin": "chat", "role_id": "r1",
    "task": "Summarise the week", "result": "Done", "last_error": "none", "created_at": "2024-01-01T00:00:00Z",
    "updated_at": "2024-01-02T00:00:00Z", "next_check_at": 1704153600, "check_count": 3, "can_manage": true,
    "parent_conversation_id": "c1", "notify_on_complete": false, "notification_status": "sent",
    "notification_error": "", "notification_kind": "email", "notification_updated_at": "2024-01-02T00:00:01Z",
    "work": {
        "version": 2, "revision": 5, "stage": "drafting", "checkpoint_saved": true, "output_status": "draft_ready",
        "can_recheck": false,
        "input": {"id": "q1", "question": "Which format?", "kind": "choice", "options": ["PDF", "Markdown"]},
        "events": [{"id": "e1", "label": "Started", "status": "done", "at": "2024-01-01T00:00:00Z"}, {"label": "x"}],
        "answers": [{"question": "Tone?", "answer": "Plain", "at": "2024-01-01T00:00:00Z"}],
        "receipts": [{"recipient": "ada@example.com", "status": "delivered", "at": "2024-01-02T00:00:00Z",
                      "message_id": "m1"}]
    }})";

// The half second in next_run_at and the negative tz_offset_min are deliberate test values:
// ScheduleListUnderAnyOfThreeKeys reads both back, so rounding the time or losing the sign would
// show there.
const char *const kFullJob = R"({
    "job_id": "j1", "label": "Morning brief", "prompt": "Brief me", "cadence": "weekly", "weekly_day": 1,
    "run_hour": 7, "run_minute": 30, "tz_offset_min": -60, "role_id": "r1", "role_name": "Ada", "enabled": true,
    "next_run_at": 1704180600.5, "last_run_at": "2024-01-01T07:30:00Z", "last_status": "complete",
    "last_subagent_id": "t9", "run_count": 12, "notification_recipient": "ada@example.com", "can_edit": true,
    "notify_on_complete": false})";

}  // namespace

// Full literals run beside sparse ones such as {"id": "t"} and {}, because a record with nothing
// optional in it is where a writer could add keys that were not in the input.
TEST(BackgroundWorkRecords, EveryRecordRoundTripsThroughItsJson)
{
    expectRoundTrip<Subagent>(kFullTask);
    expectRoundTrip<Subagent>(R"({"id": "t"})");
    expectRoundTrip<SubagentWork>(R"({})");
    expectRoundTrip<SubagentsResponse>(
        R"({"subagents": [{"id": "a"}, {"id": "b", "status": "running"}], "alert_count": 2})");
    // An empty list is a valid answer and is not the same as a missing one, which the strict
    // decoding test refuses for this type.
    expectRoundTrip<SubagentsResponse>(R"({"subagents": []})");
    expectRoundTrip<SubagentDetailResponse>(R"({"subagent": {"id": "a", "work": {"events": []}}})");
    expectRoundTrip<SubagentCommandResponse>(R"({"ok": true, "duplicate": false})");
    expectRoundTrip<SubagentCommandResponse>(R"({})");
    expectRoundTrip<ScheduledJob>(kFullJob);
    // All three list keys appear at once, one of them empty, so the record has to hold them
    // separately instead of merging them into one list.
    expectRoundTrip<ScheduledJobsResponse>(
        R"({"jobs": [{"job_id": "a"}], "scheduled_jobs": [], "schedules": [{"job_id": "b"}]})");
    expectRoundTrip<ScheduledJobsResponse>(R"({})");
    expectRoundTrip<WorkflowCreateResponse>(R"({"ok": true, "id": "w1", "duplicate": false})");
    expectRoundTrip<WorkflowFilesResponse>(
        R"({"selection_scope": "role", "role_id": "r", "bucket": "b",
            "files": [{"filename": "a.pdf", "s3_key": "r/a.pdf", "bucket": "b", "etag": "e", "size": 3,
                       "uploaded_at": "2024-01-01T00:00:00Z"}]})");
    expectRoundTrip<WorkflowFilesResponse>(R"({})");
}

TEST(BackgroundWorkRecords, StrictDecodingFailsTheWholeAnswer)
{
    // The last value of a case tells whether decoding must succeed. A fault at any depth shown
    // here fails the outermost record: a question without an id sits inside input, work and a
    // task, and still refuses the whole task list. Null counts as absent, which is fine for status
    // and work. Numbers follow the field: next_run_at may be 1.25, but check_count 1.5 and
    // run_count 2.5 are refused because they are whole counts. Text is not converted to a flag or
    // a number, nor a number to a flag.
    const DecodeCase cases[] = {
        {"task with only an id", decoderOf<Subagent>(), R"({"id": "t"})", true},
        {"list with a task without id", decoderOf<SubagentsResponse>(),
         R"({"subagents": [{"id": "a"}, {"status": "running"}]})", false},
        {"list without the list", decoderOf<SubagentsResponse>(), R"({"alert_count": 1})", false},
        {"input without id fails the task", decoderOf<Subagent>(),
         R"({"id": "t", "work": {"input": {"question": "Why?"}}})", false},
        {"input without id fails the list", decoderOf<SubagentsResponse>(),
         R"({"subagents": [{"id": "t", "work": {"input": {"question": "Why?"}}}]})", false},
        {"option that is not text", decoderOf<Subagent>(),
         R"({"id": "t", "work": {"input": {"id": "q", "options": ["a", 1]}}})", false},
        {"event label as number", decoderOf<Subagent>(), R"({"id": "t", "work": {"events": [{"label": 5}]}})", false},
        {"receipts as object", decoderOf<Subagent>(), R"({"id": "t", "work": {"receipts": {}}})", false},
        {"work as text", decoderOf<Subagent>(), R"({"id": "t", "work": "busy"})", false},
        {"can manage as text", decoderOf<Subagent>(), R"({"id": "t", "can_manage": "true"})", false},
        {"check count with a fraction", decoderOf<Subagent>(), R"({"id": "t", "check_count": 1.5})", false},
        {"nulls are absent", decoderOf<Subagent>(), R"({"id": "t", "status": null, "work": null})", true},
        {"id as number", decoderOf<Subagent>(), R"({"id": 7})", false},
        {"detail without task", decoderOf<SubagentDetailResponse>(), R"({})", false},
        {"command answer ok as text", decoderOf<SubagentCommandResponse>(), R"({"ok": "yes"})", false},
        {"next run with a fraction", decoderOf<ScheduledJob>(), R"({"job_id": "j", "next_run_at": 1.25})", true},
        {"run count with a fraction fails the list", decoderOf<ScheduledJobsResponse>(),
         R"({"schedules": [{"job_id": "a"}, {"job_id": "b", "run_count": 2.5}]})", false},
        {"job without id", decoderOf<ScheduledJobsResponse>(), R"({"jobs": [{"label": "x"}]})", false},
        {"enabled as number", decoderOf<ScheduledJob>(), R"({"job_id": "j", "enabled": 1})", false},
        {"workflow file without key", decoderOf<WorkflowFilesResponse>(), R"({"files": [{"filename": "a"}]})", false},
        {"workflow file size as text", decoderOf<WorkflowFile>(), R"({"filename": "a", "s3_key": "k", "size": "3"})",
         false},
        {"workflow start id as number", decoderOf<WorkflowCreateResponse>(), R"({"id": 5})", false},
    };
    expectDecoding(cases);
}

TEST(Subagent, BareTaskAndTitle)
{
    const Subagent bare = task(R"({"id": "t"})");
    EXPECT_EQ(bare.title(), QStringLiteral("Task"));
    EXPECT_FALSE(bare.canApprove());
    EXPECT_FALSE(bare.canAnswer());
    EXPECT_FALSE(bare.status.has_value());
    EXPECT_FALSE(bare.canManage.has_value());
    // Absent optionals must not be written at all, not even as null, so id is the only key left.
    EXPECT_EQ(bare.toJson().keys(), QStringList{QStringLiteral("id")});

    struct Case {
        const char *json;
        const char *title;
    };
    // The title is the first non-empty text of label and task, with Task as the last resort. Only
    // emptiness moves on to the next choice: a label of one space wins over the task.
    const Case cases[] = {
        {R"({"id": "t", "label": "Digest", "task": "Do it"})", "Digest"},
        {R"({"id": "t", "label": "", "task": "Do it"})", "Do it"},
        {R"({"id": "t", "label": " ", "task": "Do it"})", " "},
        {R"({"id": "t", "label": "", "task": ""})", "Task"},
        {R"({"id": "t", "task": "Do it"})", "Do it"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(task(c.json).title().toStdString(), c.title) << c.json;
}

TEST(Subagent, ApproveAndAnswerNeedAPresentTrueCanManage)
{
    struct Case {
        const char *json;
        bool canApprove;
        bool canAnswer;
    };
    // Both actions need can_manage present and true together with the exact status text, so a
    // capital letter or a trailing space is enough to refuse approval. Answering also needs an
    // actual question: input_required with an empty work object gives false, and so does a
    // question on a task that is merely running.
    const Case cases[] = {
        {R"({"id": "t", "status": "approval_required"})", false, false},
        {R"({"id": "t", "status": "approval_required", "can_manage": false})", false, false},
        {R"({"id": "t", "status": "approval_required", "can_manage": true})", true, false},
        {R"({"id": "t", "status": "Approval_required", "can_manage": true})", false, false},
        {R"({"id": "t", "status": "approval_required ", "can_manage": true})", false, false},
        {R"({"id": "t", "status": "input_required", "can_manage": true})", false, false},
        {R"({"id": "t", "status": "input_required", "can_manage": true, "work": {}})", false, false},
        {R"({"id": "t", "status": "input_required", "can_manage": true, "work": {"input": {"id": "q"}}})", false, true},
        {R"({"id": "t", "status": "input_required", "work": {"input": {"id": "q"}}})", false, false},
        {R"({"id": "t", "status": "running", "can_manage": true, "work": {"input": {"id": "q"}}})", false, false},
    };
    for (const auto &c : cases) {
        const Subagent t = task(c.json);
        EXPECT_EQ(t.canApprove(), c.canApprove) << c.json;
        EXPECT_EQ(t.canAnswer(), c.canAnswer) << c.json;
    }
}

TEST(SubagentStatus, ReadsRawTextsExactly)
{
    using S = SubagentStatus;
    // The text unknown is a status of its own and not the fallback for unreadable input. Text that
    // matches no status gives no value, including inputRequired, which is the enumerator's
    // spelling and not the raw one.
    const std::pair<const char *, std::optional<S>> cases[] = {
        {"queued", S::queued},
        {"running", S::running},
        {"waiting", S::waiting},
        {"input_required", S::inputRequired},
        {"approval_required", S::approvalRequired},
        {"complete", S::complete},
        {"error", S::error},
        {"cancelled", S::cancelled},
        {"unknown", S::unknown},
        {"Running", std::nullopt},
        {" running", std::nullopt},
        {"running ", std::nullopt},
        {"inputRequired", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &[raw, expected] : cases) {
        EXPECT_EQ(subagentStatusFromRaw(QString::fromUtf8(raw)), expected) << raw;
        // The rejected texts have no value to dereference, so the way back is checked only for
        // recognised ones.
        if (expected) {
            EXPECT_EQ(rawValue(*expected), QString::fromUtf8(raw));
            // A status must hash like its raw text under the same seed. Changing the raw text
            // therefore changes the hash as well.
            EXPECT_EQ(qHash(*expected, 7), qHash(QString::fromUtf8(raw), 7));
        }
    }
}

TEST(WorkflowKind, RawTextsOrderAndJson)
{
    // The comparison is between lists, so the order of the kinds is fixed here along with their
    // number.
    EXPECT_EQ(allWorkflowKinds(),
              (QList<WorkflowKind>{WorkflowKind::brief, WorkflowKind::documentReview, WorkflowKind::comparison}));
    for (WorkflowKind k : allWorkflowKinds()) {
        EXPECT_EQ(workflowKindFromRaw(rawValue(k)), k);
        EXPECT_EQ(workflowKindFromJson(workflowKindToJson(k)), k);
        EXPECT_EQ(qHash(k, 3), qHash(rawValue(k), 3));
    }
    // The JSON text uses an underscore while the enumerator is in camel case; the latter is
    // refused when read as raw text.
    EXPECT_EQ(workflowKindToJson(WorkflowKind::documentReview), QJsonValue(QStringLiteral("document_review")));
    EXPECT_FALSE(workflowKindFromRaw(QStringLiteral("documentReview")).has_value());

    // Reading from JSON reports a bad value by throwing, unlike workflowKindFromRaw, which returns
    // an empty optional. The cases cover wrong case, a trailing space, empty text and values that
    // are not text, among them an array that holds a valid kind.
    const QJsonValue bad[] = {QJsonValue(QStringLiteral("Brief")), QJsonValue(QStringLiteral("brief ")),
                              QJsonValue(QStringLiteral("")),      QJsonValue(1),
                              QJsonValue(QJsonValue::Null),        QJsonValue(QJsonArray{QStringLiteral("brief")})};
    for (const auto &v : bad)
        EXPECT_THROW(workflowKindFromJson(v), JsonDecodeError) << v.toVariant().toString().toStdString();
}

TEST(BackgroundWorkRecords, Identities)
{
    struct EventCase {
        const char *json;
        const char *id;
    };
    // An id that is present is used as it stands, even when empty. Without one, the identity is
    // label, at and status joined by bars, with absent parts left empty: an event with only at set
    // to A gives |A|, and an empty event gives two bars.
    const EventCase events[] = {
        {R"({"id": "e1", "label": "L", "at": "A", "status": "S"})", "e1"},
        {R"({"id": "", "label": "L"})", ""},
        {R"({"label": "L", "at": "A", "status": "S"})", "L|A|S"},
        {R"({"at": "A"})", "|A|"},
        {R"({})", "||"},
    };
    for (const auto &c : events)
        EXPECT_EQ(json::decode<SubagentEvent>(QByteArray(c.json)).id().toStdString(), c.id) << c.json;

    // The identity joins bucket and key, and an absent bucket still leaves its bar. The same key
    // in two buckets therefore gives two identities.
    EXPECT_EQ(json::decode<WorkflowFile>(R"({"filename": "a", "s3_key": "r/a.pdf"})").id(), QStringLiteral("|r/a.pdf"));
    EXPECT_EQ(json::decode<WorkflowFile>(R"({"filename": "a", "s3_key": "r/a.pdf", "bucket": "b"})").id(),
              QStringLiteral("b|r/a.pdf"));
}

TEST(BackgroundWorkRecords, ScheduleListUnderAnyOfThreeKeys)
{
    const auto onlySchedules = json::decode<ScheduledJobsResponse>(R"({"schedules": []})");
    EXPECT_FALSE(onlySchedules.jobs.has_value());
    EXPECT_FALSE(onlySchedules.scheduledJobs.has_value());
    // This has to stop the test on failure, because the next line dereferences the optional.
    ASSERT_TRUE(onlySchedules.schedules.has_value());
    EXPECT_TRUE(onlySchedules.schedules->isEmpty());

    const auto none = json::decode<ScheduledJobsResponse>(R"({})");
    // With no key sent, none of the three lists may be present, not even as an empty one.
    EXPECT_FALSE(none.jobs || none.scheduledJobs || none.schedules);

    const auto job = json::decode<ScheduledJob>(QByteArray(kFullJob));
    EXPECT_DOUBLE_EQ(*job.nextRunAt, 1704180600.5);
    EXPECT_EQ(job.tzOffsetMin, -60);
}

TEST(BackgroundWorkRecords, EqualRecordsHashAlike)
{
    const Subagent a = task(kFullTask);
    Subagent b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // A change deep inside the work state makes a different record.
    (*b.work->events)[1].status = QStringLiteral("done");
    // This also shows that the copy is independent: the edit to b must not reach a, or the two
    // would still be equal.
    EXPECT_NE(a, b);
    // The repeated a is dropped and the changed b is kept, which needs equality and hash to agree.
    EXPECT_EQ(QSet<Subagent>({a, b, a}).size(), 2);

    Subagent absentFlag = task(R"({"id": "t"})");
    Subagent falseFlag = absentFlag;
    // An absent flag and a false one both refuse approval, yet they are different records, since
    // one would be written to JSON and the other left out.
    falseFlag.canManage = false;
    EXPECT_NE(absentFlag, falseFlag);
    EXPECT_EQ(QSet<Subagent>({absentFlag, falseFlag}).size(), 2);

    const ScheduledJob job = json::decode<ScheduledJob>(QByteArray(kFullJob));
    EXPECT_EQ(qHash(job), qHash(ScheduledJob(job)));
    const WorkflowFile file = json::decode<WorkflowFile>(R"({"filename": "a", "s3_key": "k"})");
    EXPECT_EQ(QSet<WorkflowFile>({file, file}).size(), 1);
}
