#pragma once

#include "base/TaskHandle.h"
#include "records/Role.h"
#include "records/ScheduledJob.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

class APIClient;

// The rules of the schedule list (MacSchedulesView): the schedules of the last
// successful load, the loading flag, the error of a failed change or deletion, and the
// new-schedule sheet. Changes and deletions run on by themselves once started (closing
// the list does not withdraw them) and reload the list after success.
class MacSchedulesModel : public QObject {
    Q_OBJECT
public:
    MacSchedulesModel(APIClient &api, QList<Role> roles, QObject *parent = nullptr);
    ~MacSchedulesModel() override;

    APIClient &api() const { return *m_api; }
    const QList<Role> &roles() const { return m_roles; }
    const QList<ScheduledJob> &jobs() const { return m_jobs; }
    bool loading() const { return m_loading; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    void setErrorMessage(std::optional<QString> message);
    bool showCreate() const { return m_showCreate; }
    void setShowCreate(bool show);

    // Fetches the schedules; a failed load keeps the list and shows nothing.
    QCoro::Task<> load(CancelToken token = {});
    // {"enabled": value}, {"notify_on_complete": value}, and the deletion.
    void setEnabled(const ScheduledJob &job, bool value);
    void setEmail(const ScheduledJob &job, bool value);
    void deleteJob(const ScheduledJob &job);
    // The schedule form created one: reload.
    void created();

    // The empty state shows when there is no schedule and no load runs.
    bool showsEmpty() const { return m_jobs.isEmpty() && !m_loading; }
    // The progress indicator over the list.
    bool showsProgress() const { return m_jobs.isEmpty() && m_loading; }

signals:
    void jobsChanged();
    void loadingChanged();
    void errorMessageChanged();
    void showCreateChanged();

private:
    using Change = std::function<QCoro::Task<>(APIClient &api)>;
    void change(Change change);
    static QCoro::Task<> runChange(QPointer<MacSchedulesModel> self, Change change, APIClient *api, CancelToken alive);
    static QCoro::Task<> reload(QPointer<MacSchedulesModel> self, CancelToken alive);

    APIClient *m_api;
    QList<Role> m_roles;
    QList<ScheduledJob> m_jobs;
    bool m_loading = false;
    std::optional<QString> m_errorMessage;
    bool m_showCreate = false;
    CancelToken m_alive;
};
