#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// The answer to the first code of a newly set-up authenticator.
struct EnrollVerifyResponse {
    bool success = false;
    std::optional<QString> customerId;
    std::optional<QString> email;
    std::optional<QString> companyName;
    std::optional<QString> displayName;
    std::optional<bool> enterprise;
    std::optional<QStringList> recovery;  // "recovery_codes": one-time backup codes
    std::optional<QString> error;

    static EnrollVerifyResponse fromJson(const QJsonObject &o);
    QJsonObject toJson() const;
};
