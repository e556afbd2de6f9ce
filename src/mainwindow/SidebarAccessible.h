#pragma once

// Makes the sidebar's painted rows known on the accessibility bus: a Tovrin row and a
// section header are list items named by their text (a Tovrin row selectable and
// selected while selected, a header expandable and expanded or collapsed), and the
// list holding them is a list. Pressing an item does what Return does on it. Safe to
// call any number of times.
void installSidebarAccessibility();
