#include "base/FileCopy.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>
#include <set>

#ifdef __linux__
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr qint64 kBufferSize = 1'048'576;
// How much the kernel copies per call, and how much it is handed to write back at once.
constexpr qint64 kKernelChunk = 8 * 1'048'576;

std::atomic<int> g_writeError{0};

// Every live switch, so that quitting reaches copies that were given none.
struct Switches {
    std::mutex mutex;
    std::set<FileWorkCancel *> live;
    bool quitting = false;
};

Switches &switches()
{
    // Never destroyed: a copy on a worker thread may end after static destruction began.
    static Switches *const all = new Switches;
    return *all;
}

CopyFailure writeFailure(int error)
{
    return error == ENOSPC || error == EDQUOT ? CopyFailure::diskFull : CopyFailure::write;
}

#ifdef __linux__

enum class KernelCopy { done, failed, unsupported };

KernelCopy copyInKernel(int in, int out, qint64 limit, WriteBack writeBack, const FileWorkCancel &cancel,
                        qint64 *copied, CopyFailure *failure)
{
    qint64 flushed = 0;
    for (;;) {
        if (cancel.isCancelled()) {
            *failure = CopyFailure::cancelled;
            return KernelCopy::failed;
        }
        if (const int injected = g_writeError.load()) {
            *failure = writeFailure(injected);
            return KernelCopy::failed;
        }
        // At most one byte past the limit: a file longer than allowed shows.
        const qint64 want = std::min<qint64>(kKernelChunk, limit - *copied + 1);
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(want), 0);
        if (n < 0 && errno == EINTR)
            continue;
        const int error = errno;
        // Nothing copied yet: the kernel can't copy these (some filesystems answer 0),
        // unless the disk said it is full.
        if (*copied == 0 && (n == 0 || (n < 0 && writeFailure(error) != CopyFailure::diskFull)))
            return KernelCopy::unsupported;
        if (n < 0) {
            // Either side can fail here; only a full disk is told apart.
            *failure = writeFailure(error) == CopyFailure::diskFull ? CopyFailure::diskFull : CopyFailure::read;
            return KernelCopy::failed;
        }
        if (n == 0)
            return KernelCopy::done;
        *copied += n;
        if (*copied > limit) {
            *failure = CopyFailure::tooLong;
            return KernelCopy::failed;
        }
        if (writeBack == WriteBack::asItGoes && *copied - flushed >= kKernelChunk) {
            ::sync_file_range(out, flushed, *copied - flushed, SYNC_FILE_RANGE_WRITE);
            flushed = *copied;
        }
    }
}

// Waits until `in` has bytes (or its end) or the copy is cancelled.
bool waitReadable(int in, const FileWorkCancel &cancel)
{
    pollfd fds[2] = {{in, POLLIN, 0}, {cancel.wakeHandle(), POLLIN, 0}};
    for (;;) {
        if (cancel.isCancelled())
            return false;
        const int n = ::poll(fds, cancel.wakeHandle() >= 0 ? 2 : 1, cancel.wakeHandle() >= 0 ? -1 : 200);
        if (n < 0 && errno != EINTR)
            return true;  // the read that follows reports it
        if (n > 0 && fds[0].revents)
            return !cancel.isCancelled();
    }
}

