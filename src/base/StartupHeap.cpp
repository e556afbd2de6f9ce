#include "base/StartupHeap.h"

#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#define KESTROVA_STARTUP_HEAP 1

namespace {
// Volatile: the compiler would drop an allocation that nothing reads.
void *volatile heapPad = nullptr;
}  // namespace
#endif

void prepareStartupHeap()
{
#ifdef KESTROVA_STARTUP_HEAP
    constexpr std::uintptr_t hugePage = 2 << 20;
    constexpr std::size_t room = 8 << 20;
    // Two arenas: glibc gives each thread that finds the heap busy an arena of its own
    // (up to eight per core), and what is freed in one stays resident there. The
    // client's few threads (network, keychain, fonts, pools) held 30–40 MB that way
    // in a 10,000-message chat.
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    // Each time the heap grows it grows by this much more: address space only, until used.
    mallopt(M_TOP_PAD, 16 << 20);

    // A block this size comes from the heap's top and grows the heap; freed, it is
    // the top again, so what the launch allocates next comes from `probe` on.
    void *probe = std::malloc(room);
    if (!probe)
        return;
    const std::uintptr_t start = std::uintptr_t(probe);
    const std::uintptr_t end = std::uintptr_t(sbrk(0));
    std::free(probe);
    // Only when the block really lies in the heap below the break.
    if (end <= start || end - start < room)
        return;
    const std::uintptr_t from = (start + hugePage - 1) & ~(hugePage - 1);
    if (end <= from + hugePage)
        return;
    if (madvise(reinterpret_cast<void *>(from), end - from, MADV_HUGEPAGE) != 0)
        return;
    // The stretch below the first 2 MB boundary would be 4 KB pages: a pad that is
    // never written takes it, so allocations start at the boundary. It stays for
    // good; untouched, it costs address space only.
    if (!heapPad)
        heapPad = std::malloc(from - start);
#endif
}
