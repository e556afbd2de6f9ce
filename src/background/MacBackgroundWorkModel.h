#pragma once

#include "background/BackgroundWorkStore.h"
#include "records/Role.h"
#include "records/Subagent.h"
#include "records/WorkflowKind.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class APIClient;
class ViewClock;

// The rules of the background-work screen (MacBackgroundWorkView): its store, which
// sheet is open (a workflow form, a task's detail, the schedules), the list header,
// the empty state and the task rows' texts.
class MacBackgroundWorkModel : public QObject {
    Q_OBJECT
public:
    // One workflow starter row.
    struct Starter {
        WorkflowKind kind;
        QString symbol;
        QString title;
        QString subtitle;
    };
    static const QList<Starter> &starters();

    static inline const QString intro = QStringLiteral(
        "Your Tovrins' scheduled runs and background tasks. Follow progress, review results, and see what "
        "needs your approval.");
    static inline const QString emptyMessage = QStringLiteral("Tasks your Tovrins run in the background show up here.");

    // `roles` gives the user's Tovrins when a sheet needs them.
    MacBackgroundWorkModel(APIClient &api, std::function<QList<Role>()> roles, ViewClock *clock = nullptr,
                           QObject *parent = nullptr);

    BackgroundWorkStore &store() { return m_store; }
    const BackgroundWorkStore &store() const { return m_store; }
    APIClient &api() const { return m_store.api(); }
    QList<Role> roles() const { return m_roles ? m_roles() : QList<Role>(); }

    const std::optional<WorkflowKind> &workflowKind() const { return m_workflowKind; }
    void setWorkflowKind(std::optional<WorkflowKind> kind);
    const std::optional<Subagent> &openSubagent() const { return m_openSubagent; }
    void setOpenSubagent(std::optional<Subagent> task);
    bool showSchedules() const { return m_showSchedules; }
    void setShowSchedules(bool show);

    // "<filter title> · <count>".
    QString header() const;
    // "No matches" with a search text (as typed), else "No background work yet" for
    // all work, else "Nothing " and the filter's title in lower case.
    QString emptyTitle() const;
    // A row's preview: the last error of a failed task, else the result; may be empty.
    static QString preview(const Subagent &task);

    // A workflow form started a task: the form closes, the list reloads, and the
    // task's detail opens when the list holds it.
    void workflowCreated(const QString &id);

signals:
    void workflowKindChanged();
    void openSubagentChanged();
    void showSchedulesChanged();

private:
    static QCoro::Task<> openCreated(QPointer<MacBackgroundWorkModel> self, QString id, CancelToken alive);

    BackgroundWorkStore m_store;
    std::function<QList<Role>()> m_roles;
    std::optional<WorkflowKind> m_workflowKind;
    std::optional<Subagent> m_openSubagent;
    bool m_showSchedules = false;
    CancelToken m_alive;

public:
    ~MacBackgroundWorkModel() override;
};
