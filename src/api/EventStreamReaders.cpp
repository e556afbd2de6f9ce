/*
 * Turns stream lines into values one at a time, keeping the event name between calls, so one
 * reader must get all lines of a stream in order.
 */
#include "api/EventStreamReaders.h"

#include "api/SSELineDelegate.h"
#include "records/Json.h"

namespace {
const QLatin1String kEvent("event:");
const QLatin1String kData("data:");
}  // namespace

std::optional<AgentActivityPayload> ActivityEventReader::handleLine(const QString &line)
{
    if (line.startsWith(QLatin1Char(':')))
        return std::nullopt;
    if (line.isEmpty()) {
        m_eventName = QStringLiteral("message");
        return std::nullopt;
    }
    if (line.startsWith(kEvent)) {
        m_eventName = trimStreamSpaces(line.mid(kEvent.size()));
        return std::nullopt;
    }
    // Each data line is decoded by itself, never joined with the next; under any other event name
    // it is dropped.
    if (line.startsWith(kData) && m_eventName == QLatin1String("subagents"))
        return json::tryDecode<AgentActivityPayload>(trimStreamSpaces(line.mid(kData.size())).toUtf8());
    return std::nullopt;
}

std::optional<QString> EventNameReader::handleLine(const QString &line)
{
    if (line.startsWith(kEvent)) {
        m_eventName = trimStreamSpaces(line.mid(kEvent.size()));
        return std::nullopt;
    }
    if (line.startsWith(kData))
        return m_eventName;
    return std::nullopt;
}
