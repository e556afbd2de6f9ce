/*
 * Converts a file reference to and from JSON with matching keys, and hashes it over the same
 * fields that equality compares. File id and etag may be absent; the other fields are plain texts.
 */
#include "records/StackmereFileRef.h"

#include "records/Json.h"

StackmereFileRef StackmereFileRef::fromJson(const QJsonObject &o)
{
    StackmereFileRef r;
    r.customerId = json::text(o, QStringLiteral("customer_id"));
    r.roleId = json::text(o, QStringLiteral("role_id"));
    r.bucket = json::text(o, QStringLiteral("bucket"));
    r.key = json::text(o, QStringLiteral("key"));
    r.fileId = json::optText(o, QStringLiteral("file_id"));
    r.etag = json::optText(o, QStringLiteral("etag"));
    r.filename = json::text(o, QStringLiteral("filename"));
    return r;
}

QJsonObject StackmereFileRef::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("customer_id"), customerId);
    json::put(o, QStringLiteral("role_id"), roleId);
    json::put(o, QStringLiteral("bucket"), bucket);
    json::put(o, QStringLiteral("key"), key);
    json::put(o, QStringLiteral("file_id"), fileId);
    json::put(o, QStringLiteral("etag"), etag);
    json::put(o, QStringLiteral("filename"), filename);
    return o;
}

size_t qHash(const StackmereFileRef &r, size_t seed)
{
    QtPrivate::QHashCombine combine;
    // Each step takes the previous result as its seed, so the final value depends on all the
    // fields before it.
    seed = combine(seed, r.customerId);
    seed = combine(seed, r.roleId);
    seed = combine(seed, r.bucket);
    seed = combine(seed, r.key);
    // Presence is hashed apart from the text, because equality tells a missing file id from an
    // empty one while value_or() turns both into an empty text. The etag below is treated the same
    // way.
    seed = combine(seed, r.fileId.has_value());
    seed = combine(seed, r.fileId.value_or(QString()));
    seed = combine(seed, r.etag.has_value());
    seed = combine(seed, r.etag.value_or(QString()));
    seed = combine(seed, r.filename);
    return seed;
}
