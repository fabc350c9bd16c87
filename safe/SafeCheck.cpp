// Read-only verification of a safe file.
#include "safe/SafeCheck.h"

#include "crypto/Cryptor.h"
#include "db/CppSQLite3.h"
#include "safe/Entry.h"
#include "safe/EntryManager.h"
#include "safe/SafeFormat.h"
#include "util/LockedMemory.h"
#include "util/TextConv.h"


#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>

namespace zelbrin {
namespace {

constexpr int kTypeBlob = 4;
constexpr int kTypeNull = 5;

// Whether the last partial block of a buffer decrypts to the filler bytes
// after the plaintext, which is what a buffer made under this key holds.
bool FillerMatches(const CryptoppAESCryptor& cryptor, const unsigned char* lastBlock, uint32_t length)
{
    size_t used = length % kAesBlock;
    if (used == 0) return true;
    unsigned char plain[kAesBlock];
    DecryptBlocks(cryptor, lastBlock, 1, plain);
    const char* filler = BlockFiller();
    for (size_t j = used; j < kAesBlock; ++j)
        if (plain[j] != static_cast<unsigned char>(filler[j])) return false;
    return true;
}

struct Row {
    int32_t id = 0;
    int32_t parent = 0;
    int type = 0;
    int32_t size = 0;
    bool nameOk = false;
    std::u16string name;
};

class Checker {
public:
    Checker(const unsigned char* password, int length) { KeyFromPassword(m_cryptor, password, length); }

    SafeCheckReport Run(const std::string& path, const unsigned char* password, int length);

private:
    void Problem(std::string text) { m_report.problems.push_back(std::move(text)); }
    bool CheckDatabase(const std::string& path);
    // Whether the file holds a table of that name; a missing one is a problem.
    bool HasTable(const char* name);
    bool CheckTagAndPassword(const unsigned char* password, int length);
    void ReadRows();
    void CheckTree();
    void CheckContent();
    void DecodeName(Row& row, const unsigned char* stored, int storedSize);
    // "/docs/a.txt" for an entry reachable from the root, else "entry id N".
    std::string Describe(size_t index) const;
    int Index(int32_t id) const;

