/*
 * Turns a message's attachment list into the JSON text the message carries, and back. Writing
 * starts at jsonString and goes down through the two toJson functions; reading starts at
 * fromJsonString. The keys are spelled once per direction and must stay the same in both.
 */
#include "records/MessageMetadata.h"

#include "records/Json.h"

MessageMetadata::Attachment MessageMetadata::Attachment::fromJson(const QJsonObject &o)
{
    Attachment a;
    a.name = json::text(o, QStringLiteral("name"));
    a.isImage = json::flag(o, QStringLiteral("isImage"));
    a.ref = json::optRecord<StackmereFileRef>(o, QStringLiteral("ref"));
    return a;
}

QJsonObject MessageMetadata::Attachment::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("name"), name);
    json::put(o, QStringLiteral("isImage"), isImage);
    // ref has to be tested before it is dereferenced; without a stored file the key is left out.
    if (ref)
        json::put(o, QStringLiteral("ref"), ref->toJson());
    return o;
}

MessageMetadata MessageMetadata::fromJson(const QJsonObject &o)
{
    return {json::list<Attachment>(o, QStringLiteral("attachments"))};
}

QJsonObject MessageMetadata::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("attachments"), json::arrayOf(attachments));
    return o;
}

std::optional<QString> MessageMetadata::jsonString() const
{
    // An empty list gives no text at all, not an object holding an empty array.
    if (attachments.isEmpty())
        return std::nullopt;
    return QString::fromUtf8(json::compact(toJson()));
}

std::optional<MessageMetadata> MessageMetadata::fromJsonString(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    // Text that does not decode ends as none, just like missing text, so a caller cannot tell the
    // two apart.
    return json::tryDecode<MessageMetadata>(text->toUtf8());
}
