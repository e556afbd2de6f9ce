#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One background task as the activity feed reports it; identified by `id`.
struct AgentActivity {
    QString id;
    QString status;  // server words; unknown ones pass through unchanged
    std::optional<QString> task;
    std::optional<QString> updatedAt;  // ISO 8601 text, only compared as text
    std::optional<QString> lastError;

    static AgentActivity fromJson(const QJsonObject &o);
    QJsonObject toJson() const;

    // `task` when present and not empty, else "Background task".
    QString title() const;
    // The readable status: a fixed label for the known words, else the word capitalised.
    QString statusLabel() const;

    bool operator==(const AgentActivity &) const = default;
};

// The counts of background tasks by status.
struct AgentActivityCounts {
    qint64 approvalRequired = 0;
    qint64 error = 0;
    qint64 running = 0;
    qint64 waiting = 0;
    qint64 complete = 0;
    qint64 cancelled = 0;

    static AgentActivityCounts zero() { return {}; }

    static AgentActivityCounts fromJson(const QJsonObject &o);
    QJsonObject toJson() const;

    // Tasks wait for approval or have failed: `approvalRequired` + `error` > 0.
    bool needsAttention() const;

    bool operator==(const AgentActivityCounts &) const = default;
};

// The data of one "subagents" event of the events stream.
struct AgentActivityPayload {
    QList<AgentActivity> subagents;
    AgentActivityCounts counts;

    static AgentActivityPayload fromJson(const QJsonObject &o);
    QJsonObject toJson() const;
};
