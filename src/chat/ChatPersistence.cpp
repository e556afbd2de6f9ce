// Turn persistence: the client-side save of a turn the server did not confirm.
#include "chat/ChatViewModel.h"

#include "api/APIClient.h"
#include "api/APITransport.h"
#include "api/ConversationsClient.h"
#include "base/Iso8601.h"
#include "base/TextUnits.h"
#include "base/UuidText.h"

QString ChatViewModel::newConversationId()
{
    return QStringLiteral("conv-mac-") + newUuidText().left(12);
}

namespace {

// Built outside the coroutine: this compiler mishandles initializer lists there.
QList<ChatMessage> turnMessages(const ChatMessage &user, const ChatMessage &assistant)
{
    QList<ChatMessage> messages;
    messages.append(user);
    messages.append(assistant);
    return messages;
}

}  // namespace

QCoro::Task<> ChatViewModel::saveTurn(ChatMessage user, ChatMessage assistant, std::optional<QString> conversationId)
{
    // The turn that saves keeps the model alive until this returns. Each request is
    // made first and then awaited: this compiler destroys temporaries of a co_await
    // expression twice.
    const QList<ChatMessage> turn = turnMessages(user, assistant);
    try {
        if (!conversationId)
            conversationId = m_conversationId;
        if (conversationId) {
            auto saving = m_api->conversations().saveMessages(*conversationId, turn, m_alive);
            co_await std::move(saving);
            co_return;
        }

        const QString created = newConversationId();
        setConversationId(created);
        const QString now = formatIso8601(m_services.clock->now());
        QJsonObject record;
        record.insert(QStringLiteral("id"), created);
        record.insert(QStringLiteral("workspace_id"), m_workspaceId);
        record.insert(QStringLiteral("session_id"), m_sessionId);
        record.insert(QStringLiteral("role_id"), m_role.roleId);
        record.insert(QStringLiteral("name"), leftGraphemes(user.text, 120));
        record.insert(QStringLiteral("preview"), QString());
        record.insert(QStringLiteral("message_count"), 0);
        record.insert(QStringLiteral("created_at"), now);
        record.insert(QStringLiteral("updated_at"), now);
        const APITransport::Request request = m_api->transport().makeRequest(QStringLiteral(
                                                                                 "/api/console/chat/conversations"),
                                                                             "PUT", record);
        auto creating = m_api->transport().sendNoContent(request, m_alive);
        co_await std::move(creating);

        // Read again: a conversation cleared meanwhile decides where the messages go.
        if (m_conversationId && !m_retired) {
            auto saving = m_api->conversations().saveMessages(*m_conversationId, turn, m_alive);
            co_await std::move(saving);
        }
    } catch (...) {
        // Nothing is shown, logged or retried.
    }
}
