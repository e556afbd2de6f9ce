/*
 * Maps the delivery state of a steering message to its raw text and back, and hashes the receipt.
 * Both directions share rawValue(), so the words can't drift apart. An unrecognised text gives
 * none, and the caller chooses what that means.
 */
#include "records/SteerReceipt.h"

#include "records/RecordHash.h"

std::optional<SteerReceipt::State> SteerReceipt::stateFromRaw(const QString &raw)
{
    for (State s : {State::sending, State::received, State::applied, State::notApplied, State::unconfirmed}) {
        if (raw == rawValue(s))
            return s;
    }
    return std::nullopt;
}

QString SteerReceipt::rawValue(State state)
{
    switch (state) {
    case State::sending:
        return QStringLiteral("sending");
    case State::received:
        return QStringLiteral("received");
    case State::applied:
        return QStringLiteral("applied");
    case State::notApplied:
        return QStringLiteral("notApplied");
    case State::unconfirmed:
        return QStringLiteral("unconfirmed");
    }
    // Reached only by a value outside the enumerators, which then reads as "unconfirmed".
    return QStringLiteral("unconfirmed");
}

size_t qHash(const SteerReceipt &r, size_t seed)
{
    return recordhash::all(seed, r.id, r.text, qToUnderlying(r.state));
}
