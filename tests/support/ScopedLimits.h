// Content limits set for one test and put back when it ends.
#pragma once

#include "safe/ContentBlocks.h"

namespace zelbrin::test {

class ScopedLimits {
public:
    explicit ScopedLimits(const ContentLimits& limits) { internal::SetContentLimitsForTest(limits); }
    ~ScopedLimits() { internal::SetContentLimitsForTest(ContentLimits()); }
    ScopedLimits(const ScopedLimits&) = delete;
    ScopedLimits& operator=(const ScopedLimits&) = delete;
};

// Blocks of a few hundred bytes: multi-block files of a few KiB go through
// the real writer. Not a multiple of the cipher's block, as nothing needs it.
inline ContentLimits SmallBlocks() { return ContentLimits{4096, 1000, -1}; }

}  // namespace zelbrin::test
