/*
 * Reads and writes the JSON of subagents, from the responses that wrap them down to the work
 * record with its pending input, events, answers and receipts. Each type handles its own fields,
 * and toJson() mirrors the keys of fromJson(), with the nested records written through their own
 * toJson(). Status words stay raw texts in the records and are interpreted only when canApprove()
 * or canAnswer() asks. The hash functions take in the same fields that are written out, so a new
 * field usually touches three places per type.
 */
#include "records/Subagent.h"

#include "records/Json.h"
#include "records/RecordHash.h"
#include "records/SubagentStatus.h"

namespace {
// Leaves the key out when there is no list. A list that is present but empty still goes to
// json::put, so it isn't treated as a missing one. It serves the three lists of SubagentWork.
template<typename T>
void putList(QJsonObject &o, const QString &key, const std::optional<QList<T>> &items)
{
    if (items)
        json::put(o, key, json::arrayOf(*items));
}
}  // namespace

SubagentInput SubagentInput::fromJson(const QJsonObject &o)
{
    SubagentInput r;
    // The id is a plain text while the other fields are optional, so code using this record can
    // ask whether a question, kind or options were given, but not whether the id was.
    r.id = json::text(o, QStringLiteral("id"));
    r.question = json::optText(o, QStringLiteral("question"));
    r.kind = json::optText(o, QStringLiteral("kind"));
    r.options = json::optTextList(o, QStringLiteral("options"));
    return r;
}

QJsonObject SubagentInput::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("id"), id);
    json::put(o, QStringLiteral("question"), question);
    json::put(o, QStringLiteral("kind"), kind);
    json::put(o, QStringLiteral("options"), options);
    return o;
}

SubagentEvent SubagentEvent::fromJson(const QJsonObject &o)
{
    SubagentEvent r;
    // The JSON "id" lands in eventId because id() is a method that also covers events without one.
    r.eventId = json::optText(o, QStringLiteral("id"));
    r.label = json::optText(o, QStringLiteral("label"));
    r.status = json::optText(o, QStringLiteral("status"));
    r.at = json::optText(o, QStringLiteral("at"));
    return r;
}

QJsonObject SubagentEvent::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("id"), eventId);
    json::put(o, QStringLiteral("label"), label);
    json::put(o, QStringLiteral("status"), status);
    json::put(o, QStringLiteral("at"), at);
    return o;
}

QString SubagentEvent::id() const
{
    // An event id that is present is used as it stands, even when empty. Otherwise the label, time
    // and status are joined: label "Fetch", no time and status "done" give "Fetch||done". Two
    // events without an id that agree in all three share one identity, and such an identity
    // changes when the status does.
    if (eventId)
        return *eventId;
    return label.value_or(QString()) + QLatin1Char('|') + at.value_or(QString()) + QLatin1Char('|')
           + status.value_or(QString());
}

SubagentAnswer SubagentAnswer::fromJson(const QJsonObject &o)
{
    SubagentAnswer r;
    r.question = json::optText(o, QStringLiteral("question"));
    r.answer = json::optText(o, QStringLiteral("answer"));
    r.at = json::optText(o, QStringLiteral("at"));
    return r;
}

QJsonObject SubagentAnswer::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("question"), question);
    json::put(o, QStringLiteral("answer"), answer);
    json::put(o, QStringLiteral("at"), at);
    return o;
}

SubagentReceipt SubagentReceipt::fromJson(const QJsonObject &o)
{
    SubagentReceipt r;
    // All four fields are optional, so a receipt can hold a recipient without a status, time or
    // message id.
    r.recipient = json::optText(o, QStringLiteral("recipient"));
    r.status = json::optText(o, QStringLiteral("status"));
    r.at = json::optText(o, QStringLiteral("at"));
    r.messageId = json::optText(o, QStringLiteral("message_id"));
    return r;
}

QJsonObject SubagentReceipt::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("recipient"), recipient);
    json::put(o, QStringLiteral("status"), status);
    json::put(o, QStringLiteral("at"), at);
    json::put(o, QStringLiteral("message_id"), messageId);
    return o;
}