    CppSQLite3DB m_db;
    Locked<CryptoppAESCryptor> m_cryptorStore;
    CryptoppAESCryptor& m_cryptor = *m_cryptorStore;
    SafeCheckReport m_report;
    std::vector<Row> m_rows;
    std::unordered_map<int32_t, size_t> m_byId;  // first row of each id
    std::vector<std::string> m_paths;            // empty where not reachable
};

SafeCheckReport Checker::Run(const std::string& path, const unsigned char* password, int length)
{
    if (!CheckDatabase(path) || !CheckTagAndPassword(password, length)) return std::move(m_report);
    try {
        bool tables = HasTable("dir_tbl");
        tables = HasTable("data_tbl") && tables;
        if (!tables) return std::move(m_report);
        ReadRows();
    } catch (const CppSQLite3Exception& e) {
        Problem("the entry table cannot be read: " + ErrorDetail(e));
        return std::move(m_report);
    }
    CheckTree();
    try {
        CheckContent();
    } catch (const CppSQLite3Exception& e) {
        Problem("the content table cannot be read: " + ErrorDetail(e));
    }
    return std::move(m_report);
}

bool Checker::CheckDatabase(const std::string& path)
{
    try {
        m_db.OpenReadOnly(path.c_str());
    } catch (const CppSQLite3Exception& e) {
        m_report.error = ErrOpenFailed;
        Problem("cannot be opened: " + ErrorDetail(e));
        return false;
    }
    try {
        CppSQLite3Query q = m_db.Query("PRAGMA integrity_check;");
        while (!q.AtEnd()) {
            std::string line = q.TextColumn(0);
            if (line != "ok") Problem("database: " + line);
            q.Next();
        }
    } catch (const CppSQLite3Exception& e) {
        m_report.error = ErrOpenFailed;
        Problem("not a readable SQLite database: " + ErrorDetail(e));
        return false;
    }
    try {
        // Opening refuses these (they would run foreign SQL in our statements).
        CppSQLite3Query q = m_db.Query(
            "SELECT count(*) FROM sqlite_master WHERE type IN ('view', 'trigger') AND "
            "lower(tbl_name) IN ('version_tbl', 'pass_chk_tbl', 'dir_tbl', 'data_tbl');");
        if (q.IntColumn(0) != 0) {
            m_report.error = ErrOpenFailed;
            Problem("views or triggers on the safe's tables");
            return false;
        }
    } catch (const CppSQLite3Exception& e) {
        m_report.error = ErrOpenFailed;
        Problem("the schema cannot be read: " + ErrorDetail(e));
        return false;
    }
    return true;
}

bool Checker::HasTable(const char* name)
{
    // `name` is one of this file's fixed table names, never outside text.
    std::string sql = std::string("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '") + name + "';";
    CppSQLite3Query q = m_db.Query(sql.c_str());
    if (q.IntColumn(0) > 0) return true;
    Problem(std::string("the table ") + name + " is missing");
    return false;
}

bool Checker::CheckTagAndPassword(const unsigned char* password, int length)
{
    try {
        bool tables = HasTable("version_tbl");
        tables = HasTable("pass_chk_tbl") && tables;
        if (!tables) {
            m_report.error = ErrOpenFailed;
            return false;
        }
        CppSQLite3Query q = m_db.Query("SELECT version FROM version_tbl;");
        int rows = 0;
        bool tagOk = false;
        while (!q.AtEnd()) {
            if (rows++ == 0) tagOk = q.ColumnType(0) != kTypeNull && std::strcmp(q.TextColumn(0), kVersionTag) == 0;
            q.Next();
        }
        if (!tagOk) {
            m_report.error = ErrOpenFailed;
            Problem(rows == 0 ? "the format tag is missing" : "the format tag is not ZBNDB_V001");
            return false;
        }
        if (rows > 1) Problem("the format tag is stored " + std::to_string(rows) + " times");
    } catch (const CppSQLite3Exception& e) {
        m_report.error = ErrOpenFailed;
        Problem("not a safe: the format tag cannot be read: " + ErrorDetail(e));
        return false;
    }
    try {
        CppSQLite3Query q = m_db.Query("SELECT pass_check FROM pass_chk_tbl;");
        int rows = 0;
        int storedSize = 0;
        unsigned char stored[kSha1Size];
        while (!q.AtEnd()) {
            if (rows++ == 0) {
                const unsigned char* blob = q.BlobColumn(0, storedSize);
                if (storedSize == kSha1Size) std::memcpy(stored, blob, kSha1Size);
            }
            q.Next();
        }
        if (rows == 0 || storedSize != kSha1Size) {
            m_report.error = ErrOpenFailed;
            Problem(rows == 0 ? "the password check is missing" : "the password check is not 20 bytes long");
            return false;
        }
        if (rows > 1) Problem("the password check is stored " + std::to_string(rows) + " times");
        unsigned char digest[kSha1Size];
        Sha1Digest(password, static_cast<size_t>(length), digest);
        if (std::memcmp(digest, stored, kSha1Size) != 0) {
            m_report.error = ErrWrongPassword;
            return false;
        }
    } catch (const CppSQLite3Exception& e) {
        m_report.error = ErrOpenFailed;
        Problem("not a safe: the password check cannot be read: " + ErrorDetail(e));
        return false;
    }
    return true;
}

void Checker::DecodeName(Row& row, const unsigned char* stored, int storedSize)
{
    std::string who = "entry id " + std::to_string(row.id);
    if (!stored || storedSize < 4) {
        Problem(who + ": the name is not an encrypted buffer");
        return;
    }
    uint32_t length = ReadLengthPrefix(stored);
    if (storedSize != EncryptedSize(length)) {
        Problem(who + ": the name buffer is malformed");
        return;
    }
    if (length > static_cast<uint32_t>(kLoadNameCapacity)) {
        Problem(who + ": the name is too long to be loaded");
        return;
    }
    if (length > 0 && !FillerMatches(m_cryptor, stored + storedSize - kAesBlock, length)) {
        Problem(who + ": the name does not decrypt under this password");
        return;
    }
    std::vector<unsigned char> plain(length + 1);
    int out = 0;
    if (!DecryptBuffer(m_cryptor, stored, storedSize, plain.data(), static_cast<int>(length), out)) {
        Problem(who + ": the name cannot be decrypted");
        return;
    }
    if (length % 2 != 0) Problem(who + ": the name has an odd number of bytes");
    row.name = UnpackText(plain.data(), length, false);
    row.nameOk = true;
    if (row.name.find(u'\0') != std::u16string::npos)
        Problem(who + ": the name holds a NUL character");
    else if (!IsValidEntryName(row.name))
        Problem(who + " (\"" + Utf16ToUtf8(row.name) + "\"): the name cannot be used as a file name");
}

void Checker::ReadRows()
{
    CppSQLite3Query q = m_db.Query("SELECT id, parent_id, type, name, size FROM dir_tbl;");
    std::map<int32_t, int> idCount;
    while (!q.AtEnd()) {
        Row row;
        row.id = q.IntColumn(0);
        row.parent = q.IntColumn(1);
        row.type = q.IntColumn(2);
        row.size = q.IntColumn(4);
        if (q.ColumnType(0) == kTypeNull || row.id == 0) {
            Problem("an entry row has no id (or the root's id 0)");
            q.Next();
            continue;
        }
        if (row.type != EntryTypeFolder && row.type != EntryTypeFile) {
            // Kept so that rows naming it as their folder are judged by it.
            Problem("entry id " + std::to_string(row.id) + ": unknown entry type " + std::to_string(row.type));
        } else {
            int storedSize = 0;
            const unsigned char* stored = q.ColumnType(3) == kTypeBlob ? q.BlobColumn(3, storedSize) : nullptr;
            DecodeName(row, stored, storedSize);
        }
        if (++idCount[row.id] == 2) Problem("id " + std::to_string(row.id) + " is used by more than one entry");
        m_byId.emplace(row.id, m_rows.size());
        m_rows.push_back(std::move(row));
        q.Next();
    }
}

int Checker::Index(int32_t id) const
{
    auto it = m_byId.find(id);
    return it == m_byId.end() ? -1 : static_cast<int>(it->second);
}

std::string Checker::Describe(size_t index) const
{
    if (!m_paths[index].empty()) return m_paths[index];
    return "entry id " + std::to_string(m_rows[index].id);
}

void Checker::CheckTree()
{
    // Every parent chain must reach the root (id 0) through folders. Walked
    // without recursion; each row is settled once.
    enum State : char { Unknown, OnChain, Good, Bad };
    std::vector<State> state(m_rows.size(), Unknown);
    std::vector<size_t> chain;
    for (size_t start = 0; start < m_rows.size(); ++start) {
        if (state[start] != Unknown) continue;
        chain.clear();
        size_t cur = start;
        State result = Bad;
        for (;;) {
            if (state[cur] == Good || state[cur] == Bad) {
                result = state[cur];
                break;
            }
            if (state[cur] == OnChain) {
                Problem("entry id " + std::to_string(m_rows[cur].id) + ": its parent ids form a cycle");
                break;
            }
            state[cur] = OnChain;
            chain.push_back(cur);
            int32_t parent = m_rows[cur].parent;
            if (parent == 0) {
                result = Good;
                break;
            }
            int p = Index(parent);
            if (p < 0) {
                Problem("entry id " + std::to_string(m_rows[cur].id) + ": its folder (id " + std::to_string(parent) +
                        ") does not exist");
                break;
            }
            if (m_rows[static_cast<size_t>(p)].type != EntryTypeFolder) {
                Problem("entry id " + std::to_string(m_rows[cur].id) + ": its parent (id " + std::to_string(parent) +
                        ") is not a folder");
                break;
            }
            cur = static_cast<size_t>(p);
        }
        for (size_t i : chain) state[i] = result;
    }

    // Paths of the entries reachable from the root, parents first.
    m_paths.assign(m_rows.size(), std::string());
    for (size_t start = 0; start < m_rows.size(); ++start) {
        if (state[start] != Good || !m_paths[start].empty()) continue;
        chain.clear();
        for (size_t cur = start;;) {
            chain.push_back(cur);
            int32_t parent = m_rows[cur].parent;
            if (parent == 0) break;
            cur = static_cast<size_t>(Index(parent));
            if (!m_paths[cur].empty()) break;
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const Row& row = m_rows[*it];
            std::string prefix = row.parent == 0 ? std::string() : m_paths[static_cast<size_t>(Index(row.parent))];
            std::string name = row.nameOk ? Utf16ToUtf8(row.name) : "?" + std::to_string(row.id);
            m_paths[*it] = prefix + "/" + name;
        }
    }

    // Two children of one folder with the same name cannot both be shown.
    std::map<std::pair<int32_t, std::u16string>, int> names;
    for (const Row& row : m_rows)
        if (row.nameOk && ++names[{row.parent, row.name}] == 2) {
            int p = Index(row.parent);
            std::string folder = row.parent == 0 ? "/" : p < 0 ? "entry id " + std::to_string(row.parent)
                                                               : Describe(static_cast<size_t>(p));
            Problem(folder + ": more than one entry is named \"" + Utf16ToUtf8(row.name) + "\"");
        }

    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].type == EntryTypeFile && m_rows[i].size < 0) Problem(Describe(i) + ": the size is negative");
}

