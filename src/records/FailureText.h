#pragma once

#include <QString>

#include <exception>
#include <optional>

// What a failure says to the user: the description of a console, storage or transfer
// error, the message of any other exception, or a general text for anything else.
// None for a cancellation (a cancelled task, request, transfer or storage
// operation): a cancelled action shows nothing of its own, and each screen decides
// what, if anything, stands in for it.
std::optional<QString> failureDescription(const std::exception_ptr &failure);

// The same failure named for a log line: its description, or "cancelled".
QString failureLogText(const std::exception_ptr &failure);
