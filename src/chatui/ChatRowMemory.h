#pragma once

#include "ui/AttachmentFiles.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QUuid>

// What the chat screen keeps of its rows while it is open: the message list makes
// widgets only for rows near the viewport, and a row that comes back into view must
// look as the user left it, without doing its work again: the tool steps the user
// unfolded stay unfolded, and an image fetched from storage is not fetched again.
class ChatRowMemory {
public:
    struct Image {
        QByteArray bytes;
        AttachmentFiles::Lease file;  // keeps the local copy while the chat is open
    };

    bool stepsExpanded(const QString &messageId) const { return m_expanded.contains(messageId); }
    void setStepsExpanded(const QString &messageId, bool expanded);

    // The image fetched for a message attachment; null when none was.
    const Image *image(const QUuid &attachmentId) const;
    void keepImage(const QUuid &attachmentId, Image image);

    // A message took the server's identifier.
    void rename(const QString &oldId, const QString &newId);

private:
    QSet<QString> m_expanded;
    QHash<QUuid, Image> m_images;
};
