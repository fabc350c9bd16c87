#include "util/HeapPages.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace zelbrin {

void ReserveHugePageHeap(size_t bytes)
{
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    // Twice the reserve must stay within the C library's largest threshold
    // for mapping a block on its own (32 MiB).
    if (bytes < kHuge || bytes > (size_t(16) << 20)) return;
    // Allocations up to twice the reserve come from the heap, and the heap
    // is not trimmed below it, so the marked pages keep serving.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(2 * bytes));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * bytes));
    const auto before = reinterpret_cast<uintptr_t>(sbrk(0));
    void* block = malloc(bytes);
    const auto after = reinterpret_cast<uintptr_t>(sbrk(0));
    // Only the whole huge pages the heap grew by.
    const uintptr_t start = (before + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = after & ~(kHuge - 1);
    if (block && end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    free(block);
}

}  // namespace zelbrin
