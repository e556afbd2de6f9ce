#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The options for signing in with a passkey; the keys are camelCase on the wire.
struct PasskeyAuthOptions {
    QString challenge;  // base64url; trailing "=" may be missing
    std::optional<QString> rpId;
    std::optional<qint64> timeout;
    std::optional<QString> userVerification;

    static PasskeyAuthOptions fromJson(const QJsonObject &o);
    QJsonObject toJson() const;
};
