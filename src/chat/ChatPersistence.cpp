// Turn persistence: the client-side save of a turn the server did not confirm.
#include "chat/ChatTurnRunner.h"

#include "chat/ChatViewModel.h"

#include "api/APIClient.h"
#include "api/APITransport.h"
#include "api/ConversationsClient.h"
#include "base/Iso8601.h"
#include "base/TextUnits.h"
#include "base/UuidText.h"
#include "chat/ChatLog.h"
#include "records/FailureText.h"

QString ChatTurnRunner::newConversationId()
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

QCoro::Task<> ChatTurnRunner::saveTurn(ChatMessage user, ChatMessage assistant, std::optional<QString> conversationId)
{
    // The turn that saves keeps the model alive until this returns. Each request is
    // made first and then awaited: this compiler destroys temporaries of a co_await
    // expression twice.
    const QList<ChatMessage> turn = turnMessages(user, assistant);
    try {
        if (!conversationId)
            conversationId = m_chat.conversationId();
        if (conversationId) {
            auto saving = m_chat.api()->conversations().saveMessages(*conversationId, turn, m_chat.m_alive);
            co_await std::move(saving);
            co_return;
        }

        const QString created = newConversationId();
        m_chat.setConversationId(created);
        const QString now = formatIso8601(m_chat.services().clock->now());
        QJsonObject record;
        record.insert(QStringLiteral("id"), created);
        record.insert(QStringLiteral("workspace_id"), m_chat.workspaceId());
        record.insert(QStringLiteral("session_id"), m_chat.sessionId());
        record.insert(QStringLiteral("role_id"), m_chat.role().roleId);
        record.insert(QStringLiteral("name"), leftGraphemes(user.text, 120));
        record.insert(QStringLiteral("preview"), QString());
        record.insert(QStringLiteral("message_count"), 0);
        record.insert(QStringLiteral("created_at"), now);
        record.insert(QStringLiteral("updated_at"), now);
        const APITransport::Request request
            = m_chat.api()->transport().makeRequest(QStringLiteral("/api/console/chat/conversations"), "PUT", record);
        auto creating = m_chat.api()->transport().sendNoContent(request, m_chat.m_alive);
        co_await std::move(creating);

        // Read again: a conversation cleared meanwhile decides where the messages go.
        if (m_chat.conversationId() && !m_chat.isRetired()) {
            auto saving = m_chat.api()->conversations().saveMessages(*m_chat.conversationId(), turn, m_chat.m_alive);
            co_await std::move(saving);
        }
    } catch (...) {
        // Nothing is shown or retried.
        qCDebug(lcChat) << "saving the turn failed:" << failureLogText(std::current_exception());
    }
}
