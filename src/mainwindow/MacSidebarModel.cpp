/*
 * Works out the rows of the sidebar's list from the workforce, its sections and the conversations,
 * and carries out the actions the view calls. The lists are computed afresh on every call, so what
 * the model keeps is view state: the collapsed sections, the show-all flag and the text and target
 * of the prompts. changed() tells the view to read the lists again and promptsChanged() to read
 * the prompt state. A prompt runs in a fixed order: a begin method fills its state, a setter takes
 * the typed text, and commit or cancel ends it.
 */
#include "mainwindow/MacSidebarModel.h"

#include "session/AppState.h"
#include "base/TextUnits.h"
#include "chat/ChatStore.h"

#include <QHash>

namespace {

// Longest private nickname kept, in user-perceived characters.
constexpr int nicknameLimit = 80;

// A missing text matches nothing, so a conversation without a name can still be found by its
// preview. An empty query would match any text that is present, which is why the callers deal with
// that case first.
bool containsQuery(const std::optional<QString> &text, const QString &query)
{
    return text && text->contains(query, Qt::CaseInsensitive);
}

}  // namespace

MacSidebarModel::MacSidebarModel(AppState &app, Bindings bindings, QObject *parent)
    : QObject(parent)
    , m_app(app)
    , m_bindings(std::move(bindings))
{
    // Signals are chained straight to changed(). The selection is among them because rowInputs()
    // reports which row is selected.
    connect(&m_app, &AppState::rolesChanged, this, &MacSidebarModel::changed);
    connect(&m_app, &AppState::workforceSectionsChanged, this, &MacSidebarModel::changed);
    connect(&m_app, &AppState::rolePrefsChanged, this, &MacSidebarModel::changed);
    connect(&m_app.chatStore(), &ChatStore::selectedRoleIdChanged, this, &MacSidebarModel::changed);
}

QList<Conversation> MacSidebarModel::conversations() const
{
    // A binding may be left empty, and calling an empty std::function throws, so the list is then
    // simply empty. search() and setSearch() check for the same reason.
    return m_bindings.conversations ? m_bindings.conversations() : QList<Conversation>();
}

QString MacSidebarModel::search() const
{
    return m_bindings.search ? m_bindings.search() : QString();
}

void MacSidebarModel::setSearch(const QString &text)
{
    // Compares the raw text, not the trimmed query. Setting the text already held ends here and
    // causes no refresh.
    if (text == search())
        return;
    if (m_bindings.setSearch)
        m_bindings.setSearch(text);
    // The text lives behind the binding, which has no signal of its own, so the model announces
    // the change.
    touch();
}

QString MacSidebarModel::query() const
{
    return search().trimmed();
}

QList<Role> MacSidebarModel::filteredRoles() const
{
    const QString q = query();
    // A search of nothing but spaces counts as no search, since query() trims it to an empty
    // string.
    if (q.isEmpty())
        return m_app.roles();
    QList<Role> matches;
    for (const Role &role : m_app.roles()) {
        // Only the Tovrin's own name: a private nickname is not searched.
        if (role.name.contains(q, Qt::CaseInsensitive))
            matches.append(role);
    }
    return matches;
}

QList<Conversation> MacSidebarModel::filteredConversations() const
{
    const QList<Conversation> all = conversations();
    const QString q = query();
    if (q.isEmpty())
        return all;
    QList<Conversation> matches;
    for (const Conversation &conversation : all) {
        if (containsQuery(conversation.name, q) || containsQuery(conversation.preview, q))
            matches.append(conversation);
    }
    return matches;
}

QList<Role> MacSidebarModel::ungroupedRoles() const
{
    const QList<Role> &roles = m_app.roles();
    // Goes through the same sectionMembers() as the named sections, so both kinds of group are
    // matched against the workforce in one way.
    return sectionMembers(m_app.ungroupedRoles(roles), roles);
}

