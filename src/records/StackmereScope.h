#pragma once

#include <QJsonObject>
#include <QString>

// One file store: the signed-in account that owns the local data, the customer whose
// storage holds the files, and the Tovrin (empty when the store belongs to none).
// Kept locally (upload records), so its JSON keys are the field names themselves.
struct StackmereScope {
    QString accountId;
    QString customerId;
    QString roleId;

    static StackmereScope fromJson(const QJsonObject &o);
    QJsonObject toJson() const;

    bool operator==(const StackmereScope &) const = default;
};

size_t qHash(const StackmereScope &scope, size_t seed = 0);
