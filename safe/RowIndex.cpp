/*
 * Keeps the rowids of entries and content blocks in hash maps keyed by 32-bit id, filled by one
 * scan of each table and then updated as the caller notes its own writes. Added, DataAdded,
 * Removed and Moved do nothing until a build has succeeded. Rows that contradict each other mark
 * the index unsound instead of failing the build. Folder lists are cleaned lazily: a row that
 * leaves stays listed, the entry map decides whether it still counts, and a list is rebuilt once
 * half of it is stale. The entry map must therefore change before a departure is counted.
 */
#include "safe/RowIndex.h"

#include <algorithm>
#include <limits>

namespace zelbrin {
namespace {

constexpr int kTypeInteger = 1;
constexpr int kTypeNull = 5;

// The maps are keyed by int32_t; a wider id cast down would land on another entry, 4294967301 on
// id 5.
bool Fits32(int64_t v) { return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max(); }

}  // namespace

void RowIndex::Clear()
{
    m_built = false;
    m_sound = true;
    m_rowCount = 0;
    m_byId.clear();
    m_children.clear();
    m_laterBlocks.clear();
}

void RowIndex::Build(CppSQLite3DB& db)
{
    Clear();
    try {
        CppSQLite3Query q = db.Query("SELECT rowid, id, parent_id, type FROM dir_tbl;");
        for (; !q.AtEnd(); q.Next()) {
            // Counted before the checks, so rows skipped below are still in RowCount().
            ++m_rowCount;
            int64_t rowid = q.Int64Column(0);
            int64_t id = q.Int64Column(1);
            int parentType = q.ColumnType(2);
            int64_t parent = q.Int64Column(2);
            if (q.ColumnType(1) != kTypeInteger || !Fits32(id) || id == 0 ||
                (parentType != kTypeInteger && parentType != kTypeNull) || !Fits32(parent)) {
                m_sound = false;
                continue;
            }
            Rows& rows = m_byId[static_cast<int32_t>(id)];
            // The first row read keeps a repeated id; the later one is neither stored nor listed
            // under its parent.
            if (rows.dir != -1) {
                m_sound = false;
                continue;
            }
            rows.dir = rowid;
            rows.type = q.IntColumn(3);
            rows.hasParent = parentType == kTypeInteger;
            rows.parent = static_cast<int32_t>(parent);
            if (rows.hasParent) Append(rows.parent, Child{rowid, static_cast<int32_t>(id)});
        }
        q.Finalize();
    } catch (...) {
        Clear();
        throw;
    }
    // A content table that cannot be read leaves the entries shown, by
    // their stored ids.
    try {
        CppSQLite3Query q = db.Query("SELECT rowid, file_id, data_id FROM data_tbl;");
        for (; !q.AtEnd(); q.Next()) {
            int fileType = q.ColumnType(1);
            int64_t fileId = q.Int64Column(1);
            if (fileType == kTypeNull) continue;  // belongs to no file; never read
            if (fileType != kTypeInteger || !Fits32(fileId) || q.ColumnType(2) != kTypeInteger ||
                q.Int64Column(2) < 0) {
                m_sound = false;
                continue;
            }
            AddBlock(static_cast<int32_t>(fileId), q.Int64Column(2), q.Int64Column(0));
        }
        // Rows arrive in scan order. Sorting puts repeats side by side: 3, 1, 3 becomes 1, 3, 3,
        // and the last step finds the pair.
        for (auto& [id, blocks] : m_laterBlocks) {
            std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.number < b.number; });
            for (size_t i = 1; i < blocks.size(); ++i)
                if (blocks[i].number == blocks[i - 1].number) m_sound = false;
        }
    } catch (const CppSQLite3Exception&) {
        // m_built is still set below, so Built() is true while Sound() is false.
        m_sound = false;
    }
    m_built = true;
}

int64_t RowIndex::DirRow(int32_t id) const
{
    auto it = m_byId.find(id);
    return it == m_byId.end() ? -1 : it->second.dir;
}

int64_t RowIndex::DataRow(int32_t id) const
{
    auto it = m_byId.find(id);
    return it == m_byId.end() ? -1 : it->second.data;
}

const std::vector<RowIndex::Block>& RowIndex::LaterBlocks(int32_t id) const
{
    static const std::vector<Block> none;
    auto it = m_laterBlocks.find(id);
    return it == m_laterBlocks.end() ? none : it->second;
}

int RowIndex::Type(int32_t id) const
{
    auto it = m_byId.find(id);
    return it == m_byId.end() ? 0 : it->second.type;
}

