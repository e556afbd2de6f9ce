/*
 * Holds the row state that must outlast the row widgets, keyed by message or attachment
 * identifier.
 */
#include "chatui/ChatRowMemory.h"

void ChatRowMemory::setStepsExpanded(const QString &messageId, bool expanded)
{
    if (expanded)
        m_expanded.insert(messageId);
    else
        m_expanded.remove(messageId);
}

const ChatRowMemory::Image *ChatRowMemory::image(const QUuid &attachmentId) const
{
    const auto found = m_images.constFind(attachmentId);
    return found == m_images.constEnd() ? nullptr : &found.value();
}

void ChatRowMemory::keepImage(const QUuid &attachmentId, Image image)
{
    m_images.insert(attachmentId, std::move(image));
}

void ChatRowMemory::rename(const QString &oldId, const QString &newId)
{
    // Only an expanded message is carried over to the new identifier; a collapsed one has no entry
    // to move.
    if (m_expanded.remove(oldId))
        m_expanded.insert(newId);
}
