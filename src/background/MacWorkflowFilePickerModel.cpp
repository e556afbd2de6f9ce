/*
 * Merges a fetched file list with the files picked earlier, keeps the choice as a set of storage
 * keys, and derives from both what the picker shows. load() fills the keys first and the list
 * later; setQuery() and toggle() then change the filter and the set, and changed() tells a reader
 * to ask for the rows, state and titles again. The search never alters the choice, so a chosen
 * file that is filtered out still reaches the callback in done().
 */
#include "background/MacWorkflowFilePickerModel.h"

#include "background/BackgroundLog.h"
#include "base/CurrentException.h"

#include "api/APIClient.h"
#include "api/BackgroundClient.h"
#include "background/BackgroundSupport.h"

MacWorkflowFilePickerModel::MacWorkflowFilePickerModel(APIClient &api, QString roleId, QList<WorkflowFile> already,
                                                       std::function<void(QList<WorkflowFile>)> onDone, QObject *parent)
    : QObject(parent)
    , m_api(&api)
    , m_roleId(std::move(roleId))
    , m_already(std::move(already))
    , m_onDone(std::move(onDone))
{}

MacWorkflowFilePickerModel::~MacWorkflowFilePickerModel()
{
    // load() reads a copy of this token after its await, so a late answer leaves the destroyed
    // model alone.
    m_alive.cancel();
}

void MacWorkflowFilePickerModel::setQuery(QString query)
{
    if (m_query == query)
        return;
    m_query = std::move(query);
    emit changed();
}

QList<WorkflowFile> MacWorkflowFilePickerModel::visibleFiles() const
{
    const QString needle = Background::trimmedSpaces(m_query);
    if (needle.isEmpty())
        return m_files;
    QList<WorkflowFile> out;
    for (const WorkflowFile &file : m_files)
        if (file.filename.contains(needle, Qt::CaseInsensitive) || file.s3Key.contains(needle, Qt::CaseInsensitive))
            out.append(file);
    return out;
}

MacWorkflowFilePickerModel::State MacWorkflowFilePickerModel::state() const
{
    if (m_loading && m_files.isEmpty())
        return State::loading;
    // Tested before the list, so a failed load shows as failed even when files from an earlier
    // load remain.
    if (m_loadFailed)
        return State::failed;
    if (!visibleFiles().isEmpty())
        return State::files;
    return State::empty;
}

QString MacWorkflowFilePickerModel::emptyTitle() const
{
    return m_files.isEmpty() ? QStringLiteral("No files in this workspace") : QStringLiteral("No match");
}

// Unticking always works; a new tick is dropped without a signal once 12 keys are chosen.
void MacWorkflowFilePickerModel::toggle(const QString &key)
{
    if (m_selectedKeys.contains(key))
        m_selectedKeys.remove(key);
    else if (m_selectedKeys.size() < maxChosen)
        m_selectedKeys.insert(key);
    else
        return;
    emit changed();
}

QString MacWorkflowFilePickerModel::doneTitle() const
{
    return QStringLiteral("Done (") + QString::number(m_selectedKeys.size()) + QLatin1Char(')');
}

bool MacWorkflowFilePickerModel::doneEnabled() const
{
    // toggle() stops at 12, but load() takes over the earlier picks uncapped, so the set itself
    // can hold more.
    return m_selectedKeys.size() <= maxChosen;
}

QList<WorkflowFile> MacWorkflowFilePickerModel::chosenFiles() const
{
    QList<WorkflowFile> out;
    QSet<QString> listed;
    for (const WorkflowFile &file : m_files) {
        listed.insert(file.s3Key);
        if (m_selectedKeys.contains(file.s3Key))
            out.append(file);
    }
    // After a failed load the list lacks the earlier picks; they are kept all the same.
    for (const WorkflowFile &file : m_already)
        if (!listed.contains(file.s3Key) && m_selectedKeys.contains(file.s3Key)) {
            out.append(file);
            listed.insert(file.s3Key);
        }
    return out;
}

void MacWorkflowFilePickerModel::done()
{
    if (!doneEnabled())
        return;
    if (m_onDone)
        m_onDone(chosenFiles());
    emit dismissRequested();
}

QCoro::Task<> MacWorkflowFilePickerModel::load(CancelToken token)
{
    const CancelToken alive = m_alive;
    m_selectedKeys.clear();
    for (const WorkflowFile &file : m_already)
        m_selectedKeys.insert(file.s3Key);
    // Without a role there is nothing to fetch: the failed state shows at once, with the earlier
    // picks already chosen above.
    if (m_roleId.isEmpty()) {
        m_loadFailed = true;
        emit changed();
        co_return;
    }
    m_loading = true;
    m_loadFailed = false;
    emit changed();

    std::optional<WorkflowFilesResponse> answer;
    try {
        answer = co_await m_api->background().fetchWorkflowFiles(m_roleId, token);
    } catch (...) {
        // Not shown beyond the failed state.
        qCDebug(lcBackground) << "Workflow files not loaded:" << describeCurrentException();
    }

    if (alive.isCancelled())
        co_return;
    if (answer) {
        QList<WorkflowFile> files = answer->files.value_or(QList<WorkflowFile>());
        QSet<QString> keys;
        for (const WorkflowFile &file : files)
            keys.insert(file.s3Key);
        // With a and b fetched and b and c picked earlier, only c is appended: the list reads a,
        // b, c, and c can still be unticked.
        for (const WorkflowFile &file : m_already)
            if (!keys.contains(file.s3Key)) {
                files.append(file);
                keys.insert(file.s3Key);
            }
        m_files = std::move(files);
    } else {
        m_loadFailed = true;
    }
    m_loading = false;
    emit changed();
}
