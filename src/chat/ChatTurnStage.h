#pragma once

#include "chat/ChatViewModel.h"

// Puts a chat into the state of an answer under way without running a turn, for
// tests and galleries that show a chat in the middle of an answer. The client never
// uses it: its turns set this state as they run.
class ChatTurnStage {
public:
    explicit ChatTurnStage(ChatViewModel &chat)
        : m_chat(chat)
    {}

    void setStatus(std::optional<QString> status) { m_chat.setStatus(std::move(status)); }
    void setIsStreaming(bool streaming) { m_chat.setIsStreaming(streaming); }
    void setRunId(std::optional<QString> id) { m_chat.setRunId(std::move(id)); }
    void setStopRequested(bool requested) { m_chat.setStopRequested(requested); }
    void setQueuedFollowUp(std::optional<QString> text) { m_chat.setQueuedFollowUp(std::move(text)); }

private:
    ChatViewModel &m_chat;
};
