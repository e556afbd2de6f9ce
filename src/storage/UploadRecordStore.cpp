// The upload records file: one JSON array of unfinished multipart uploads per
// account, read once per account and process, rewritten whole on every change.
#include "storage/StackmereUploader.h"

#include "base/Paths.h"
#include "records/Json.h"
#include "records/LocalFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QSet>

#include <algorithm>

Q_LOGGING_CATEGORY(lcUploadRecords, "kestrova.storage.records")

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
    if (!StackmereUploader::isPartGeometryValid(record.size, record.partSize, record.partCount))
        throw JsonDecodeError(QStringLiteral("partCount: does not fit size and partSize"));
    for (const qint64 part : record.completedParts) {
        if (part < 1 || part > record.partCount)
            throw JsonDecodeError(QStringLiteral("completedParts: part %1 is not a part of the upload").arg(part));
    }
}

}  // namespace

QString StackmereUploader::recordsFileURL(const QString &accountId) const
{
    QString base = m_applicationSupport.isEmpty() ? Paths::applicationSupportFolder() : m_applicationSupport;
    if (base.isEmpty())
        base = Paths::temporaryFolder();
    const QString folder = base + QLatin1Char('/') + kRootFolder;
    Paths::makePrivateFolder(folder);
    return folder + QStringLiteral("/receipts-") + sha256Hex(accountId) + QStringLiteral(".json");
}

QList<SMUploadRecord> StackmereUploader::loadRecords(const QString &accountId)
{
    if (const auto it = m_recordCache.constFind(accountId); it != m_recordCache.constEnd())
        return it.value();

    QList<SMUploadRecord> records;
    bool dropped = false;
    QFile file(recordsFileURL(accountId));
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
    m_recordCache.insert(accountId, records);
    // The staged copies of dropped records would stay in the cache for good.
    if (dropped)
        removeOrphanedStaging(accountId, records);
    return records;
}

void StackmereUploader::saveRecords(const QList<SMUploadRecord> &records, const QString &accountId)
{
    m_recordCache.insert(accountId, records);
    const QString path = recordsFileURL(accountId);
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
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(array).toJson(QJsonDocument::Compact));
        file.commit();
    }
}

void StackmereUploader::upsertRecord(const SMUploadRecord &record)
{
    QList<SMUploadRecord> records = loadRecords(record.scope.accountId);
    const auto it = std::find_if(records.begin(), records.end(),
                                 [&](const SMUploadRecord &r) { return r.uploadId == record.uploadId; });
    if (it != records.end())
        *it = record;
    else
        records.append(record);
    saveRecords(records, record.scope.accountId);
}

std::optional<SMUploadRecord> StackmereUploader::storedRecord(const QString &uploadId, const QString &accountId)
{
    for (const SMUploadRecord &record : loadRecords(accountId)) {
        if (record.uploadId == uploadId)
            return record;
    }
    return std::nullopt;
}

void StackmereUploader::removeRecords(const QString &uploadId, const QString &accountId)
{
    QList<SMUploadRecord> records = loadRecords(accountId);
    const auto removed = records.removeIf([&](const SMUploadRecord &r) { return r.uploadId == uploadId; });
    if (removed > 0)
        saveRecords(records, accountId);
}

void StackmereUploader::removeRecord(const SMUploadRecord &record)
{
    removeRecords(record.uploadId, record.scope.accountId);
}

std::optional<QString> StackmereUploader::resolveSource(const QString &sourceCopyPath)
{
    // Only a staged copy is ever read: a record that names a file elsewhere (or a
    // link inside the folder that leads out of it) names nothing we may upload.
    const QString staging = stagingRoot();
    if (!sourceCopyPath.isEmpty() && QFileInfo(sourceCopyPath).isFile()) {
        if (liesInside(sourceCopyPath, staging))
            return sourceCopyPath;
        return std::nullopt;
    }
    // The temporary folder may have moved since the record was written: look for the
    // same place under today's "kvt-stackmere".
    const QStringList components = sourceCopyPath.split(QLatin1Char('/'));
    const qsizetype root = components.lastIndexOf(kRootFolder);
    if (root < 0 || root == components.size() - 1)
        return std::nullopt;
    const QStringList rest = components.mid(root + 1);
    // Re-rooted paths stay inside the folder.
    if (rest.contains(QStringLiteral("..")))
        return std::nullopt;
    const QString candidate = staging + QLatin1Char('/') + rest.join(QLatin1Char('/'));
    if (QFileInfo(candidate).isFile() && liesInside(candidate, staging))
        return candidate;
    return std::nullopt;
}

QString StackmereUploader::stagingRoot()
{
    return Paths::temporaryFolder() + QLatin1Char('/') + kRootFolder;
}

bool StackmereUploader::liesInside(const QString &path, const QString &folder)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    const QString base = QFileInfo(folder).canonicalFilePath();
    if (resolved.isEmpty() || base.isEmpty())
        return false;
    const QStringList inner = resolved.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList outer = base.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return inner.size() > outer.size() && std::equal(outer.cbegin(), outer.cend(), inner.cbegin());
}

bool StackmereUploader::isPartGeometryValid(qint64 size, qint64 partSize, qint64 partCount)
{
    if (size < 1 || partSize < 1 || partCount < 1 || partCount > maxPartCount)
        return false;
    // ⌈size ÷ partSize⌉ without overflow; then the last part starts inside the file.
    const qint64 needed = size / partSize + (size % partSize != 0 ? 1 : 0);
    return partCount == needed && (partCount - 1) <= (size - 1) / partSize;
}