SubagentWork SubagentWork::fromJson(const QJsonObject &o)
{
    SubagentWork r;
    r.version = json::optInt64(o, QStringLiteral("version"));
    r.revision = json::optInt64(o, QStringLiteral("revision"));
    r.stage = json::optText(o, QStringLiteral("stage"));
    r.checkpointSaved = json::optFlag(o, QStringLiteral("checkpoint_saved"));
    r.outputStatus = json::optText(o, QStringLiteral("output_status"));
    r.canRecheck = json::optFlag(o, QStringLiteral("can_recheck"));
    // The input is optional as a whole: its presence, not a field within it, is what canAnswer()
    // tests.
    r.input = json::optRecord<SubagentInput>(o, QStringLiteral("input"));
    // The three lists stay optional, which keeps "not given" apart from "given and empty" in the
    // record; putList() relies on that when writing.
    r.events = json::optList<SubagentEvent>(o, QStringLiteral("events"));
    r.answers = json::optList<SubagentAnswer>(o, QStringLiteral("answers"));
    r.receipts = json::optList<SubagentReceipt>(o, QStringLiteral("receipts"));
    return r;
}

QJsonObject SubagentWork::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("version"), version);
    json::put(o, QStringLiteral("revision"), revision);
    json::put(o, QStringLiteral("stage"), stage);
    json::put(o, QStringLiteral("checkpoint_saved"), checkpointSaved);
    json::put(o, QStringLiteral("output_status"), outputStatus);
    json::put(o, QStringLiteral("can_recheck"), canRecheck);
    // The check is needed because an empty optional must not be dereferenced; without an input the
    // key is left out.
    if (input)
        json::put(o, QStringLiteral("input"), input->toJson());
    putList(o, QStringLiteral("events"), events);
    putList(o, QStringLiteral("answers"), answers);
    putList(o, QStringLiteral("receipts"), receipts);
    return o;
}

Subagent Subagent::fromJson(const QJsonObject &o)
{
    Subagent r;
    r.id = json::text(o, QStringLiteral("id"));
    // The status word is kept as received, not turned into a SubagentStatus, so the text itself
    // remains available to toJson() and the hash.
    r.status = json::optText(o, QStringLiteral("status"));
    r.label = json::optText(o, QStringLiteral("label"));
    r.origin = json::optText(o, QStringLiteral("origin"));
    r.roleId = json::optText(o, QStringLiteral("role_id"));
    r.task = json::optText(o, QStringLiteral("task"));
    r.result = json::optText(o, QStringLiteral("result"));
    r.lastError = json::optText(o, QStringLiteral("last_error"));
    r.createdAt = json::optText(o, QStringLiteral("created_at"));
    r.updatedAt = json::optText(o, QStringLiteral("updated_at"));
    r.nextCheckAt = json::optInt64(o, QStringLiteral("next_check_at"));
    r.checkCount = json::optInt64(o, QStringLiteral("check_count"));
    r.canManage = json::optFlag(o, QStringLiteral("can_manage"));
    r.parentConversationId = json::optText(o, QStringLiteral("parent_conversation_id"));
    r.notifyOnComplete = json::optFlag(o, QStringLiteral("notify_on_complete"));
    r.notificationStatus = json::optText(o, QStringLiteral("notification_status"));
    r.notificationError = json::optText(o, QStringLiteral("notification_error"));
    r.notificationKind = json::optText(o, QStringLiteral("notification_kind"));
    r.notificationUpdatedAt = json::optText(o, QStringLiteral("notification_updated_at"));
    r.work = json::optRecord<SubagentWork>(o, QStringLiteral("work"));
    return r;
}

// Key names here and in fromJson() must change together; a mismatch would silently lose the field
// between writing and reading.
QJsonObject Subagent::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("id"), id);
    json::put(o, QStringLiteral("status"), status);
    json::put(o, QStringLiteral("label"), label);
    json::put(o, QStringLiteral("origin"), origin);
    json::put(o, QStringLiteral("role_id"), roleId);
    json::put(o, QStringLiteral("task"), task);
    json::put(o, QStringLiteral("result"), result);
    json::put(o, QStringLiteral("last_error"), lastError);
    json::put(o, QStringLiteral("created_at"), createdAt);
    json::put(o, QStringLiteral("updated_at"), updatedAt);
    json::put(o, QStringLiteral("next_check_at"), nextCheckAt);
    json::put(o, QStringLiteral("check_count"), checkCount);
    json::put(o, QStringLiteral("can_manage"), canManage);
    json::put(o, QStringLiteral("parent_conversation_id"), parentConversationId);
    json::put(o, QStringLiteral("notify_on_complete"), notifyOnComplete);
    json::put(o, QStringLiteral("notification_status"), notificationStatus);
    json::put(o, QStringLiteral("notification_error"), notificationError);
    json::put(o, QStringLiteral("notification_kind"), notificationKind);
    json::put(o, QStringLiteral("notification_updated_at"), notificationUpdatedAt);
    // As with the input in SubagentWork::toJson(), an absent work record leaves its key out.
    if (work)
        json::put(o, QStringLiteral("work"), work->toJson());
    return o;
}

