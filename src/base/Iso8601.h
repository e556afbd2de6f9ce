#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// Strict internet date-time reading: "YYYY-MM-DDTHH:MM:SS", an optional fraction of
// a second, then "Z" or a "+HH:MM" / "-HH:MM" (also "+HHMM") zone. A space for "T",
// a bare date or a missing zone do not parse (Qt's own reader accepts those).
enum class Iso8601Fraction {
    Without,   // a fraction of a second makes the text invalid
    With,      // a fraction is required
    Optional,  // either form
};

std::optional<QDateTime> parseIso8601(const QString &text, Iso8601Fraction fraction = Iso8601Fraction::Optional);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC, with milliseconds when asked.
QString formatIso8601(const QDateTime &time, bool withFractionalSeconds = false);
