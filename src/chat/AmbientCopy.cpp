/*
 * Computes the label to show from the start time, the current time and a label set, with no stored
 * position. label() turns the elapsed time into a count of intervals, chooses the calm or the
 * playful list, and passes an index and a seed to sequenceEntry(), which rebuilds the shuffled
 * order that index falls in. The default set stands in when the resource cannot be opened or
 * decode() rejects it.
 */
#include "chat/AmbientCopy.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace {

// The mulberry32 generator: advances `state` in place and returns 32 mixed bits. It relies on
// unsigned wrap-around, and changing any constant changes the order of every cycle.
std::uint32_t mulberry32(std::uint32_t &state)
{
    state += 0x6D2B79F5u;
    std::uint32_t t = state;
    t = (t ^ (t >> 15)) * (t | 1u);
    t = t ^ (t + ((t ^ (t >> 7)) * (t | 61u)));
    return t ^ (t >> 14);
}

// The list in the order of one cycle: a Fisher–Yates shuffle of its declared order.
QStringList cycleOrder(const QStringList &list, std::uint32_t seed, quint64 cycle)
{
    QStringList order = list;
    if (order.size() < 2)
        return order;
    // Gives each cycle its own starting state, so any cycle's order can be rebuilt without running
    // through the earlier ones.
    std::uint32_t state = seed + std::uint32_t(cycle + 1) * 0x9E3779B9u;
    for (qsizetype i = order.size() - 1; i >= 1; --i) {
        const std::uint32_t u = mulberry32(state);
        // Scales the 32 random bits to a fraction below 1, so j lies in 0 to i. With i = 3 and u =
        // 0x80000000, this is 4 * 0.5 = 2.
        const auto j = qsizetype(double(i + 1) * (double(u) * 0x1p-32));
        if (j != i)
            order.swapItemsAt(i, j);
    }
    return order;
}

// A single element that is not a string rejects the whole array. An empty array is accepted here;
// decode() then refuses it for `calm` but not for `playful`.
std::optional<QStringList> texts(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList out;
    for (const QJsonValue &element : value.toArray()) {
        if (!element.isString())
            return std::nullopt;
        out.append(element.toString());
    }
    return out;
}

}  // namespace

const QString &AmbientCopy::resourcePath()
{
    static const QString path = QStringLiteral(":/console-activity-labels.json");
    return path;
}

AmbientCopy::Labels AmbientCopy::defaults()
{
    Labels labels;
    labels.initial = QStringLiteral("Working\u2026");
    labels.intervalMs = 7000;
    labels.rotation.playfulEvery = 4;
    labels.calm = QStringList{QStringLiteral("Working on it\u2026")};
    return labels;
}

const AmbientCopy::Labels &AmbientCopy::labels()
{
    static const Labels loaded = [] {
        QFile file(resourcePath());
        if (!file.open(QIODevice::ReadOnly))
            return defaults();
        return decode(file.readAll()).value_or(defaults());
    }();
    return loaded;
}

std::optional<AmbientCopy::Labels> AmbientCopy::decode(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject o = document.object();

    const QJsonValue initial = o.value(QStringLiteral("initial"));
    const QJsonValue interval = o.value(QStringLiteral("intervalMs"));
    const QJsonValue rotation = o.value(QStringLiteral("rotation"));
    if (!initial.isString() || !interval.isDouble() || !rotation.isObject())
        return std::nullopt;
    const QJsonValue every = rotation.toObject().value(QStringLiteral("playfulEvery"));
    // A whole number, range-checked before conversion.
    if (!every.isDouble() || std::trunc(every.toDouble()) != every.toDouble() || std::abs(every.toDouble()) > 9.0e15)
        return std::nullopt;
    const std::optional<QStringList> calm = texts(o.value(QStringLiteral("calm")));
    const std::optional<QStringList> playful = texts(o.value(QStringLiteral("playful")));
    if (!calm || !playful)
        return std::nullopt;

    Labels labels;
    labels.initial = initial.toString();
    labels.intervalMs = interval.toDouble();
    labels.rotation.playfulEvery = qint64(every.toDouble());
    labels.calm = *calm;
    labels.playful = *playful;
    // A period of 0 would divide by zero in label(), and at 1 the calm index there, ticks - q - 1,
    // would be -1.
    if (labels.calm.isEmpty() || !(labels.intervalMs > 0) || labels.rotation.playfulEvery <= 1)
        return std::nullopt;
    return labels;
}

// `list` must not be empty, since its size is the divisor. With three entries, n = 7 gives cycle
// 2, position 1.
QString AmbientCopy::sequenceEntry(quint64 n, const QStringList &list, std::uint32_t seed)
{
    const auto m = quint64(list.size());
    const quint64 cycle = n / m;
    const quint64 position = n % m;
    QStringList order = cycleOrder(list, seed, cycle);
    if (cycle > 0 && m >= 2) {
        const QStringList previous = cycleOrder(list, seed, cycle - 1);
        if (order.first() == previous.last())
            order.swapItemsAt(0, 1);
    }
    return order.at(qsizetype(position));
}

QString AmbientCopy::label(const QDateTime &start, const QDateTime &now, const std::optional<QString> &initial,
                           const Labels &labels)
{
    const QString first = initial.value_or(labels.initial);
    // A clock set back to before the start counts as no time elapsed, which gives the first label.
    const double elapsedMs = std::max(0.0, double(start.msecsTo(now)));
    const double ticksExact = std::trunc(elapsedMs / labels.intervalMs);
    // Tick counts beyond 64 bits (a tiny interval) show the first label.
    if (!std::isfinite(ticksExact) || ticksExact >= 9.2e18)
        return first;
    const auto ticks = qint64(ticksExact);
    if (ticks < 1)
        return first;
    const qint64 startMs = start.toMSecsSinceEpoch();
    if (startMs <= 0)
        return first;

    // Folds the upper half of the start time into the lower, so all 64 bits affect the seed.
    const auto seed = std::uint32_t(quint64(startMs) ^ (quint64(startMs) >> 32));
    const qint64 p = labels.rotation.playfulEvery;
    const qint64 q = ticks / p;
    const qint64 r = ticks % p;
    // With a period of 4, ticks 1, 2 and 3 show calm entries 0, 1 and 2, tick 4 shows playful
    // entry 0, and tick 5 has q = 1 and shows calm entry 5 - 1 - 1 = 3. The changed seed gives the
    // playful list a shuffle of its own.
    if (r == 0 && !labels.playful.isEmpty())
        return sequenceEntry(quint64(q - 1), labels.playful, seed ^ 0x51ED270Bu);
    return sequenceEntry(quint64(ticks - q - 1), labels.calm, seed);
}
