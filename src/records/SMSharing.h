#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// Someone a file may be shared with. Identified by `userId`.
struct SMTeammate {
    QString userId;
    std::optional<QString> name;
    std::optional<QString> email;

    static SMTeammate fromJson(const QJsonObject &o);
    QJsonObject toJson() const;

    bool operator==(const SMTeammate &) const = default;
};

size_t qHash(const SMTeammate &teammate, size_t seed = 0);

// One grant of access to a file. Identified by `userId`; `revision` is echoed back
// as the expected revision of a change.
struct SMGrant {
    QString userId;
    std::optional<QString> name;
    std::optional<QString> email;
    QString permission;
    qint64 revision = 0;
    std::optional<bool> available;

    static SMGrant fromJson(const QJsonObject &o);
    QJsonObject toJson() const;

    bool operator==(const SMGrant &) const = default;
};

size_t qHash(const SMGrant &grant, size_t seed = 0);

// Who one file is shared with, and who it could be shared with.
struct SMSharing {
    QString fileId;
    QList<SMTeammate> teammates;
    QList<SMGrant> grants;

    static SMSharing fromJson(const QJsonObject &o);
    QJsonObject toJson() const;

    bool operator==(const SMSharing &) const = default;
};
