/*
 * Turns a background task's status into words and a colour. Raw status text goes through
 * displayed() first; the value it gives feeds label() for the words and hue() for a colour family,
 * which color() resolves to a light or dark shade after the palette. The functions keep no state,
 * so a new palette takes effect at the next call.
 */
#include "ui/StatusStyle.h"

#include "ui/Theme.h"

#include <QPalette>

namespace StatusStyle {

SubagentStatus displayed(const std::optional<QString> &status)
{
    if (!status)
        return SubagentStatus::unknown;
    return subagentStatusFromRaw(*status).value_or(SubagentStatus::unknown);
}

QString label(SubagentStatus status)
{
    switch (status) {
    case SubagentStatus::queued:
        return QStringLiteral("Queued");
    case SubagentStatus::running:
        return QStringLiteral("Running");
    case SubagentStatus::waiting:
        return QStringLiteral("Waiting");
    case SubagentStatus::inputRequired:
        return QStringLiteral("Needs input");
    case SubagentStatus::approvalRequired:
        return QStringLiteral("Needs approval");
    case SubagentStatus::complete:
        return QStringLiteral("Finished");
    case SubagentStatus::error:
        return QStringLiteral("Error");
    case SubagentStatus::cancelled:
        return QStringLiteral("Cancelled");
    case SubagentStatus::unknown:
        return QStringLiteral("\u2014");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new status is left without a label.
    return QStringLiteral("\u2014");
}

Hue hue(SubagentStatus status)
{
    switch (status) {
    case SubagentStatus::queued:
    case SubagentStatus::running:
    case SubagentStatus::waiting:
        return Hue::blue;
    case SubagentStatus::inputRequired:
    case SubagentStatus::approvalRequired:
        return Hue::orange;
    case SubagentStatus::complete:
        return Hue::green;
    case SubagentStatus::error:
        return Hue::red;
    case SubagentStatus::cancelled:
        return Hue::gray;
    // An unread status looks finished, not cancelled.
    case SubagentStatus::unknown:
        return Hue::green;
    }
    return Hue::green;
}

QColor color(Hue hue, const QPalette &palette)
{
    switch (hue) {
    case Hue::blue:
        // Blue is the one hue with its own pair of shades here; the others come from Theme.
        return Theme::isDark(palette) ? QColor(0x0a, 0x84, 0xff) : QColor(0x00, 0x6a, 0xe0);
    case Hue::orange:
        return Theme::systemColor(Theme::SystemColor::orange, palette);
    case Hue::green:
        return Theme::systemColor(Theme::SystemColor::green, palette);
    case Hue::red:
        return Theme::systemColor(Theme::SystemColor::red, palette);
    case Hue::gray:
        return Theme::systemColor(Theme::SystemColor::gray, palette);
    case Hue::secondary:
        return Theme::secondary(palette);
    }
    return Theme::secondary(palette);
}

QColor color(SubagentStatus status, const QPalette &palette)
{
    // hue() never gives `secondary`, so a caller that wants it has to use the other overload.
    return color(hue(status), palette);
}

}  // namespace StatusStyle