// Takes the first text with content: the label, then the task, then a fixed word. An empty label
// counts as missing, so label "" with task "Check logs" gives "Check logs". The task is returned
// whole, at its full length.
QString Subagent::title() const
{
    if (label && !label->isEmpty())
        return *label;
    if (task && !task->isEmpty())
        return *task;
    return QStringLiteral("Task");
}

bool Subagent::canApprove() const
{
    // Comparing with true matters because canManage is an optional flag: testing it bare would
    // only ask whether it is present and would let a held false through. None and false both
    // refuse here. A missing status is looked up as an empty text.
    return subagentStatusFromRaw(status.value_or(QString())) == SubagentStatus::approvalRequired && canManage == true;
}

bool Subagent::canAnswer() const
{
    // Besides the status and the right to manage, there must be an input to answer. work is tested
    // before work->input, since reading through an empty optional is undefined. A subagent that
    // waits for input but came without a work record can't be answered.
    return subagentStatusFromRaw(status.value_or(QString())) == SubagentStatus::inputRequired && work && work->input
           && canManage == true;
}

// This and the following overloads pass on each field of their type that toJson() writes. Values
// that compare equal must also hash equal, so a change to a type's equality has to be matched
// here.
size_t qHash(const SubagentInput &r, size_t seed)
{
    return recordhash::all(seed, r.id, r.question, r.kind, r.options);
}

size_t qHash(const SubagentEvent &r, size_t seed)
{
    return recordhash::all(seed, r.eventId, r.label, r.status, r.at);
}

size_t qHash(const SubagentAnswer &r, size_t seed)
{
    return recordhash::all(seed, r.question, r.answer, r.at);
}

size_t qHash(const SubagentReceipt &r, size_t seed)
{
    return recordhash::all(seed, r.recipient, r.status, r.at, r.messageId);
}

size_t qHash(const SubagentWork &r, size_t seed)
{
    // The nested input and the three lists count as well, so records that differ in a single event
    // hash different content.
    return recordhash::all(seed, r.version, r.revision, r.stage, r.checkpointSaved, r.outputStatus, r.canRecheck,
                           r.input, r.events, r.answers, r.receipts);
}

size_t qHash(const Subagent &r, size_t seed)
{
    // With work included, the hash reaches down to the events, answers and receipts. A subagent
    // used as a key in a hash container must therefore not be changed in place, even deep inside.
    return recordhash::all(seed, r.id, r.status, r.label, r.origin, r.roleId, r.task, r.result, r.lastError,
                           r.createdAt, r.updatedAt, r.nextCheckAt, r.checkCount, r.canManage, r.parentConversationId,
                           r.notifyOnComplete, r.notificationStatus, r.notificationError, r.notificationKind,
                           r.notificationUpdatedAt, r.work);
}

SubagentsResponse SubagentsResponse::fromJson(const QJsonObject &o)
{
    SubagentsResponse r;
    r.subagents = json::list<Subagent>(o, QStringLiteral("subagents"));
    // The alert count is read from its own key and not derived from the list, so the two need not
    // agree.
    r.alertCount = json::optInt64(o, QStringLiteral("alert_count"));
    return r;
}

QJsonObject SubagentsResponse::toJson() const
{
    QJsonObject o;
    // The list is not optional here, so it is handed over even when empty, unlike the lists in
    // SubagentWork.
    json::put(o, QStringLiteral("subagents"), json::arrayOf(subagents));
    json::put(o, QStringLiteral("alert_count"), alertCount);
    return o;
}

SubagentDetailResponse SubagentDetailResponse::fromJson(const QJsonObject &o)
{
    // The subagent is held by value, not as an optional, so toJson() below can write it without a
    // presence check.
    return SubagentDetailResponse{json::record<Subagent>(o, QStringLiteral("subagent"))};
}

QJsonObject SubagentDetailResponse::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("subagent"), subagent.toJson());
    return o;
}

SubagentCommandResponse SubagentCommandResponse::fromJson(const QJsonObject &o)
{
    SubagentCommandResponse r;
    // Both flags are optional, so a caller has three states to handle: true, false and not given.
    // Converting one straight to bool would test only its presence.
    r.ok = json::optFlag(o, QStringLiteral("ok"));
    r.duplicate = json::optFlag(o, QStringLiteral("duplicate"));
    return r;
}

QJsonObject SubagentCommandResponse::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("ok"), ok);
    json::put(o, QStringLiteral("duplicate"), duplicate);
    return o;
}
