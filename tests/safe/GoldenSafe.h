// The golden safe: tests/data/golden.zbn, written once through the entry
// manager by make_golden_safe and committed. Its entries are listed here with
// the ids and times the writing gave them; the content of each file is made
// from its size and seed, so the test needs no second copy of it.
//
// Rewrite the file only on purpose (a format change is never one):
//   cmake --build build --target make_golden_safe
//   build/tests/safe/make_golden_safe tests/data/golden.zbn
// and copy the ids and times it prints into GoldenEntries().
#pragma once

#include "support/TestSupport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zelbrin::test {

constexpr const char* kGoldenPassword = "g0lden pässword";

struct GoldenEntry {
    const char* path;  // UTF-8, from the root, "/" between names
    bool folder;
    int64_t size;      // files: content size
    unsigned seed;     // files: content seed
    int32_t id;        // as stored
    int64_t modified;  // as stored
};

// In the order the generator makes them: a parent before its children.
// The big file spans three content chunks and ends in a partial block; a
// 1016-unit name is the longest a safe takes.
inline const std::vector<GoldenEntry>& GoldenEntries()
{
    static const std::string longName(1016, 'L');
    static const std::string longPath = "/" + longName;
    static const std::vector<GoldenEntry> entries = {
        // clang-format off
        {"/Documents", true, 0, 0, 68090184, 1797379663},
        {"/Documents/Ünïcødé — 日本語.txt", false, 5, 1, 78095834, 1797379663},
        {"/Documents/empty", false, 0, 0, 92066677, 1797379663},
        {"/Documents/Sub folder 🔑", true, 0, 0, 9204224, 1797379663},
        {"/Documents/Sub folder 🔑/big.bin", false, 2 * (1 << 20) + 1234, 2, 5189421, 1797379663},
        {"/Documents/Sub folder 🔑/sixteen", false, 16, 3, 26176366, 1797379663},
        {"/.hidden", false, 1, 4, 4220167, 1797379663},
        {"/ spaces  and a trailing dot.", false, 31, 5, 17070637, 1797379663},
        {"/a\\b:c*?\"<>|%s%n", false, 17, 6, 70097700, 1797379663},
        {"/Empty folder", true, 0, 0, 60158399, 1797379663},
        {longPath.c_str(), true, 0, 0, 15617519, 1797379663},
        // clang-format on
    };
    return entries;
}

inline std::vector<unsigned char> GoldenContent(const GoldenEntry& e)
{
    return SeededBytes(static_cast<size_t>(e.size), e.seed);
}

}  // namespace zelbrin::test
