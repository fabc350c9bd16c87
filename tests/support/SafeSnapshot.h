// Helpers for tests that compare a safe before and after something hostile
// or failing: a small sample tree written through the statement routines, a
// walk of the tree (optionally with every file's content, read back through
// ExportFile), and a dump of every stored row.
#pragma once

#include "safe/EntryManager.h"
#include "safe/SafeFormat.h"
#include "support/TestSupport.h"
#include "util/TextConv.h"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace zelbrin::test {

// Runs SQL straight on a safe file, for tests that damage it on purpose.
inline void Exec(const std::string& path, const std::string& sql)
{
    CppSQLite3DB db;
    db.Open(path.c_str(), false);
    db.Execute(sql.c_str());
}

inline std::string Hex(const std::vector<unsigned char>& bytes) { return HexEncode(bytes.data(), bytes.size()); }

struct SampleRow {
    int32_t id;
    int32_t parent;
    bool folder;
    std::u16string name;
    std::string content;
};

// Root: docs/ (a.txt, empty, sub/ (sixteen.bin, blocks.bin)), notes.txt.
inline const std::vector<SampleRow>& SampleRows()
{
    static const std::vector<SampleRow> rows = {
        {11, 0, true, u"docs", ""},
        {12, 11, false, u"a.txt", "hello"},
        {13, 11, false, u"empty", ""},
        {14, 11, true, u"sub", ""},
        {15, 14, false, u"sixteen.bin", "0123456789abcdef"},
        {16, 14, false, u"blocks.bin", std::string(1000, 'z') + "tail"},
        {17, 0, false, u"notes.txt", "a note of some forty bytes, give or take"},
    };
    return rows;
}

inline std::vector<unsigned char> EncryptedName(const CryptoppAESCryptor& c, const std::u16string& name)
{
    std::vector<unsigned char> out(static_cast<size_t>(EncryptedSize(2 * static_cast<int64_t>(name.size()))));
    int n = 0;
    EncryptText(c, name, out.data(), static_cast<int>(out.size()), n);
    return out;
}

// Writes the rows into the open safe of `mgr` (no transaction of its own).
inline void InsertRows(CDBEntryManager& mgr, const std::string& password, const std::vector<SampleRow>& rows)
{
    CryptoppAESCryptor c;
    KeyFromPassword(c, Bytes(password), static_cast<int>(password.size()));
    for (const SampleRow& r : rows) {
        auto n = EncryptedName(c, r.name);
        if (r.folder)
            mgr.InsertFolderRow(r.id, r.parent, n.data(), static_cast<int>(n.size()), 1700000000);
        else
            mgr.InsertFileRows(r.id, r.parent, n.data(), static_cast<int>(n.size()), 1700000000,
                               static_cast<int32_t>(r.content.size()), Bytes(r.content),
                               static_cast<int>(r.content.size()));
    }
}

// Creates a safe at `path` holding the sample rows; false on any failure.
inline bool MakeSampleSafe(const std::string& path, const std::string& password)
{
    CDBEntryManager mgr;
    if (!mgr.CreateDatabase(path, Bytes(password), static_cast<int>(password.size()))) return false;
    mgr.SetPassword(Bytes(password), static_cast<int>(password.size()));
    if (!mgr.OpenDatabase(path)) return false;
    try {
        InsertRows(mgr, password, SampleRows());
    } catch (const CppSQLite3Exception&) {
        return false;
    }
    return true;
}

// One entry of a walk: its path of names from the root, kind, id, size and
// (when asked for) content.
struct SnapItem {
    std::string path;
    bool folder = false;
    int32_t id = 0;
    int32_t size = 0;
    bool contentRead = false;
    std::vector<unsigned char> content;

    auto Key() const { return std::tie(path, folder, id, size, contentRead, content); }
    bool operator==(const SnapItem& o) const { return Key() == o.Key(); }
};

