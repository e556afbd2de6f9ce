#pragma once

#include <QString>

#include <optional>

// The reading of a background task's status text. Tasks keep the text itself; a
// text that reads as none is shown as `unknown`.
enum class SubagentStatus {
    queued,
    running,
    waiting,
    inputRequired,
    approvalRequired,
    complete,
    error,
    cancelled,
    unknown,
};

// Exact, case-sensitive match of a raw text; none for any other text (the empty one too).
std::optional<SubagentStatus> subagentStatusFromRaw(const QString &raw);
QString rawValue(SubagentStatus status);

// Hashes as its raw text does.
size_t qHash(SubagentStatus status, size_t seed = 0);
