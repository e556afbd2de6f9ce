#pragma once

#include "records/StackmereFileRef.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The attachments of one stored message. A message carries them as JSON text in
// its "metadata" field, not as a nested object.
struct MessageMetadata {
    struct Attachment {
        QString name;
        bool isImage = false;
        std::optional<StackmereFileRef> ref;

        static Attachment fromJson(const QJsonObject &o);
        QJsonObject toJson() const;
    };

    QList<Attachment> attachments;

    static MessageMetadata fromJson(const QJsonObject &o);
    QJsonObject toJson() const;

    // The metadata text of a message: compact JSON, or none when there is nothing
    // to carry (no attachments).
    std::optional<QString> jsonString() const;

    // Reads a message's metadata text; none for no text or anything that does not
    // decode, never an error.
    static std::optional<MessageMetadata> fromJsonString(const std::optional<QString> &text);
};
