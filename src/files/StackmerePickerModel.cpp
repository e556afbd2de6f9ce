/*
 * Works out what the attach sheet offers and hands over, from three inputs: the store's state for
 * the scope, the search text and the set of ticked ids. The list on view goes from scopeState()
 * through filteredFiles() to sectionsOf(), while attachSelected() starts from the unfiltered
 * state. A move in any input emits changed(), which is the cue to ask again. load() and retry()
 * write nothing here: they ask the store to refresh, and news of it arrives through the store
 * signals connected in the constructor.
 */
#include "files/StackmerePickerModel.h"

#include "base/Notices.h"
#include "base/Observable.h"
#include "base/TaskHandle.h"
#include "files/StackmereFailure.h"
#include "files/StackmereFileHelpers.h"

StackmerePickerModel::StackmerePickerModel(std::optional<QString> customerId, std::optional<QString> roleId,
                                           std::function<void(QList<StackmereFile>)> onStage, StackmereStore &store,
                                           QObject *parent)
    : QObject(parent)
    , m_customerId(std::move(customerId))
    , m_roleId(std::move(roleId))
    , m_onStage(std::move(onStage))
    , m_store(&store)
{
    // The account and customer signals count as much as the file states: scope() rests on both, so
    // a switch of either can replace the whole list.
    connect(&store, &StackmereStore::statesChanged, this, &StackmerePickerModel::changed);
    connect(&store, &StackmereStore::accountIdChanged, this, &StackmerePickerModel::changed);
    connect(&store, &StackmereStore::canonicalCustomerIdChanged, this, &StackmerePickerModel::changed);
}

void StackmerePickerModel::setSearch(QString text)
{
    setIfChanged(this, m_search, std::move(text), &StackmerePickerModel::changed);
}

std::optional<StackmereScope> StackmerePickerModel::scope() const
{
    // The store is held by a QPointer, so one already destroyed gives no scope, just as a null or
    // empty role does. Code that has found a scope may therefore use m_store without a test of its
    // own.
    if (!m_store || !m_roleId || m_roleId->isEmpty())
        return std::nullopt;
    return m_store->scope(m_roleId);
}

StackmereStore::ScopeState StackmerePickerModel::scopeState() const
{
    const std::optional<StackmereScope> s = scope();
    return s ? m_store->state(*s) : StackmereStore::ScopeState();
}

QList<StackmereFile> StackmerePickerModel::filteredFiles() const
{
    const QList<StackmereFile> files = scopeState().files;
    if (m_search.isEmpty())
        return files;
    QList<StackmereFile> kept;
    for (const StackmereFile &file : files) {
        if (displayName(file).contains(m_search, Qt::CaseInsensitive))
            kept.append(file);
    }
    return kept;
}

QList<StackmerePickerModel::Section> StackmerePickerModel::sectionsOf(const QList<StackmereFile> &files)
{
    QList<Section> sections{{QStringLiteral("My files"), {}},
                            {QStringLiteral("Shared with me"), {}},
                            {QStringLiteral("Legacy shared"), {}},
                            {QStringLiteral("Other"), {}}};
    for (const StackmereFile &file : files) {
        const QString raw = file.visibilityRaw.value_or(QString());
        // A missing or unknown value stays at 3, so no file is dropped. One "shared" file and one
        // of an unknown kind give two sections, "Shared with me" and then "Other", since the empty
        // ones are removed at the end.
        int index = 3;
        if (raw == QLatin1String("private"))
            index = 0;
        else if (raw == QLatin1String("shared"))
            index = 1;
        else if (raw == QLatin1String("legacy"))
            index = 2;
        sections[index].files.append(file);
    }
    sections.removeIf([](const Section &section) { return section.files.isEmpty(); });
    return sections;
}

QList<StackmerePickerModel::Section> StackmerePickerModel::sections() const
{
    return sectionsOf(filteredFiles());
}

