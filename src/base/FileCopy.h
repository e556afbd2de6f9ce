#pragma once

#include <QFile>
#include <QFileDevice>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

// How a copy's bytes reach the disk: when the system decides, or, for a copy that is
// flushed at the end, starting with each piece as it is copied (so that the flush
// finds little left to write).
enum class WriteBack { whenTheSystemDecides, asItGoes };

// Why a copy failed: what the user is told differs (a full disk is not an unreadable
// file).
enum class CopyFailure { none, read, write, diskFull, tooLong, cancelled };

// A stop switch for blocking file work on a worker thread. A copy waiting on a pipe
// or a device with nothing to read wakes at once; a copy of a regular file stops
// between pieces. Every live switch is also thrown when the application quits.
class FileWorkCancel {
public:
    FileWorkCancel();
    ~FileWorkCancel();
    FileWorkCancel(const FileWorkCancel &) = delete;
    FileWorkCancel &operator=(const FileWorkCancel &) = delete;

    void cancel();  // any thread
    bool isCancelled() const { return m_cancelled.load(std::memory_order_acquire); }
    // Readable once cancelled (for poll); -1 where there is none.
    int wakeHandle() const { return m_wake; }

private:
    std::atomic<bool> m_cancelled{false};
    int m_wake = -1;
};

// Cancels every copy under way (the application is going).
void cancelAllFileWork();

// Opens `path` for reading as a copy's source without waiting for a writer: a named
// pipe opens at once and its bytes are then waited for in the copy, where a cancel
// reaches them. Sets `failure` (read) when it can't be opened.
bool openCopySource(QFile &in, const QString &path, CopyFailure *failure = nullptr);

// Copies `in` into `out`, both freshly opened (nothing read or written yet): inside
// the kernel where it can (the bytes never pass through this process), through a
// buffer otherwise (a pipe, a filesystem the kernel can't copy from). Gives the
// number of bytes copied, or none when a read or write fails, `cancel` is thrown, or
// `in` holds more than `limit` bytes (no limit when negative; copying stops soon
// after the limit is passed); `failure` then says which.
std::optional<qint64> copyFileContents(QFileDevice &in, QFileDevice &out, qint64 limit = -1,
                                       WriteBack writeBack = WriteBack::whenTheSystemDecides,
                                       const FileWorkCancel *cancel = nullptr, CopyFailure *failure = nullptr);

// Tests make every copy's writes fail as a full or broken disk would: each write of
// a copy fails with this error number while it is not zero.
namespace FileCopyFaults {
void setWriteError(int error);
}
