/*
 * Keeps each account's unfinished uploads in a JSON file with an in-memory cache in front of it.
 * The first load() reads the file, drops the records that fail decoding or checking, and fills the
 * cache. Lookups and changes start from the list load() returns, which is a copy, so a change
 * counts only once save() has put it into the cache and on disk. The cache has no lock, so calls
 * from several threads must not overlap.
 */
#include "storage/UploadRecordStore.h"

#include "base/Paths.h"
#include "storage/StorageLog.h"
#include "records/Json.h"
#include "records/LocalFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

#include <algorithm>

namespace {

const QString kRootFolder = QStringLiteral("kvt-stackmere");

// A record that decodes but cannot describe an upload of ours is as bad as one
// that does not decode: its account, identifier or part geometry make no sense.
void checkRecord(const SMUploadRecord &record, const QString &accountId)
{
    if (record.scope.accountId != accountId)
        throw JsonDecodeError(QStringLiteral("scope.accountId: belongs to another account"));
    if (record.uploadId.isEmpty())
        throw JsonDecodeError(QStringLiteral("uploadId: empty"));
    // Has to come before the loop below, which relies on partCount being a sensible upper bound.
    if (!UploadRecordStore::isPartGeometryValid(record.size, record.partSize, record.partCount))
        throw JsonDecodeError(QStringLiteral("partCount: does not fit size and partSize"));
    // Parts count from 1: with a partCount of 3, parts 1 to 3 pass while 0 and 4 are refused.
    for (const qint64 part : record.completedParts) {
        if (part < 1 || part > record.partCount)
            throw JsonDecodeError(QStringLiteral("completedParts: part %1 is not a part of the upload").arg(part));
    }
}

}  // namespace

QString UploadRecordStore::fileURL(const QString &accountId) const
{
    QString base = m_applicationSupport.isEmpty() ? Paths::applicationSupportFolder() : m_applicationSupport;
    if (base.isEmpty())
        base = Paths::temporaryFolder();
    const QString folder = base + QLatin1Char('/') + kRootFolder;
    // Runs on each call, so even reading or forgetting an account creates the folder.
    Paths::makePrivateFolder(folder);
    // The hash gives a fixed-length name without path separators, whatever the account id
    // contains.
    return folder + QStringLiteral("/receipts-") + sha256Hex(accountId) + QStringLiteral(".json");
}

QList<SMUploadRecord> UploadRecordStore::load(const QString &accountId)
{
    if (const auto it = m_cache.constFind(accountId); it != m_cache.constEnd())
        return it.value();

    QList<SMUploadRecord> records;
    bool dropped = false;
    QFile file(fileURL(accountId));
    // An account without uploads has no file. That leaves the list empty and does not count as
    // dropped records.
    if (file.open(QIODevice::ReadOnly)) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isArray()) {
            // Truncated, not JSON, or not a list we know: nothing in it can be trusted.
            qCWarning(lcUploadRecords).noquote()
                << QStringLiteral("Upload records of an account could not be read and are dropped");
            dropped = true;
        } else {
            const QJsonArray array = doc.array();
            for (qsizetype i = 0; i < array.size(); ++i) {
                // One bad record costs only itself; the others still resume.
                try {
                    if (!array.at(i).isObject())
                        json::fail(QStringLiteral("[%1]").arg(i), "an object", array.at(i));
                    SMUploadRecord record = SMUploadRecord::fromJson(array.at(i).toObject());
                    checkRecord(record, accountId);
                    records.append(std::move(record));
                } catch (const JsonDecodeError &e) {
                    qCWarning(lcUploadRecords).noquote()
                        << QStringLiteral("Dropped upload record %1: %2").arg(i).arg(e.description());
                    dropped = true;
                }
            }
        }
    }
    // Remembered even when empty: the file is read once per account and process.
    m_cache.insert(accountId, records);
    // Called after the cache is filled, so a handler that calls load() gets the kept list instead
    // of reading the file again. The file is not rewritten here; the dropped records stay in it
    // until the next save().
    if (dropped && m_onDropped)
        m_onDropped(accountId, records);
    return records;
}

void UploadRecordStore::save(const QList<SMUploadRecord> &records, const QString &accountId)
{
    // The cache comes first, so later load() calls see the new list whatever becomes of the file.
    m_cache.insert(accountId, records);
    const QString path = fileURL(accountId);
    // No records means no file, which load() reads back as an empty list.
    if (records.isEmpty()) {
        QFile::remove(path);
        return;
    }
    QJsonArray array;
    for (const SMUploadRecord &record : records)
        array.append(record.toJson());
    // Replaced whole and atomically: a crash leaves the old file or the new one.
    // (Linux desktops have no per-file backup exclusion to set.)
    QSaveFile file(path);
    // Nothing appears at `path` before commit(); a QSaveFile destroyed without it discards what
    // was written.
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(array).toJson(QJsonDocument::Compact));
        file.commit();
    }
}

// The upload id is the key within an account. A known record is replaced in place and keeps its
// position; a new one goes to the end.
void UploadRecordStore::upsert(const SMUploadRecord &record)
{
    QList<SMUploadRecord> records = load(record.scope.accountId);
    const auto it = std::find_if(records.begin(), records.end(),
                                 [&](const SMUploadRecord &r) { return r.uploadId == record.uploadId; });
    if (it != records.end())
        *it = record;
    else
        records.append(record);
    save(records, record.scope.accountId);
}

std::optional<SMUploadRecord> UploadRecordStore::find(const QString &uploadId, const QString &accountId)
{
    // The caller gets a copy, so changes to it are kept only by passing it to upsert().
    for (const SMUploadRecord &record : load(accountId)) {
        if (record.uploadId == uploadId)
            return record;
    }
    return std::nullopt;
}

void UploadRecordStore::remove(const QString &uploadId, const QString &accountId)
{
    QList<SMUploadRecord> records = load(accountId);
    // Takes out every record with this id, and the file is left alone when none matched.
    const auto removed = records.removeIf([&](const SMUploadRecord &r) { return r.uploadId == uploadId; });
    if (removed > 0)
        save(records, accountId);
}

void UploadRecordStore::forget(const QString &accountId)
{
    m_cache.remove(accountId);
    QFile::remove(fileURL(accountId));
}

bool UploadRecordStore::isPartGeometryValid(qint64 size, qint64 partSize, qint64 partCount)
{
    // Also keeps the divisions below from dividing by zero. An empty file has no valid geometry.
    if (size < 1 || partSize < 1 || partCount < 1 || partCount > maxPartCount)
        return false;
    // ⌈size ÷ partSize⌉ without overflow; then the last part starts inside the file.
    const qint64 needed = size / partSize + (size % partSize != 0 ? 1 : 0);
    // For 10 bytes in parts of 4, needed is 2 + 1 = 3, and the last part's index 2 is within (10 -
    // 1) / 4 = 2. Dividing instead of multiplying partCount by partSize keeps huge values from
    // overflowing.
    return partCount == needed && (partCount - 1) <= (size - 1) / partSize;
}
