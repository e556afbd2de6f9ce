#pragma once

#include "records/AgentActivity.h"

#include <QString>

#include <optional>

// The two readers of "/api/events" follow different rules on purpose; they share
// nothing but the line splitting.

// The activity feed's reader: yields the data of "subagents" events. The event
// name starts as "message" and an empty line resets it there.
class ActivityEventReader {
public:
    // One line of the body; the payload it yields, if any. Data that does not
    // decode is skipped.
    std::optional<AgentActivityPayload> handleLine(const QString &line);
    const QString &eventName() const { return m_eventName; }

private:
    QString m_eventName = QStringLiteral("message");
};

// The background-work screen's reader: yields the current event name for every
// data line. The name starts empty and is never reset.
class EventNameReader {
public:
    std::optional<QString> handleLine(const QString &line);
    const QString &eventName() const { return m_eventName; }

private:
    QString m_eventName;
};
