#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// A time-limited download link of one file, for use outside the client.
struct SMExternalLink {
    QString url;
    std::optional<qint64> expiresIn;  // seconds
    std::optional<QString> expiresAt;
    std::optional<QString> filename;

    static SMExternalLink fromJson(const QJsonObject &o);
    QJsonObject toJson() const;

    bool operator==(const SMExternalLink &) const = default;
};
