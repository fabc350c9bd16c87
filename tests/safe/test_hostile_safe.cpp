// Hostile safe files: damaged, foreign or crafted databases. Each must give a
// clear failure or open with its sound parts shown; none may crash, hang or
// read out of bounds, and a safe that is only opened and read keeps every byte.
#include "safe/SafeCheck.h"
#include "support/ChildProcess.h"
#include "support/SafeSnapshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

using namespace zelbrin;
using namespace zelbrin::test;
namespace fs = std::filesystem;

namespace {

const std::string kPw = "hostile";

std::vector<SnapItem> WithoutContent(std::vector<SnapItem> v)
{
    for (auto& i : v) {
        i.contentRead = false;
        i.content.clear();
    }
    return v;
}

struct Opened {
    bool open = false;
    int error = 0;
    std::vector<SnapItem> items;
};

// Opens, walks every folder and closes; the file must keep every byte.
Opened OpenAndWalk(const std::string& path, size_t maxItems = 5000)
{
    auto before = ReadFile(path);
    Opened r;
    {
        CDBEntryManager mgr;
        mgr.SetBusyTimeout(0);
        mgr.SetPassword(Bytes(kPw), int(kPw.size()));
        r.open = mgr.OpenDatabase(path);
        r.error = mgr.GetErrorCode();
        if (r.open) r.items = Snapshot(mgr, "", maxItems);
    }
    EXPECT_EQ(ReadFile(path), before) << "reading changed the file";
    EXPECT_FALSE(fs::exists(path + "-journal"));
    return r;
}

struct HostileSafe : ::testing::Test {
    TempDir dir;
    std::string path = dir / "s.zbn";
    CryptoppAESCryptor cryptor;

    void SetUp() override
    {
        ASSERT_TRUE(MakeSampleSafe(path, kPw));
        KeyFromPassword(cryptor, Bytes(kPw), int(kPw.size()));
    }
    std::string NameHex(const std::u16string& name) { return Hex(EncryptedName(cryptor, name)); }
};

}  // namespace

TEST_F(HostileSafe, SampleOpensWhole)
{
    Opened r = OpenAndWalk(path);
    ASSERT_TRUE(r.open);
    EXPECT_EQ(r.items, WithoutContent(SampleSnapshot()));
}

// Cut anywhere, a safe either fails to open or shows only entries that were
// in it, each under its own name.
TEST_F(HostileSafe, TruncatedAtManyOffsets)
{
    const auto good = ReadFile(path);
    const auto sample = WithoutContent(SampleSnapshot());
    std::set<size_t> offsets;
    for (size_t off = 0; off < good.size(); off += 97) offsets.insert(off);
    for (size_t page = 512; page < good.size(); page += 512)
        for (size_t d : {page - 1, page, page + 1, page + 100}) offsets.insert(d);
    offsets.insert(good.size() - 1);
    int opened = 0;
    for (size_t off : offsets) {
        SCOPED_TRACE(off);
        std::string cut = dir / "cut.zbn";
        WriteFile(cut, std::vector<unsigned char>(good.begin(), good.begin() + long(off)));
        Opened r = OpenAndWalk(cut);
        if (!r.open) continue;
        ++opened;
        for (const SnapItem& i : r.items)
            EXPECT_NE(std::find(sample.begin(), sample.end(), i), sample.end()) << "unknown entry " << i.path;
    }
    RecordProperty("truncations", int(offsets.size()));
    RecordProperty("opened", opened);
}

// Random flips cannot be told from real content (the format has no MAC),
// but they must never crash, hang or change the file.
TEST_F(HostileSafe, RandomByteFlips)
{
    const auto good = ReadFile(path);
    std::mt19937 gen(20240917);
    for (int round = 0; round < 300; ++round) {
        auto bad = good;
        int flips = 1 + round % 4;
        for (int k = 0; k < flips; ++k) bad[gen() % bad.size()] ^= static_cast<unsigned char>(1 + gen() % 255);
        std::string p = dir / "flip.zbn";
        WriteFile(p, bad);
        SCOPED_TRACE(round);
        OpenAndWalk(p, 500);
    }
}

