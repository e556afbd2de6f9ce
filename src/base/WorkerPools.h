#pragma once

#include <QThreadPool>

#include <functional>

// The client's own worker threads, apart from Qt's global pool: the raster paint
// engine hands large fills to the global pool and waits for them, so nothing that
// can wait there may sit on it.
namespace WorkerPools {

// Blocking file work: staged copies, their removal, attachment copies. A source on
// a slow mount or a pipe can hold a thread for as long as it likes; only these
// threads wait with it.
QThreadPool &io();

// Decoding of long lists: work that takes a while but always ends, kept apart from
// the copies so that a list never waits for a file.
QThreadPool &decode();

// Runs `work` on `pool`'s thread under the pool's name (as tools that list threads
// show it).
void start(QThreadPool &pool, std::function<void()> work, int priority = 0);

}  // namespace WorkerPools