// A listed row counts if the entry map still gives its id this rowid and this parent; that test
// drops rows that moved away or were removed.
std::vector<RowIndex::Child> RowIndex::Children(int32_t folder)
{
    std::vector<Child> out;
    auto list = m_children.find(folder);
    if (list == m_children.end()) return out;
    ChildList& children = list->second;
    if (!children.sorted) {
        std::sort(children.rows.begin(), children.rows.end(),
                  [](const Child& a, const Child& b) { return a.rowid < b.rowid; });
        children.sorted = true;
    }
    out.reserve(children.rows.size() - std::min(children.left, children.rows.size()));
    for (const Child& c : children.rows) {
        // A row that left and came back is listed twice, side by side.
        if (!out.empty() && out.back().rowid == c.rowid) continue;
        auto it = m_byId.find(c.id);
        if (it != m_byId.end() && it->second.dir == c.rowid && it->second.hasParent && it->second.parent == folder)
            out.push_back(c);
    }
    return out;
}

void RowIndex::Append(int32_t folder, const Child& child)
{
    ChildList& list = m_children[folder];
    // Comparing with the last row is enough, as the flag already tells whether the rows before it
    // are in order.
    if (!list.rows.empty() && list.rows.back().rowid > child.rowid) list.sorted = false;
    list.rows.push_back(child);
}

void RowIndex::Left(int32_t folder)
{
    auto it = m_children.find(folder);
    if (it == m_children.end()) return;
    ChildList& list = it->second;
    // With 10 rows the fourth departure gives 8 < 10 and returns; the fifth gives 10 and rebuilds.
    // When a list's single row leaves, nothing is left and the list is erased.
    if (++list.left * 2 < list.rows.size()) return;
    // Mostly rows that left: keep only the current ones.
    int32_t key = it->first;
    std::vector<Child> current = Children(key);
    if (current.empty()) {
        m_children.erase(it);
    } else {
        ChildList& again = m_children[key];
        again.rows = std::move(current);
        again.left = 0;
    }
}

void RowIndex::Added(int32_t id, int32_t parent, int type, int64_t dirRow)
{
    if (!m_built) return;
    ++m_rowCount;
    Rows& rows = m_byId[id];
    // Unlike in Build, the newer row replaces the older one here.
    if (rows.dir != -1) m_sound = false;
    rows.dir = dirRow;
    rows.type = type;
    rows.parent = parent;
    rows.hasParent = true;
    Append(parent, Child{dirRow, id});
}

void RowIndex::AddBlock(int32_t id, int64_t block, int64_t dataRow)
{
    if (block == 0) {
        Rows& rows = m_byId[id];
        if (rows.data != -1) m_sound = false;
        rows.data = dataRow;
        return;
    }
    m_byId[id];  // the id is in use even without a block 0
    m_laterBlocks[id].push_back(Block{block, dataRow});
}

void RowIndex::DataAdded(int32_t id, int64_t block, int64_t dataRow)
{
    if (!m_built) return;
    // Blocks are added in order, so the run stays sorted; a number met
    // again makes the index unsound as in Build.
    const std::vector<Block>& later = LaterBlocks(id);
    // After 1, 2, 3 a new 3 is a repeat and a new 2 breaks the order; both count as unsound.
    if (block > 0 && !later.empty() && later.back().number >= block) m_sound = false;
    AddBlock(id, block, dataRow);
}

void RowIndex::Removed(int32_t id)
{
    if (!m_built) return;
    auto it = m_byId.find(id);
    if (it == m_byId.end()) return;
    // Copied and erased before Left, whose rebuild would otherwise still find the entry and keep
    // its row.
    Rows rows = it->second;
    m_byId.erase(it);
    if (rows.dir != -1 && m_rowCount > 0) --m_rowCount;
    if (rows.hasParent) Left(rows.parent);
    // A removed folder's list holds only rows removed with it.
    m_children.erase(id);
    m_laterBlocks.erase(id);
}

void RowIndex::Moved(int32_t id, int32_t newParent)
{
    if (!m_built) return;
    auto it = m_byId.find(id);
    if (it == m_byId.end() || it->second.dir == -1) return;
    Rows& rows = it->second;
    bool had = rows.hasParent;
    int32_t old = rows.parent;
    // Without this return the row would be listed twice in one folder and counted as left though
    // it stayed.
    if (had && old == newParent) return;
    // Set before Left(old), so that a rebuild of the old list drops the row.
    rows.parent = newParent;
    rows.hasParent = true;
    Append(newParent, Child{rows.dir, id});
    if (had) Left(old);
}

}  // namespace zelbrin