inline void PrintTo(const SnapItem& i, std::ostream* os)
{
    *os << (i.folder ? "D " : "F ") << i.path << " #" << i.id << " size " << i.size;
    if (i.contentRead) *os << " content " << i.content.size() << " B";
}

// Breadth-first walk of the open safe with every folder loaded (a folder
// whose load throws is left as it is), at most `maxItems` entries. With
// `scratch` every file's content is exported there and read back.
inline std::vector<SnapItem> Snapshot(CDBEntryManager& mgr, const std::string& scratch = "",
                                      size_t maxItems = 5000)
{
    std::vector<SnapItem> out;
    DirPtr root = mgr.GetRoot();
    if (!root) return out;
    std::vector<std::pair<DirPtr, std::string>> queue{{root, ""}};
    for (size_t i = 0; i < queue.size() && out.size() < maxItems; ++i) {
        DirPtr dir = queue[i].first;
        try {
            dir->EnsureChildrenLoaded(dir);
        } catch (const CppSQLite3Exception&) {
            continue;
        }
        for (const EntryPtr& e : dir->GetChildren()) {
            if (out.size() >= maxItems) break;
            SnapItem item;
            item.path = queue[i].second + "/" + Utf16ToUtf8(e->GetName());
            item.folder = e->IsFolder();
            item.id = e->GetId();
            item.size = e->GetSize();
            if (!scratch.empty() && !item.folder) {
                std::string target = scratch + "/snapshot.tmp";
                std::filesystem::remove(target);
                if (mgr.ExportFile(AsFile(e), target, true)) {
                    item.contentRead = true;
                    item.content = ReadFile(target);
                }
                std::filesystem::remove(target);
            }
            out.push_back(item);
            if (DirPtr sub = AsFolder(e)) queue.emplace_back(sub, item.path);
        }
    }
    return out;
}

// The sample tree as Snapshot shows it, with contents.
inline std::vector<SnapItem> SampleSnapshot()
{
    std::vector<SnapItem> out;
    std::vector<std::pair<int32_t, std::string>> queue{{0, ""}};
    for (size_t i = 0; i < queue.size(); ++i) {
        for (const SampleRow& r : SampleRows()) {
            if (r.parent != queue[i].first) continue;
            SnapItem item;
            item.path = queue[i].second + "/" + Utf16ToUtf8(r.name);
            item.folder = r.folder;
            item.id = r.id;
            item.size = r.folder ? 0 : static_cast<int32_t>(r.content.size());
            if (!r.folder) {
                item.contentRead = true;
                item.content.assign(r.content.begin(), r.content.end());
            }
            out.push_back(item);
            if (r.folder) queue.emplace_back(r.id, item.path);
        }
    }
    return out;
}

// Every row of the four tables, in storage order, as text (BLOBs in hex).
// Opens its own connection, which rolls back a hot journal first.
inline std::string RowDump(const std::string& path)
{
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "<cannot open>";
    }
    for (const char* table : {"version_tbl", "pass_chk_tbl", "dir_tbl", "data_tbl"}) {
        std::string sql = std::string("SELECT * FROM ") + table + " ORDER BY rowid;";
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            out += std::string(table) + ": <" + sqlite3_errmsg(db) + ">\n";
            continue;
        }
        out += std::string(table) + ":\n";
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                int type = sqlite3_column_type(st, c);
                if (type == SQLITE_NULL) {
                    out += " NULL";
                } else if (type == SQLITE_BLOB) {
                    const unsigned char* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, c));
                    int n = sqlite3_column_bytes(st, c);
                    out += " x'";
                    char hex[3];
                    for (int k = 0; k < n; ++k) {
                        std::snprintf(hex, sizeof hex, "%02x", p[k]);
                        out += hex;
                    }
                    out += "'";
                } else {
                    out += " ";
                    out += reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                }
            }
            out += "\n";
        }
        if (rc != SQLITE_DONE) out += std::string(" <") + sqlite3_errmsg(db) + ">\n";
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

}  // namespace zelbrin::test
