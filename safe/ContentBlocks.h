// How a file's content is cut into stored blocks. Content that fits one
// buffer is one block (data_id 0), as every safe has always stored it; a
// larger file is cut into blocks of kBlockBytes, the last holding the rest,
// each its own encrypted buffer on its own data_tbl row.
#pragma once

#include "safe/EntryManager.h"

#include <cstdint>

namespace zelbrin {

constexpr int64_t kBlockBytes = 268435456;

struct ContentLimits {
    int64_t oneBuffer = kMaxContentBytes;  // the largest content kept in one block
    int64_t blockBytes = kBlockBytes;      // the block size of larger content
    // Free bytes to assume on the safe's file system; -1 asks the system.
    int64_t freeSpace = -1;
};

// The limits in force: the defaults, unless a test set others.
const ContentLimits& CurrentContentLimits();

// The number of blocks content of `size` bytes is stored in (1 when empty).
int64_t BlockCount(int64_t size, const ContentLimits& limits);

namespace internal {
// For tests only: small blocks or a free-space figure let multi-block files
// and a full disk be tried with a few KiB. Restored by the default-made value.
void SetContentLimitsForTest(const ContentLimits& limits);
}  // namespace internal

}  // namespace zelbrin
