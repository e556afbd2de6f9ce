#pragma once

#include <QFileDevice>

#include <optional>

// How a copy's bytes reach the disk: when the system decides, or, for a copy that is
// flushed at the end, starting with each piece as it is copied (so that the flush
// finds little left to write).
enum class WriteBack { whenTheSystemDecides, asItGoes };

// Copies `in` into `out`, both freshly opened (nothing read or written yet): inside
// the kernel where it can (the bytes never pass through this process), through a
// buffer otherwise (a pipe, a filesystem the kernel can't copy from). Gives the
// number of bytes copied, or none when a read or write fails or `in` holds more than
// `limit` bytes (no limit when negative; copying stops soon after the limit is passed).
std::optional<qint64> copyFileContents(QFileDevice &in, QFileDevice &out, qint64 limit = -1,
                                       WriteBack writeBack = WriteBack::whenTheSystemDecides);
