#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// The working labels of a Tovrin's streaming indicator: an initial label, then calm
// labels that change every interval, and every so often a playful one. Nothing is
// kept but the label set, loaded once from the "console-activity-labels" resource
// (or the built-in defaults); a label depends only on the start time and the time
// since, so a redraw never changes it.
class AmbientCopy {
public:
    struct Labels {
        struct Rotation {
            qint64 playfulEvery = 4;  // every this-many-th interval shows a playful label
            bool operator==(const Rotation &) const = default;
        };

        QString initial;
        double intervalMs = 7000;
        Rotation rotation;
        QStringList calm;
        QStringList playful;

        bool operator==(const Labels &) const = default;
    };

    AmbientCopy() = delete;

    // Where the application's label resource lives.
    static const QString &resourcePath();

    // The process-wide labels, loaded on first use and never reloaded.
    static const Labels &labels();
    static Labels defaults();
    // A label set read from the resource's JSON; none when a key is missing, a value
    // has the wrong type, or the set fails the rule (calm labels, a positive
    // interval, a playful period above 1).
    static std::optional<Labels> decode(const QByteArray &json);

    // The label to show at `now` for an indicator that started at `start`; `initial`,
    // when given, replaces the set's first label.
    static QString label(const QDateTime &start, const QDateTime &now, const std::optional<QString> &initial,
                         const Labels &labels);

    // Entry `n` of the endless sequence drawn from `list` with `seed`: each cycle
    // through the list in its own shuffled order, never repeating a label across a
    // cycle boundary.
    static QString sequenceEntry(quint64 n, const QStringList &list, std::uint32_t seed);
};
