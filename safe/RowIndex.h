// Where each entry's rows are in the safe file. The file has no index (its
// format allows none), so without this every look-up by id or by folder is a
// scan of a whole table. The manager builds it by one pass over each table
// when first needed, keeps it current with its own writes and drops it when
// another program has changed the file.
#pragma once

#include "db/CppSQLite3.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace zelbrin {

class RowIndex {
public:
    struct Child {
        int64_t rowid;
        int32_t id;
    };

    // Reads dir_tbl and data_tbl once, replacing what was known. Throws
    // CppSQLite3Exception; the index is then left empty.
    void Build(CppSQLite3DB& db);
    void Clear();
    bool Built() const { return m_built; }
    // Whether every entry's rows can be addressed by their rowids: ids and
    // parent ids are integers of 32 bits, no id is on two dir_tbl rows, and
    // a file has at most one content row per block number, each an integer.
    // A damaged file fails this and is worked on through its stored ids
    // instead. (Blocks missing from a file's run are the reader's to find.)
    bool Sound() const { return m_built && m_sound; }
    // Rows of dir_tbl.
    size_t RowCount() const { return m_rowCount; }

    // Whether an id is on any row of either table.
    bool IdUsed(int32_t id) const { return m_byId.count(id) != 0; }
    // The rowid of the entry's dir_tbl row, and of its content row of block
    // 0; -1 for none.
    int64_t DirRow(int32_t id) const;
    int64_t DataRow(int32_t id) const;
    // A content row of a block after the first: its number and rowid.
    struct Block {
        int64_t number;
        int64_t rowid;
    };
    // The file's content rows after block 0, by block number; empty for a
    // file of one block (nearly all of them).
    const std::vector<Block>& LaterBlocks(int32_t id) const;
    // The entry's stored type (0 when none or NULL).
    int Type(int32_t id) const;
    // The rows naming `folder` as their parent, in rowid order (the order of
    // a scan of the table).
    std::vector<Child> Children(int32_t folder);

    // Own writes, noted as they are made; a transaction that does not commit
    // must Clear the index.
    void Added(int32_t id, int32_t parent, int type, int64_t dirRow);
    void DataAdded(int32_t id, int64_t block, int64_t dataRow);
    void Removed(int32_t id);
    void LaterBlocksRemoved(int32_t id) { m_laterBlocks.erase(id); }
    void Moved(int32_t id, int32_t newParent);

private:
    struct Rows {
        int64_t dir = -1;
        int64_t data = -1;
        int32_t parent = 0;
        int32_t type = 0;
        bool hasParent = false;
    };
    // A list keeps the rows of entries that have left the folder until they
    // are more than the rest; Children skips them.
    struct ChildList {
        std::vector<Child> rows;
        size_t left = 0;
        bool sorted = true;
    };

    void Append(int32_t folder, const Child& child);
    void Left(int32_t folder);
    void AddBlock(int32_t id, int64_t block, int64_t dataRow);

    bool m_built = false;
    bool m_sound = true;
    size_t m_rowCount = 0;
    std::unordered_map<int32_t, Rows> m_byId;
    std::unordered_map<int32_t, ChildList> m_children;
    // Kept apart: a file of several blocks is rare, and the map of every
    // entry stays small.
    std::unordered_map<int32_t, std::vector<Block>> m_laterBlocks;
};

}  // namespace zelbrin
