#pragma once

#include <QString>

#include <optional>

// A steering message that the user sent into a running answer, and how far it got.
struct SteerReceipt {
    enum class State { sending, received, applied, notApplied, unconfirmed };

    QString id;
    QString text;
    State state = State::sending;

    // The type's own raw texts ("notApplied" included), not the server's words.
    static std::optional<State> stateFromRaw(const QString &raw);
    static QString rawValue(State state);

    bool operator==(const SteerReceipt &) const = default;
};

size_t qHash(const SteerReceipt &receipt, size_t seed = 0);
