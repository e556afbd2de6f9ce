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

} // namespace WindowFit
