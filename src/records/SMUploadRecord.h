#pragma once

#include "records/StackmereScope.h"

#include <QJsonObject>
#include <QList>
#include <QString>

// What a relaunch needs to take one unfinished multipart upload up again: where
// the upload stands on the server, how the file was cut into parts, which parts the
// server has taken, and where the local staged copy lies. Kept in the account's
// upload records file; its field names are its JSON keys, and every key is required.
struct SMUploadRecord {
    StackmereScope scope;
    QString uploadId;
    QString bucket;
    QString key;
    QString filename;
    qint64 size = 0;
    QString contentType;
    qint64 partSize = 0;
    qint64 partCount = 0;
    QString sourceCopyPath;
    // Part numbers (from 1) in the order the parts finished.
    QList<qint64> completedParts;
    // "uploading" while parts are sent, "sealing" once completion was asked for,
    // else the state text of the server's last receipt, as the server spelled it.
    QString state;

    // Strict: a missing key or a wrong type throws JsonDecodeError.
    static SMUploadRecord fromJson(const QJsonObject &o);
    QJsonObject toJson() const;

    bool operator==(const SMUploadRecord &) const = default;
};
