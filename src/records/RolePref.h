#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The user's private preferences for one Tovrin; the keys are the field names.
struct RolePref {
    std::optional<QString> nickname;
    std::optional<bool> starred;
    std::optional<QString> icon;

    static RolePref fromJson(const QJsonObject &o);
    QJsonObject toJson() const;

    bool operator==(const RolePref &) const = default;
};

size_t qHash(const RolePref &pref, size_t seed = 0);

// The answer to storing one preference.
struct RolePrefResponse {
    std::optional<bool> ok;
    std::optional<QString> roleId;
    std::optional<RolePref> pref;  // as the server stored it

    static RolePrefResponse fromJson(const QJsonObject &o);
    QJsonObject toJson() const;
};
