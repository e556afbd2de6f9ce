/*
 * Hands out one chat model per role and swaps it when a new chat or a stored conversation is
 * opened. Models made here pass through install(), which connects their finished turns to the
 * store and files them in the cache. A swap then counts up the role's version and selects the
 * role. Emptying the store raises the generation, which silences the callbacks of the models made
 * before.
 */
#include "chat/ChatStore.h"

#include "base/Observable.h"

#include <QPointer>

ChatStore::ChatStore(StackmereStore *stackmere, APIClient *api, QObject *parent)
    : ChatStore(ChatServices{stackmere, api, nullptr, {}, nullptr}, parent)
{}

ChatStore::ChatStore(ChatServices services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{}

void ChatStore::setSelectedRoleId(std::optional<QString> roleId)
{
    setIfChanged(this, m_selectedRoleId, std::move(roleId), &ChatStore::selectedRoleIdChanged);
}

void ChatStore::setVersions(Versions versions)
{
    setIfChanged(this, m_versions, std::move(versions), &ChatStore::versionsChanged);
}

std::shared_ptr<ChatViewModel> ChatStore::install(std::shared_ptr<ChatViewModel> model)
{
    // The model reaches back only through this forwarder, which holds the store weakly.
    QPointer<ChatStore> store(this);
    std::weak_ptr<ChatViewModel> weak = model;
    // The model keeps this callback, so a strong pointer to the model in it would form a cycle and
    // the model would never be freed.
    model->setOnTurnComplete([store, weak, generation = m_generation](const Role &finished) {
        if (!store || store->m_generation != generation)
            return;
        const std::shared_ptr<ChatViewModel> saved = weak.lock();
        emit store->turnSaved(finished.roleId, saved ? saved->conversationId() : std::nullopt);
        // The store is tested again because a slot connected to turnSaved may have deleted it.
        if (store && store->m_onTurnComplete)
            store->m_onTurnComplete(finished);
    });
    // Replaces an earlier model of the same role; that one lives on while someone else still holds
    // it.
    m_cache.insert(model->role().roleId, model);
    return model;
}

// A role without an entry counts as 0, so its first replacement gives version 1.
void ChatStore::bumpVersion(const QString &roleId)
{
    // Changed in place: always announced.
    m_versions[roleId] = m_versions.value(roleId, 0) + 1;
    emit versionsChanged();
}

// Plain lookup: neither the version nor the selection changes, even when a model has to be made.
std::shared_ptr<ChatViewModel> ChatStore::viewModel(const Role &role)
{
    if (auto it = m_cache.constFind(role.roleId); it != m_cache.constEnd())
        return it.value();
    return install(std::make_shared<ChatViewModel>(role, m_services));
}

std::shared_ptr<ChatViewModel> ChatStore::startNewChat(const Role &role)
{
    auto model = install(std::make_shared<ChatViewModel>(role, m_services));
    bumpVersion(role.roleId);
    setSelectedRoleId(role.roleId);
    return model;
}

std::shared_ptr<ChatViewModel> ChatStore::openConversation(const Conversation &conversation, const Role &role)
{
    auto model = install(std::make_shared<ChatViewModel>(role, conversation, m_services));
    bumpVersion(role.roleId);
    setSelectedRoleId(role.roleId);
    model->loadHistory();
    return model;
}

void ChatStore::empty()
{
    // The dropped chats stop first, so that nothing they queued goes out later
    // (with the next account's session, say).
    ++m_generation;
    // The cache is emptied before the models retire, so code reached from retire() finds no old
    // chats and cannot disturb the loop.
    const Cache dropped = std::exchange(m_cache, {});
    for (const auto &model : dropped)
        model->retire();
    setVersions({});
    setSelectedRoleId(std::nullopt);
}

void ChatStore::resyncAll()
{
    // A model's resync may reach back into the store; work on a snapshot.
    const Cache models = m_cache;
    for (const auto &model : models)
        model->resync();
}

void ChatStore::resyncAfterAbsence(std::chrono::milliseconds away)
{
    // An absence of exactly the threshold does not resync; it has to be longer.
    if (away > m_services.timing.resyncAfterAway)
        resyncAll();
}
