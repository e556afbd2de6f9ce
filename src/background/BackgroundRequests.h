#pragma once

#include "base/TaskHandle.h"
#include "records/Subagent.h"

#include <QJsonObject>
#include <QString>

#include <QCoroTask>

class APIClient;

// The console requests of the background-work screens that put a server's identifier
// into the request path. The client checks the identifier and fails with
// APIError::transport, sending nothing, when it could not reach the server as one
// path segment.
namespace BackgroundRequests {

QCoro::Task<Subagent> fetchSubagentDetail(APIClient &api, QString id, CancelToken token = {});
QCoro::Task<> approveSubagent(APIClient &api, QString id, CancelToken token = {});
QCoro::Task<> denySubagent(APIClient &api, QString id, CancelToken token = {});
QCoro::Task<> cancelSubagent(APIClient &api, QString id, CancelToken token = {});
QCoro::Task<SubagentCommandResponse> sendSubagentCommand(APIClient &api, QString id, QJsonObject body,
                                                         CancelToken token = {});
QCoro::Task<> updateScheduledJob(APIClient &api, QString id, QJsonObject fields, CancelToken token = {});
QCoro::Task<> deleteScheduledJob(APIClient &api, QString id, CancelToken token = {});

}  // namespace BackgroundRequests
