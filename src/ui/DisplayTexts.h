#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The short texts every screen writes the same way: file sizes, the date beside a
// file, short relative times, and outside text made fit for one line.

// The short date beside a stored file: none for no (or an empty) timestamp; the
// first 10 characters of a text that is no internet date-time; a relative time
// within 6 hours of `now`; else "Today", "Yesterday" or the abbreviated date.
std::optional<QString> fileDateLabel(const std::optional<QString> &timestamp,
                                     const QDateTime &now = QDateTime::currentDateTime());
// The moment fileDateLabel shows as a relative time at `now`; none when it shows
// none (no readable time, or one 6 hours or more away).
std::optional<QDateTime> fileDateRelativeMoment(const std::optional<QString> &timestamp, const QDateTime &now);
// "5 min. ago", "in 2 hr.": the relative time in short units.
QString relativeTimeText(const QDateTime &time, const QDateTime &now);

// A byte count the way file sizes are shown everywhere in the client: decimal units
// ("0 bytes", "1 byte", "950 bytes", "2 kB", "1.5 MB").
QString fileSizeText(qint64 bytes);

// Text from outside made fit for a one-line label: control characters and line or
// paragraph breaks become spaces, and text that could turn the writing direction
// around it is isolated (a right-to-left mark inside a name cannot turn what follows).
QString oneLine(const QString &text);
