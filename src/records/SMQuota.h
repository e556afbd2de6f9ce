#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// Storage use of a scope, as shown in the storage window.
struct SMQuota {
    qint64 usedBytes = 0;
    std::optional<qint64> retainedBytes;
    std::optional<qint64> reservedBytes;
    qint64 limitBytes = 0;
    std::optional<double> percent;
    std::optional<QString> usedHuman;
    std::optional<QString> limitHuman;

    static SMQuota fromJson(const QJsonObject &o);
    QJsonObject toJson() const;

    bool operator==(const SMQuota &) const = default;
};
