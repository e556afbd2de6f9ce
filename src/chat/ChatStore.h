#pragma once

#include "chat/ChatViewModel.h"
#include "records/Role.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class APIClient;
class StackmereStore;

// Keeps one chat model per Tovrin for the signed-in session, the selected Tovrin, and
// how often each Tovrin's chat was replaced (the window keys its chat view by that).
class ChatStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<QString> selectedRoleId READ selectedRoleId WRITE setSelectedRoleId NOTIFY selectedRoleIdChanged)
    Q_PROPERTY(Versions versions READ versions WRITE setVersions NOTIFY versionsChanged)
public:
    using Versions = QMap<QString, int>;
    using Cache = QMap<QString, std::shared_ptr<ChatViewModel>>;
    using TurnCompleteHandler = std::function<void(const Role &)>;

    // The models it makes share these (the process-wide ones when none are given).
    explicit ChatStore(StackmereStore *stackmere = nullptr, APIClient *api = nullptr,
                       QObject *parent = nullptr);

    const std::optional<QString> &selectedRoleId() const { return m_selectedRoleId; }
    void setSelectedRoleId(std::optional<QString> roleId);

    const Versions &versions() const { return m_versions; }
    void setVersions(Versions versions);

    // Plain: replacing or dropping a model here announces nothing.
    Cache &cache() { return m_cache; }
    const Cache &cache() const { return m_cache; }

    const TurnCompleteHandler &onTurnComplete() const { return m_onTurnComplete; }
    void setOnTurnComplete(TurnCompleteHandler handler) { m_onTurnComplete = std::move(handler); }

    // The Tovrin's cached model, else a new one that is cached.
    std::shared_ptr<ChatViewModel> viewModel(const Role &role);

    // Drops every model, the versions and the selection (sign-out, or a session of
    // another account). A dropped model runs on, but a turn it ends later is no
    // longer reported: it belongs to a session that is over.
    void empty();

    // Every cached model catches up with the server.
    void resyncAll();

signals:
    void selectedRoleIdChanged();
    void versionsChanged();

private:
    std::shared_ptr<ChatViewModel> install(const Role &role);

    std::optional<QString> m_selectedRoleId;
    Versions m_versions;
    Cache m_cache;
    TurnCompleteHandler m_onTurnComplete;
    // Bumped by empty(); a model reports its turns only while it matches.
    quint64 m_generation = 0;
    StackmereStore *m_stackmere;
    APIClient *m_api;
};
