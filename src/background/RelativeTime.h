#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// A server time stamp as a short relative time: "5 min. ago", "in 2 hr.", "3 days ago".
// None for a missing or empty text and for one that is not an internet date-time
// (with or without fractional seconds, always with a zone): a date alone, a time
// without a zone and any other text give none, so a row shows no time rather than a
// wrong one. Moments within a second of now read "now".
std::optional<QString> relativeTimeText(const std::optional<QString> &text);
// The same against a given moment (tests hold time still).
std::optional<QString> relativeTimeText(const std::optional<QString> &text, const QDateTime &now);
// The relative text of a moment against `now`.
QString relativeTimeBetween(const QDateTime &moment, const QDateTime &now);
