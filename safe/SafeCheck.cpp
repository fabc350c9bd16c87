// Read-only verification of a safe file.
#include "safe/SafeCheck.h"

#include "crypto/Cryptor.h"
#include "db/CppSQLite3.h"
#include "safe/Entry.h"
#include "safe/EntryManager.h"
#include "safe/SafeFormat.h"
#include "util/LockedMemory.h"
#include "util/TextConv.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zelbrin {
namespace {

// The type codes SQLite gives for a column's stored value, as ColumnType returns them.
constexpr int kTypeInteger = 1;
constexpr int kTypeBlob = 4;
constexpr int kTypeNull = 5;

// Whether the last partial block of a buffer decrypts to the filler bytes
// after the plaintext, which is what a buffer made under this key holds.
bool FillerMatches(const CryptoppAESCryptor& cryptor, const unsigned char* lastBlock, uint32_t length)
{
    // With AES blocks of 16 bytes, a length of 20 uses 4 bytes of the last block, so bytes 4 to 15
    // must be filler. A length that fills its last block has no filler, and this test then says
    // nothing about the key.
    size_t used = length % kAesBlock;
    if (used == 0) return true;
    unsigned char plain[kAesBlock];
    DecryptBlocks(cryptor, lastBlock, 1, plain);
    const char* filler = BlockFiller();
    for (size_t j = used; j < kAesBlock; ++j)
        if (plain[j] != static_cast<unsigned char>(filler[j])) return false;
    return true;
}

// One dir_tbl row. Names are not kept (a deep or wide safe would hold them
// all): only a hash of each, and the rowid to read it again by.
struct Row {
    int64_t rowid = 0;
    // Meaningful only while nameOk is true; CheckNames leaves the other rows out.
    uint64_t nameHash = 0;
    int32_t id = 0;
    int32_t parent = 0;
    int type = 0;
    // ReadRows clamps an integer count to 1 at least and 2^31 - 1 at most, so a stored 0 becomes
    // 1. A value of another type leaves the default.
    int32_t blocks = 1;  // the stored count; 1 or less is one block
    int64_t size = 0;
    bool nameOk = false;
};

// Mixes in one UTF-16 unit after another, so their order matters. Equal hashes do not prove equal
// names: CheckNames uses them to find candidates and then compares the names themselves.
uint64_t HashOf(const std::u16string& name)
{
    uint64_t h = 14695981039346656037ull;
    for (char16_t unit : name) {
        h ^= unit;
        h *= 1099511628211ull;
    }
    return h;
}

// Does one check, driven by Run, with steps that build on each other: ReadRows fills m_rows and
// the sorted m_byId, CheckTree settles m_state from them, and CheckContent looks files up through
// m_byId. Describe needs settled states, so it may be called only once the walk in CheckTree is
// done. Findings go to m_report in the order they are met; the report's error code is set when the
// file cannot be opened as a safe or the password is wrong.
class Checker {
public:
    // The key is set up before the password is checked; nothing is decrypted with it until
    // CheckTagAndPassword has accepted the password.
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
    // The name of a stored buffer; false with the reason in `problem`.
    bool DecryptName(const unsigned char* stored, int storedSize, std::u16string& name, std::string& problem) const;
    void DecodeName(Row& row, const unsigned char* stored, int storedSize);
    // A row's name read again from the file ("?" and its id when it fails).
    std::string NameOf(size_t index);
    // "/docs/a.txt" for an entry reachable from the root, else "entry id N".
    // Built when asked for, from the names read again.
    std::string Describe(size_t index);
    int Index(int32_t id) const;
    void CheckNames();

    // Unknown is not walked yet, OnChain belongs to the walk in progress, and Good and Bad are
    // final: the parent chain reaches the root or it does not.
    enum State : char { Unknown, OnChain, Good, Bad };

