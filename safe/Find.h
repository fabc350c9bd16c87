// Finding entries by name in the whole safe: the names of every entry read
// in one pass over the entries' table and decrypted in memory, a name
// pattern, and the search over what was read. The search itself touches no
// database, so it may run on another thread while the table stays unchanged.
#pragma once

#include "safe/EntryManager.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zelbrin {

// A name pattern: found anywhere in a name, letters of either case alike;
// `*` stands for any run of characters, `?` for any one.
class NamePattern {
public:
    explicit NamePattern(std::u16string_view pattern);
    bool Matches(std::u16string_view name) const;

private:
    std::u16string m_folded;  // with a `*` at each end
};

// One stored entry as the whole-table pass read it.
struct NameRow {
    int32_t id = 0;
    int32_t parent = 0;
    bool folder = false;
    std::u16string name;
    int64_t size = 0;
    int64_t modifyTime = 0;
};

// Every entry row the tree could show (the rules of loading a folder: a
// known type, not id 0 nor its own parent, a name that decrypts), in the
// table's row order.
struct NameTable {
    std::vector<NameRow> rows;
    std::unordered_map<int32_t, uint32_t> folderById;  // a folder id's first row
};

enum class FindType { Any, Files, Folders };

struct FindHit {
    uint32_t row = 0;    // in NameTable::rows
    std::string path;    // its entry path, "/a/b"
};

// The entries below the folder `under` (0: the root) whose names match,
// sorted by path. An entry whose folders do not lead up to the root (a
// damaged safe) is not found, as the tree never shows it. With `stop` set
// the search ends early and returns what it has (check the flag before use).
std::vector<FindHit> FindNames(const NameTable& table, const NamePattern& pattern, int32_t under, FindType type,
                               const std::atomic<bool>* stop = nullptr);

// The ids from the root's child down to the entry of `row`, as FindNames
// saw them; empty when its folders do not lead to the root.
std::vector<int32_t> IdChainOf(const NameTable& table, uint32_t row);

}  // namespace zelbrin
