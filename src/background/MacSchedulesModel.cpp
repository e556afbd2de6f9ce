/*
 * Keeps a list of scheduled jobs in step with the server by fetching it again after a change
 * instead of patching it locally. setEnabled(), setEmail() and deleteJob() each wrap one request
 * in a function that change() hands to runChange(); a success there ends in load(), a failure in
 * the error message. Requests can finish after the object is gone, so the coroutines carry a copy
 * of m_alive, which the destructor cancels, and test it after a wait before they touch members.
 */
#include "background/MacSchedulesModel.h"

#include "background/BackgroundLog.h"
#include "base/CurrentException.h"

#include "api/APIClient.h"
#include "api/BackgroundClient.h"
#include "background/BackgroundRequests.h"
#include "background/BackgroundSupport.h"
#include "base/Observable.h"

#include <QJsonObject>

MacSchedulesModel::MacSchedulesModel(APIClient &api, QList<Role> roles, QObject *parent)
    : QObject(parent)
    , m_api(&api)
    , m_roles(std::move(roles))
{}

MacSchedulesModel::~MacSchedulesModel()
{
    m_alive.cancel();
}

void MacSchedulesModel::setErrorMessage(std::optional<QString> message)
{
    setIfChanged(this, m_errorMessage, std::move(message), &MacSchedulesModel::errorMessageChanged);
}

void MacSchedulesModel::setShowCreate(bool show)
{
    setIfChanged(this, m_showCreate, show, &MacSchedulesModel::showCreateChanged);
}

QCoro::Task<> MacSchedulesModel::load(CancelToken token)
{
    // The copy lives in the coroutine frame, so it can still be read if the model is destroyed
    // while the fetch waits; m_alive itself could not.
    const CancelToken alive = m_alive;
    setIfChanged(this, m_loading, true, &MacSchedulesModel::loadingChanged);
    std::optional<QList<ScheduledJob>> answer;
    try {
        answer = co_await m_api->background().fetchScheduledJobs(token);
    } catch (...) {
        // A failed load is dropped: the list keeps what it had.
        qCDebug(lcBackground) << "Schedules not loaded:" << describeCurrentException();
    }

    if (alive.isCancelled())
        co_return;
    // The list is set before the loading flag drops. The other way round, a first load that brings
    // schedules would make showsEmpty() true for one signal.
    if (answer)
        setIfChanged(this, m_jobs, std::move(*answer), &MacSchedulesModel::jobsChanged);
    setIfChanged(this, m_loading, false, &MacSchedulesModel::loadingChanged);
}

QCoro::Task<> MacSchedulesModel::reload(QPointer<MacSchedulesModel> self, CancelToken alive)
{
    if (alive.isCancelled() || !self)
        co_return;
    co_await self->load();
}

void MacSchedulesModel::created()
{
    detach(reload(QPointer<MacSchedulesModel>(this), m_alive));
}

void MacSchedulesModel::change(Change change)
{
    detach(runChange(QPointer<MacSchedulesModel>(this), std::move(change), m_api, m_alive));
}

// Takes all it needs by value: the function and the identifier it captured stay in this frame
// until the request ends, whether or not the model still exists.
QCoro::Task<> MacSchedulesModel::runChange(QPointer<MacSchedulesModel> self, Change change, APIClient *api,
                                           CancelToken alive)
{
    std::exception_ptr failure;
    try {
        co_await change(*api);
    } catch (...) {
        // Not logged: shown below as the error message.
        failure = std::current_exception();
    }

    if (alive.isCancelled() || !self)
        co_return;
    if (failure) {
        // A cancelled change is reported like any other failure; the list stays.
        self->setErrorMessage(Background::failureText(failure));
        co_return;
    }
    co_await self->load();
}

void MacSchedulesModel::setEnabled(const ScheduledJob &job, bool value)
{
    // Copied because job may refer into m_jobs, which a later load replaces while the request can
    // still be waiting.
    const QString id = job.jobId;
    const QJsonObject fields{{QStringLiteral("enabled"), value}};
    change([id, fields](APIClient &api) { return BackgroundRequests::updateScheduledJob(api, id, fields); });
}

void MacSchedulesModel::setEmail(const ScheduledJob &job, bool value)
{
    const QString id = job.jobId;
    const QJsonObject fields{{QStringLiteral("notify_on_complete"), value}};
    change([id, fields](APIClient &api) { return BackgroundRequests::updateScheduledJob(api, id, fields); });
}

void MacSchedulesModel::deleteJob(const ScheduledJob &job)
{
    const QString id = job.jobId;
    change([id](APIClient &api) { return BackgroundRequests::deleteScheduledJob(api, id); });
}
