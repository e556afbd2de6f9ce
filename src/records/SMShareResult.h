#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// A grant as it stands after a change of sharing.
struct SMGrantSummary {
    QString userId;
    QString permission;
    qint64 revision = 0;

    static SMGrantSummary fromJson(const QJsonObject &o);
    QJsonObject toJson() const;

    bool operator==(const SMGrantSummary &) const = default;
};

// The answer to a change of sharing; `success` false means the server did not apply it.
struct SMShareResult {
    bool success = false;
    std::optional<SMGrantSummary> grant;

    static SMShareResult fromJson(const QJsonObject &o);
    QJsonObject toJson() const;

    bool operator==(const SMShareResult &) const = default;
};
