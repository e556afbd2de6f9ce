#pragma once

#include "records/SubagentStatus.h"

#include <QColor>
#include <QString>

#include <optional>

class QPalette;

// How a background task's status reads: its label and its colour, and the
// status a view draws for a task's status text.
namespace StatusStyle {

// The platform's standard named colours that the background-work views use.
enum class Hue { blue, orange, green, red, gray, secondary };

// A missing, empty or unlisted status text reads as `unknown`.
SubagentStatus displayed(const std::optional<QString> &status);

// "Queued", "Running", "Waiting", "Needs input", "Needs approval", "Finished",
// "Error", "Cancelled"; "—" for `unknown`.
QString label(SubagentStatus status);
// Blue while queued, running or waiting; orange when it needs input or approval;
// green when finished (and for `unknown`); red for an error; gray when cancelled.
Hue hue(SubagentStatus status);

// A hue in its light or dark variant after the palette.
QColor color(Hue hue, const QPalette &palette);
QColor color(SubagentStatus status, const QPalette &palette);

}  // namespace StatusStyle
