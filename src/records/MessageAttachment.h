#pragma once

#include "records/StackmereFileRef.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>

// A file shown on a chat message.
struct MessageAttachment {
    QUuid id;
    QString name;
    bool isImage = false;
    std::optional<QByteArray> previewData;  // an encoded preview image
    std::optional<StackmereFileRef> ref;    // the stored file, when there is one

    bool operator==(const MessageAttachment &) const = default;
};

size_t qHash(const MessageAttachment &attachment, size_t seed = 0);