// Gives one of three forms: a single line when there is nothing to list, a flat list of matches
// during a search, or else the sections in order followed by the ungrouped Tovrins.
QList<MacSidebarModel::Item> MacSidebarModel::workforceItems() const
{
    using Kind = Item::Kind;
    QList<Item> items;
    const QList<Role> filtered = filteredRoles();
    if (filtered.isEmpty()) {
        // With no query the workforce itself is empty; with one, it only has no match.
        items.append(Item{Kind::emptyLine, query().isEmpty() ? noTovrinsText : noMatchesText, {}, {}, 0, false});
        return items;
    }
    if (!query().isEmpty()) {
        // Matches carry no section, and neither collapse nor the limit of five applies, so a
        // Tovrin in a collapsed section can still be found.
        for (const Role &role : filtered)
            items.append(Item{Kind::role, {}, role, std::nullopt, 0, false});
        return items;
    }
    const QList<Role> &roles = m_app.roles();
    for (const WorkforceSection &section : m_app.workforceSections()) {
        const QList<Role> members = sectionMembers(section.roleIds, roles);
        const bool collapsed = m_collapsedGroups.contains(section.id);
        // The header is added before the collapse check and counts the members first, so a
        // collapsed section still shows its number.
        items.append(Item{Kind::sectionHeader, section.name, std::nullopt, section.id, int(members.size()), collapsed});
        if (collapsed)
            continue;
        for (const Role &role : members)
            items.append(Item{Kind::role, {}, role, section.id, 0, false});
    }
    const QList<Role> ungrouped = ungroupedRoles();
    items.append(Item{Kind::ungroupedHeader, QStringLiteral("Ungrouped"), std::nullopt, std::nullopt,
                      int(ungrouped.size()), false});
    // With 8 ungrouped and the flag off, 5 rows are added and the title reads "Show 3 more". With
    // 5 or fewer, all are added and there is no title.
    const bool all = m_showAllUngrouped || ungrouped.size() <= ungroupedShown;
    const qsizetype shown = all ? ungrouped.size() : ungroupedShown;
    for (qsizetype i = 0; i < shown; ++i)
        items.append(Item{Kind::role, {}, ungrouped[i], std::nullopt, 0, false});
    if (const std::optional<QString> title = showMoreTitle())
        items.append(Item{Kind::showMore, *title, std::nullopt, std::nullopt, 0, false});
    return items;
}

std::optional<QString> MacSidebarModel::showMoreTitle() const
{
    const qsizetype count = m_app.ungroupedRoles(m_app.roles()).size();
    // Checked before the flag, which stays set when the group shrinks; "Show less" is thus not
    // offered for five or fewer.
    if (count <= ungroupedShown)
        return std::nullopt;
    if (m_showAllUngrouped)
        return QStringLiteral("Show less");
    return QStringLiteral("Show %1 more").arg(count - ungroupedShown);
}

QList<HistoryGroup> MacSidebarModel::historyGroups(const QDateTime &now) const
{
    return groupedHistory(filteredConversations(), now);
}

MacSidebarModel::RowInputs MacSidebarModel::rowInputs(const Role &role) const
{
    return rowInputs(role, lastActivityByTovrin(conversations()));
}

MacSidebarModel::RowInputs MacSidebarModel::rowInputs(const Role &role, const QMap<QString, QDateTime> &activity) const
{
    RowInputs inputs;
    inputs.displayName = m_app.displayName(role);
    inputs.starred = m_app.isStarred(role);
    const std::optional<Role> selected = m_app.selectedRole();
    inputs.selected = selected && selected->roleId == role.roleId;
    auto it = activity.constFind(role.roleId);
    // A Tovrin without an entry in the map keeps lastUsed unset.
    if (it != activity.constEnd())
        inputs.lastUsed = *it;
    return inputs;
}

int MacSidebarModel::workforceCount() const
{
    return int(m_app.roles().size());
}

void MacSidebarModel::setNewSectionName(const QString &name)
{
    // Stored without a signal, as are the other two typed texts below; the matching commit method
    // reads them.
    m_newSectionName = name;
}

void MacSidebarModel::setRenameName(const QString &name)
{
    m_renameName = name;
}

void MacSidebarModel::setRenameNick(const QString &nick)
{
    m_renameNick = nick;
}

void MacSidebarModel::setSettingsSection(std::optional<WorkforceSection> section)
{
    if (section == m_settingsSection)
        return;
    m_settingsSection = std::move(section);
    touchPrompts();
}

void MacSidebarModel::newChat()
{
    if (const std::optional<Role> role = m_app.selectedRole())
        m_app.chatStore().startNewChat(*role);
}

void MacSidebarModel::openHistoryConversation(const Conversation &conversation)
{
    const QList<Role> &roles = m_app.roles();
    if (roles.isEmpty())
        return;
    // The first Tovrin stands in when the conversation names none, or names one that is not in the
    // workforce.
    const Role *target = &roles.first();
    if (conversation.roleId) {
        for (const Role &role : roles) {
            if (role.roleId == *conversation.roleId) {
                target = &role;
                break;
            }
        }
    }
    // The pointer leads into the list of roles, so a copy is taken that stays valid even if
    // opening the conversation changes that list.
    const Role chosen = *target;
    m_app.chatStore().openConversation(conversation, chosen);
}

void MacSidebarModel::selectRole(const Role &role)
{
    m_app.chatStore().setSelectedRoleId(role.roleId);
}

void MacSidebarModel::toggleStar(const Role &role)
{
    m_app.updateRolePref(role.roleId, std::nullopt, !m_app.isStarred(role), std::nullopt);
}

