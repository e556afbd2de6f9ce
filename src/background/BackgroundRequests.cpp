#include "background/BackgroundRequests.h"

#include "api/APIClient.h"
#include "background/BackgroundSupport.h"

namespace BackgroundRequests {

QCoro::Task<Subagent> fetchSubagentDetail(APIClient &api, QString id, CancelToken token)
{
    const SubagentDetailResponse answer = co_await api.fetchSubagentDetail(id, token);
    co_return answer.subagent;
}

QCoro::Task<> approveSubagent(APIClient &api, QString id, CancelToken token)
{
    co_await api.approveSubagent(id, token);
}

QCoro::Task<> denySubagent(APIClient &api, QString id, CancelToken token)
{
    co_await api.denySubagent(id, token);
}

QCoro::Task<> cancelSubagent(APIClient &api, QString id, CancelToken token)
{
    co_await api.cancelSubagent(id, token);
}

QCoro::Task<SubagentCommandResponse> sendSubagentCommand(APIClient &api, QString id, QJsonObject body, CancelToken token)
{
    co_return co_await api.sendSubagentCommand(id, body, token);
}

QCoro::Task<> updateScheduledJob(APIClient &api, QString id, QJsonObject fields, CancelToken token)
{
    co_await api.updateScheduledJob(id, fields, token);
}

QCoro::Task<> deleteScheduledJob(APIClient &api, QString id, CancelToken token)
{
    co_await api.deleteScheduledJob(id, token);
}

}  // namespace BackgroundRequests
