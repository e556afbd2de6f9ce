#pragma once

#include "records/Role.h"
#include "records/RolePref.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// The workforce of the signed-in customer, with the user's preferences by Tovrin.
struct WorkforceResponse {
    QList<Role> roles;
    std::optional<QMap<QString, RolePref>> rolePrefs;  // keyed by roleId; {} is present and empty

    static WorkforceResponse fromJson(const QJsonObject &o);
    QJsonObject toJson() const;
};
