/*
 * Converts a scope's storage listing between JSON and `StackmereConfig`. Its fields are all
 * optional, so an empty object is a valid answer and callers must test what they use. Files and
 * pending uploads are converted by their own record types.
 */
#include "records/StackmereConfig.h"

#include "records/Json.h"

StackmereConfig StackmereConfig::fromJson(const QJsonObject &o)
{
    StackmereConfig c;
    c.storageMode = json::optText(o, QStringLiteral("storage_mode"));
    c.customerId = json::optText(o, QStringLiteral("customer_id"));
    c.roleId = json::optText(o, QStringLiteral("role_id"));
    c.bucket = json::optText(o, QStringLiteral("bucket"));
    c.region = json::optText(o, QStringLiteral("region"));
    c.hasCredentials = json::optFlag(o, QStringLiteral("has_credentials"));
    // An empty optional means no list was given, while an empty list means the scope has no files.
    // The pending uploads below follow the same rule.
    c.files = json::optList<StackmereFile>(o, QStringLiteral("files"));
    c.pendingUploads = json::optList<SMUploadReceipt>(o, QStringLiteral("pending_uploads"));
    c.morePendingUploads = json::optFlag(o, QStringLiteral("more_pending_uploads"));
    return c;
}

QJsonObject StackmereConfig::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("storage_mode"), storageMode);
    json::put(o, QStringLiteral("customer_id"), customerId);
    json::put(o, QStringLiteral("role_id"), roleId);
    json::put(o, QStringLiteral("bucket"), bucket);
    json::put(o, QStringLiteral("region"), region);
    json::put(o, QStringLiteral("has_credentials"), hasCredentials);
    // The test keeps an absent list from being dereferenced, and keeps its key out of the result.
    if (files)
        json::put(o, QStringLiteral("files"), json::arrayOf(*files));
    if (pendingUploads)
        json::put(o, QStringLiteral("pending_uploads"), json::arrayOf(*pendingUploads));
    json::put(o, QStringLiteral("more_pending_uploads"), morePendingUploads);
    return o;
}
