#pragma once

#include "api/APITransport.h"
#include "api/AsyncStream.h"
#include "records/AgentActivity.h"
#include "records/AppNotification.h"

// The events streams and the notifications list.
class EventsClient {
public:
    explicit EventsClient(APITransport &transport)
        : m_transport(transport)
    {}

    // Two independent readers of "/api/events"; each returns at once and starts its
    // own request. They end normally when the body ends or the consumer stops
    // listening; fail with APIError::badStatus(status, "events <status>") for a
    // refused answer (no notice, also for 401) and with URLError when the transfer fails
    // (badServerResponse for a line longer than streamLimits()).
    // The data of "subagents" events; data that does not decode is skipped.
    AsyncStream<AgentActivityPayload> activityStream();
    // The name of the event each data line belongs to.
    AsyncStream<QString> eventNames();
    QCoro::Task<NotificationsResponse> fetchNotifications(std::optional<QString> since = std::nullopt,
                                                          CancelToken token = {});

private:
    APITransport &m_transport;
};
