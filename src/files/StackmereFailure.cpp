/*
 * Maps the kind of a storage error to the one remedy offered for it. The switch has no default, so
 * a compiler can point out a kind added later; until it is listed, such a kind falls through to
 * none.
 */
#include "files/StackmereFailure.h"

StackmereRecovery recoveryFor(const StackmereError &error)
{
    using Kind = StackmereError::Kind;
    switch (error.kind()) {
    case Kind::unauthorized:
        return StackmereRecovery::signIn;
    case Kind::rateLimited:
    case Kind::uploadInterrupted:
    case Kind::unavailable:
    case Kind::decoding:
    case Kind::transport:
        return StackmereRecovery::retry;
    case Kind::forbidden:
    case Kind::notFound:
    case Kind::conflict:
    case Kind::gone:
        return StackmereRecovery::refresh;
    case Kind::tooLarge:
    case Kind::quotaExceeded:
    case Kind::invalid:
    case Kind::uploadRejected:
    case Kind::roleRequired:
    case Kind::uploadCancelled:
    case Kind::cancelled:
        break;
    }
    return StackmereRecovery::none;
}
