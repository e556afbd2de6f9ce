/*
 * Converts runs, their updates and the two server answers that carry a run between JSON and
 * records. The types nest: an answer holds a run, and a run holds its updates, with each level
 * handing the inner objects to the inner type's own conversion. A key is spelled once for reading
 * and once for writing, and the two must match.
 */
#include "records/Run.h"

#include "records/Json.h"

RunUpdate RunUpdate::fromJson(const QJsonObject &o)
{
    RunUpdate u;
    u.id = json::text(o, QStringLiteral("id"));
    u.messageId = json::optText(o, QStringLiteral("message_id"));
    u.text = json::optText(o, QStringLiteral("text"));
    // A 64-bit optional, so an update without a sequence number stays distinct from one numbered
    // 0.
    u.seq = json::optInt64(o, QStringLiteral("seq"));
    u.status = json::optText(o, QStringLiteral("status"));
    return u;
}

QJsonObject RunUpdate::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("id"), id);
    json::put(o, QStringLiteral("message_id"), messageId);
    json::put(o, QStringLiteral("text"), text);
    json::put(o, QStringLiteral("seq"), seq);
    json::put(o, QStringLiteral("status"), status);
    return o;
}

Run Run::fromJson(const QJsonObject &o)
{
    Run r;
    r.id = json::text(o, QStringLiteral("id"));
    r.conversationId = json::optText(o, QStringLiteral("conversation_id"));
    r.assistantId = json::optText(o, QStringLiteral("assistant_id"));
    r.status = json::text(o, QStringLiteral("status"));
    r.phase = json::optText(o, QStringLiteral("phase"));
    r.revision = json::optInt64(o, QStringLiteral("revision"));
    r.seq = json::optInt64(o, QStringLiteral("seq"));
    // Kept separately from seq; nothing here compares the two or requires an order between them.
    r.appliedSeq = json::optInt64(o, QStringLiteral("applied_seq"));
    r.stopRequested = json::optFlag(o, QStringLiteral("stop_requested"));
    r.updates = json::optList<RunUpdate>(o, QStringLiteral("updates"));
    return r;
}

QJsonObject Run::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("id"), id);
    json::put(o, QStringLiteral("conversation_id"), conversationId);
    json::put(o, QStringLiteral("assistant_id"), assistantId);
    json::put(o, QStringLiteral("status"), status);
    json::put(o, QStringLiteral("phase"), phase);
    json::put(o, QStringLiteral("revision"), revision);
    json::put(o, QStringLiteral("seq"), seq);
    json::put(o, QStringLiteral("applied_seq"), appliedSeq);
    json::put(o, QStringLiteral("stop_requested"), stopRequested);
    // Tests whether the list is set, not whether it has entries: an empty list still goes to the
    // writer, while an unset one is skipped.
    if (updates)
        json::put(o, QStringLiteral("updates"), json::arrayOf(*updates));
    return o;
}

RunSnapshotResponse RunSnapshotResponse::fromJson(const QJsonObject &o)
{
    RunSnapshotResponse r;
    // The run and the messages are read independently, so either can be unset while the other is
    // present.
    r.run = json::optRecord<Run>(o, QStringLiteral("run"));
    r.messages = json::optList<APIMessage>(o, QStringLiteral("messages"));
    return r;
}

QJsonObject RunSnapshotResponse::toJson() const
{
    QJsonObject o;
    if (run)
        json::put(o, QStringLiteral("run"), run->toJson());
    if (messages)
        json::put(o, QStringLiteral("messages"), json::arrayOf(*messages));
    return o;
}

RunResponse RunResponse::fromJson(const QJsonObject &o)
{
    // Here the run is a plain member, so callers get a Run without testing for one, unlike in the
    // snapshot answer. The braces fill members by position, so a member declared ahead of run
    // would break this line.
    return {json::record<Run>(o, QStringLiteral("run"))};
}

QJsonObject RunResponse::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("run"), run.toJson());
    return o;
}
