#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A question that a background task asks the user.
struct SubagentInput {
    QString id;
    std::optional<QString> question;
    std::optional<QString> kind;  // "choice", "url", or free text
    std::optional<QStringList> options;

    static SubagentInput fromJson(const QJsonObject &o);
    QJsonObject toJson() const;
    bool operator==(const SubagentInput &) const = default;
};

// One event of a task; "id" on the wire.
struct SubagentEvent {
    std::optional<QString> eventId;
    std::optional<QString> label;
    std::optional<QString> status;
    std::optional<QString> at;

    static SubagentEvent fromJson(const QJsonObject &o);
    QJsonObject toJson() const;
    // `eventId` when present (even empty), else label|at|status with absent parts empty.
    QString id() const;
    bool operator==(const SubagentEvent &) const = default;
};

// One answer given to a task.
struct SubagentAnswer {
    std::optional<QString> question;
    std::optional<QString> answer;
    std::optional<QString> at;

    static SubagentAnswer fromJson(const QJsonObject &o);
    QJsonObject toJson() const;
    bool operator==(const SubagentAnswer &) const = default;
};

// One delivery receipt of a task's output.
struct SubagentReceipt {
    std::optional<QString> recipient;
    std::optional<QString> status;
    std::optional<QString> at;
    std::optional<QString> messageId;

    static SubagentReceipt fromJson(const QJsonObject &o);
    QJsonObject toJson() const;
    bool operator==(const SubagentReceipt &) const = default;
};

// The work state of a task.
struct SubagentWork {
    std::optional<qint64> version;
    std::optional<qint64> revision;
    std::optional<QString> stage;
    std::optional<bool> checkpointSaved;
    std::optional<QString> outputStatus;
    std::optional<bool> canRecheck;
    std::optional<SubagentInput> input;
    std::optional<QList<SubagentEvent>> events;
    std::optional<QList<SubagentAnswer>> answers;
    std::optional<QList<SubagentReceipt>> receipts;

    static SubagentWork fromJson(const QJsonObject &o);
    QJsonObject toJson() const;
    bool operator==(const SubagentWork &) const = default;
};

// One background task that a Tovrin runs for the user. Identified by `id`.
struct Subagent {
    QString id;
    std::optional<QString> status;  // read through subagentStatusFromRaw
    std::optional<QString> label;
    std::optional<QString> origin;
    std::optional<QString> roleId;
    std::optional<QString> task;
    std::optional<QString> result;
    std::optional<QString> lastError;
    std::optional<QString> createdAt;
    std::optional<QString> updatedAt;
    std::optional<qint64> nextCheckAt;
    std::optional<qint64> checkCount;
    std::optional<bool> canManage;
    std::optional<QString> parentConversationId;
    std::optional<bool> notifyOnComplete;
    std::optional<QString> notificationStatus;
    std::optional<QString> notificationError;
    std::optional<QString> notificationKind;
    std::optional<QString> notificationUpdatedAt;
    std::optional<SubagentWork> work;

    static Subagent fromJson(const QJsonObject &o);
    QJsonObject toJson() const;

    // The label, else the task text, else "Task" (an empty text does not count).
    QString title() const;
    // Waiting for approval and the user may act on it.
    bool canApprove() const;
    // Waiting for an answer to an open question and the user may act on it.
    bool canAnswer() const;

    bool operator==(const Subagent &) const = default;
};

size_t qHash(const SubagentInput &input, size_t seed = 0);
size_t qHash(const SubagentEvent &event, size_t seed = 0);
size_t qHash(const SubagentAnswer &answer, size_t seed = 0);
size_t qHash(const SubagentReceipt &receipt, size_t seed = 0);
size_t qHash(const SubagentWork &work, size_t seed = 0);
size_t qHash(const Subagent &task, size_t seed = 0);

// The user's background tasks.
struct SubagentsResponse {
    QList<Subagent> subagents;
    std::optional<qint64> alertCount;

    static SubagentsResponse fromJson(const QJsonObject &o);
    QJsonObject toJson() const;
    bool operator==(const SubagentsResponse &) const = default;
};

// One background task in full.
struct SubagentDetailResponse {
    Subagent subagent;

    static SubagentDetailResponse fromJson(const QJsonObject &o);
    QJsonObject toJson() const;
    bool operator==(const SubagentDetailResponse &) const = default;
};

// The answer to a command sent to a task.
struct SubagentCommandResponse {
    std::optional<bool> ok;
    std::optional<bool> duplicate;

    static SubagentCommandResponse fromJson(const QJsonObject &o);
    QJsonObject toJson() const;
    bool operator==(const SubagentCommandResponse &) const = default;
};
