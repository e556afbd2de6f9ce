#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The answer to an e-mail sign-in step and to a second-step code. The flags count
// only when present and true.
struct EmailLoginResponse {
    bool success = false;
    std::optional<bool> requires2fa;
    std::optional<bool> totp;
    std::optional<bool> enroll;
    std::optional<bool> emailFirst;
    std::optional<bool> passkeyAvailable;
    std::optional<QString> customerId;
    std::optional<QString> email;
    std::optional<QString> error;

    static EmailLoginResponse fromJson(const QJsonObject &o);
    QJsonObject toJson() const;
};
