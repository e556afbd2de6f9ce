#include "base/FileCopy.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <limits>

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

constexpr qint64 kBufferSize = 1'048'576;
// How much the kernel copies per call, and how much it is handed to write back at once.
constexpr qint64 kKernelChunk = 8 * 1'048'576;

enum class KernelCopy { done, failed, unsupported };

KernelCopy copyInKernel(int in, int out, qint64 limit, WriteBack writeBack, qint64 *copied)
{
#ifdef __linux__
    qint64 flushed = 0;
    for (;;) {
        // At most one byte past the limit: a file longer than allowed shows.
        const qint64 want = std::min<qint64>(kKernelChunk, limit - *copied + 1);
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(want), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Nothing copied yet: the kernel can't copy these (some filesystems answer 0).
        if (*copied == 0 && (n < 0 || n == 0))
            return KernelCopy::unsupported;
        if (n < 0)
            return KernelCopy::failed;
        if (n == 0)
            return KernelCopy::done;
        *copied += n;
        if (*copied > limit)
            return KernelCopy::failed;
        if (writeBack == WriteBack::asItGoes && *copied - flushed >= kKernelChunk) {
            ::sync_file_range(out, flushed, *copied - flushed, SYNC_FILE_RANGE_WRITE);
            flushed = *copied;
        }
    }
#else
    Q_UNUSED(in);
    Q_UNUSED(out);
    Q_UNUSED(limit);
    Q_UNUSED(writeBack);
    Q_UNUSED(copied);
    return KernelCopy::unsupported;
#endif
}

} // namespace

std::optional<qint64> copyFileContents(QFileDevice &in, QFileDevice &out, qint64 limit, WriteBack writeBack)
{
    if (limit < 0)
        limit = std::numeric_limits<qint64>::max() - 1;
    qint64 copied = 0;
    // The kernel works on the descriptors' own offsets: only while neither file has
    // been read or written through its buffer.
    if (in.handle() >= 0 && out.handle() >= 0 && in.pos() == 0 && out.pos() == 0) {
        switch (copyInKernel(in.handle(), out.handle(), limit, writeBack, &copied)) {
        case KernelCopy::done:
            return copied;
        case KernelCopy::failed:
            return std::nullopt;
        case KernelCopy::unsupported:
            break;
        }
    }
    QByteArray buffer(kBufferSize, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0 || copied + n > limit)
            return std::nullopt;
        if (n == 0)
            return copied;
        if (out.write(buffer.constData(), n) != n)
            return std::nullopt;
        copied += n;
    }
}