bool writeAll(int out, const char *data, qint64 size, CopyFailure *failure)
{
    while (size > 0) {
        if (const int injected = g_writeError.load()) {
            *failure = writeFailure(injected);
            return false;
        }
        const ssize_t n = ::write(out, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *failure = writeFailure(n < 0 ? errno : ENOSPC);
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Through a buffer, descriptor to descriptor; a pipe or a device is waited on in a
// way a cancel can end.
std::optional<qint64> copyThroughBuffer(int in, int out, qint64 limit, qint64 copied, const FileWorkCancel &cancel,
                                        CopyFailure *failure)
{
    struct stat info {};
    const bool stream = ::fstat(in, &info) == 0 && !S_ISREG(info.st_mode);
    QByteArray buffer(kBufferSize, Qt::Uninitialized);
    for (;;) {
        if (cancel.isCancelled() || (stream && !waitReadable(in, cancel))) {
            *failure = CopyFailure::cancelled;
            return std::nullopt;
        }
        const ssize_t n = ::read(in, buffer.data(), size_t(buffer.size()));
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n < 0) {
            *failure = CopyFailure::read;
            return std::nullopt;
        }
        if (copied + n > limit) {
            *failure = CopyFailure::tooLong;
            return std::nullopt;
        }
        if (n == 0)
            return copied;
        if (!writeAll(out, buffer.constData(), n, failure))
            return std::nullopt;
        copied += n;
    }
}

#endif

}  // namespace

FileWorkCancel::FileWorkCancel()
{
#ifdef __linux__
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
#endif
    Switches &all = switches();
    const std::lock_guard lock(all.mutex);
    all.live.insert(this);
    if (all.quitting)
        m_cancelled.store(true, std::memory_order_release);
}

FileWorkCancel::~FileWorkCancel()
{
    {
        Switches &all = switches();
        const std::lock_guard lock(all.mutex);
        all.live.erase(this);
    }
#ifdef __linux__
    if (m_wake >= 0)
        ::close(m_wake);
#endif
}

void FileWorkCancel::cancel()
{
    m_cancelled.store(true, std::memory_order_release);
#ifdef __linux__
    if (m_wake >= 0) {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
    }
#endif
}

void cancelAllFileWork()
{
    Switches &all = switches();
    const std::lock_guard lock(all.mutex);
    all.quitting = true;
    for (FileWorkCancel *cancel : all.live)
        cancel->cancel();
}

bool openCopySource(QFile &in, const QString &path, CopyFailure *failure)
{
#ifdef __linux__
    // Without waiting: opening a named pipe for reading would wait for a writer, and
    // nothing could end that wait.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    bool ok = fd >= 0 && ::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
    // A regular file reads as before; only a pipe or a device keeps waiting in the copy.
    if (ok && S_ISREG(info.st_mode))
        ok = ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
    ok = ok && in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    if (!ok && fd >= 0 && !in.isOpen())
        ::close(fd);
#else
    in.setFileName(path);
    const bool ok = in.open(QIODevice::ReadOnly);
#endif
    if (!ok && failure)
        *failure = CopyFailure::read;
    return ok;
}

std::optional<qint64> copyFileContents(QFileDevice &in, QFileDevice &out, qint64 limit, WriteBack writeBack,
                                       const FileWorkCancel *cancel, CopyFailure *failure)
{
    CopyFailure ignored = CopyFailure::none;
    CopyFailure *why = failure ? failure : &ignored;
    *why = CopyFailure::none;
    // A switch of its own when given none: quitting still reaches this copy.
    std::optional<FileWorkCancel> own;
    if (!cancel)
        cancel = &own.emplace();
    if (limit < 0)
        limit = std::numeric_limits<qint64>::max() - 1;
    qint64 copied = 0;
#ifdef __linux__
    // The kernel works on the descriptors' own offsets: only while neither file has
    // been read or written through its buffer.
    if (in.handle() >= 0 && out.handle() >= 0 && in.pos() == 0 && out.pos() == 0) {
        struct stat info {};
        if (::fstat(in.handle(), &info) == 0 && S_ISREG(info.st_mode)) {
            switch (copyInKernel(in.handle(), out.handle(), limit, writeBack, *cancel, &copied, why)) {
            case KernelCopy::done:
                return copied;
            case KernelCopy::failed:
                return std::nullopt;
            case KernelCopy::unsupported:
                break;
            }
        }
        return copyThroughBuffer(in.handle(), out.handle(), limit, copied, *cancel, why);
    }
#else
    Q_UNUSED(writeBack);
#endif
    QByteArray buffer(kBufferSize, Qt::Uninitialized);
    for (;;) {
        if (cancel->isCancelled()) {
            *why = CopyFailure::cancelled;
            return std::nullopt;
        }
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0) {
            *why = CopyFailure::read;
            return std::nullopt;
        }
        if (copied + n > limit) {
            *why = CopyFailure::tooLong;
            return std::nullopt;
        }
        if (n == 0)
            return copied;
        if (const int injected = g_writeError.load()) {
            *why = writeFailure(injected);
            return std::nullopt;
        }
        if (out.write(buffer.constData(), n) != n) {
            *why = CopyFailure::write;
            return std::nullopt;
        }
        copied += n;
    }
}

namespace FileCopyFaults {

void setWriteError(int error)
{
    g_writeError.store(error);
}

}  // namespace FileCopyFaults
