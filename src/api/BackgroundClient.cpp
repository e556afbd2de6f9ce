// Background tasks, schedules and workflows.
#include "api/BackgroundClient.h"

#include "api/ApiLog.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Ends in a slash because subagentPath appends the id directly; the list request spells out its
// own path without it.
const QString kSubagents = QStringLiteral("/api/console/subagents/");
const QString kScheduledJobs = QStringLiteral("/api/console/scheduled-jobs");

// Only the id goes through pathSegment. The suffix is appended as given, so it must bring its own
// slash: id "a1" with "/approve" gives "/api/console/subagents/a1/approve".
QString subagentPath(const QString &id, const QString &suffix = {})
{
    return kSubagents + APITransport::pathSegment(id) + suffix;
}

// kScheduledJobs has no trailing slash, as the list and create requests use it unchanged, so the
// separator is added here.
QString scheduledJobPath(const QString &id)
{
    return kScheduledJobs + QLatin1Char('/') + APITransport::pathSegment(id);
}

}  // namespace

QCoro::Task<SubagentsResponse> BackgroundClient::fetchSubagents(CancelToken token)
{
    // A thousand tasks take longer to read than a frame lasts.
    co_return co_await m_transport
        .send<SubagentsResponse>(m_transport.makeRequest(QStringLiteral("/api/console/subagents"), "GET"), token,
                                 APITransport::Decode::away);
}

QCoro::Task<SubagentDetailResponse> BackgroundClient::fetchSubagentDetail(QString id, CancelToken token)
{
    co_return co_await m_transport.send<SubagentDetailResponse>(m_transport.makeRequest(subagentPath(id), "GET"), token);
}

// Approve, deny and cancel always send an empty JSON object, never a bodiless POST.
QCoro::Task<void> BackgroundClient::approveSubagent(QString id, CancelToken token)
{
    co_await m_transport.sendNoContent(m_transport.makeRequest(subagentPath(id, QStringLiteral("/approve")), "POST",
                                                               QJsonObject()),
                                       token);
}

QCoro::Task<void> BackgroundClient::denySubagent(QString id, CancelToken token)
{
    co_await m_transport.sendNoContent(m_transport.makeRequest(subagentPath(id, QStringLiteral("/deny")), "POST",
                                                               QJsonObject()),
                                       token);
}

QCoro::Task<void> BackgroundClient::cancelSubagent(QString id, CancelToken token)
{
    co_await m_transport.sendNoContent(m_transport.makeRequest(subagentPath(id, QStringLiteral("/cancel")), "POST",
                                                               QJsonObject()),
                                       token);
}

// Unlike approve, deny and cancel, this reads the answer's body, so a 2xx answer must also decode
// as SubagentCommandResponse.
QCoro::Task<SubagentCommandResponse> BackgroundClient::sendSubagentCommand(QString id, QJsonObject body,
                                                                           CancelToken token)
{
    co_return co_await m_transport
        .send<SubagentCommandResponse>(m_transport.makeRequest(subagentPath(id, QStringLiteral("/command")), "POST",
                                                               body),
                                       token);
}

QCoro::Task<QList<ScheduledJob>> BackgroundClient::fetchScheduledJobs(CancelToken token)
{
    // Uses transfer instead of send because the raw body may have to be read twice, first as an
    // object and then as a bare array. That leaves the status check and the choice of error to
    // this method.
    const APITransport::Answer answer = co_await m_transport.transfer(m_transport.session(),
                                                                      m_transport.makeRequest(kScheduledJobs, "GET"),
                                                                      token);
    // Must come before any decoding, or the JSON body of a refusal would be read as if it were a
    // list.
    if (answer.status < 200 || answer.status > 299)
        throw APIError::badStatus(answer.status, APITransport::bodyPrefix(answer.body, 200));

    // Declared outside the try blocks so that the reason survives them and can be thrown once both
    // readings have failed.
    QString failure;
    try {
        const ScheduledJobsResponse list = json::decode<ScheduledJobsResponse>(answer.body);
        // The first member present wins, and presence is what counts, not length: an empty "jobs"
        // is returned even if "schedules" has entries.
        if (list.jobs)
            co_return *list.jobs;
        if (list.scheduledJobs)
            co_return *list.scheduledJobs;
        if (list.schedules)
            co_return *list.schedules;
        co_return QList<ScheduledJob>();
    } catch (const JsonDecodeError &e) {
        // Not final yet, since a bare array also fails to decode as the list object. The text is
        // kept in case the second reading does not apply.
        failure = e.description();
        qCDebug(lcApi) << "Schedules are not a list object:" << failure;
    }
    // Text that is not valid JSON gives a null document here, so isArray() is false and the first
    // failure is the one thrown.
    const QJsonDocument document = QJsonDocument::fromJson(answer.body);
    if (document.isArray()) {
        try {
            // If an element of the array cannot be read, its message replaces the earlier one,
            // which only said that the body was no list object.
            co_return json::recordsOf<ScheduledJob>(document.array(), QStringLiteral("schedules"));
        } catch (const JsonDecodeError &e) {
            // Thrown below as the list's decoding failure.
            failure = e.description();
        }
    }
    // An unreadable list is reported, not shown as "no schedules".
    throw APIError::decoding(failure);
}

QCoro::Task<void> BackgroundClient::createScheduledJob(QJsonObject body, CancelToken token)
{
    co_await m_transport.sendNoContent(m_transport.makeRequest(kScheduledJobs, "POST", body), token);
}

QCoro::Task<void> BackgroundClient::updateScheduledJob(QString id, QJsonObject body, CancelToken token)
{
    // An update is a POST just like a create; only the id at the end of the path tells the two
    // apart.
    co_await m_transport.sendNoContent(m_transport.makeRequest(scheduledJobPath(id), "POST", body), token);
}

QCoro::Task<void> BackgroundClient::deleteScheduledJob(QString id, CancelToken token)
{
    // Sent without a body, unlike the subagent actions above, because the path alone names the
    // job.
    co_await m_transport.sendNoContent(m_transport.makeRequest(scheduledJobPath(id), "DELETE"), token);
}

QCoro::Task<WorkflowCreateResponse> BackgroundClient::createWorkflow(QJsonObject body, CancelToken token)
{
    co_return co_await m_transport
        .send<WorkflowCreateResponse>(m_transport.makeRequest(QStringLiteral("/api/console/workflows"), "POST", body),
                                      token);
}

QCoro::Task<WorkflowFilesResponse> BackgroundClient::fetchWorkflowFiles(QString roleId, CancelToken token)
{
    // The role id sits in the query, so it is encoded as a component: a raw "&" in it would end
    // role_id early and start another parameter.
    co_return co_await m_transport.send<WorkflowFilesResponse>(
        m_transport.makeRequest(QStringLiteral("/api/stackmere/config?selection_scope=workflow&role_id=")
                                    + APITransport::encodeComponent(roleId) + QStringLiteral("&fresh=1"),
                                "GET"),
        token);
}