void Checker::CheckContent()
{
    std::vector<int> contentRows(m_rows.size(), 0);
    CppSQLite3Query q =
        m_db.Query("SELECT rowid, file_id, data_id, len, typeof(data), length(data), compress FROM data_tbl;");
    while (!q.AtEnd()) {
        int64_t rowid = std::strtoll(q.TextColumn(0), nullptr, 10);
        int32_t fileId = q.IntColumn(1);
        int32_t block = q.IntColumn(2);
        int32_t len = q.IntColumn(3);
        std::string type = q.TextColumn(4);
        int64_t storedSize = std::strtoll(q.TextColumn(5), nullptr, 10);
        int compress = q.IntColumn(6);
        q.Next();

        int f = Index(fileId);
        if (f < 0) {
            Problem("a content row belongs to no entry (file id " + std::to_string(fileId) + ")");
            continue;
        }
        size_t file = static_cast<size_t>(f);
        std::string who = Describe(file);
        if (m_rows[file].type != EntryTypeFile) {
            Problem(who + ": has a content row but is not a file");
            continue;
        }
        if (block != 0) {
            Problem(who + ": a content row has block number " + std::to_string(block));
            continue;
        }
        if (++contentRows[file] == 2) Problem(who + ": the content is stored more than once");
        if (compress != 0) Problem(who + ": the content is marked as compressed");
        if (type != "blob" || storedSize < 4) {
            Problem(who + ": the content is not an encrypted buffer");
            continue;
        }
        // Only the length prefix and the last block are read: enough to know
        // the buffer's shape and its key, without holding the content.
        uint32_t length = 0;
        bool keyOk = true;
        try {
            CppSQLite3Blob blob(m_db, "data_tbl", "data", rowid, false);
            unsigned char prefix[4];
            blob.Read(prefix, 4, 0);
            length = ReadLengthPrefix(prefix);
            if (storedSize != EncryptedSize(length)) {
                Problem(who + ": the content buffer is malformed");
                continue;
            }
            if (length % kAesBlock != 0) {
                unsigned char last[kAesBlock];
                blob.Read(last, kAesBlock, static_cast<int>(storedSize - kAesBlock));
                keyOk = FillerMatches(m_cryptor, last, length);
            }
        } catch (const CppSQLite3Exception& e) {
            Problem(who + ": the content cannot be read: " + ErrorDetail(e));
            continue;
        }
        if (!keyOk) {
            Problem(who + ": the content does not decrypt under this password");
            continue;
        }
        if (static_cast<int64_t>(length) != len || static_cast<int64_t>(length) != m_rows[file].size)
            Problem(who + ": the content holds " + std::to_string(length) + " bytes, the entry says " +
                    std::to_string(m_rows[file].size) + " and the content row " + std::to_string(len));
    }
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].type == EntryTypeFile && m_rows[i].size > 0 && contentRows[i] == 0)
            Problem(Describe(i) + ": the content is missing");
}

}  // namespace

SafeCheckReport CheckSafe(const std::string& path, const unsigned char* password, int length)
{
    if (!password || length < 1 || length > kMaxPasswordBytes) {
        SafeCheckReport report;
        report.error = ErrBadPassword;
        return report;
    }
    try {
        Checker checker(password, length);
        return checker.Run(path, password, length);
    } catch (const CppSQLite3Exception& e) {
        SafeCheckReport report;
        report.error = ErrOpenFailed;
        report.problems.push_back("cannot be read: " + ErrorDetail(e));
        return report;
    } catch (const std::bad_alloc&) {
        SafeCheckReport report;
        report.error = ErrOpenFailed;
        report.problems.push_back("cannot be checked: out of memory");
        return report;
    }
}

}  // namespace zelbrin