// Rows that cannot be shown soundly are skipped; the sound rows around them
// are shown as stored and nothing is written.
TEST_F(HostileSafe, MalformedAndForeignRowsAreSkipped)
{
    std::string big(5000, 'n');  // a name plaintext beyond the 4094 bytes loading accepts
    std::vector<unsigned char> bigBuf(size_t(EncryptedSize(5000)));
    int n = 0;
    ASSERT_TRUE(EncryptBuffer(cryptor, Bytes(big), 5000, bigBuf.data(), int(bigBuf.size()), n));
    auto good = EncryptedName(cryptor, u"x");
    auto claimMore = good;  // claims 2 bytes more than its one block holds... and 17: two blocks
    claimMore[0] = 17;
    auto huge = good;
    huge[0] = huge[1] = huge[2] = huge[3] = 0xff;
    auto extraBlock = good;
    extraBlock.insert(extraBlock.end(), good.begin() + 4, good.end());

    struct Case {
        const char* what;
        std::string values;  // id, parent_id, type, name, modify_date, size, blocks
    };
    const Case cases[] = {
        {"NULL name", "101, 0, 61716, NULL, 0, 0, 1"},
        {"text name", "102, 0, 61716, 'plain text name', 0, 0, 1"},
        {"integer name", "103, 0, 3348, 12345, 0, 0, 0"},
        {"3-byte name", "104, 0, 61716, x'010000', 0, 0, 1"},
        {"length beyond its blocks", "105, 0, 61716, x'" + Hex(claimMore) + "', 0, 0, 1"},
        {"length 0xffffffff", "106, 0, 61716, x'" + Hex(huge) + "', 0, 0, 1"},
        {"one block too many", "107, 0, 61716, x'" + Hex(extraBlock) + "', 0, 0, 1"},
        {"5000-byte name", "108, 0, 3348, x'" + Hex(bigBuf) + "', 0, 0, 0"},
        {"type 0", "109, 0, 0, x'" + NameHex(u"t0") + "', 0, 0, 0"},
        {"type -1", "110, 0, -1, x'" + NameHex(u"t-1") + "', 0, 0, 0"},
        {"type 3349", "111, 0, 3349, x'" + NameHex(u"t3349") + "', 0, 0, 0"},
        {"NULL type", "112, 0, NULL, x'" + NameHex(u"tnull") + "', 0, 0, 0"},
        {"id 0", "0, 0, 61716, x'" + NameHex(u"id0") + "', 0, 0, 1"},
        {"NULL id", "NULL, 0, 3348, x'" + NameHex(u"idnull") + "', 0, 0, 0"},
        {"text id", "'abc', 0, 3348, x'" + NameHex(u"idtext") + "', 0, 0, 0"},
        {"dangling parent", "113, 999, 61716, x'" + NameHex(u"orphan") + "', 0, 0, 1"},
    };
    for (const Case& c : cases) Exec(path, "INSERT INTO dir_tbl VALUES(" + c.values + ");");
    // A table of our own name set with other column types and an unrelated one.
    Exec(path, "CREATE TABLE notes_tbl (x TEXT); INSERT INTO notes_tbl VALUES('left alone');");

    Opened r = OpenAndWalk(path);
    ASSERT_TRUE(r.open);
    EXPECT_EQ(r.items, WithoutContent(SampleSnapshot()));
}

// A name holding a NUL unit ends there, an odd trailing byte is dropped and
// a name of exactly 4094 bytes (the most loading accepts) is shown whole.
TEST_F(HostileSafe, NamePlaintextEdges)
{
    auto put = [&](int32_t id, const std::string& plain) {
        std::vector<unsigned char> buf(size_t(EncryptedSize(int64_t(plain.size()))));
        int n = 0;
        ASSERT_TRUE(EncryptBuffer(cryptor, Bytes(plain), int(plain.size()), buf.data(), int(buf.size()), n));
        Exec(path, "INSERT INTO dir_tbl VALUES(" + std::to_string(id) + ", 0, 61716, x'" + Hex(buf) +
                       "', 0, 0, 1);");
    };
    put(201, std::string("a\0b\0\0\0c\0", 8));
    put(202, std::string("o\0d\0d", 5));
    std::string longest;
    for (int i = 0; i < 2047; ++i) longest += std::string("L\0", 2);
    put(203, longest);

    Opened r = OpenAndWalk(path);
    ASSERT_TRUE(r.open);
    std::map<int32_t, std::string> byId;
    for (auto& i : r.items) byId[i.id] = i.path;
    EXPECT_EQ(byId[201], "/ab");
    EXPECT_EQ(byId[202], "/od");
    EXPECT_EQ(byId[203], "/" + std::string(2047, 'L'));
}

