#pragma once

#include "records/StackmereFileRef.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// One stored file as the server lists it. Dates, visibility and permission stay the
// server's texts; the readers below interpret them.
struct StackmereFile {
    enum class Visibility { private_, shared, legacy, unknown };
    enum class Permission { owner, viewer, editor, revoked, unknown };

    QString filename;
    std::optional<qint64> size;
    std::optional<QString> uploadedAt;
    std::optional<QString> s3Key;
    std::optional<QString> bucket;
    std::optional<QString> fileId;
    std::optional<qint64> revision;
    std::optional<QString> etag;
    std::optional<QString> customerId;
    std::optional<QString> roleId;
    std::optional<QString> visibilityRaw;
    std::optional<QString> permissionRaw;
    std::optional<bool> canShare;
    std::optional<bool> canDelete;
    std::optional<bool> canEdit;
    std::optional<bool> canExternalLink;
    std::optional<QString> sharedFromRole;

    static StackmereFile fromJson(const QJsonObject &o);
    QJsonObject toJson() const;

    // A record made from a reference alone (a chat attachment, a dropped file).
    static StackmereFile fromRef(const StackmereFileRef &ref);

    // Stable identity: customer | Tovrin | bucket | file id, or "key:" + object key.
    QString id() const;
    // The exact reference, or none when the record names no stored object.
    std::optional<StackmereFileRef> ref() const;

    Visibility visibility() const;
    Permission permission() const;
    bool isPrivate() const { return visibility() == Visibility::private_; }
    bool isLegacy() const { return visibility() == Visibility::legacy; }

    // One line under the file's name saying where it comes from; none for a file
    // of the Tovrin's own at the top level or under "uploads".
    std::optional<QString> locationLabel() const;

    static std::optional<Visibility> visibilityFromRaw(const QString &raw);
    static std::optional<Permission> permissionFromRaw(const QString &raw);
    static QString rawValue(Visibility v);
    static QString rawValue(Permission p);

    bool operator==(const StackmereFile &) const = default;
};

size_t qHash(const StackmereFile &file, size_t seed = 0);
