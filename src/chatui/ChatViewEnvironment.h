#pragma once

#include "base/TaskHandle.h"
#include "records/StackmereFile.h"
#include "records/StackmereScope.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <functional>

class ViewClock;

// What the message views take from around them, in one place so that the chat
// screen wires the real services once and tests and previews put in their own.
struct ChatViewEnvironment {
    // Drives the reveal of streamed text and the repeating animations.
    ViewClock *clock = nullptr;
    // The wall clock: message times and the indicator's elapsed time.
    std::function<QDateTime()> now;
    // The rotating working label for an answer started at `startedAt`, at `now`: the
    // chat engine's ambient labels in the application. None: "Working…".
    std::function<QString(const QDateTime &startedAt, const QDateTime &now)> workingLabel;
    // Whether a link is a stored-file link of the service.
    std::function<bool(const QUrl &)> isFileLink;
    // Downloads a stored file into a local file and returns its path.
    std::function<QCoro::Task<QString>(StackmereFile file, StackmereScope scope, CancelToken token)> downloadFile;

    // The application's own: the system clocks and the shared console client.
    static const ChatViewEnvironment &standard();

    ViewClock &viewClock() const;
    QDateTime currentTime() const;
};