// Ids that repeat and parents that loop or point nowhere: the walk is
// bounded by what is stored, new ids avoid every stored id, and deleting a
// folder of a loop ends.
TEST_F(HostileSafe, DuplicateIdsCyclesAndDanglingParents)
{
    auto row = [&](int32_t id, int32_t parent, int type, const std::u16string& name) {
        Exec(path, "INSERT INTO dir_tbl VALUES(" + std::to_string(id) + ", " + std::to_string(parent) + ", " +
                       std::to_string(type) + ", x'" + NameHex(name) + "', 0, 0, " +
                       (type == EntryTypeFile ? "1" : "0") + ");");
    };
    row(12, 0, EntryTypeFile, u"same id as a.txt");  // duplicate id in another folder
    row(21, 22, EntryTypeFolder, u"unreachable a");          // a loop that no root child reaches
    row(22, 21, EntryTypeFolder, u"unreachable b");
    row(31, 0, EntryTypeFolder, u"loop");                    // a loop reached from the root
    row(32, 31, EntryTypeFolder, u"inner");
    row(31, 32, EntryTypeFolder, u"loop again");
    row(41, 41, EntryTypeFolder, u"own parent");
    row(50, 999, EntryTypeFolder, u"dangling");

    // The loop nests without end in memory; every level is one bounded load.
    Opened r = OpenAndWalk(path, 400);
    ASSERT_TRUE(r.open);
    EXPECT_EQ(r.items.size(), 400u);
    std::set<std::string> tops;
    for (auto& i : r.items)
        if (i.path.find('/', 1) == std::string::npos) tops.insert(i.path);
    EXPECT_EQ(tops, (std::set<std::string>{"/docs", "/notes.txt", "/same id as a.txt", "/loop"}));

    CDBEntryManager mgr;
    mgr.SetPassword(Bytes(kPw), int(kPw.size()));
    ASSERT_TRUE(mgr.OpenDatabase(path));
    std::set<int32_t> stored{11, 12, 13, 14, 15, 16, 17, 21, 22, 31, 32, 41, 50};
    for (int i = 0; i < 300; ++i) {
        int32_t id = mgr.GenerateEntryId(mgr.GetRoot());
        EXPECT_NE(id, 0);
        EXPECT_EQ(stored.count(id), 0u) << id;
    }
    // Deleting the looping folder ends and takes exactly the loop's rows.
    mgr.DeleteFolderRows(31);
    mgr.CloseDatabase();
    std::set<int32_t> left;
    {
        CppSQLite3DB db;
        db.Open(path.c_str(), false);
        CppSQLite3Query q = db.Query("SELECT id FROM dir_tbl;");
        for (; !q.AtEnd(); q.Next()) left.insert(q.IntColumn(0));
    }
    EXPECT_EQ(left, (std::set<int32_t>{11, 12, 13, 14, 15, 16, 17, 21, 22, 41, 50}));
}

// Views and triggers run SQL of the file's author inside our statements: a
// view that recurses without end would hang the open or the first load, and
// a trigger would change rows behind the manager's back. A safe never holds
// either on its tables, so such a file is refused at open, quickly.
TEST(HostileSchema, ViewsAndTriggersOnTheSafeTablesAreRefused)
{
    TempDir dir;
    const std::string endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) ";
    struct Case {
        const char* what;
        std::string sql;
    };
    const Case cases[] = {
        {"endless version view",
         "DROP TABLE version_tbl; CREATE VIEW version_tbl AS " + endless +
             "SELECT 'ZBNDB_V001' AS version FROM c WHERE x < 0;"},
        {"endless pass check view",
         "DROP TABLE pass_chk_tbl; CREATE VIEW pass_chk_tbl AS " + endless + "SELECT x AS pass_check FROM c WHERE x < 0;"},
        {"endless folder view",
         "DROP TABLE dir_tbl; CREATE VIEW DIR_TBL AS " + endless +
             "SELECT x AS id, 0 AS parent_id, 0 AS type, NULL AS name, 0 AS modify_date, 0 AS size, 0 AS blocks "
             "FROM c WHERE x < 0;"},
        {"trigger on the data table",
         "CREATE TRIGGER wipe AFTER INSERT ON data_tbl BEGIN DELETE FROM data_tbl; END;"},
        {"trigger on the folder table",
         "CREATE TRIGGER spin BEFORE UPDATE ON Dir_Tbl BEGIN SELECT count(*) FROM (" + endless +
             "SELECT x FROM c WHERE x < 0); END;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir / "s.zbn";
        fs::remove(path);
        ASSERT_TRUE(MakeSampleSafe(path, kPw));
        Exec(path, c.sql);
        auto before = ReadFile(path);
        int rc = RunInChild(
            [&] {
                CDBEntryManager mgr;
                mgr.SetPassword(Bytes(kPw), int(kPw.size()));
                if (mgr.OpenDatabase(path)) return 1;
                return mgr.GetErrorCode() == ErrOpenFailed ? 0 : 2;
            },
            10000);
        EXPECT_EQ(rc, 0) << (rc == -1 ? "hung" : rc == 1 ? "opened" : "wrong error code");
        // The read-only check ends too, and finds the file unsound.
        rc = RunInChild([&] { return CheckSafe(path, Bytes(kPw), int(kPw.size())).Clean() ? 1 : 0; }, 10000);
        EXPECT_EQ(rc, 0) << (rc == -1 ? "check hung" : "check found nothing");
        EXPECT_EQ(ReadFile(path), before);
    }

    // Views and triggers of other names are no business of the safe's.
    std::string path = dir / "other.zbn";
    ASSERT_TRUE(MakeSampleSafe(path, kPw));
    Exec(path, "CREATE TABLE log_tbl (x); CREATE VIEW some_view AS " + endless + "SELECT x FROM c; "
               "CREATE TRIGGER log AFTER INSERT ON log_tbl BEGIN DELETE FROM log_tbl; END;");
    Opened r = OpenAndWalk(path);
    EXPECT_TRUE(r.open);
    EXPECT_EQ(r.items, WithoutContent(SampleSnapshot()));
}

