/*
 * Collects the fields of a workflow start, judges whether they can be sent and posts them. The
 * setters store a value and signal it; canSubmit() and requestBody() both read composedGoal(), so
 * the text whose length is checked is the text that goes out. submit() hands the finished body to
 * a detached coroutine, which reports back only while the form lives. Changes to the number of
 * options or to the picked files have signals of their own beside changed(), so a view can rebuild
 * its rows just for those. The request id is made once per form and stays the same through
 * retries.
 */
#include "background/MacWorkflowFormModel.h"

#include "api/APIClient.h"
#include "api/BackgroundClient.h"
#include "background/BackgroundSupport.h"
#include "base/Observable.h"
#include "base/TaskHandle.h"

#include <QJsonArray>
#include <QPointer>
#include <QSet>

#include <algorithm>

MacWorkflowFormModel::MacWorkflowFormModel(APIClient &api, WorkflowKind kind, QList<Role> roles,
                                           std::function<void(QString)> onCreated, QObject *parent)
    : TaskFormModel(api, std::move(roles), parent)
    , m_kind(kind)
    , m_onCreated(std::move(onCreated))
    , m_requestId(Background::newRequestId())
{}

// Tells a request still under way that the form is gone: startWorkflow() reads this flag after its
// await and then skips the callback, which holds a bare this.
MacWorkflowFormModel::~MacWorkflowFormModel()
{
    *m_alive = false;
}

QString MacWorkflowFormModel::title(WorkflowKind kind)
{
    switch (kind) {
    case WorkflowKind::brief:
        return QStringLiteral("Build a brief");
    case WorkflowKind::documentReview:
        return QStringLiteral("Review documents");
    case WorkflowKind::comparison:
        return QStringLiteral("Compare options");
    }
    return {};
}

void MacWorkflowFormModel::roleChanged()
{
    // Files come from one Tovrin's own storage: another Tovrin starts over.
    m_picked.clear();
    // The mapping is keyed by storage key, so it would otherwise outlive the files it belongs to.
    m_fileOption.clear();
    emit pickedChanged();
}

void MacWorkflowFormModel::setGoal(QString goal)
{
    setIfChanged(this, m_goal, std::move(goal), &MacWorkflowFormModel::changed);
}

void MacWorkflowFormModel::setAudience(QString audience)
{
    setIfChanged(this, m_audience, std::move(audience), &MacWorkflowFormModel::changed);
}

void MacWorkflowFormModel::setPeriod(QString period)
{
    setIfChanged(this, m_period, std::move(period), &MacWorkflowFormModel::changed);
}

void MacWorkflowFormModel::setCriteria(QString criteria)
{
    setIfChanged(this, m_criteria, std::move(criteria), &MacWorkflowFormModel::changed);
}

// Signals changed() but not optionsChanged(): the number of rows stays the same, and a view that
// rebuilt them on each keystroke would take the field away from under the cursor.
void MacWorkflowFormModel::setOption(int index, QString text)
{
    if (index < 0 || index >= m_options.size() || m_options.at(index) == text)
        return;
    m_options[index] = std::move(text);
    emit changed();
}

void MacWorkflowFormModel::addOption()
{
    if (!canAddOption())
        return;
    m_options.append(QString());
    emit optionsChanged();
    emit changed();
}

// Works from three rows up, so two rows always remain; a stale or negative index is ignored.
void MacWorkflowFormModel::removeOption(int index)
{
    if (!canRemoveOptions() || index < 0 || index >= m_options.size())
        return;
    m_options.removeAt(index);
    emit optionsChanged();
    emit changed();
}

void MacWorkflowFormModel::setSources(QString sources)
{
    setIfChanged(this, m_sources, std::move(sources), &MacWorkflowFormModel::changed);
}

void MacWorkflowFormModel::setFormat(QString format)
{
    setIfChanged(this, m_format, std::move(format), &MacWorkflowFormModel::changed);
}

void MacWorkflowFormModel::setNotify(bool notify)
{
    setIfChanged(this, m_notify, notify, &MacWorkflowFormModel::changed);
}

void MacWorkflowFormModel::setPicked(QList<WorkflowFile> picked)
{
    if (m_picked == picked)
        return;
    m_picked = std::move(picked);
    // Sent before changed(), so a view has its file rows rebuilt by the time it refreshes what
    // depends on them.
    emit pickedChanged();
    emit changed();
}

