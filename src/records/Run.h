#pragma once

#include "records/APIMessage.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One update of a run; for a steering message, `id` is that message's identifier.
struct RunUpdate {
    QString id;
    std::optional<QString> messageId;
    std::optional<QString> text;
    std::optional<qint64> seq;
    std::optional<QString> status;  // "received", "applied", "not_applied" or other words

    static RunUpdate fromJson(const QJsonObject &o);
    QJsonObject toJson() const;
};

// A server-side run that produces an answer.
struct Run {
    QString id;
    std::optional<QString> conversationId;
    std::optional<QString> assistantId;
    QString status;
    std::optional<QString> phase;
    std::optional<qint64> revision;
    std::optional<qint64> seq;
    std::optional<qint64> appliedSeq;
    std::optional<bool> stopRequested;
    std::optional<QList<RunUpdate>> updates;

    static Run fromJson(const QJsonObject &o);
    QJsonObject toJson() const;
};

// The latest state of a run, optionally with the conversation's messages.
struct RunSnapshotResponse {
    std::optional<Run> run;
    std::optional<QList<APIMessage>> messages;

    static RunSnapshotResponse fromJson(const QJsonObject &o);
    QJsonObject toJson() const;
};

// The answer to a steer or a stop.
struct RunResponse {
    Run run;

    static RunResponse fromJson(const QJsonObject &o);
    QJsonObject toJson() const;
};
