// Finding entries by name: one pass over dir_tbl, then a search in memory.
#include "safe/Find.h"

#include "crypto/Cryptor.h"
#include "safe/OpsSupport.h"
#include "safe/SafeFormat.h"
#include "util/TextConv.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

namespace zelbrin {
namespace {

// Lower case of one UTF-16 unit by the Unicode tables of the C.UTF-8
// locale (whatever locale the program runs in); ASCII alone without it.
// Surrogates stay as they are.
char16_t Fold(char16_t c)
{
    if (c < 0x80) return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    if (!utf8 || (c >= 0xD800 && c <= 0xDFFF)) return c;
    wint_t lower = towlower_l(wint_t(c), utf8);
    return lower <= 0xFFFF ? char16_t(lower) : c;
}

}  // namespace

NamePattern::NamePattern(std::u16string_view pattern)
{
    m_folded.reserve(pattern.size() + 2);
    m_folded += u'*';
    for (char16_t c : pattern)
        if (c != u'*' || m_folded.back() != u'*') m_folded += Fold(c);
    if (m_folded.back() != u'*') m_folded += u'*';
}

bool NamePattern::Matches(std::u16string_view name) const
{
    // Wildcard matching that goes back only to the last `*`: linear in
    // most cases, never exponential.
    const std::u16string& p = m_folded;
    size_t n = 0, k = 0, starAt = std::u16string::npos, resumeAt = 0;
    while (n < name.size()) {
        if (k < p.size() && p[k] == u'*') {
            starAt = k++;
            resumeAt = n;
        } else if (k < p.size() && (p[k] == u'?' || p[k] == Fold(name[n]))) {
            ++k;
            ++n;
        } else if (starAt != std::u16string::npos) {
            k = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    while (k < p.size() && p[k] == u'*') ++k;
    return k == p.size();
}

namespace {

// Where a folder stands: its path, and whether it is below the searched one.
struct FolderPlace {
    bool reachable = false;
    bool inside = false;
    std::string path;  // "" for the root
};

class Placer {
public:
    Placer(const NameTable& table, int32_t under) : m_table(table), m_under(under)
    {
        FolderPlace root;
        root.reachable = true;
        root.inside = under == 0;
        m_places.emplace(0, std::move(root));
    }

    // The place of the folder `id`, worked out once for every folder on the
    // way up to one already known.
    const FolderPlace& Of(int32_t id)
    {
        auto known = m_places.find(id);
        if (known != m_places.end()) return known->second;
        std::vector<int32_t> chain;
        const FolderPlace* top = nullptr;
        for (int32_t at = id;;) {
            auto it = m_places.find(at);
            if (it != m_places.end()) {
                top = &it->second;
                break;
            }
            auto row = m_table.folderById.find(at);
            // A missing folder, or a loop (longer than the table), leads nowhere.
            if (row == m_table.folderById.end() || chain.size() > m_table.rows.size()) break;
            chain.push_back(at);
            at = m_table.rows[row->second].parent;
        }
        FolderPlace place = top ? *top : FolderPlace{};
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            if (place.reachable) {
                place.path += '/';
                place.path += Utf16ToUtf8(m_table.rows[m_table.folderById.at(*it)].name);
                place.inside = place.inside || *it == m_under;
            }
            m_places[*it] = place;
        }
        // A folder that is not stored leads nowhere.
        return m_places.try_emplace(id).first->second;
    }

private:
    const NameTable& m_table;
    int32_t m_under;
    std::unordered_map<int32_t, FolderPlace> m_places;
};

}  // namespace

std::vector<FindHit> FindNames(const NameTable& table, const NamePattern& pattern, int32_t under, FindType type,
                               const std::atomic<bool>* stop)
{
    std::vector<FindHit> hits;
    Placer places(table, under);
    for (uint32_t i = 0; i < table.rows.size(); ++i) {
        if (stop && (i & 1023) == 0 && stop->load(std::memory_order_relaxed)) return hits;
        const NameRow& row = table.rows[i];
        if ((type == FindType::Files && row.folder) || (type == FindType::Folders && !row.folder)) continue;
        if (!pattern.Matches(row.name)) continue;
        const FolderPlace& place = places.Of(row.parent);
        if (!place.reachable || !place.inside) continue;
        // A folder row that is not its id's first is one the tree shows
        // with the first one's children; it is still found by name.
        hits.push_back({i, place.path + "/" + Utf16ToUtf8(row.name)});
    }
    std::sort(hits.begin(), hits.end(), [](const FindHit& a, const FindHit& b) { return a.path < b.path; });
    return hits;
}

std::vector<int32_t> IdChainOf(const NameTable& table, uint32_t row)
{
    std::vector<int32_t> chain;
    if (row >= table.rows.size()) return chain;
    chain.push_back(table.rows[row].id);
    for (int32_t at = table.rows[row].parent; at != 0;) {
        auto it = table.folderById.find(at);
        if (it == table.folderById.end() || chain.size() > table.rows.size()) return {};
        chain.push_back(at);
        at = table.rows[it->second].parent;
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
}

int CDBEntryManager::ReadNameTable(NameTable& out)
{
    out = NameTable();
    ReadScope read(*this);
    if (read.Error()) return read.Error();
    int error = ops::ErrorOf([&] {
        CppSQLite3Query q = m_db.Query("SELECT id, parent_id, type, name, modify_date, size FROM dir_tbl;");
        NameRow row;
        for (; !q.AtEnd(); q.Next()) {
            row.id = q.IntColumn(0);
            row.parent = q.IntColumn(1);
            int type = q.IntColumn(2);
            if ((type != EntryTypeFolder && type != EntryTypeFile) || row.id == 0 || row.id == row.parent) continue;
            int storedSize = 0;
            const unsigned char* stored = q.BlobColumn(3, storedSize);
            if (!DecryptText(m_cryptor, stored, storedSize, kLoadNameCapacity, row.name)) continue;
            row.folder = type == EntryTypeFolder;
            row.modifyTime = q.IntColumn(4);
            row.size = row.folder ? 0 : q.Int64Column(5);
            if (row.folder) out.folderById.emplace(row.id, uint32_t(out.rows.size()));
            out.rows.push_back(std::move(row));
        }
    });
    if (error) out = NameTable();
    return error;
}

std::pair<int64_t, int64_t> CDBEntryManager::ChangeStamp()
{
    if (!m_open) return {0, 0};
    try {
        return {DataVersion(), m_db.TotalChanges()};
    } catch (const CppSQLite3Exception&) {
        return {0, 0};
    }
}

}  // namespace zelbrin
