/*
 * Holds the outcome of a passkey sign-in: a flag, which starts false, and optional texts around
 * it.
 */
#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The answer to a passkey assertion.
struct PasskeyLoginResult {
    bool success = false;
    std::optional<QString> customerId;
    std::optional<QString> email;
    std::optional<QString> error;

    static PasskeyLoginResult fromJson(const QJsonObject &o);
    QJsonObject toJson() const;
};
