#pragma once

#include <QList>

class QWidget;

// The client's keyboard habits, shared by every window that opts in:
// - Tab and Shift+Tab move through a root's controls in reading order (top to
//   bottom, then left to right, a container's own stop before what it holds),
//   whatever order the controls were made in;
// - Return presses a focused button (Space already does);
// - Shift+F10 opens the focused control's context menu, as the Menu key does;
// - a control that gets the focus from the keyboard is scrolled into view in every
//   scroll area around it;
// - a control that asked for it shows a ring while it has the keyboard focus
//   (controls whose style draws no focus of its own).
namespace KeyboardFocus {

// Installs the application-wide handling once; later calls do nothing.
void install();

// Tab and Shift+Tab inside `root` follow the reading order, wrapping round.
void useReadingOrder(QWidget *root);

// `widget` shows the focus ring while it has the focus from the keyboard.
void showRing(QWidget *widget);

// The Tab stops of `root` in the order Tab visits them.
QList<QWidget *> tabStops(QWidget *root);

// The widget drawing the ring, when one is shown (for tests).
QWidget *ring();

// Scrolls every scroll area around `widget` so that it is in view.
void scrollIntoView(QWidget *widget);

}  // namespace KeyboardFocus
