#pragma once

#include "platform/AppLocation.h"

#include <QString>

#include <functional>
#include <optional>

class QWidget;

// The offer to install a client that runs from somewhere else: on this desktop, an
// application image (AppImage) started from outside the user's "~/Applications"
// folder is offered a move there, replacing an older copy of the same name. A
// client that is not an application image is never asked.
struct MoveToApplications {
    struct Hooks {
        // Starts the moved copy; false when it could not be started.
        std::function<bool(const QString &program)> launch;
        // Ends this process after the copy started.
        std::function<void()> terminate;
        // The window the alerts belong to; none for free-standing alerts.
        std::function<QWidget *()> alertParent;
    };

    // Where the running image would go; none when no move is offered.
    static std::optional<QString> destinationFor(const AppLocation &location, const QString &homePath);
    // The source stays after the copy: it sits on mounted media, or its folder
    // cannot be written.
    static bool keepsSource(const QString &sourcePath);
    // Puts `source` at `destination`, replacing a file there. The reason on failure.
    static std::optional<QString> copyReplacing(const QString &source, const QString &destination);
};

// Runs once when launching has finished. Asks "Move Kestrova to your Applications
// folder?" in an alert opened with `open()`; on "Move to Applications" copies the
// image, removes the source where it may, starts the copy and ends this process.
// A failed move shows why and leaves the client running where it is.
void promptMoveToApplications(const AppLocation &location = AppLocation::current(), const QString &homePath = {},
                              MoveToApplications::Hooks hooks = {});
