/*
 * Converts stored-file records and the response that lists them between JSON objects and structs.
 * Each fromJson and toJson pair uses the same keys, so a key changed on one side must change on
 * the other. The response handles its files through the json list helpers, and its own bucket is
 * kept apart from the bucket of each file.
 */
#include "records/WorkflowFile.h"

#include "records/Json.h"
#include "records/RecordHash.h"

WorkflowFile WorkflowFile::fromJson(const QJsonObject &o)
{
    WorkflowFile r;
    r.filename = json::text(o, QStringLiteral("filename"));
    r.s3Key = json::text(o, QStringLiteral("s3_key"));
    r.bucket = json::optText(o, QStringLiteral("bucket"));
    r.etag = json::optText(o, QStringLiteral("etag"));
    r.size = json::optInt64(o, QStringLiteral("size"));
    r.uploadedAt = json::optText(o, QStringLiteral("uploaded_at"));
    return r;
}

QJsonObject WorkflowFile::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("filename"), filename);
    json::put(o, QStringLiteral("s3_key"), s3Key);
    json::put(o, QStringLiteral("bucket"), bucket);
    json::put(o, QStringLiteral("etag"), etag);
    json::put(o, QStringLiteral("size"), size);
    json::put(o, QStringLiteral("uploaded_at"), uploadedAt);
    return o;
}

QString WorkflowFile::id() const
{
    // Bucket "b" with key "k" gives "b|k", and no bucket gives "|k". Entries that differ only in
    // name, etag, size or upload time share an id, though == tells them apart.
    return bucket.value_or(QString()) + QLatin1Char('|') + s3Key;
}

size_t qHash(const WorkflowFile &r, size_t seed)
{
    return recordhash::all(seed, r.filename, r.s3Key, r.bucket, r.etag, r.size, r.uploadedAt);
}

WorkflowFilesResponse WorkflowFilesResponse::fromJson(const QJsonObject &o)
{
    WorkflowFilesResponse r;
    r.selectionScope = json::optText(o, QStringLiteral("selection_scope"));
    r.roleId = json::optText(o, QStringLiteral("role_id"));
    r.bucket = json::optText(o, QStringLiteral("bucket"));
    r.files = json::optList<WorkflowFile>(o, QStringLiteral("files"));
    return r;
}

QJsonObject WorkflowFilesResponse::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("selection_scope"), selectionScope);
    json::put(o, QStringLiteral("role_id"), roleId);
    json::put(o, QStringLiteral("bucket"), bucket);
    // An absent list leaves the key out, and *files may only be read when a list is present, be it
    // an empty one.
    if (files)
        json::put(o, QStringLiteral("files"), json::arrayOf(*files));
    return o;
}
