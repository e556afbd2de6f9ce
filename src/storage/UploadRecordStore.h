#pragma once

#include "records/SMUploadRecord.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The upload records file: one JSON array of unfinished multipart uploads per
// account, read once per account and process, rewritten whole on every change.
class UploadRecordStore {
public:
    // Told, on the first read of an account's file, when some of its records could not
    // be read and were dropped; `kept` holds the ones that were read.
    using DroppedHandler = std::function<void(const QString &accountId, const QList<SMUploadRecord> &kept)>;

    // The object store takes at most this many parts per upload; a record or receipt
    // asking for more is not one we can follow.
    static constexpr qint64 maxPartCount = 10'000;

    void setOnDropped(DroppedHandler handler) { m_onDropped = std::move(handler); }
    // Where the records live: Application Support unless set (tests give a private
    // folder). The records go into its "kvt-stackmere" folder.
    void setApplicationSupportFolder(const QString &folder) { m_applicationSupport = folder; }

    // "<Application Support>/kvt-stackmere/receipts-<sha256 of the account>.json"; makes the folder.
    QString fileURL(const QString &accountId) const;
    QList<SMUploadRecord> load(const QString &accountId);
    void save(const QList<SMUploadRecord> &records, const QString &accountId);
    void upsert(const SMUploadRecord &record);
    std::optional<SMUploadRecord> find(const QString &uploadId, const QString &accountId);
    void remove(const QString &uploadId, const QString &accountId);
    void remove(const SMUploadRecord &record) { remove(record.uploadId, record.scope.accountId); }
    // Sign-out of one account: its records go, in memory and on disk.
    void forget(const QString &accountId);

    // Whether `size` bytes cut into `partCount` parts of `partSize` bytes is a
    // geometry we can send: exactly ⌈size ÷ partSize⌉ parts, each inside the file.
    static bool isPartGeometryValid(qint64 size, qint64 partSize, qint64 partCount);

private:
    DroppedHandler m_onDropped;
    QString m_applicationSupport;
    QHash<QString, QList<SMUploadRecord>> m_cache;
};
