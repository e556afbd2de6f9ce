#pragma once

#include "records/StackmereFileRef.h"
#include "records/StackmereScope.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// The server's state of one multipart upload: the answer of beginning, completing,
// polling and aborting it, and an entry of a listing's pending uploads.
struct SMUploadReceipt {
    enum class State { uploading, sealing, queued, verifying, published, aborting, aborted, rejected, unknown };

    std::optional<QString> storageMode;
    QString uploadId;
    std::optional<QString> bucket;
    std::optional<QString> key;
    std::optional<QString> filename;
    std::optional<qint64> size;
    QString state;  // the server's text; read through uploadState()
    std::optional<bool> ok;
    std::optional<bool> cancelled;
    std::optional<QString> error;
    std::optional<QString> mode;
    std::optional<qint64> partSize;
    std::optional<qint64> partCount;
    std::optional<QString> fileId;
    std::optional<qint64> revision;
    std::optional<QString> etag;
    std::optional<qint64> usedBytes;
    std::optional<qint64> retainedBytes;
    std::optional<qint64> reservedBytes;
    std::optional<qint64> limitBytes;

    static SMUploadReceipt fromJson(const QJsonObject &o);
    QJsonObject toJson() const;

    // `state` read exactly; a text that matches no case is `unknown`.
    State uploadState() const;
    // The upload produced a stored file: state "published", ok, and a 64-character file id.
    bool isPublished() const;
    // The published file's reference within `scope`, or none.
    std::optional<StackmereFileRef> fileRef(const StackmereScope &scope) const;

    static std::optional<State> stateFromRaw(const QString &raw);
    static QString rawValue(State s);

    bool operator==(const SMUploadReceipt &) const = default;
};
