#pragma once

#include <QScrollBar>
#include <QWheelEvent>

// Sideways scrolling of a block inside the vertically scrolling transcript: the
// wheel's horizontal delta (a touchpad, a tilting wheel) or Shift and the wheel move
// `bar`; a plain vertical turn is left to the list behind. True when the event was
// used.
inline bool scrollSideways(QScrollBar *bar, const QWheelEvent *wheel)
{
    const QPoint delta = wheel->angleDelta();
    const int sideways = (wheel->modifiers() & Qt::ShiftModifier) ? (delta.x() ? delta.x() : delta.y()) : delta.x();
    if (sideways == 0 || bar->maximum() <= bar->minimum())
        return false;
    bar->setValue(bar->value() - sideways * bar->singleStep() / 40);
    return true;
}
