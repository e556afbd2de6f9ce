#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <optional>

// The exact reference to one stored file: what a download, preview, chat attachment
// or share names. Its JSON text is also the payload of a dragged file.
struct StackmereFileRef {
    QString customerId;
    QString roleId;
    QString bucket;
    QString key;
    std::optional<QString> fileId;
    std::optional<QString> etag;
    QString filename;

    static StackmereFileRef fromJson(const QJsonObject &o);
    QJsonObject toJson() const;

    bool operator==(const StackmereFileRef &) const = default;
};

size_t qHash(const StackmereFileRef &ref, size_t seed = 0);