void MacSidebarModel::beginNickname(const Role &role)
{
    // The prompt starts from the stored nickname, not the displayed name, and is empty when there
    // is none.
    const auto it = m_app.rolePrefs().constFind(role.roleId);
    m_renameNick = it != m_app.rolePrefs().constEnd() ? it->nickname.value_or(QString()) : QString();
    m_renamingRole = role;
    touchPrompts();
}

void MacSidebarModel::commitNickname()
{
    if (!m_renamingRole)
        return;
    // Cut first, then trim: the stored text is at most 80 characters as typed.
    const QString nickname = leftGraphemes(m_renameNick, nicknameLimit).trimmed();
    // The identifier is copied before reset() destroys the role. The reset comes before the
    // update, so code that reacts to the update no longer finds a rename in progress.
    const QString roleId = m_renamingRole->roleId;
    m_renamingRole.reset();
    m_app.updateRolePref(roleId, nickname, std::nullopt, std::nullopt);
    touchPrompts();
}

void MacSidebarModel::cancelNickname()
{
    // After a commit the role is already cleared, so a cancel that follows does nothing and sends
    // no second signal.
    if (!m_renamingRole)
        return;
    m_renamingRole.reset();
    touchPrompts();
}

void MacSidebarModel::moveRole(const QString &roleId, const std::optional<QString> &sectionId)
{
    m_app.moveRole(roleId, sectionId);
}

// The Tovrin has to wait here because its move needs the identifier of a section that does not
// exist until commitNewSection().
void MacSidebarModel::beginNewSection(const std::optional<QString> &moveRoleId)
{
    if (moveRoleId)
        m_pendingMoveRoleId = moveRoleId;
    m_newSectionName.clear();
    m_showNewSection = true;
    touchPrompts();
}

void MacSidebarModel::commitNewSection()
{
    // A blank name creates no section, but the prompt still closes and the waiting move is
    // dropped, leaving the Tovrin where it was.
    const QString name = m_newSectionName.trimmed();
    if (!name.isEmpty()) {
        const WorkforceSection section = m_app.createSection(name);
        if (m_pendingMoveRoleId)
            m_app.moveRole(*m_pendingMoveRoleId, section.id);
    }
    m_pendingMoveRoleId.reset();
    m_showNewSection = false;
    touchPrompts();
}

void MacSidebarModel::cancelNewSection()
{
    m_pendingMoveRoleId.reset();
    m_showNewSection = false;
    touchPrompts();
}

void MacSidebarModel::toggleCollapse(const QString &sectionId)
{
    // remove() returns true only if the section was in the set, so one call expands a collapsed
    // section and otherwise falls through to collapsing it.
    if (!m_collapsedGroups.remove(sectionId))
        m_collapsedGroups.insert(sectionId);
    touch();
}

void MacSidebarModel::toggleShowAllUngrouped()
{
    m_showAllUngrouped = !m_showAllUngrouped;
    touch();
}

void MacSidebarModel::beginRenameSection(const WorkforceSection &section)
{
    // The settings section is cleared along with opening the rename, so a single signal covers
    // both changes.
    m_settingsSection.reset();
    m_renaming = section;
    m_renameName = section.name;
    touchPrompts();
}

void MacSidebarModel::commitRenameSection()
{
    if (!m_renaming)
        return;
    const QString id = m_renaming->id;
    m_renaming.reset();
    m_app.renameSection(id, m_renameName);
    touchPrompts();
}

void MacSidebarModel::cancelRenameSection()
{
    if (!m_renaming)
        return;
    m_renaming.reset();
    touchPrompts();
}

void MacSidebarModel::deleteSection(const QString &sectionId)
{
    // Cleared before the deletion, so code that reacts to it does not find a deleted section still
    // held here.
    m_settingsSection.reset();
    m_app.deleteSection(sectionId);
    touchPrompts();
}

QStringList MacSidebarModel::droppedTovrinIds(const QStringList &inAppIds, const QString &plainText) const
{
    if (!inAppIds.isEmpty())
        return inAppIds;
    QSet<QString> known;
    for (const Role &role : m_app.roles())
        known.insert(role.roleId);
    QStringList ids;
    for (const QString &line : plainText.split(QLatin1Char('\n'))) {
        // Trimming also removes the carriage return of Windows line ends. If only "a1" is known,
        // the lines "a1", an empty one and "hello" give just "a1". A repeated identifier is kept
        // twice.
        const QString id = line.trimmed();
        if (!id.isEmpty() && known.contains(id))
            ids.append(id);
    }
    return ids;
}

bool MacSidebarModel::dropTovrins(const QStringList &roleIds, const std::optional<QString> &sectionId)
{
    for (const QString &id : roleIds)
        m_app.moveRole(id, sectionId);
    return !roleIds.isEmpty();
}

void MacSidebarModel::touch()
{
    emit changed();
}

// Kept apart from touch(), so opening or closing a prompt does not by itself announce a change to
// the list.
void MacSidebarModel::touchPrompts()
{
    emit promptsChanged();
}
