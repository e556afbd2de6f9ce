#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One recurring schedule. Identified by `jobId`.
struct ScheduledJob {
    QString jobId;
    std::optional<QString> label;
    std::optional<QString> prompt;
    std::optional<QString> cadence;
    std::optional<qint64> weeklyDay;
    std::optional<qint64> runHour;
    std::optional<qint64> runMinute;
    std::optional<qint64> tzOffsetMin;
    std::optional<QString> roleId;
    std::optional<QString> roleName;
    std::optional<bool> enabled;
    std::optional<double> nextRunAt;  // seconds since 1970-01-01 00:00 UTC, fraction allowed
    std::optional<QString> lastRunAt;
    std::optional<QString> lastStatus;
    std::optional<QString> lastSubagentId;
    std::optional<qint64> runCount;
    std::optional<QString> notificationRecipient;
    std::optional<bool> canEdit;
    std::optional<bool> notifyOnComplete;

    static ScheduledJob fromJson(const QJsonObject &o);
    QJsonObject toJson() const;

    bool operator==(const ScheduledJob &) const = default;
};

size_t qHash(const ScheduledJob &job, size_t seed = 0);

// The schedule list. Servers answer under any of three keys; all are kept and the
// list operation picks one.
struct ScheduledJobsResponse {
    std::optional<QList<ScheduledJob>> jobs;
    std::optional<QList<ScheduledJob>> scheduledJobs;
    std::optional<QList<ScheduledJob>> schedules;

    static ScheduledJobsResponse fromJson(const QJsonObject &o);
    QJsonObject toJson() const;

    bool operator==(const ScheduledJobsResponse &) const = default;
};
