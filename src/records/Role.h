#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// One Tovrin of the workforce; identified by `roleId`.
struct Role {
    QString roleId;
    QString name;
    std::optional<QString> industry;
    std::optional<QString> function;
    std::optional<QString> companyName;
    std::optional<QString> customForged;  // the server's custom-build mark, as text
    std::optional<QString> forgedPackId;
    QStringList packs;
    std::optional<QStringList> disabledPacks;
    std::optional<QString> displayName;
    std::optional<QString> lastActive;
    std::optional<QString> lastMessage;

    static Role fromJson(const QJsonObject &o);
    QJsonObject toJson() const;

    QString id() const { return roleId; }

    // Industry and function, each only when set and not empty, joined by " · ".
    QString subtitle() const;

    // `packs` in order, repeats kept, without the ones listed in `disabledPacks`.
    QStringList enabledPacks() const;

    bool operator==(const Role &) const = default;
};

size_t qHash(const Role &role, size_t seed = 0);
