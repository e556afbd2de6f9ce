/*
 * Holds the screen state around a BackgroundWorkStore: the chosen workflow, the open task and
 * whether schedules are shown. The header and empty texts are computed from the store's filter,
 * count and query when asked for, so they follow its signals. After a workflow is created,
 * workflowCreated() clears the choice and starts openCreated(), which reloads the list and opens
 * the new task.
 */
#include "background/MacBackgroundWorkModel.h"

#include "base/Observable.h"

const QList<MacBackgroundWorkModel::Starter> &MacBackgroundWorkModel::starters()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QList<Starter> list = {
        {WorkflowKind::brief, QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("Build a brief"),
         QStringLiteral("Turn a topic and your sources into a focused readout.")},
        {WorkflowKind::documentReview, QStringLiteral("checklist"), QStringLiteral("Review documents"),
         QStringLiteral("Bring the files. Find the gaps, risks, and details that matter.")},
        {WorkflowKind::comparison, QStringLiteral("square.split.2x1"), QStringLiteral("Compare options"),
         QStringLiteral("Weigh your alternatives with evidence, not guesswork.")},
    };
    return list;
}

MacBackgroundWorkModel::MacBackgroundWorkModel(APIClient &api, std::function<QList<Role>()> roles, ViewClock *clock,
                                               QObject *parent)
    : QObject(parent)
    , m_store(api, clock)
    , m_roles(std::move(roles))
{}

MacBackgroundWorkModel::~MacBackgroundWorkModel()
{
    // Runs before m_store is destroyed as a member, so openCreated() is told to stop while the
    // store still exists.
    m_alive.cancel();
}

void MacBackgroundWorkModel::setWorkflowKind(std::optional<WorkflowKind> kind)
{
    setIfChanged(this, m_workflowKind, kind, &MacBackgroundWorkModel::workflowKindChanged);
}

void MacBackgroundWorkModel::setOpenSubagent(std::optional<Subagent> task)
{
    setIfChanged(this, m_openSubagent, std::move(task), &MacBackgroundWorkModel::openSubagentChanged);
}

void MacBackgroundWorkModel::setShowSchedules(bool show)
{
    setIfChanged(this, m_showSchedules, show, &MacBackgroundWorkModel::showSchedulesChanged);
}

QString MacBackgroundWorkModel::header() const
{
    // Three running tasks under that filter read "In progress · 3". The search text does not
    // change the number.
    return BackgroundWorkStore::title(m_store.filter()) + QStringLiteral(" \u00b7 ")
           + QString::number(m_store.count(m_store.filter()));
}

QString MacBackgroundWorkModel::emptyTitle() const
{
    if (!m_store.query().isEmpty())
        return QStringLiteral("No matches");
    if (m_store.filter() == BackgroundWorkStore::Filter::all)
        return QStringLiteral("No background work yet");
    // Gives "Nothing in progress", "Nothing needs attention" or "Nothing finished".
    return QStringLiteral("Nothing ") + BackgroundWorkStore::title(m_store.filter()).toLower();
}

QString MacBackgroundWorkModel::preview(const Subagent &task)
{
    // A failed task shows its error even if it also has a result. A missing status compares
    // unequal and takes the result.
    if (task.status == QStringLiteral("error"))
        return task.lastError.value_or(QString());
    return task.result.value_or(QString());
}

void MacBackgroundWorkModel::workflowCreated(const QString &id)
{
    setWorkflowKind(std::nullopt);
    detach(openCreated(QPointer<MacBackgroundWorkModel>(this), id, m_alive));
}

QCoro::Task<> MacBackgroundWorkModel::openCreated(QPointer<MacBackgroundWorkModel> self, QString id, CancelToken alive)
{
    try {
        // `self` is still set here, since the coroutine runs up to this await inside
        // workflowCreated(). The load starts no earlier than this call, so its answer can include
        // the new task; a list already being fetched might not.
        co_await self->m_store.load(alive);
    } catch (...) {
        // A load never fails: only a cancellation (the model going) comes here.
        co_return;
    }
    if (alive.isCancelled() || !self)
        co_return;
    std::optional<Subagent> found;
    for (const Subagent &task : self->m_store.subagents())
        if (task.id == id) {
            found = task;
            break;
        }
    // When the id is not in the list, for instance because the load failed and the old list
    // stayed, this clears the open task.
    self->setOpenSubagent(std::move(found));
}
