/*
 * Declares the account record with its JSON conversions and a member-by-member equality.
 */
#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The signed-in account, as "/api/session" answers.
struct Session {
    // False by default, so a session not yet read doesn't count as signed in.
    bool authenticated = false;
    QString customerId;
    QString email;
    std::optional<QString> companyName;
    std::optional<QString> displayName;
    bool enterprise = false;
    std::optional<bool> hasPasskey;

    static Session fromJson(const QJsonObject &o);
    QJsonObject toJson() const;

    bool operator==(const Session &) const = default;
};
