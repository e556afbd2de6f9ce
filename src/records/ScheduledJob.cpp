/*
 * Converts recurring schedules, and the list answer that holds them, between JSON and structs. A
 * job needs just its id; its other fields are read as optional, so an absent setting stays
 * distinct from zero, false or an empty text. `ScheduledJobsResponse` reads up to three lists of
 * jobs through the same job conversion. Jobs can also be hashed as whole records.
 */
#include "records/ScheduledJob.h"

#include "records/Json.h"
#include "records/RecordHash.h"

ScheduledJob ScheduledJob::fromJson(const QJsonObject &o)
{
    ScheduledJob r;
    r.jobId = json::text(o, QStringLiteral("job_id"));
    r.label = json::optText(o, QStringLiteral("label"));
    r.prompt = json::optText(o, QStringLiteral("prompt"));
    r.cadence = json::optText(o, QStringLiteral("cadence"));
    // The day, hour, minute and offset are stored as sent, with no range check here, so code that
    // computes a time from them must handle absent and out-of-range values.
    r.weeklyDay = json::optInt64(o, QStringLiteral("weekly_day"));
    r.runHour = json::optInt64(o, QStringLiteral("run_hour"));
    r.runMinute = json::optInt64(o, QStringLiteral("run_minute"));
    r.tzOffsetMin = json::optInt64(o, QStringLiteral("tz_offset_min"));
    r.roleId = json::optText(o, QStringLiteral("role_id"));
    r.roleName = json::optText(o, QStringLiteral("role_name"));
    r.enabled = json::optFlag(o, QStringLiteral("enabled"));
    // The next run is a number while the last run below is text, so the two can't be compared
    // without parsing the latter.
    r.nextRunAt = json::optNumber(o, QStringLiteral("next_run_at"));
    r.lastRunAt = json::optText(o, QStringLiteral("last_run_at"));
    r.lastStatus = json::optText(o, QStringLiteral("last_status"));
    r.lastSubagentId = json::optText(o, QStringLiteral("last_subagent_id"));
    r.runCount = json::optInt64(o, QStringLiteral("run_count"));
    r.notificationRecipient = json::optText(o, QStringLiteral("notification_recipient"));
    r.canEdit = json::optFlag(o, QStringLiteral("can_edit"));
    r.notifyOnComplete = json::optFlag(o, QStringLiteral("notify_on_complete"));
    return r;
}

QJsonObject ScheduledJob::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("job_id"), jobId);
    json::put(o, QStringLiteral("label"), label);
    json::put(o, QStringLiteral("prompt"), prompt);
    json::put(o, QStringLiteral("cadence"), cadence);
    json::put(o, QStringLiteral("weekly_day"), weeklyDay);
    json::put(o, QStringLiteral("run_hour"), runHour);
    json::put(o, QStringLiteral("run_minute"), runMinute);
    json::put(o, QStringLiteral("tz_offset_min"), tzOffsetMin);
    json::put(o, QStringLiteral("role_id"), roleId);
    json::put(o, QStringLiteral("role_name"), roleName);
    json::put(o, QStringLiteral("enabled"), enabled);
    json::put(o, QStringLiteral("next_run_at"), nextRunAt);
    json::put(o, QStringLiteral("last_run_at"), lastRunAt);
    json::put(o, QStringLiteral("last_status"), lastStatus);
    json::put(o, QStringLiteral("last_subagent_id"), lastSubagentId);
    json::put(o, QStringLiteral("run_count"), runCount);
    json::put(o, QStringLiteral("notification_recipient"), notificationRecipient);
    json::put(o, QStringLiteral("can_edit"), canEdit);
    json::put(o, QStringLiteral("notify_on_complete"), notifyOnComplete);
    return o;
}

// Takes in the same fields as `operator==`; a new field belongs in both conversions and here.
// Since run results such as `runCount` and `lastStatus` are included, a job's hash changes after a
// run, and a copy fetched earlier won't be found by the newer one. Look jobs up by `jobId` where
// identity is meant.
size_t qHash(const ScheduledJob &r, size_t seed)
{
    return recordhash::all(seed, r.jobId, r.label, r.prompt, r.cadence, r.weeklyDay, r.runHour, r.runMinute,
                           r.tzOffsetMin, r.roleId, r.roleName, r.enabled, r.nextRunAt, r.lastRunAt, r.lastStatus,
                           r.lastSubagentId, r.runCount, r.notificationRecipient, r.canEdit, r.notifyOnComplete);
}

// Reads the three keys independently and does not merge them or prefer one. An empty optional
// means the key gave no list, which differs from a list with no jobs.
ScheduledJobsResponse ScheduledJobsResponse::fromJson(const QJsonObject &o)
{
    ScheduledJobsResponse r;
    r.jobs = json::optList<ScheduledJob>(o, QStringLiteral("jobs"));
    r.scheduledJobs = json::optList<ScheduledJob>(o, QStringLiteral("scheduled_jobs"));
    r.schedules = json::optList<ScheduledJob>(o, QStringLiteral("schedules"));
    return r;
}

QJsonObject ScheduledJobsResponse::toJson() const
{
    QJsonObject o;
    // Absent lists are skipped rather than written as empty arrays; otherwise reading the object
    // back would turn "no such key" into "no jobs".
    if (jobs)
        json::put(o, QStringLiteral("jobs"), json::arrayOf(*jobs));
    if (scheduledJobs)
        json::put(o, QStringLiteral("scheduled_jobs"), json::arrayOf(*scheduledJobs));
    if (schedules)
        json::put(o, QStringLiteral("schedules"), json::arrayOf(*schedules));
    return o;
}
