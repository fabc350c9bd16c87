// Start-up tuning of the C library's heap for a program that works for a
// moment and ends, as each run of zelbrin-cli does.
#pragma once

#include <cstddef>

namespace zelbrin {

// Reserves `bytes` of heap at once, marked for huge pages where the system
// gives them on request (transparent huge pages in "madvise" mode), and
// keeps freed memory (up to twice `bytes`) for reuse instead of handing it
// back. The first touch of each 4 KiB page is a fault, which costs over
// 10 us on some virtual machines; a 2 MiB page is one fault. Nothing is
// resident until touched. Harmless where huge pages are off or the heap is
// not the C library's. Call once, early, before any thread starts.
void ReserveHugePageHeap(size_t bytes);

}  // namespace zelbrin