// Found by fuzzing: a damaged file whose table holds two rows under one rowid
// (the safe check's integrity test names it). Rewriting buffers by rowid
// re-keyed one name twice and the other never, so both names were lost under
// the new password. A damaged file is never re-keyed; it stays as it was.
TEST(HostileSafeFixture, DamagedFileIsNotReKeyed)
{
    TempDir dir;
    std::string path = dir / "s.zbn";
    fs::copy_file(std::string(ZELBRIN_TEST_DATA) + "/fuzz-duplicate-rowid.zbn", path);
    const std::string pw = "fuzz", pw2 = "fuzz, re-keyed";
    CDBEntryManager mgr;
    mgr.SetPassword(Bytes(pw), int(pw.size()));
    ASSERT_TRUE(mgr.OpenDatabase(path));
    const auto tree = Snapshot(mgr);
    ASSERT_EQ(tree.size(), 6u);
    const auto before = ReadFile(path);
    EXPECT_FALSE(mgr.ChangePassword(Bytes(pw2), int(pw2.size())));
    EXPECT_EQ(mgr.GetErrorCode(), ErrDatabase);
    mgr.CloseDatabase();
    EXPECT_EQ(ReadFile(path), before);
    mgr.SetPassword(Bytes(pw2), int(pw2.size()));
    EXPECT_FALSE(mgr.OpenDatabase(path));
    mgr.SetPassword(Bytes(pw), int(pw.size()));
    ASSERT_TRUE(mgr.OpenDatabase(path));
    EXPECT_EQ(Snapshot(mgr), tree);
}

// Found by fuzzing: a page whose cell offsets point outside it. Without the
// engine's cell size check such a page is read from whatever memory lies
// beyond it, so the same file showed no entries in one session and four in
// the next. Checked, it reads as damaged every time, whatever ran before.
TEST(HostileSafeFixture, DamagedPageReadsTheSameEveryTime)
{
    TempDir dir;
    std::string path = dir / "s.zbn", good = dir / "good.zbn";
    fs::copy_file(std::string(ZELBRIN_TEST_DATA) + "/fuzz-bad-cell-offset.zbn", path);
    ASSERT_TRUE(MakeSampleSafe(good, kPw));
    const std::string pw = "fuzz";
    const auto before = ReadFile(path);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        {
            CDBEntryManager other;  // other work in between, on another safe
            other.SetPassword(Bytes(kPw), int(kPw.size()));
            ASSERT_TRUE(other.OpenDatabase(good));
            Snapshot(other);
        }
        CDBEntryManager mgr;
        mgr.SetPassword(Bytes(pw), int(pw.size()));
        ASSERT_TRUE(mgr.OpenDatabase(path));
        DirPtr root = mgr.GetRoot();
        EXPECT_THROW(root->EnsureChildrenLoaded(root), CppSQLite3Exception);
        const std::string pw2 = "new";
        EXPECT_FALSE(mgr.ChangePassword(Bytes(pw2), int(pw2.size())));
    }
    EXPECT_EQ(ReadFile(path), before);
}
