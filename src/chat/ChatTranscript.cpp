/*
 * Keeps the message list in step with a count of how many messages carry each identifier. The
 * count tells locate() and rename() at once whether an identifier is in use, without a search.
 * Changes update the list and the count first and then announce themselves, the specific signal
 * before messagesChanged.
 */
#include "chat/ChatTranscript.h"

void ChatTranscript::setMessages(QList<ChatMessage> messages)
{
    if (m_messages == messages)
        return;
    m_messages = std::move(messages);
    m_idUse.clear();
    for (const ChatMessage &message : std::as_const(m_messages))
        ++m_idUse[message.id];
    emit messagesReset();
    emit messagesChanged();
}

qsizetype ChatTranscript::indexOf(const QString &id) const
{
    for (qsizetype i = 0; i < m_messages.size(); ++i) {
        if (m_messages.at(i).id == id)
            return i;
    }
    return -1;
}

qsizetype ChatTranscript::locate(const QString &id) const
{
    if (!m_idUse.contains(id))
        return -1;
    // The hint is checked against the list before it is trusted, so removals and resets need not
    // correct it.
    if (m_locateHint >= 0 && m_locateHint < m_messages.size() && m_messages.at(m_locateHint).id == id)
        return m_locateHint;
    for (qsizetype i = m_messages.size() - 1; i >= 0; --i) {
        if (m_messages.at(i).id == id) {
            m_locateHint = i;
            return i;
        }
    }
    return -1;
}

QString ChatTranscript::rename(qsizetype index, const QString &id)
{
    if (m_messages.at(index).id != id && !m_idUse.contains(id))
        updateAt(index, [&id](ChatMessage &m) { m.id = id; });
    return m_messages.at(index).id;
}

// Identifiers can repeat, so the entry goes only when the last message carrying it is gone.
void ChatTranscript::forgetId(const QString &id)
{
    auto it = m_idUse.find(id);
    if (it != m_idUse.end() && --it.value() <= 0)
        m_idUse.erase(it);
}

void ChatTranscript::append(ChatMessage message)
{
    ++m_idUse[message.id];
    m_messages.append(std::move(message));
    emit messagesInserted(m_messages.size() - 1, 1);
    emit messagesChanged();
}

void ChatTranscript::removeAt(qsizetype index)
{
    // Has to come before the removal, which destroys the identifier being read.
    forgetId(m_messages.at(index).id);
    m_messages.removeAt(index);
    emit messagesRemoved(index, 1);
    emit messagesChanged();
}