void MacWorkflowFormModel::setFileOption(const QString &key, QString option)
{
    // value() also gives an empty text for a missing key, so contains() is needed to tell a first
    // choice of the empty option from a repeated one.
    if (m_fileOption.contains(key) && m_fileOption.value(key) == option)
        return;
    m_fileOption.insert(key, std::move(option));
    emit changed();
}

void MacWorkflowFormModel::setShowFilePicker(bool show)
{
    setIfChanged(this, m_showFilePicker, show, &MacWorkflowFormModel::showFilePickerChanged);
}

// Falls back to the first role when the stored id matches none, so the result is empty only when
// there are no roles at all. canSubmit() and requestBody() both rely on this choice.
std::optional<Role> MacWorkflowFormModel::selectedRole() const
{
    for (const Role &role : m_roles)
        if (role.roleId == m_roleId)
            return role;
    if (m_roles.isEmpty())
        return std::nullopt;
    return m_roles.first();
}

// Keeps the row order and drops blank rows, but not duplicates: "Red", "", "Blue" gives "Red",
// "Blue". canSubmit() does the check for equal names.
QStringList MacWorkflowFormModel::cleanedOptions() const
{
    QStringList out;
    for (const QString &option : m_options) {
        const QString cleaned = Background::trimmedSpaces(option);
        if (!cleaned.isEmpty())
            out.append(cleaned);
    }
    return out;
}

// Folds the kind's extra fields into the one goal text the request carries, leaving out the empty
// ones. A comparison with goal "Car" and options Red and Blue gives "Decision: Car", a blank line,
// "Options:", "- Red" and "- Blue".
QString MacWorkflowFormModel::composedGoal() const
{
    const QString g = Background::trimmed(m_goal);
    switch (m_kind) {
    case WorkflowKind::brief: {
        QString text = g;
        const QString audience = Background::trimmedSpaces(m_audience);
        if (!audience.isEmpty())
            text += QStringLiteral("\n\nAudience: ") + audience;
        const QString period = Background::trimmedSpaces(m_period);
        if (!period.isEmpty())
            text += QStringLiteral("\n\nReporting period: ") + period;
        return text;
    }
    case WorkflowKind::documentReview:
        if (g.isEmpty())
            return QStringLiteral("Review the selected documents.");
        return QStringLiteral("Review the selected documents. Focus: ") + g;
    case WorkflowKind::comparison: {
        QString text = QStringLiteral("Decision: ") + g;
        const QStringList options = cleanedOptions();
        if (!options.isEmpty()) {
            QStringList lines;
            for (const QString &option : options)
                lines.append(QStringLiteral("- ") + option);
            text += QStringLiteral("\n\nOptions:\n") + lines.join(QLatin1Char('\n'));
        }
        const QString criteria = Background::trimmed(m_criteria);
        if (!criteria.isEmpty())
            text += QStringLiteral("\n\nCriteria: ") + criteria;
        return text;
    }
    }
    return g;
}

bool MacWorkflowFormModel::canSubmit() const
{
    if (!selectedRole())
        return false;
    // The limits apply to the composed text, labels included. For a brief, the goal "Q3" alone has
    // 2 characters and is too short; with the audience "Board" it comes to 19 and passes.
    const int length = Background::graphemesUpTo(composedGoal(), maxGoal);
    if (length < minGoal || length > maxGoal)
        return false;
    if (m_picked.size() > maxFiles)
        return false;
    switch (m_kind) {
    case WorkflowKind::brief:
        // An audience or period alone would already meet the minimum length, so the topic itself
        // is checked as well.
        return !Background::trimmed(m_goal).isEmpty();
    case WorkflowKind::documentReview:
        return sendableCount() > 0;
    case WorkflowKind::comparison: {
        const QStringList options = cleanedOptions();
        if (options.size() < minOptions || options.size() > maxOptions)
            return false;
        // A set drops equal names, so "Red" twice gives 1 against 2 and blocks the start. The
        // comparison is case-sensitive: "Red" and "red" count as two.
        return QSet<QString>(options.begin(), options.end()).size() == options.size();
    }
    }
    return false;
}

bool MacWorkflowFormModel::isSendable(const WorkflowFile &file)
{
    // filePayload() dereferences both values, so it must ask here first.
    return file.bucket.has_value() && file.etag.has_value();
}

int MacWorkflowFormModel::sendableCount() const
{
    return int(std::count_if(m_picked.begin(), m_picked.end(), &MacWorkflowFormModel::isSendable));
}

