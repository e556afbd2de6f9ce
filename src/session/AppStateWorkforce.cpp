// The workforce side of the application model: the Tovrin list with the user's
// private preferences, the user's sidebar sections, shown names and stars, the
// selected Tovrin, staging a stored file in its chat, its recent file names, and the
// notice when another Tovrin finishes a turn.
#include "session/AppState.h"

#include "activity/NotificationManager.h"
#include "api/APIClient.h"
#include "base/CurrentException.h"
#include "api/AccountClient.h"
#include "base/URLError.h"
#include "base/UserDefaults.h"
#include "base/UuidText.h"
#include "chat/ChatStore.h"
#include "records/Cancellation.h"
#include "records/Json.h"
#include "session/SessionLog.h"
#include "storage/StackmereStore.h"

#include <QPointer>
#include <QSet>

namespace {

// The text a failure shows: its own description, else a general one.
QString describe(const std::exception_ptr &failure)
{
    // Each text is shown to the user: only a failure of no known kind is logged.
    try {
        std::rethrow_exception(failure);
    } catch (const APIError &e) {
        return e.errorDescription().value_or(QString::fromUtf8(e.what()));
    } catch (const URLError &e) {
        return e.localizedDescription();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        qCDebug(lcSession) << "Workforce request failed:" << describeCurrentException();
    }
    return QStringLiteral("The operation couldn\u2019t be completed.");
}

}  // namespace

QCoro::Task<> AppState::loadRoles()
{
    if (!m_session)
        co_return;
    const CancelToken alive = m_alive;
    const CancelToken session = m_sessionAlive;
    setIsLoadingRoles(true);

    std::optional<WorkforceResponse> answer;
    std::exception_ptr failure;
    try {
        answer = co_await m_api->account().fetchWorkforce(m_session->customerId, session);
    } catch (...) {
        // Not logged: shown below as the error message, unless it is a cancellation.
        failure = std::current_exception();
    }
    if (alive.isCancelled())
        co_return;
    // The session ended meanwhile: its Tovrins land nowhere.
    if (session.isCancelled()) {
        setIsLoadingRoles(false);
        co_return;
    }

    if (answer) {
        setRoles(std::move(answer->roles));
        setRolePrefs(answer->rolePrefs.value_or(RolePrefs()));
    } else if (failure && !isCancellation(failure)) {
        // The earlier lists stay.
        setErrorMessage(describe(failure));
    }
    setIsLoadingRoles(false);
}

QString AppState::workforceSectionsKey() const
{
    return sectionsKeyPrefix + (m_session ? m_session->customerId : QStringLiteral("anon"));
}

void AppState::loadWorkforceSections()
{
    const QVariant stored = UserDefaults::standard().value(workforceSectionsKey());
    QList<WorkforceSection> sections;
    // Only bytes count; the stored value stays as it is until the next save.
    if (stored.typeId() == QMetaType::QByteArray) {
        try {
            sections = WorkforceSection::listFromJson(stored.toByteArray());
        } catch (const JsonDecodeError &e) {
            qCDebug(lcSession) << "Stored sidebar sections not read:" << e.description();
            sections.clear();
        }
    }
    setWorkforceSections(std::move(sections));
}

void AppState::saveWorkforceSections()
{
    UserDefaults::standard().setValue(workforceSectionsKey(), WorkforceSection::listToJson(m_workforceSections));
}

WorkforceSection AppState::createSection(const QString &name)
{
    WorkforceSection section;
    section.id = newUuidText();
    section.name = name.trimmed();
    m_workforceSections.append(section);
    emit workforceSectionsChanged();
    saveWorkforceSections();
    return section;
}

void AppState::renameSection(const QString &id, const QString &name)
{
    for (WorkforceSection &section : m_workforceSections) {
        if (section.id != id)
            continue;
        section.name = name.trimmed();
        emit workforceSectionsChanged();
        saveWorkforceSections();
        return;
    }
}

void AppState::deleteSection(const QString &id)
{
    m_workforceSections.removeIf([&id](const WorkforceSection &section) { return section.id == id; });
    emit workforceSectionsChanged();
    saveWorkforceSections();
}

void AppState::moveRole(const QString &roleId, const std::optional<QString> &targetSectionId)
{
    for (WorkforceSection &section : m_workforceSections) {
        section.roleIds.removeAll(roleId);
        emit workforceSectionsChanged();
    }
    if (targetSectionId) {
        for (WorkforceSection &section : m_workforceSections) {
            if (section.id == *targetSectionId) {
                section.roleIds.append(roleId);
                emit workforceSectionsChanged();
                break;
            }
        }
    }
    saveWorkforceSections();
}

