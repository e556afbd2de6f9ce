#pragma once

#include "records/SMUploadReceipt.h"
#include "records/StackmereFile.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One scope's storage as the server lists it: its files and the uploads still
// pending on the server.
struct StackmereConfig {
    std::optional<QString> storageMode;
    std::optional<QString> customerId;
    std::optional<QString> roleId;
    std::optional<QString> bucket;
    std::optional<QString> region;
    std::optional<bool> hasCredentials;
    std::optional<QList<StackmereFile>> files;
    std::optional<QList<SMUploadReceipt>> pendingUploads;
    std::optional<bool> morePendingUploads;

    static StackmereConfig fromJson(const QJsonObject &o);
    QJsonObject toJson() const;

    bool operator==(const StackmereConfig &) const = default;
};
