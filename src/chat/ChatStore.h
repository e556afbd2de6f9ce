#pragma once

#include "chat/ChatServices.h"
#include "chat/ChatViewModel.h"
#include "records/Conversation.h"
#include "records/Role.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class APIClient;
class StackmereStore;

// Keeps one chat model per Tovrin for the signed-in session, the selected Tovrin, and
// how often each Tovrin's chat was replaced (the window keys its chat view by that).
class ChatStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        std::optional<QString> selectedRoleId READ selectedRoleId WRITE setSelectedRoleId NOTIFY selectedRoleIdChanged)
    Q_PROPERTY(Versions versions READ versions WRITE setVersions NOTIFY versionsChanged)
public:
    using Versions = QMap<QString, int>;
    using Cache = QMap<QString, std::shared_ptr<ChatViewModel>>;
    using TurnCompleteHandler = std::function<void(const Role &)>;

    // The models it makes share these (the process-wide ones when none are given).
    explicit ChatStore(StackmereStore *stackmere = nullptr, APIClient *api = nullptr, QObject *parent = nullptr);
    explicit ChatStore(ChatServices services, QObject *parent = nullptr);

    const std::optional<QString> &selectedRoleId() const { return m_selectedRoleId; }
    void setSelectedRoleId(std::optional<QString> roleId);

    const Versions &versions() const { return m_versions; }
    void setVersions(Versions versions);

    // Plain: replacing or dropping a model here announces nothing.
    Cache &cache() { return m_cache; }
    const Cache &cache() const { return m_cache; }

    const TurnCompleteHandler &onTurnComplete() const { return m_onTurnComplete; }
    void setOnTurnComplete(TurnCompleteHandler handler) { m_onTurnComplete = std::move(handler); }

    const ChatServices &services() const { return m_services; }

    // The Tovrin's cached model, else a new one that is cached.
    std::shared_ptr<ChatViewModel> viewModel(const Role &role);

    // Replaces the Tovrin's model by a new, empty chat, counts up its version and
    // selects it. The replaced model is not told: a running answer ends on its own.
    std::shared_ptr<ChatViewModel> startNewChat(const Role &role);

    // Replaces the Tovrin's model by one over the stored conversation, counts up its
    // version, selects it and starts loading the conversation's messages. The model
    // is filed under `role`, whatever Tovrin the conversation names.
    std::shared_ptr<ChatViewModel> openConversation(const Conversation &conversation, const Role &role);

    // Sign-out: stops every cached chat (ChatViewModel::retire), then empties the
    // cache, the versions and the selection; the turn-complete callback stays.
    void empty();

    // Every cached model catches up with the server.
    void resyncAll();
    // After the application was away for `away`: catches up when that was longer
    // than the timing's threshold.
    void resyncAfterAbsence(std::chrono::milliseconds away);

signals:
    void selectedRoleIdChanged();
    void versionsChanged();
    // A Tovrin's turn ended and was saved, to `conversationId` (none: the chat has no
    // conversation).
    void turnSaved(const QString &roleId, const std::optional<QString> &conversationId);

private:
    std::shared_ptr<ChatViewModel> install(std::shared_ptr<ChatViewModel> model);
    void bumpVersion(const QString &roleId);

    std::optional<QString> m_selectedRoleId;
    Versions m_versions;
    Cache m_cache;
    TurnCompleteHandler m_onTurnComplete;
    ChatServices m_services;
    // Bumped by empty(); a model reports its turns only while it matches, so a turn
    // of a dropped session is never reported.
    quint64 m_generation = 0;
};
