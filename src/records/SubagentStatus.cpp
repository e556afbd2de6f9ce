/*
 * Maps task statuses to their raw texts and back. The switch in rawValue is the one table of
 * texts: reading compares against it and hashing goes through it, so the directions cannot drift
 * apart.
 */
#include "records/SubagentStatus.h"

#include <QHash>

std::optional<SubagentStatus> subagentStatusFromRaw(const QString &raw)
{
    using S = SubagentStatus;
    // A status left out of this list would never be read from text, even with a case in rawValue.
    for (S s : {S::queued, S::running, S::waiting, S::inputRequired, S::approvalRequired, S::complete, S::error,
                S::cancelled, S::unknown}) {
        if (raw == rawValue(s))
            return s;
    }
    return std::nullopt;
}

QString rawValue(SubagentStatus status)
{
    switch (status) {
    case SubagentStatus::queued:
        return QStringLiteral("queued");
    case SubagentStatus::running:
        return QStringLiteral("running");
    case SubagentStatus::waiting:
        return QStringLiteral("waiting");
    case SubagentStatus::inputRequired:
        return QStringLiteral("input_required");
    case SubagentStatus::approvalRequired:
        return QStringLiteral("approval_required");
    case SubagentStatus::complete:
        return QStringLiteral("complete");
    case SubagentStatus::error:
        return QStringLiteral("error");
    case SubagentStatus::cancelled:
        return QStringLiteral("cancelled");
    case SubagentStatus::unknown:
        // Leaves the switch for the shared return, which also covers a value outside the enum.
        break;
    }
    return QStringLiteral("unknown");
}

size_t qHash(SubagentStatus status, size_t seed)
{
    return qHash(rawValue(status), seed);
}
