#pragma once

#include <QRect>

class QWidget;

// Windows open inside the screen whatever its scale factor: where a window's own
// minimum or opening size does not fit the screen's available area (less its frame),
// both shrink to what fits, and the window moves inside the area.
namespace WindowFit {

// Fits `window` into `available` (logical pixels).
void fit(QWidget *window, const QRect &available);

// Fits `window` into the available area of the screen it opens on.
void fitToScreen(QWidget *window);

// The top of the owner's window that a sheet leaves uncovered (its menu bar, when it
// has one on screen), in global coordinates: the sheet's top goes no higher.
int sheetTop(const QWidget *owner);

// Fits a sheet (a top-level widget with a parent) into the screen below its owner's
// menu bar, shrinking it where it must, and centres it over the owner's window.
void fitSheet(QWidget *sheet);

}  // namespace WindowFit
