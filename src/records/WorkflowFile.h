#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// A stored file that a workflow may use; a workflow request names it by `s3Key`.
struct WorkflowFile {
    QString filename;
    QString s3Key;
    std::optional<QString> bucket;
    std::optional<QString> etag;
    std::optional<qint64> size;
    std::optional<QString> uploadedAt;

    static WorkflowFile fromJson(const QJsonObject &o);
    QJsonObject toJson() const;

    // bucket (empty when absent) | storage key
    QString id() const;

    bool operator==(const WorkflowFile &) const = default;
};

size_t qHash(const WorkflowFile &file, size_t seed = 0);

// The stored files of one Tovrin that a workflow may use.
struct WorkflowFilesResponse {
    std::optional<QString> selectionScope;
    std::optional<QString> roleId;
    std::optional<QString> bucket;
    std::optional<QList<WorkflowFile>> files;

    static WorkflowFilesResponse fromJson(const QJsonObject &o);
    QJsonObject toJson() const;

    bool operator==(const WorkflowFilesResponse &) const = default;
};
