#pragma once

#include "records/ChatMessage.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

// The messages of one chat, in order. Besides `messagesChanged`, every change says
// what it was (messages inserted or removed at a position, one message updated), so
// that a view can redraw one row. Messages are found by identifier; the one found
// last (the streaming one) is found again without a search.
class ChatTranscript : public QObject {
    Q_OBJECT
public:
    ChatTranscript() = default;

    // Read it by reference: a copy kept across a change makes that change copy the
    // whole transcript.
    const QList<ChatMessage> &messages() const { return m_messages; }
    // Replaces the whole transcript (announced as a reset) unless it is the same.
    void setMessages(QList<ChatMessage> messages);

    // Index of the first message with this identifier; -1 when there is none.
    qsizetype indexOf(const QString &id) const;
    // Where the message with this identifier stands; -1 when it is gone. Cheap for
    // the message asked for last; from the end otherwise, where a turn's own
    // messages are.
    qsizetype locate(const QString &id) const;

    void append(ChatMessage message);
    void removeAt(qsizetype index);
    // Changes the message at `index` in place with `edit`.
    template<typename Edit>
    void updateAt(qsizetype index, Edit edit)
    {
        ChatMessage &message = m_messages[index];
        const QString oldId = message.id;
        edit(message);
        if (message.id != oldId) {
            forgetId(oldId);
            ++m_idUse[message.id];
            emit messageIdChanged(index, oldId, message.id);
        }
        emit messageUpdated(index, message.id);
        emit messagesChanged();
    }
    // Gives the message at `index` the identifier `id` unless another message has it
    // already; returns the identifier it has afterwards.
    QString rename(qsizetype index, const QString &id);

signals:
    void messagesChanged();
    // The whole list was replaced.
    void messagesReset();
    // `count` messages now stand at `first` onwards.
    void messagesInserted(qsizetype first, qsizetype count);
    // `count` messages that stood at `first` onwards are gone.
    void messagesRemoved(qsizetype first, qsizetype count);
    // The message at `index` changed in place; `id` is its identifier now.
    void messageUpdated(qsizetype index, const QString &id);
    // The message at `index` took a new identifier (then `messageUpdated`).
    void messageIdChanged(qsizetype index, const QString &oldId, const QString &newId);

private:
    void forgetId(const QString &id);

    QList<ChatMessage> m_messages;
    // How many messages carry each identifier, and where one was found last.
    QHash<QString, int> m_idUse;
    mutable qsizetype m_locateHint = -1;
};
