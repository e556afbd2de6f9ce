#include "chat/ChatStore.h"

#include "base/Observable.h"

#include <QPointer>

ChatStore::ChatStore(StackmereStore *stackmere, APIClient *api, QObject *parent)
    : QObject(parent), m_stackmere(stackmere), m_api(api)
{
}

void ChatStore::setSelectedRoleId(std::optional<QString> roleId)
{
    setIfChanged(this, m_selectedRoleId, std::move(roleId), &ChatStore::selectedRoleIdChanged);
}

void ChatStore::setVersions(Versions versions)
{
    setIfChanged(this, m_versions, std::move(versions), &ChatStore::versionsChanged);
}

std::shared_ptr<ChatViewModel> ChatStore::install(const Role &role)
{
    auto model = std::make_shared<ChatViewModel>(role, m_stackmere, m_api);
    // The model reaches back only through this forwarder, which holds the store weakly.
    QPointer<ChatStore> store(this);
    model->setOnTurnComplete([store, generation = m_generation](const Role &finished) {
        if (store && store->m_generation == generation && store->m_onTurnComplete)
            store->m_onTurnComplete(finished);
    });
    m_cache.insert(role.roleId, model);
    return model;
}

std::shared_ptr<ChatViewModel> ChatStore::viewModel(const Role &role)
{
    if (auto it = m_cache.constFind(role.roleId); it != m_cache.constEnd())
        return it.value();
    return install(role);
}

void ChatStore::resyncAll()
{
    // A model's resync may reach back into the store; work on a snapshot.
    const Cache models = m_cache;
    for (const auto &model : models)
        model->resync();
}

void ChatStore::empty()
{
    ++m_generation;
    m_cache.clear();
    setVersions({});
    setSelectedRoleId(std::nullopt);
}
