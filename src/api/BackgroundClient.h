#pragma once

#include "api/APITransport.h"
#include "records/ScheduledJob.h"
#include "records/Subagent.h"
#include "records/WorkflowFile.h"
#include "records/WorkflowKind.h"

// Background tasks, schedules and workflows.
class BackgroundClient {
public:
    explicit BackgroundClient(APITransport &transport)
        : m_transport(transport)
    {}

    QCoro::Task<SubagentsResponse> fetchSubagents(CancelToken token = {});
    QCoro::Task<SubagentDetailResponse> fetchSubagentDetail(QString id, CancelToken token = {});
    QCoro::Task<void> approveSubagent(QString id, CancelToken token = {});
    QCoro::Task<void> denySubagent(QString id, CancelToken token = {});
    QCoro::Task<void> cancelSubagent(QString id, CancelToken token = {});
    QCoro::Task<SubagentCommandResponse> sendSubagentCommand(QString id, QJsonObject body, CancelToken token = {});
    // The schedules under "jobs", else "scheduled_jobs", else "schedules", or a bare
    // array. A 2xx body that is none of these fails with APIError::decoding; a refusal
    // with APIError::badStatus (200 bytes of body, no notice); a failed transfer comes
    // as URLError (CancellationError when cancelled).
    QCoro::Task<QList<ScheduledJob>> fetchScheduledJobs(CancelToken token = {});
    QCoro::Task<void> createScheduledJob(QJsonObject body, CancelToken token = {});
    QCoro::Task<void> updateScheduledJob(QString id, QJsonObject body, CancelToken token = {});
    QCoro::Task<void> deleteScheduledJob(QString id, CancelToken token = {});
    QCoro::Task<WorkflowCreateResponse> createWorkflow(QJsonObject body, CancelToken token = {});
    QCoro::Task<WorkflowFilesResponse> fetchWorkflowFiles(QString roleId, CancelToken token = {});

private:
    APITransport &m_transport;
};