std::optional<QJsonObject> MacWorkflowFormModel::filePayload(const WorkflowFile &file) const
{
    if (!isSendable(file))
        return std::nullopt;
    // The "option" entry is there for all kinds, but carries text only in a comparison, where an
    // unmapped file sends the empty text.
    return QJsonObject{
        {QStringLiteral("bucket"), *file.bucket},
        {QStringLiteral("key"), file.s3Key},
        {QStringLiteral("etag"), *file.etag},
        {QStringLiteral("option"), m_kind == WorkflowKind::comparison ? m_fileOption.value(file.s3Key) : QString()},
    };
}

QString MacWorkflowFormModel::filesButtonTitle() const
{
    if (m_picked.isEmpty())
        return QStringLiteral("Select files");
    return QString::number(m_picked.size()) + QStringLiteral(" file(s) selected");
}

// Counts what requestBody() will leave out: with 5 files picked and 3 sendable, the note speaks of
// 2 files.
std::optional<QString> MacWorkflowFormModel::unsendableNote() const
{
    const int unsendable = int(m_picked.size()) - sendableCount();
    if (unsendable == 0)
        return std::nullopt;
    if (unsendable == 1)
        return QStringLiteral("1 file can't be sent: it has no stored version to match. Pick it again after "
                              "refreshing your files, or remove it.");
    return QString::number(unsendable)
           + QStringLiteral(" files can't be sent: they have no stored version to match. Pick them again after "
                            "refreshing your files, or remove them.");
}

QJsonObject MacWorkflowFormModel::requestBody() const
{
    const std::optional<Role> role = selectedRole();
    QJsonObject body{
        {QStringLiteral("request_id"), m_requestId},
        {QStringLiteral("kind"), rawValue(m_kind)},
        {QStringLiteral("role_id"), role ? role->roleId : QString()},
        {QStringLiteral("goal"), composedGoal()},
        {QStringLiteral("sources"), Background::trimmed(m_sources)},
        {QStringLiteral("format"), Background::trimmed(m_format)},
        {QStringLiteral("notify_on_complete"), m_notify},
    };
    // Files that cannot be sent are left out, and with none left the "files" entry is missing
    // altogether instead of being an empty array.
    QJsonArray files;
    for (const WorkflowFile &file : m_picked)
        if (const std::optional<QJsonObject> entry = filePayload(file))
            files.append(*entry);
    if (!files.isEmpty())
        body.insert(QStringLiteral("files"), files);
    return body;
}

namespace {

// Posts the body and passes either the answer or the exception to finish. The parameters are taken
// by value because submit() returns while the request is still running, and a coroutine keeps its
// own copies of such parameters. finish is called outside the try block, so an exception thrown by
// it is not mistaken for a failed request.
QCoro::Task<> startWorkflow(QPointer<MacWorkflowFormModel> self, std::shared_ptr<bool> alive, APIClient *api,
                            QJsonObject body,
                            std::function<void(std::optional<WorkflowCreateResponse>, std::exception_ptr)> finish)
{
    std::optional<WorkflowCreateResponse> answer;
    std::exception_ptr failure;
    try {
        answer = co_await api->background().createWorkflow(body);
    } catch (...) {
        // Not logged: shown below as the error message.
        failure = std::current_exception();
    }

    // finish captures the form by bare pointer, so it may run only after this check. The flag
    // drops at the start of the form's destructor, before the QPointer is cleared.
    if (!*alive || !self)
        co_return;
    finish(std::move(answer), failure);
}

}  // namespace

void MacWorkflowFormModel::submit()
{
    if (!selectedRole() || !canSubmit() || m_submitting)
        return;
    // Set before the coroutine starts, because a QCoro task runs at once up to its first
    // suspension. From here on, a second press of Start returns at the check above.
    setSubmitting(true);
    detach(startWorkflow(QPointer<MacWorkflowFormModel>(this), m_alive, m_api, requestBody(),
                         [this](std::optional<WorkflowCreateResponse> answer, std::exception_ptr failure) {
                             // Comes first so that the form is usable again after every outcome, a
                             // failure included.
                             setSubmitting(false);
                             if (failure) {
                                 // The same request id goes out again with the next Start.
                                 setErrorMessage(Background::failureText(failure));
                                 return;
                             }
                             // With an id, the callback alone decides what happens next; an answer
                             // without an id just asks for the sheet to close.
                             if (answer && answer->id) {
                                 if (m_onCreated)
                                     m_onCreated(*answer->id);
                             } else {
                                 emit dismissRequested();
                             }
                         }));
}