QStringList AppState::ungroupedRoles(const QList<Role> &roles) const
{
    QSet<QString> grouped;
    for (const WorkforceSection &section : m_workforceSections)
        for (const QString &id : section.roleIds)
            grouped.insert(id);
    QStringList ungrouped;
    for (const Role &role : roles) {
        if (!grouped.contains(role.roleId))
            ungrouped.append(role.roleId);
    }
    return ungrouped;
}

QString AppState::displayName(const Role &role) const
{
    const auto it = m_rolePrefs.constFind(role.roleId);
    if (it != m_rolePrefs.constEnd() && it->nickname) {
        const QString nickname = it->nickname->trimmed();
        if (!nickname.isEmpty())
            return nickname;
    }
    return role.name;
}

bool AppState::isStarred(const Role &role) const
{
    const auto it = m_rolePrefs.constFind(role.roleId);
    return it != m_rolePrefs.constEnd() && it->starred.value_or(false);
}

void AppState::updateRolePref(const QString &roleId, const std::optional<QString> &nickname,
                              const std::optional<bool> &starred, const std::optional<QString> &icon)
{
    RolePref merged = m_rolePrefs.value(roleId);
    if (nickname)
        merged.nickname = nickname->isEmpty() ? std::nullopt : nickname;
    if (starred)
        merged.starred = starred;
    if (icon)
        merged.icon = icon->isEmpty() ? std::nullopt : icon;
    setRolePref(roleId, std::move(merged));

    // The server gets exactly what was given (an empty text as an empty text). Its
    // stored preference replaces the local one; a failure keeps the local one.
    // The upload belongs to the session: a sign-out cancels it and drops its answer.
    // The coroutine owns copies of what it sends.
    auto upload = [](QPointer<AppState> self, APIClient *api, CancelToken session, QString id,
                     std::optional<QString> newNickname, std::optional<bool> newStarred,
                     std::optional<QString> newIcon) -> QCoro::Task<> {
        if (!self || session.isCancelled())
            co_return;
        std::optional<RolePref> stored;
        try {
            stored = co_await api->account().updateRolePref(id, newNickname, newStarred, newIcon, session);
        } catch (...) {
            qCDebug(lcSession) << "Tovrin preference not uploaded:" << describeCurrentException();
            co_return;
        }
        if (session.isCancelled() || !self)
            co_return;
        if (stored)
            self->setRolePref(id, *stored);
    };
    detach(upload(QPointer<AppState>(this), m_api, m_sessionAlive, roleId, nickname, starred, icon));
}

QString AppState::profileName() const
{
    if (!m_session)
        return QStringLiteral("You");
    return m_session->displayName ? *m_session->displayName : m_session->email;
}

std::optional<Role> AppState::selectedRole() const
{
    if (m_roles.isEmpty())
        return std::nullopt;
    if (const std::optional<QString> &selected = m_chatStore->selectedRoleId()) {
        for (const Role &role : m_roles) {
            if (role.roleId == *selected)
                return role;
        }
    }
    return m_roles.first();
}

void AppState::stageInChat(const StackmereFile &file)
{
    const std::optional<Role> role = selectedRole();
    if (!role)
        return;
    m_chatStore->viewModel(*role)->attachStoredFile(file);
    if (m_selectedTab != Tab::chat)
        setSelectedTab(Tab::chat);
}

QCoro::Task<> AppState::refreshAvailableFiles()
{
    const CancelToken session = m_sessionAlive;
    const std::optional<Role> role = selectedRole();
    const std::optional<StackmereScope> scope = role ? m_stackmere->scope(role->roleId)
                                                     : std::optional<StackmereScope>();
    if (!scope) {
        setAvailableFiles({});
        co_return;
    }
    co_await m_stackmere->refresh(*scope, QStringLiteral("available-files"));
    // Ended meanwhile: sign-out emptied the list, and a later session fills its own.
    if (session.isCancelled())
        co_return;
    // Read again: a selection that changed meanwhile gives the new Tovrin's names.
    const std::optional<Role> current = selectedRole();
    setAvailableFiles(current ? m_stackmere->recentFilenames(current->roleId) : QStringList());
}

void AppState::handleTurnComplete(const Role &role)
{
    const std::optional<Role> selected = selectedRole();
    if (selected && selected->roleId == role.roleId)
        return;
    detach(m_notifications->notifyTurnComplete(role));
}