    CppSQLite3DB m_db;
    // Must stay declared before m_cryptor: members are initialised in declaration order, and the
    // reference binds to the object held here.
    Locked<CryptoppAESCryptor> m_cryptorStore;
    CryptoppAESCryptor& m_cryptor = *m_cryptorStore;
    SafeCheckReport m_report;
    std::vector<Row> m_rows;
    std::vector<std::pair<int32_t, uint32_t>> m_byId;  // (id, row), sorted: the first row of each id first
    std::vector<State> m_state;                         // whether each row is reachable from the root
};

// Stops at the first step whose result the later ones need: without a readable database, the right
// password or the entry rows there is nothing to check against. A failure while reading the
// content adds a problem and keeps what was found before it.
SafeCheckReport Checker::Run(const std::string& path, const unsigned char* password, int length)
{
    if (!CheckDatabase(path) || !CheckTagAndPassword(password, length)) return std::move(m_report);
    try {
        bool tables = HasTable("dir_tbl");
        // HasTable stands first in the && so that it runs even when dir_tbl is missing, and both
        // missing tables are reported. CheckTagAndPassword does the same.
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

// Damage found by the integrity check is listed but does not end the run, so the entries are still
// examined. Failing to open or query the file, or finding views or triggers on the safe's tables,
// does end it.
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
        // One read transaction: every query sees the file as one state, even
        // while another program writes to it.
        m_db.Execute("BEGIN;");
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
    // In sqlite_master, tbl_name is a view's own name but for a trigger the table it is attached
    // to, so one condition covers both. SQLite ignores case in table names, hence lower().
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

// Counts tables alone, so a view of that name does not pass for one. The count query yields a row
// even when nothing matches, which is why AtEnd is not tested.
bool Checker::HasTable(const char* name)
{
    // `name` is one of this file's fixed table names, never outside text.
    std::string sql = std::string("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '") + name + "';";
    CppSQLite3Query q = m_db.Query(sql.c_str());
    if (q.IntColumn(0) > 0) return true;
    Problem(std::string("the table ") + name + " is missing");
    return false;
}

// Checks the format tag before the password, so a file that is no safe is not reported as a wrong
// password. A wrong password sets the error code and adds no problem text.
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
            // The first row decides; later rows are merely counted, and more than one is reported
            // as a problem without ending the check.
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
        // Filled only when the first row's blob has the size of a digest. The size test after the
        // loop returns in the other cases, so the comparison does not read unset bytes.
        unsigned char stored[kSha1Size];
        while (!q.AtEnd()) {
            if (rows++ == 0) {
                const unsigned char* blob = q.BlobColumn(0, storedSize);
                // Copied at once, because SQLite's column pointer is valid only until the query
                // moves on.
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

// Tests the buffer from the outside in: a length prefix, a total size that fits it, a length the
// loader accepts, then the filler as evidence of the key. On success `problem` may still be set,
// as a remark on a name that could be read.
bool Checker::DecryptName(const unsigned char* stored, int storedSize, std::u16string& name,
                          std::string& problem) const
{
    if (!stored || storedSize < 4) {
        problem = "the name is not an encrypted buffer";
        return false;
    }
    uint32_t length = ReadLengthPrefix(stored);
    if (storedSize != EncryptedSize(length)) {
        problem = "the name buffer is malformed";
        return false;
    }
    // Also bounds the allocation and the cast to int below, since the length comes from the file.
    if (length > static_cast<uint32_t>(kLoadNameCapacity)) {
        problem = "the name is too long to be loaded";
        return false;
    }
    // A 10-byte name leaves 6 filler bytes to compare. A 16-byte one leaves none, so a foreign key
    // is not noticed here.
    if (length > 0 && !FillerMatches(m_cryptor, stored + storedSize - kAesBlock, length)) {
        problem = "the name does not decrypt under this password";
        return false;
    }
    // One byte more than needed, so that an empty name still gives data() real storage to point
    // at.
    std::vector<unsigned char> plain(length + 1);
    int out = 0;
    if (!DecryptBuffer(m_cryptor, stored, storedSize, plain.data(), static_cast<int>(length), out)) {
        problem = "the name cannot be decrypted";
        return false;
    }
    // Names are stored as two-byte units. An odd length is reported, yet the name is still
    // unpacked and true returned.
    if (length % 2 != 0) problem = "the name has an odd number of bytes";
    name = UnpackText(plain.data(), length, false);
    return true;
}

// Sets nameOk and the hash, and reports what is wrong with the name. A row whose name cannot be
// decrypted keeps nameOk false and takes no part in the search for equal names.
void Checker::DecodeName(Row& row, const unsigned char* stored, int storedSize)
{
    std::string who = "entry id " + std::to_string(row.id);
    std::u16string name;
    std::string problem;
    row.nameOk = DecryptName(stored, storedSize, name, problem);
    // Independent of nameOk, since a name that decrypts can still come with a remark.
    if (!problem.empty()) Problem(who + ": " + problem);
    if (!row.nameOk) return;
    row.nameHash = HashOf(name);
    if (name.find(u'\0') != std::u16string::npos)
        Problem(who + ": the name holds a NUL character");
    else if (!IsValidEntryName(name))
        Problem(who + " (\"" + Utf16ToUtf8(name) + "\"): the name cannot be used as a file name");
}

// The reason for a failure is dropped here, because DecodeName has already reported it. A row with
// id 7 and no usable name becomes "?7" without a query.
std::string Checker::NameOf(size_t index)
{
    const Row& row = m_rows[index];
    std::u16string name;
    std::string problem;
    if (row.nameOk) {
        CppSQLite3Statement st = m_db.Prepare("SELECT name FROM dir_tbl WHERE rowid = ?;");
        st.BindInt64(1, row.rowid);
        CppSQLite3Query q = st.Query();
        int storedSize = 0;
        // AtEnd is tested first, so no column is read when the row is not found. The null pointer
        // makes DecryptName fail.
        const unsigned char* stored = q.AtEnd() || q.ColumnType(0) != kTypeBlob ? nullptr : q.BlobColumn(0, storedSize);
        if (DecryptName(stored, storedSize, name, problem)) return Utf16ToUtf8(name);
    }
    return "?" + std::to_string(row.id);
}

// Keeps one Row per usable dir_tbl row, in the order read; that position is the index used
// throughout the class. Afterwards m_byId must be sorted before Index can search it.
void Checker::ReadRows()
{
    CppSQLite3Query q = m_db.Query("SELECT id, parent_id, type, name, size, rowid, blocks FROM dir_tbl;");
    while (!q.AtEnd()) {
        Row row;
        row.id = q.IntColumn(0);
        row.parent = q.IntColumn(1);
        row.type = q.IntColumn(2);
        row.size = q.Int64Column(4);
        row.rowid = q.Int64Column(5);
        // A count past 32 bits is as wrong as one of 2^31 - 1: blocks are missing.
        if (q.ColumnType(6) == kTypeInteger)
            row.blocks = static_cast<int32_t>(std::clamp<int64_t>(q.Int64Column(6), 1, INT32_MAX));
        // Rows skipped here are unknown to Index: entries naming such an id as their folder are
        // reported as having none, and id 0 stays free to mean the root.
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
        // Taken before the push_back, so the size is the position the row is about to get.
        m_byId.emplace_back(row.id, static_cast<uint32_t>(m_rows.size()));
        m_rows.push_back(row);
        q.Next();
    }
    // Sorted by id, then row: an id's first row comes first. Two rows of one
    // id are reported in the order the second of them was read.
    std::sort(m_byId.begin(), m_byId.end());
    std::vector<uint32_t> shared;
    // Picks the second row of a run and no further one. With id 7 on rows 2, 5 and 9, row 5 is
    // taken; at row 9 the pair two places back also has id 7, so it is passed over and the id is
    // reported once.
    for (size_t i = 1; i < m_byId.size(); ++i)
        if (m_byId[i].first == m_byId[i - 1].first && (i < 2 || m_byId[i - 2].first != m_byId[i].first))
            shared.push_back(m_byId[i].second);
    std::sort(shared.begin(), shared.end());
    for (uint32_t index : shared) Problem("id " + std::to_string(m_rows[index].id) + " is used by more than one entry");
}

// The pair (id, 0) sorts before or equal to any real pair of that id, so the search lands on the
// id's first row. Returns -1 when the id is on no row, which includes the root's 0.
int Checker::Index(int32_t id) const
{
    auto it = std::lower_bound(m_byId.begin(), m_byId.end(), std::make_pair(id, uint32_t(0)));
    return it == m_byId.end() || it->first != id ? -1 : static_cast<int>(it->second);
}

// Good guarantees that the climb ends at parent 0 and that Index finds each folder on the way. For
// a.txt in docs the chain is a.txt, docs; read backwards it gives "/docs/a.txt". NameOf may query
// the file for each part, so this is called for reports, not for the walk.
std::string Checker::Describe(size_t index)
{
    if (m_state[index] != Good) return "entry id " + std::to_string(m_rows[index].id);
    std::vector<size_t> chain{index};
    while (m_rows[chain.back()].parent != 0) chain.push_back(static_cast<size_t>(Index(m_rows[chain.back()].parent)));
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) path += "/" + NameOf(*it);
    return path;
}

// Climbs from each unsettled row until the chain ends or meets a settled row, then gives that
// result to the whole chain.
void Checker::CheckTree()
{
    // Every parent chain must reach the root (id 0) through folders. Walked
    // without recursion; each row is settled once.
    m_state.assign(m_rows.size(), Unknown);
    std::vector<size_t> chain;
    for (size_t start = 0; start < m_rows.size(); ++start) {
        if (m_state[start] != Unknown) continue;
        chain.clear();
        size_t cur = start;
        // Stays Bad when the loop is left through one of the reported faults.
        State result = Bad;
        for (;;) {
            // Joining a settled chain takes over its verdict without a new report, so a missing
            // folder is reported at the entry just below it and not again for the entries further
            // down.
            if (m_state[cur] == Good || m_state[cur] == Bad) {
                result = m_state[cur];
                break;
            }
            // Earlier chains are settled by now, so an OnChain row was met in this very walk. With
            // 5 inside 8 and 8 inside 5, the walk goes 5, 8, 5, reports one cycle and marks both
            // rows Bad.
            if (m_state[cur] == OnChain) {
                Problem("entry id " + std::to_string(m_rows[cur].id) + ": its parent ids form a cycle");
                break;
            }
            m_state[cur] = OnChain;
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
        for (size_t i : chain) m_state[i] = result;
    }
    // Comes after the walk because its messages use Describe, which reads the settled states.
    CheckNames();
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].type == EntryTypeFile && m_rows[i].size < 0) Problem(Describe(i) + ": the size is negative");
}

// Rows with unreachable folders are compared too, since the grouping needs nothing but the parent
// id.
void Checker::CheckNames()
{
    // Two children of one folder with the same name cannot both be shown.
    // Rows are grouped by folder and name hash; names of equal hash are read
    // again and compared. Each name held twice is reported at its second row.
    std::vector<uint32_t> order;
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].nameOk) order.push_back(static_cast<uint32_t>(i));
    auto key = [&](uint32_t i) { return std::make_pair(m_rows[i].parent, m_rows[i].nameHash); };
    // The row number breaks ties, so that rows of one folder and hash stay in the order read.
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return std::make_pair(key(a), a) < std::make_pair(key(b), b); });
    std::vector<uint32_t> seconds;
    for (size_t start = 0; start < order.size();) {
        size_t end = start + 1;
        while (end < order.size() && key(order[end]) == key(order[start])) ++end;
        // Names are read back and decrypted again only for groups of two or more rows.
        if (end - start > 1) {
            std::vector<std::pair<std::string, uint32_t>> names;
            for (size_t k = start; k < end; ++k) names.emplace_back(NameOf(order[k]), order[k]);
            std::stable_sort(names.begin(), names.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            // Rows of one name stay in the order read: the second is reported.
            for (size_t k = 0; k < names.size();) {
                size_t same = k + 1;
                while (same < names.size() && names[same].first == names[k].first) ++same;
                // Rows 3, 6 and 8 named "a" beside row 4 named "b" sort to 3, 6, 8, 4; row 6 is
                // noted once for "a" and nothing for "b".
                if (same - k > 1) seconds.push_back(names[k + 1].second);
                k = same;
            }
        }
        start = end;
    }
    // The groups were visited by parent and hash; this brings the reports back to the order in
    // which the rows were read.
    std::sort(seconds.begin(), seconds.end());
    for (uint32_t i : seconds) {
        int32_t parent = m_rows[i].parent;
        int p = Index(parent);
        std::string folder = parent == 0 ? "/" : p < 0 ? "entry id " + std::to_string(parent)
                                                       : Describe(static_cast<size_t>(p));
        Problem(folder + ": more than one entry is named \"" + NameOf(i) + "\"");
    }
}

