#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The answer that starts setting up an authenticator app.
struct EnrollBeginResponse {
    bool success = false;
    std::optional<QString> secret;
    std::optional<QString> otpauthUri;  // drawn as a QR code
    std::optional<QString> error;

    static EnrollBeginResponse fromJson(const QJsonObject &o);
    QJsonObject toJson() const;
};
