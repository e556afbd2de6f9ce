/*
 * Converts workflow kinds to and from their raw texts and JSON, and reads and writes the reply to
 * starting a workflow. Reading tries each entry of allWorkflowKinds against rawValue, so a new
 * kind needs both a list entry and a case in the switch.
 */
#include "records/WorkflowKind.h"

#include "records/Json.h"

#include <QHash>

std::optional<WorkflowKind> workflowKindFromRaw(const QString &raw)
{
    for (WorkflowKind k : allWorkflowKinds()) {
        if (raw == rawValue(k))
            return k;
    }
    return std::nullopt;
}

QString rawValue(WorkflowKind kind)
{
    switch (kind) {
    case WorkflowKind::brief:
        return QStringLiteral("brief");
    case WorkflowKind::documentReview:
        return QStringLiteral("document_review");
    case WorkflowKind::comparison:
        // Shares the return below the switch, so a kind without a case of its own would also be
        // written as "comparison".
        break;
    }
    return QStringLiteral("comparison");
}

QList<WorkflowKind> allWorkflowKinds()
{
    return {WorkflowKind::brief, WorkflowKind::documentReview, WorkflowKind::comparison};
}

QJsonValue workflowKindToJson(WorkflowKind kind)
{
    return rawValue(kind);
}

WorkflowKind workflowKindFromJson(const QJsonValue &value)
{
    if (!value.isString())
        json::fail(QStringLiteral("kind"), "a string", value);
    const auto kind = workflowKindFromRaw(value.toString());
    // The match is exact: "Brief" fails here with the message: kind: "Brief" is not a workflow
    // kind.
    if (!kind)
        throw JsonDecodeError(QStringLiteral("kind: \"%1\" is not a workflow kind").arg(value.toString()));
    return *kind;
}

size_t qHash(WorkflowKind kind, size_t seed)
{
    return qHash(rawValue(kind), seed);
}

WorkflowCreateResponse WorkflowCreateResponse::fromJson(const QJsonObject &o)
{
    WorkflowCreateResponse r;
    r.ok = json::optFlag(o, QStringLiteral("ok"));
    r.id = json::optText(o, QStringLiteral("id"));
    r.duplicate = json::optFlag(o, QStringLiteral("duplicate"));
    return r;
}

QJsonObject WorkflowCreateResponse::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("ok"), ok);
    json::put(o, QStringLiteral("id"), id);
    json::put(o, QStringLiteral("duplicate"), duplicate);
    return o;
}