// Scans data_tbl once, judging each stored buffer by itself and noting which blocks were met.
// Repeated, missing and wrongly summed blocks can be told only after the scan and are checked in
// the two loops that follow.
void Checker::CheckContent()
{
    // Rows of block 0 by file; and of a file stated to have several blocks
    // (few): the bytes of its sound blocks, whether it was reported already.
    std::vector<int32_t> firstRows(m_rows.size(), 0);
    struct Tally {
        int64_t held = 0;
        int32_t laterBlocks = 0;  // distinct numbers after 0
        bool reported = false;
    };
    std::unordered_map<size_t, Tally> blocked;
    Tally oneBlock;  // what a file of one block would tally, unused
    std::vector<std::pair<size_t, int64_t>> later;  // (file, block number)
    CppSQLite3Query q = m_db.Query(
        "SELECT rowid, file_id, data_id, len, typeof(data), length(data), compress, typeof(data_id) FROM data_tbl;");
    while (!q.AtEnd()) {
        int64_t rowid = std::strtoll(q.TextColumn(0), nullptr, 10);
        int32_t fileId = q.IntColumn(1);
        int64_t block = q.Int64Column(2);
        bool blockIsNumber = std::strcmp(q.TextColumn(7), "integer") == 0;
        int64_t len = q.Int64Column(3);
        std::string type = q.TextColumn(4);
        int64_t storedSize = std::strtoll(q.TextColumn(5), nullptr, 10);
        int compress = q.IntColumn(6);
        // Moves on before the checks, so each `continue` below goes to the next row. Everything
        // needed must be copied out of the columns above this line.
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
        Tally& t = m_rows[file].blocks > 1 ? blocked[file] : oneBlock;
        // A file of 3 blocks may have numbers 0, 1 and 2; a file of one block only 0.
        if (!blockIsNumber || block < 0 || block >= m_rows[file].blocks) {
            Problem(who + ": a content row has block number " + (blockIsNumber ? std::to_string(block) : "?") +
                    " of " + std::to_string(m_rows[file].blocks));
            t.reported = true;
            continue;
        }
        if (block == 0) {
            // Testing for exactly 2 reports a third copy no further. The row is counted before its
            // buffer is examined, so a damaged first block is not also called missing.
            if (++firstRows[file] == 2) Problem(who + ": the content is stored more than once");
        } else {
            later.emplace_back(file, block);
        }
        if (compress != 0) Problem(who + ": the content is marked as compressed");
        // The type is tested before the size is used: for text, SQLite's length() counts
        // characters, not bytes. Four bytes are needed for the length prefix.
        if (type != "blob" || storedSize < 4) {
            Problem(who + ": the content is not an encrypted buffer");
            t.reported = true;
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
                t.reported = true;
                continue;
            }
            if (length % kAesBlock != 0) {
                unsigned char last[kAesBlock];
                // For a stored size of 36 this reads 16 bytes from offset 20. The cast fits, as
                // SQLite keeps a blob below 2^31 bytes.
                blob.Read(last, kAesBlock, static_cast<int>(storedSize - kAesBlock));
                keyOk = FillerMatches(m_cryptor, last, length);
            }
        } catch (const CppSQLite3Exception& e) {
            Problem(who + ": the content cannot be read: " + ErrorDetail(e));
            t.reported = true;
            continue;
        }
        if (!keyOk) {
            Problem(who + ": the content does not decrypt under this password");
            t.reported = true;
            continue;
        }
        t.held += length;
        // With several blocks, each length can be compared only with its own row here; the sum
        // waits until the scan is over. A single block must match both its row and the entry's
        // size at once.
        if (m_rows[file].blocks > 1) {
            if (static_cast<int64_t>(length) != len) {
                Problem(who + ": block " + std::to_string(block) + " holds " + std::to_string(length) +
                        " bytes, its content row says " + std::to_string(len));
                t.reported = true;
            }
        } else if (static_cast<int64_t>(length) != len || static_cast<int64_t>(length) != m_rows[file].size) {
            Problem(who + ": the content holds " + std::to_string(length) + " bytes, the entry says " +
                    std::to_string(m_rows[file].size) + " and the content row " + std::to_string(len));
            t.reported = true;
        }
    }
    // Blocks after the first: each number from 1 to blocks - 1 once.
    std::sort(later.begin(), later.end());
    for (size_t k = 0; k < later.size();) {
        const size_t file = later[k].first;
        size_t end = k;
        bool repeated = false;
        for (; end < later.size() && later[end].first == file; ++end)
            if (end > k && later[end].second == later[end - 1].second) repeated = true;
        Tally& t = blocked[file];
        // Numbers 1, 2, 2 give 3, which counts the repeat; `reported` is then set, so the last
        // loop does not use the figure.
        t.laterBlocks = static_cast<int32_t>(end - k);
        if (repeated) {
            Problem(Describe(file) + ": a content block is stored more than once");
            t.reported = true;
        }
        k = end;
    }
    for (size_t i = 0; i < m_rows.size(); ++i) {
        // An entry of size 0 needs no content row, and a negative size was reported by CheckTree.
        if (m_rows[i].type != EntryTypeFile || m_rows[i].size <= 0) continue;
        if (firstRows[i] == 0) {
            Problem(Describe(i) + ": the content is missing");
        } else if (m_rows[i].blocks > 1 && !blocked[i].reported) {
            // The numbers are distinct and in range here, so counting them is enough. Of 4 blocks
            // with later blocks 1 and 3 present, laterBlocks is 2, and 4 - 1 - 2 = 1 is missing.
            // The byte total is compared only when none is missing.
            const Tally& t = blocked[i];
            if (t.laterBlocks + 1 < m_rows[i].blocks)
                Problem(Describe(i) + ": " + std::to_string(m_rows[i].blocks - 1 - t.laterBlocks) + " of its " +
                        std::to_string(m_rows[i].blocks) + " content blocks are missing");
            else if (t.held != m_rows[i].size)
                Problem(Describe(i) + ": the content's " + std::to_string(m_rows[i].blocks) + " blocks hold " +
                        std::to_string(t.held) + " bytes, the entry says " + std::to_string(m_rows[i].size));
        }
    }
}

}  // namespace

SafeCheckReport CheckSafe(const std::string& path, const unsigned char* password, int length)
{
    // Also makes the later cast of the length to size_t sound, since it is positive from here on.
    if (!password || length < 1 || length > kMaxPasswordBytes) {
        SafeCheckReport report;
        report.error = ErrBadPassword;
        return report;
    }
    // A failure that gets this far ends the check with a new report, as the checker's own is
    // destroyed with it.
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
