// Background tasks, schedules and workflows.
#include "api/APIClient.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// This prefix ends in a slash because an id follows it. The jobs path below has none, since it
// also serves alone for listing and creating.
const QString kSubagents = QStringLiteral("/api/console/subagents/");
const QString kScheduledJobs = QStringLiteral("/api/console/scheduled-jobs");

// Appends the suffix as written and encodes just the id: "a/b" with "/deny" ends in "a%2Fb/deny".
// An empty id, or one that path normalisation would change such as "..", makes pathSegment throw
// before a request is sent.
QString subagentPath(const QString &id, const QString &suffix = {})
{
    return kSubagents + APIClient::pathSegment(id) + suffix;
}

QString scheduledJobPath(const QString &id)
{
    return kScheduledJobs + QLatin1Char('/') + APIClient::pathSegment(id);
}

}  // namespace

QCoro::Task<SubagentsResponse> APIClient::fetchSubagents(CancelToken token)
{
    // A thousand tasks take longer to read than a frame lasts.
    co_return co_await send<SubagentsResponse>(makeRequest(QStringLiteral("/api/console/subagents"), "GET"), token,
                                               Decode::away);
}

// The id is taken by value because the coroutine can outlive the caller's own string while it is
// suspended.
QCoro::Task<SubagentDetailResponse> APIClient::fetchSubagentDetail(QString id, CancelToken token)
{
    co_return co_await send<SubagentDetailResponse>(makeRequest(subagentPath(id), "GET"), token);
}

// Approve, deny and cancel always send an empty JSON object, never a bodiless POST.
QCoro::Task<void> APIClient::approveSubagent(QString id, CancelToken token)
{
    co_await sendNoContent(makeRequest(subagentPath(id, QStringLiteral("/approve")), "POST", QJsonObject()), token);
}

QCoro::Task<void> APIClient::denySubagent(QString id, CancelToken token)
{
    co_await sendNoContent(makeRequest(subagentPath(id, QStringLiteral("/deny")), "POST", QJsonObject()), token);
}

QCoro::Task<void> APIClient::cancelSubagent(QString id, CancelToken token)
{
    co_await sendNoContent(makeRequest(subagentPath(id, QStringLiteral("/cancel")), "POST", QJsonObject()), token);
}

// The body goes out exactly as the caller built it; no field is checked or added here.
QCoro::Task<SubagentCommandResponse> APIClient::sendSubagentCommand(QString id, QJsonObject body, CancelToken token)
{
    co_return co_await send<SubagentCommandResponse>(makeRequest(subagentPath(id, QStringLiteral("/command")), "POST",
                                                                 body),
                                                     token);
}

// Accepts an object holding the list under one of three fields, or a bare array. It uses transfer
// to keep the raw bytes, since the second attempt has to parse the same body again.
QCoro::Task<QList<ScheduledJob>> APIClient::fetchScheduledJobs(CancelToken token)
{
    const Answer answer = co_await transfer(m_session, makeRequest(kScheduledJobs, "GET"), token);
    if (answer.status < 200 || answer.status > 299)
        throw APIError::badStatus(answer.status, bodyPrefix(answer.body, 200));

    QString failure;
    try {
        const ScheduledJobsResponse list = json::decode<ScheduledJobsResponse>(answer.body);
        // The first field present wins, even when its list is empty: an empty jobs list beside a
        // filled schedules list gives no entries. A decoded object with none of the three fields
        // also counts as an empty list.
        if (list.jobs)
            co_return *list.jobs;
        if (list.scheduledJobs)
            co_return *list.scheduledJobs;
        if (list.schedules)
            co_return *list.schedules;
        co_return QList<ScheduledJob>();
    } catch (const JsonDecodeError &e) {
        // Kept rather than thrown at once, because the body may still be a bare array. It becomes
        // the reported error if the body is no array.
        failure = e.description();
    }
    const QJsonDocument document = QJsonDocument::fromJson(answer.body);
    if (document.isArray()) {
        try {
            // A failure inside the array replaces the earlier message, so the error describes the
            // shape that was really received.
            co_return json::recordsOf<ScheduledJob>(document.array(), QStringLiteral("schedules"));
        } catch (const JsonDecodeError &e) {
            failure = e.description();
        }
    }
    // An unreadable list is reported, not shown as "no schedules".
    throw APIError::decoding(failure);
}

QCoro::Task<void> APIClient::createScheduledJob(QJsonObject body, CancelToken token)
{
    co_await sendNoContent(makeRequest(kScheduledJobs, "POST", body), token);
}

// An update is a POST to the job's own path, while creation posts to the path of the whole
// collection.
QCoro::Task<void> APIClient::updateScheduledJob(QString id, QJsonObject body, CancelToken token)
{
    co_await sendNoContent(makeRequest(scheduledJobPath(id), "POST", body), token);
}

QCoro::Task<void> APIClient::deleteScheduledJob(QString id, CancelToken token)
{
    co_await sendNoContent(makeRequest(scheduledJobPath(id), "DELETE"), token);
}

QCoro::Task<WorkflowCreateResponse> APIClient::createWorkflow(QJsonObject body, CancelToken token)
{
    co_return co_await send<WorkflowCreateResponse>(makeRequest(QStringLiteral("/api/console/workflows"), "POST", body),
                                                    token);
}

// The role id is a query value, so it is encoded without the path checks: "a&b" becomes "a%26b"
// and cannot start another parameter. Unlike a path id, an empty one is not refused.
QCoro::Task<WorkflowFilesResponse> APIClient::fetchWorkflowFiles(QString roleId, CancelToken token)
{
    co_return co_await send<WorkflowFilesResponse>(
        makeRequest(QStringLiteral("/api/stackmere/config?selection_scope=workflow&role_id=") + encodeComponent(roleId)
                        + QStringLiteral("&fresh=1"),
                    "GET"),
        token);
}
