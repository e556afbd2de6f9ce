/*
 * Converts the server's upload receipt between JSON and `SMUploadReceipt`, and interprets it. The
 * state is stored as text and mapped to the enum on demand. `isPublished()` decides whether the
 * upload ended in a stored file, and `fileRef()` builds on that answer to make a reference to the
 * file.
 */
#include "records/SMUploadReceipt.h"

#include "base/TextUnits.h"
#include "records/Json.h"
#include "records/LocalFiles.h"

SMUploadReceipt SMUploadReceipt::fromJson(const QJsonObject &o)
{
    SMUploadReceipt r;
    r.storageMode = json::optText(o, QStringLiteral("storage_mode"));
    r.uploadId = json::text(o, QStringLiteral("upload_id"));
    r.bucket = json::optText(o, QStringLiteral("bucket"));
    r.key = json::optText(o, QStringLiteral("key"));
    r.filename = json::optText(o, QStringLiteral("filename"));
    r.size = json::optInt64(o, QStringLiteral("size"));
    // Kept as raw text, so a state that is not in the enum is written back by `toJson()`
    // unchanged.
    r.state = json::text(o, QStringLiteral("state"));
    r.ok = json::optFlag(o, QStringLiteral("ok"));
    r.cancelled = json::optFlag(o, QStringLiteral("cancelled"));
    r.error = json::optText(o, QStringLiteral("error"));
    r.mode = json::optText(o, QStringLiteral("mode"));
    r.partSize = json::optInt64(o, QStringLiteral("part_size"));
    r.partCount = json::optInt64(o, QStringLiteral("part_count"));
    r.fileId = json::optText(o, QStringLiteral("file_id"));
    r.revision = json::optInt64(o, QStringLiteral("revision"));
    r.etag = json::optText(o, QStringLiteral("etag"));
    r.usedBytes = json::optInt64(o, QStringLiteral("used_bytes"));
    r.retainedBytes = json::optInt64(o, QStringLiteral("retained_bytes"));
    r.reservedBytes = json::optInt64(o, QStringLiteral("reserved_bytes"));
    r.limitBytes = json::optInt64(o, QStringLiteral("limit_bytes"));
    return r;
}

QJsonObject SMUploadReceipt::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("storage_mode"), storageMode);
    json::put(o, QStringLiteral("upload_id"), uploadId);
    json::put(o, QStringLiteral("bucket"), bucket);
    json::put(o, QStringLiteral("key"), key);
    json::put(o, QStringLiteral("filename"), filename);
    json::put(o, QStringLiteral("size"), size);
    json::put(o, QStringLiteral("state"), state);
    json::put(o, QStringLiteral("ok"), ok);
    json::put(o, QStringLiteral("cancelled"), cancelled);
    json::put(o, QStringLiteral("error"), error);
    json::put(o, QStringLiteral("mode"), mode);
    json::put(o, QStringLiteral("part_size"), partSize);
    json::put(o, QStringLiteral("part_count"), partCount);
    json::put(o, QStringLiteral("file_id"), fileId);
    json::put(o, QStringLiteral("revision"), revision);
    json::put(o, QStringLiteral("etag"), etag);
    json::put(o, QStringLiteral("used_bytes"), usedBytes);
    json::put(o, QStringLiteral("retained_bytes"), retainedBytes);
    json::put(o, QStringLiteral("reserved_bytes"), reservedBytes);
    json::put(o, QStringLiteral("limit_bytes"), limitBytes);
    return o;
}

// Gives `unknown` both for the literal text "unknown" and for a text without a match; compare
// `state` itself to tell them apart.
SMUploadReceipt::State SMUploadReceipt::uploadState() const
{
    return stateFromRaw(state).value_or(State::unknown);
}

// An empty `ok` does not equal true, so a receipt that says "published" without the flag does not
// count. `fileId` is tested before it is dereferenced, so the order of the conditions matters. The
// id's length is counted in graphemes, and its characters are not checked.
bool SMUploadReceipt::isPublished() const
{
    return state == QLatin1String("published") && ok == true && fileId && graphemeCount(*fileId) == 64;
}

// Needs a published receipt that also names a non-empty bucket and key, since both are optional in
// the JSON. The tests run left to right, so neither optional is dereferenced while empty.
std::optional<StackmereFileRef> SMUploadReceipt::fileRef(const StackmereScope &scope) const
{
    if (!isPublished() || !bucket || bucket->isEmpty() || !key || key->isEmpty())
        return std::nullopt;
    StackmereFileRef r;
    // The receipt carries no customer or role, so the caller must pass the scope the upload was
    // made in.
    r.customerId = scope.customerId;
    r.roleId = scope.roleId;
    r.bucket = *bucket;
    r.key = *key;
    r.fileId = fileId;
    r.etag = etag;
    // A missing name falls back to the last component of the key; a name that is present but empty
    // is kept as it is.
    r.filename = filename ? *filename : lastPathComponent(*key);
    return r;
}

// Compares with the text of each listed state, so spellings live in `rawValue()` alone. The match
// is exact: "Published" gives no result. A new enumerator must be added to this list as well as to
// the switch, or its text will not be recognised.
std::optional<SMUploadReceipt::State> SMUploadReceipt::stateFromRaw(const QString &raw)
{
    for (auto s : {State::uploading, State::sealing, State::queued, State::verifying, State::published, State::aborting,
                   State::aborted, State::rejected, State::unknown}) {
        if (raw == rawValue(s))
            return s;
    }
    return std::nullopt;
}

QString SMUploadReceipt::rawValue(State s)
{
    // With no `default`, a compiler can warn when an enumerator has no case. `unknown` leaves the
    // switch and shares the final return.
    switch (s) {
    case State::uploading:
        return QStringLiteral("uploading");
    case State::sealing:
        return QStringLiteral("sealing");
    case State::queued:
        return QStringLiteral("queued");
    case State::verifying:
        return QStringLiteral("verifying");
    case State::published:
        return QStringLiteral("published");
    case State::aborting:
        return QStringLiteral("aborting");
    case State::aborted:
        return QStringLiteral("aborted");
    case State::rejected:
        return QStringLiteral("rejected");
    case State::unknown:
        break;
    }
    return QStringLiteral("unknown");
}
