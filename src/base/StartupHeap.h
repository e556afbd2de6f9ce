#pragma once

// Sets the allocator up for the client: at most two arenas (threads share them rather
// than each keeping freed memory of its own), and for the launch, the heap gets room
// ahead of it, which the kernel is asked to back with 2 MB pages. A launch writes a few megabytes of heap
// (widgets, text, the window's first image); with 4 KB pages each of those pages is a
// page fault of its own, and on a virtual machine a fault costs tens of microseconds.
//
// Call first thing in main, before other threads start. The thresholds it sets are
// the ones the allocator reaches by itself after its first large frees (32 MB for
// mapping a block of its own, 64 MB before the heap's top is given back). Does
// nothing where the allocator is not glibc's, under the address sanitizer, or where
// the kernel has no huge pages for the asking.
void prepareStartupHeap();