// The first test that fits wins. The loading, error and empty pages all need an empty file list,
// so files already there stay on view during a refresh or after a failed one. Two files plus an
// error give the list with a banner; so does an empty scope that had loaded once before its
// refresh failed.
StackmerePickerModel::Content StackmerePickerModel::content() const
{
    if (!scope())
        return Content::selectTovrin;
    const StackmereStore::ScopeState state = scopeState();
    if (state.isLoading && !state.hasLoaded() && state.files.isEmpty())
        return Content::loading;
    if (state.error && !state.hasLoaded() && state.files.isEmpty())
        return Content::loadError;
    // This looks at the store's files, not the filtered ones: a search that matches nothing stays
    // on the list page, with no sections.
    if (state.hasLoaded() && !state.error && state.files.isEmpty())
        return Content::noFiles;
    return Content::list;
}

std::optional<StackmereError> StackmerePickerModel::bannerError() const
{
    // On the load error page the error is already the content, so it is not given a second time as
    // a banner.
    if (content() != Content::list)
        return std::nullopt;
    return scopeState().error;
}

StackmerePickerModel::ErrorAction StackmerePickerModel::errorActions(const StackmereError &error)
{
    // The picker has one way to try again: loading the list anew serves both a
    // passing fault and a list gone stale.
    switch (recoveryFor(error)) {
    case StackmereRecovery::signIn:
        return ErrorAction::signIn;
    case StackmereRecovery::retry:
    case StackmereRecovery::refresh:
        return ErrorAction::tryAgain;
    case StackmereRecovery::none:
        break;
    }
    return ErrorAction::none;
}

QString StackmerePickerModel::subtitle(const StackmereFile &file)
{
    QStringList parts;
    if (file.size)
        parts.append(fileSizeText(*file.size));
    if (hasReference(file)) {
        if (const std::optional<QString> location = file.locationLabel(); location && !location->isEmpty())
            parts.append(*location);
    } else {
        parts.append(QStringLiteral("Can't attach"));
    }
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString StackmerePickerModel::attachTitle() const
{
    // The count includes ticked files that the search hides at the moment, because
    // attachSelected() hands those over too.
    if (m_selected.isEmpty())
        return QStringLiteral("Attach");
    return QStringLiteral("Attach (") + QString::number(m_selected.size()) + QLatin1Char(')');
}

void StackmerePickerModel::toggle(const StackmereFile &file)
{
    if (!hasReference(file))
        return;
    const QString id = file.id();
    // remove() tells whether the id was there, so one call both unticks and decides whether to
    // tick. Ids are kept instead of files, so a tick survives a refresh that brings new file
    // objects with the same ids.
    if (!m_selected.remove(id))
        m_selected.insert(id);
    emit changed();
}

QList<StackmereFile> StackmerePickerModel::attachSelected()
{
    QList<StackmereFile> chosen;
    // The walk is over the store's list because the set has no order and may hold ids that a
    // refresh has since removed. A file that lost its reference after it was ticked is left out as
    // well.
    for (const StackmereFile &file : scopeState().files) {
        if (m_selected.contains(file.id()) && hasReference(file))
            chosen.append(file);
    }
    if (m_onStage)
        m_onStage(chosen);
    return chosen;
}

QCoro::Task<> StackmerePickerModel::load()
{
    const std::optional<StackmereScope> s = scope();
    if (!s)
        co_return;
    // Nothing of this model is touched after the await, so the refresh may outlast the sheet. The
    // scope handed to it lives in the coroutine's own frame.
    QPointer<StackmereStore> files = m_store;
    co_await files->refresh(*s, QStringLiteral("picker"));
}

namespace {

QCoro::Task<> runRetry(QPointer<StackmerePickerModel> model)
{
    if (!model)
        co_return;
    const std::optional<StackmereScope> s = model->scope();
    if (!s)
        co_return;
    // store() dereferences the model's pointer unchecked; the scope found just above is what shows
    // that the store still exists.
    QPointer<StackmereStore> files(&model->store());
    co_await files->refresh(*s, QStringLiteral("picker-retry"));
}

}  // namespace

void StackmerePickerModel::retry()
{
    detach(runRetry(this));
}

void StackmerePickerModel::performErrorAction(ErrorAction action)
{
    switch (action) {
    case ErrorAction::tryAgain:
        retry();
        break;
    // The model does not sign in by itself: it posts the shared notice and starts no refresh.
    case ErrorAction::signIn:
        Notices::shared().postUnauthorized();
        break;
    case ErrorAction::none:
        break;
    }
}
