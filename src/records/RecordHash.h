#pragma once

#include <QHash>
#include <QList>

#include <optional>

// Field-by-field hashing for the plain records: equal records hash alike, and an
// absent optional hashes apart from a present empty one.
namespace recordhash {

template<typename T>
size_t combine(size_t seed, const T &value)
{
    return QtPrivate::QHashCombine{}(seed, value);
}

template<typename T>
size_t combine(size_t seed, const std::optional<T> &value)
{
    seed = QtPrivate::QHashCombine{}(seed, value.has_value());
    return value ? combine(seed, *value) : seed;
}

template<typename T>
size_t combine(size_t seed, const QList<T> &values)
{
    seed = QtPrivate::QHashCombine{}(seed, values.size());
    for (const auto &v : values)
        seed = combine(seed, v);
    return seed;
}

template<typename... Ts>
size_t all(size_t seed, const Ts &...values)
{
    ((seed = combine(seed, values)), ...);
    return seed;
}

}  // namespace recordhash
