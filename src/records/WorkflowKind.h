#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// The kind of a structured workflow; identified by its raw text, which is also its
// JSON form and the "kind" of a workflow request.
enum class WorkflowKind { brief, documentReview, comparison };

std::optional<WorkflowKind> workflowKindFromRaw(const QString &raw);
QString rawValue(WorkflowKind kind);
// Every kind, in order.
QList<WorkflowKind> allWorkflowKinds();

QJsonValue workflowKindToJson(WorkflowKind kind);
// A JSON string holding one of the raw texts exactly; anything else throws JsonDecodeError.
WorkflowKind workflowKindFromJson(const QJsonValue &value);

size_t qHash(WorkflowKind kind, size_t seed = 0);

// The answer to starting a workflow.
struct WorkflowCreateResponse {
    std::optional<bool> ok;
    std::optional<QString> id;  // what was started, when the server names it
    std::optional<bool> duplicate;

    static WorkflowCreateResponse fromJson(const QJsonObject &o);
    QJsonObject toJson() const;

    bool operator==(const WorkflowCreateResponse &) const = default;
};
