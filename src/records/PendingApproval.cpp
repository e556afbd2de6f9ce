/*
 * Hashes the six fields equality compares; approvals differing only in id are unequal.
 */
#include "records/PendingApproval.h"

#include "records/RecordHash.h"

size_t qHash(const PendingApproval &a, size_t seed)
{
    return recordhash::all(seed, a.id, a.toolName, a.toolInputJSON, a.detail, a.signalContextJSON, a.signalContextSig);
}
