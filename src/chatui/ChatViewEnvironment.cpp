/*
 * Wires the system clocks, the ambient label text and the shared storage client into one set of
 * function fields, and gives an environment whose clock or time function is unset the system ones
 * instead.
 */
#include "chatui/ChatViewEnvironment.h"

#include "api/APIClient.h"
#include "api/StorageClient.h"
#include "chat/AmbientCopy.h"
#include "ui/ViewClock.h"

const ChatViewEnvironment &ChatViewEnvironment::standard()
{
    // Built by the lambda on the first call and kept until the program ends, so the returned
    // reference stays good for callers that hold it.
    static const ChatViewEnvironment environment = [] {
        ChatViewEnvironment e;
        e.clock = &ViewClock::system();
        e.now = [] { return QDateTime::currentDateTime(); };
        e.workingLabel = [](const QDateTime &startedAt, const QDateTime &now) {
            return AmbientCopy::label(startedAt, now, std::nullopt, AmbientCopy::labels());
        };
        e.isFileLink = [](const QUrl &url) { return APIClient::shared().storage().isFileLink(url); };
        e.downloadFile = [](StackmereFile file, StackmereScope scope, CancelToken token) {
            return APIClient::shared().storage().downloadFile(std::move(file), std::move(scope), {}, std::move(token));
        };
        return e;
    }();
    return environment;
}

ViewClock &ChatViewEnvironment::viewClock() const
{
    return clock ? *clock : ViewClock::system();
}

QDateTime ChatViewEnvironment::currentTime() const
{
    return now ? now() : QDateTime::currentDateTime();
}
