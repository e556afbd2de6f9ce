#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The options for creating a passkey for the signed-in account; camelCase keys.
struct PasskeyRegisterOptions {
    struct User {
        QString id;  // the user handle, base64url
        QString name;
        std::optional<QString> displayName;

        static User fromJson(const QJsonObject &o);
        QJsonObject toJson() const;
    };

    QString challenge;  // base64url
    User user;

    static PasskeyRegisterOptions fromJson(const QJsonObject &o);
    QJsonObject toJson() const;
};
