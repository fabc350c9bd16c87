// The committed golden safe must read back exactly, and this build must write
// the same bytes for the same names and contents: a changed key pad, block
// filler, name packing or buffer layout fails here.
#include "safe/SafeCheck.h"
#include "support/SafeSnapshot.h"
#include "tests/safe/GoldenSafe.h"
#include "util/TextConv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

using namespace zelbrin;
using namespace zelbrin::test;

namespace {

// One dir_tbl row as SQL returns it, apart from its id, which is the map key in DirRows. DirRows
// fills the fields by position, so their order must stay that of the columns in its SELECT. `name`
// is still encrypted.
struct StoredRow {
    int32_t parent = 0;
    int type = 0;
    int64_t modified = 0;
    int32_t size = 0;
    int32_t blocks = 0;
    std::vector<unsigned char> name;
};

// One content row without its file_id, which becomes the key in DataRows. That function also fills
// the fields by position.
struct StoredData {
    int32_t block = 0;
    int32_t len = 0;
    int32_t compress = 0;
    std::vector<unsigned char> data;
};

// Copies the column's bytes, because SQLite's own pointer to them does not outlive the next step
// of the query. A column of length 0 gives an empty vector.
std::vector<unsigned char> Blob(CppSQLite3Query& q, int column)
{
    int n = 0;
    const unsigned char* p = q.BlobColumn(column, n);
    return std::vector<unsigned char>(p, p + n);
}

// Reads the table with plain SQL instead of through CDBEntryManager, so the comparison does not
// lean on the reader under test. Rows sharing an id collapse into one here, and the size check
// against GoldenEntries() then comes up short.
std::map<int32_t, StoredRow> DirRows(const std::string& path)
{
    CppSQLite3DB db;
    db.Open(path.c_str(), false);
    std::map<int32_t, StoredRow> rows;
    CppSQLite3Query q = db.Query("SELECT id, parent_id, type, modify_date, size, blocks, name FROM dir_tbl;");
    for (; !q.AtEnd(); q.Next())
        rows[q.IntColumn(0)] = {q.IntColumn(1), q.IntColumn(2), q.IntColumn(3), q.IntColumn(4), q.IntColumn(5),
                                Blob(q, 6)};
    return rows;
}

// A multimap, so that a second row for the same file stays visible and can be counted instead of
// replacing the first.
std::multimap<int32_t, StoredData> DataRows(const std::string& path)
{
    CppSQLite3DB db;
    db.Open(path.c_str(), false);
    std::multimap<int32_t, StoredData> rows;
    CppSQLite3Query q = db.Query("SELECT file_id, data_id, len, compress, data FROM data_tbl;");
    for (; !q.AtEnd(); q.Next())
        rows.emplace(q.IntColumn(0), StoredData{q.IntColumn(1), q.IntColumn(2), q.IntColumn(3), Blob(q, 4)});
    return rows;
}

// The stored buffer of `plain` as the format defines it, made here from the
// crypto layer alone.
std::vector<unsigned char> Encrypted(const std::vector<unsigned char>& plain)
{
    CryptoppAESCryptor c;
    std::string pw = kGoldenPassword;
    KeyFromPassword(c, Bytes(pw), int(pw.size()));
    std::vector<unsigned char> out(size_t(EncryptedSize(int64_t(plain.size()))));
    int n = 0;
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and do not compile
    // in a function that returns one. The whole buffer is returned whatever `n` says, so its size
    // rests on EncryptedSize alone.
    EXPECT_TRUE(EncryptBuffer(c, plain.data(), int(plain.size()), out.data(), int(out.size()), n));
    return out;
}

// Names are stored as UTF-16 code units, low byte first, without a NUL.
std::vector<unsigned char> NameBytes(const std::string& utf8)
{
    std::vector<unsigned char> out;
    // U+00F6 becomes F6 00. A character beyond the BMP takes two units, so U+1F600 (D83D DE00)
    // becomes 3D D8 00 DE.
    for (char16_t u : Utf8ToUtf16(utf8)) {
        out.push_back(static_cast<unsigned char>(u & 0xff));
        out.push_back(static_cast<unsigned char>(u >> 8));
    }
    return out;
}

// "/docs/a.txt" splits into "/docs" and "a.txt"; for a top-level "/docs" the parent is the empty
// string.
std::string Parent(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string Leaf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

int32_t GoldenId(const std::string& path)
{
    // The empty parent path of a top-level entry matches no golden entry and so yields 0, the id
    // the tests expect for the root.
    for (const GoldenEntry& e : GoldenEntries())
        if (e.path == path) return e.id;
    return 0;
}

// gtest builds a new fixture for each test, so each works on its own copy of the golden safe.
// `safePath` is initialised from `dir` and must stay declared after it; `mgr` comes last and is
// therefore destroyed before the directory object.
struct GoldenSafeTest : ::testing::Test {
    TempDir dir;
    std::string safePath = dir / "golden.zbn";
    std::string pw = kGoldenPassword;
    CDBEntryManager mgr;

    void SetUp() override
    {
        // A copy: opening must never get the chance to touch the committed file.
        std::filesystem::copy_file(std::string(ZELBRIN_TEST_DATA) + "/golden.zbn", safePath);
    }
    bool Open()
    {
        mgr.SetPassword(Bytes(pw), int(pw.size()));
        return mgr.OpenDatabase(safePath);
    }
};

}  // namespace

TEST_F(GoldenSafeTest, OpensOnlyWithItsPasswordAndShowsEveryEntry)
{
    std::string wrong = "g0lden passwörd";
    mgr.SetPassword(Bytes(wrong), int(wrong.size()));
    // The refused attempt comes first and on the same manager, which must still open the safe with
    // the right password afterwards.
    EXPECT_FALSE(mgr.OpenDatabase(safePath));
    ASSERT_TRUE(Open());

    std::map<std::string, EntryPtr> seen;
    std::vector<std::pair<DirPtr, std::string>> queue{{mgr.GetRoot(), ""}};
    // A breadth-first walk over a queue that grows while it is read. emplace_back may move the
    // elements, so they are reached by index each time and no reference into the queue is kept.
    for (size_t i = 0; i < queue.size(); ++i) {
        queue[i].first->EnsureChildrenLoaded(queue[i].first);
        for (const EntryPtr& e : queue[i].first->GetChildren()) {
            std::string path = queue[i].second + "/" + Utf16ToUtf8(e->GetName());
            // emplace reports false for a path seen before, so two entries with one name in one
            // folder fail here instead of hiding each other.
            EXPECT_TRUE(seen.emplace(path, e).second) << path;
            if (DirPtr sub = AsFolder(e)) queue.emplace_back(sub, path);
        }
    }
    // Equal counts here, plus finding every golden path below, mean the safe shows no extra entry
    // either.
    ASSERT_EQ(seen.size(), GoldenEntries().size());
    for (const GoldenEntry& g : GoldenEntries()) {
        SCOPED_TRACE(std::string(g.path).substr(0, 80));
        auto it = seen.find(g.path);
        ASSERT_NE(it, seen.end());
        const EntryPtr& e = it->second;
        EXPECT_EQ(e->IsFolder(), g.folder);
        EXPECT_EQ(e->GetId(), g.id);
        EXPECT_EQ(e->GetModifyTime(), g.modified);
        EXPECT_EQ(e->GetParent()->GetId(), GoldenId(Parent(g.path)));
        if (g.folder) continue;
        EXPECT_EQ(e->GetSize(), g.size);

        // Both readers: streamed to disk and whole into memory.
        std::string out = dir / "out";
        ASSERT_TRUE(mgr.ExportFile(AsFile(e), out, true));
        EXPECT_TRUE(ReadFile(out) == GoldenContent(g));
        // One byte more than expected: `size` carries the capacity in and the length read out, so
        // a reader that returns a byte too many shows up in the comparison. An empty file also
        // gets a real buffer this way.
        std::vector<unsigned char> whole(size_t(g.size) + 1);
        int size = int(whole.size());
        ASSERT_TRUE(mgr.ReadFileData(AsFile(e), whole.data(), size));
        whole.resize(size_t(size));
        EXPECT_TRUE(whole == GoldenContent(g));
    }
}

TEST_F(GoldenSafeTest, StoredRowsAreTheFormatByteForByte)
{
    std::map<int32_t, StoredRow> rows = DirRows(safePath);
    std::multimap<int32_t, StoredData> data = DataRows(safePath);
    ASSERT_EQ(rows.size(), GoldenEntries().size());
    size_t files = 0;
    for (const GoldenEntry& g : GoldenEntries()) {
        SCOPED_TRACE(std::string(g.path).substr(0, 80));
        ASSERT_EQ(rows.count(g.id), 1u);
        const StoredRow& r = rows[g.id];
        EXPECT_EQ(r.parent, GoldenId(Parent(g.path)));
        EXPECT_EQ(r.type, g.folder ? EntryTypeFolder : EntryTypeFile);
        // The column is compared with LowDate of the time, while the first test expects
        // GetModifyTime to give back the full value.
        EXPECT_EQ(r.modified, LowDate(g.modified));
        EXPECT_EQ(r.size, g.folder ? 0 : g.size);
        // The empty file counts one block too, although it has no content row.
        EXPECT_EQ(r.blocks, g.folder ? 0 : 1);
        // This works only because the same password and plain bytes always encrypt to the same
        // output. Hex makes a mismatch readable.
        EXPECT_EQ(Hex(r.name), Hex(Encrypted(NameBytes(Leaf(g.path)))));
        if (g.folder) continue;
        ++files;
        auto [first, last] = data.equal_range(g.id);
        if (g.size == 0) {
            EXPECT_EQ(first, last) << "an empty file has no content row";
            continue;
        }
        // ASSERT, because `first` is dereferenced next.
        ASSERT_EQ(std::distance(first, last), 1);
        EXPECT_EQ(first->second.block, 0);
        EXPECT_EQ(first->second.len, g.size);
        EXPECT_EQ(first->second.compress, 0);
        EXPECT_TRUE(first->second.data == Encrypted(GoldenContent(g)));
    }
    // Each file's rows were counted above, so a surplus here means a content row whose file_id
    // belongs to no golden file.
    EXPECT_EQ(data.size(), files - 1);  // all but the empty file

    CppSQLite3DB db;
    db.Open(safePath.c_str(), false);
    CppSQLite3Query q = db.Query("SELECT pass_check FROM pass_chk_tbl;");
    unsigned char digest[kSha1Size];
    Sha1Digest(Bytes(pw), pw.size(), digest);
    EXPECT_EQ(Hex(Blob(q, 0)), Hex(std::vector<unsigned char>(digest, digest + kSha1Size)));
    // group_concat joins all version rows into one string, so a second row would fail the
    // comparison as well.
    q = db.Query("SELECT group_concat(version) FROM version_tbl;");
    EXPECT_STREQ(q.TextColumn(0), kVersionTag);
}

// Names and contents written today come out as the golden bytes.
TEST_F(GoldenSafeTest, ThisBuildWritesTheSameBytes)
{
    std::string fresh = dir / "fresh.zbn";
    ASSERT_TRUE(mgr.CreateDatabase(fresh, Bytes(pw), int(pw.size())));
    mgr.SetPassword(Bytes(pw), int(pw.size()));
    ASSERT_TRUE(mgr.OpenDatabase(fresh));
    std::map<std::string, int32_t> freshIds;  // golden path -> fresh id
    for (const GoldenEntry& g : GoldenEntries()) {
        std::u16string name = Utf8ToUtf16(Leaf(g.path));
        EntryPtr made;
        if (g.folder) {
            // Everything goes straight into the root, whatever its golden parent: the stored name
            // and content do not depend on the folder. Ids and parents may therefore differ and
            // are not compared below.
            made = mgr.CreateFolder(mgr.GetRoot(), name);
        } else {
            std::string source = dir / "source";
            WriteFile(source, GoldenContent(g));
            made = mgr.ImportFile(mgr.GetRoot(), source, name, ConflictFail);
        }
        ASSERT_TRUE(made) << g.path << ": error " << mgr.GetErrorCode();
        freshIds[g.path] = made->GetId();
    }
    mgr.CloseDatabase();

    std::map<int32_t, StoredRow> goldenRows = DirRows(safePath), freshRows = DirRows(fresh);
    std::multimap<int32_t, StoredData> goldenData = DataRows(safePath), freshData = DataRows(fresh);
    for (const GoldenEntry& g : GoldenEntries()) {
        SCOPED_TRACE(std::string(g.path).substr(0, 80));
        int32_t id = freshIds[g.path];
        EXPECT_EQ(Hex(freshRows[id].name), Hex(goldenRows[g.id].name));
        EXPECT_EQ(freshRows[id].blocks, goldenRows[g.id].blocks);
        // Both counts are 0 for the empty file. ASSERT guards the find() calls below, which
        // dereference their result unchecked.
        ASSERT_EQ(freshData.count(id), goldenData.count(g.id));
        if (goldenData.count(g.id) == 0) continue;
        const StoredData& f = freshData.find(id)->second;
        const StoredData& o = goldenData.find(g.id)->second;
        EXPECT_EQ(f.len, o.len);
        EXPECT_TRUE(f.data == o.data);
    }
}

// New safes have bigger pages; a safe of 4 KiB pages, as the golden one and
// every safe made before, keeps them and takes new content as before.
TEST_F(GoldenSafeTest, ASafeOfSmallPagesKeepsThemAndTakesNewContent)
{
    auto pageSize = [](const std::string& path) {
        // The connection lives only inside the lambda, so it is gone before the manager opens the
        // safe.
        CppSQLite3DB db;
        db.OpenReadOnly(path.c_str());
        return db.Query("PRAGMA page_size;").IntColumn(0);
    };
    ASSERT_EQ(pageSize(safePath), 4096);
    // Two full chunks and a rest of 77 bytes, so the content does not end on a chunk boundary.
    const auto content = SeededBytes(size_t(kContentChunk) * 2 + 77, 15);
    std::string source = dir / "source";
    WriteFile(source, content);
    ASSERT_TRUE(Open());
    ASSERT_TRUE(mgr.ImportFile(mgr.GetRoot(), source, u"added.bin", ConflictFail));
    ASSERT_TRUE(mgr.CreateFolder(mgr.GetRoot(), u"added folder"));
    mgr.CloseDatabase();
    EXPECT_EQ(pageSize(safePath), 4096);

    // Reopened so that the file is found and read from what was stored, not from the tree the
    // import left in memory.
    ASSERT_TRUE(Open());
    DirPtr root = mgr.GetRoot();
    root->EnsureChildrenLoaded(root);
    FilePtr added = AsFile(root->FindChildByName(u"added.bin"));
    ASSERT_TRUE(added);
    std::vector<unsigned char> back(content.size());
    int size = int(back.size());
    ASSERT_TRUE(mgr.ReadFileData(added, back.data(), size));
    EXPECT_TRUE(back == content);
    mgr.CloseDatabase();
    SafeCheckReport report = CheckSafe(safePath, Bytes(pw), int(pw.size()));
    EXPECT_TRUE(report.Clean()) << (report.problems.empty() ? "" : report.problems.front());

    std::string fresh = dir / "fresh.zbn";
    ASSERT_TRUE(mgr.CreateDatabase(fresh, Bytes(pw), int(pw.size())));
    EXPECT_EQ(pageSize(fresh), 32768);
}
