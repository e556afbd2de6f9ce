#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>

// Presigned addresses for upload parts, keyed by the decimal part number ("1", "2", ...).
struct SMPartURLs {
    QMap<QString, QString> urls;
    std::optional<qint64> expiresIn;

    static SMPartURLs fromJson(const QJsonObject &o);
    QJsonObject toJson() const;

    bool operator==(const SMPartURLs &) const = default;
};
