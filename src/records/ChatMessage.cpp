/*
 * Maps message authors to their role words and hashes messages and reply references for use in
 * hashed containers.
 */
#include "records/ChatMessage.h"

#include "records/RecordHash.h"

std::optional<ChatMessage::Author> ChatMessage::authorFromRaw(const QString &raw)
{
    if (raw == u"user")
        return Author::user;
    // The match is exact and case-sensitive: "Assistant" or any other role gives none, which
    // leaves the choice to the caller.
    if (raw == u"assistant")
        return Author::assistant;
    return std::nullopt;
}

QString ChatMessage::rawValue(Author author)
{
    return author == Author::assistant ? QStringLiteral("assistant") : QStringLiteral("user");
}

size_t qHash(const ReplyReference &r, size_t seed)
{
    return recordhash::all(seed, qToUnderlying(r.author), r.text);
}

size_t qHash(const ChatMessage &m, size_t seed)
{
    const std::optional<int> steerState = m.steerState ? std::optional<int>(qToUnderlying(*m.steerState))
                                                       : std::nullopt;
    // Text and streaming state are hashed too, so a message that still grows must not be changed
    // while it serves as a key.
    return recordhash::all(seed, m.id, qToUnderlying(m.author), m.text, m.ts, m.isStreaming, m.attachments, m.replyTo,
                           steerState, m.toolSteps);
}
