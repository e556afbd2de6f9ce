/*
 * Converts the saved record of an unfinished upload between JSON and `SMUploadRecord`. The keys
 * are in camel case, unlike the snake case of the server records, and reading and writing must
 * agree on them for a relaunch to find its uploads.
 */
#include "records/SMUploadRecord.h"

#include "records/Json.h"

#include <QJsonArray>

SMUploadRecord SMUploadRecord::fromJson(const QJsonObject &o)
{
    SMUploadRecord r;
    r.scope = json::record<StackmereScope>(o, QStringLiteral("scope"));
    r.uploadId = json::text(o, QStringLiteral("uploadId"));
    r.bucket = json::text(o, QStringLiteral("bucket"));
    r.key = json::text(o, QStringLiteral("key"));
    r.filename = json::text(o, QStringLiteral("filename"));
    r.size = json::int64(o, QStringLiteral("size"));
    r.contentType = json::text(o, QStringLiteral("contentType"));
    r.partSize = json::int64(o, QStringLiteral("partSize"));
    r.partCount = json::int64(o, QStringLiteral("partCount"));
    r.sourceCopyPath = json::text(o, QStringLiteral("sourceCopyPath"));
    const QJsonArray parts = json::array(o, QStringLiteral("completedParts"));
    // Elements are checked one by one, so a bad entry is reported by its zero-based position: in
    // [1, "x"] the failure names `completedParts[1]`. The dereference after the check relies on
    // `json::fail` not returning.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const std::optional<qint64> n = json::wholeNumber(parts.at(i));
        if (!n)
            json::fail(QStringLiteral("completedParts[%1]").arg(i), "a whole number", parts.at(i));
        r.completedParts.append(*n);
    }
    r.state = json::text(o, QStringLiteral("state"));
    return r;
}

QJsonObject SMUploadRecord::toJson() const
{
    // Part numbers are written in list order, not sorted, which keeps the order in which the parts
    // finished.
    QJsonArray parts;
    for (const qint64 n : completedParts)
        parts.append(n);
    QJsonObject o;
    json::put(o, QStringLiteral("scope"), scope.toJson());
    json::put(o, QStringLiteral("uploadId"), uploadId);
    json::put(o, QStringLiteral("bucket"), bucket);
    json::put(o, QStringLiteral("key"), key);
    json::put(o, QStringLiteral("filename"), filename);
    json::put(o, QStringLiteral("size"), size);
    json::put(o, QStringLiteral("contentType"), contentType);
    json::put(o, QStringLiteral("partSize"), partSize);
    json::put(o, QStringLiteral("partCount"), partCount);
    json::put(o, QStringLiteral("sourceCopyPath"), sourceCopyPath);
    json::put(o, QStringLiteral("completedParts"), parts);
    json::put(o, QStringLiteral("state"), state);
    return o;
}
