/*
 * Forwards requests about subagents and scheduled jobs to the client that api.background()
 * returns. The functions await that call, so a failure or cancellation is thrown out of the
 * returned task to whoever awaits it. Identifiers and bodies come by value and live in the
 * coroutine across the wait; `api` is a reference and must outlive the task.
 */
#include "background/BackgroundRequests.h"

#include "api/APIClient.h"
#include "api/BackgroundClient.h"
#include "background/BackgroundSupport.h"

namespace BackgroundRequests {

QCoro::Task<Subagent> fetchSubagentDetail(APIClient &api, QString id, CancelToken token)
{
    // Only the task inside the response is passed on.
    const SubagentDetailResponse answer = co_await api.background().fetchSubagentDetail(id, token);
    co_return answer.subagent;
}

QCoro::Task<> approveSubagent(APIClient &api, QString id, CancelToken token)
{
    co_await api.background().approveSubagent(id, token);
}

QCoro::Task<> denySubagent(APIClient &api, QString id, CancelToken token)
{
    co_await api.background().denySubagent(id, token);
}

QCoro::Task<> cancelSubagent(APIClient &api, QString id, CancelToken token)
{
    co_await api.background().cancelSubagent(id, token);
}

QCoro::Task<SubagentCommandResponse> sendSubagentCommand(APIClient &api, QString id, QJsonObject body, CancelToken token)
{
    co_return co_await api.background().sendSubagentCommand(id, body, token);
}

QCoro::Task<> updateScheduledJob(APIClient &api, QString id, QJsonObject fields, CancelToken token)
{
    co_await api.background().updateScheduledJob(id, fields, token);
}

QCoro::Task<> deleteScheduledJob(APIClient &api, QString id, CancelToken token)
{
    co_await api.background().deleteScheduledJob(id, token);
}

}  // namespace BackgroundRequests
