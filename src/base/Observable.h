#pragma once

#include <utility>

// Observable properties are assigned only when the value changes: the setter of a
// Q_PROPERTY calls this and its NOTIFY signal fires only on a real change.
//   void setPhase(Phase p) { setIfChanged(this, m_phase, p, &AppState::phaseChanged); }
template<typename Owner, typename T, typename U, typename Signal>
bool setIfChanged(Owner *owner, T &field, U &&value, Signal signal)
{
    if (field == value)
        return false;
    field = std::forward<U>(value);
    (owner->*signal)();
    return true;
}

// Same rule without a signal, for plain fields that views read on a broader change.
template<typename T, typename U>
bool assignIfChanged(T &field, U &&value)
{
    if (field == value)
        return false;
    field = std::forward<U>(value);
    return true;
}
