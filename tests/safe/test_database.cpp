/*
 * Checks how a manager creates, opens, refuses and closes safes, and what it leaves on disk. The
 * fixture tests begin with a safe already open in mgr; creating another one with that manager
 * requires closing it first. Results are read back through a separate SQLite connection, not
 * through the manager under test. The SafeOpen tests build their own files in a temporary folder,
 * damage them and expect the open to fail with a given error code.
 */
#include "support/SafeFixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>

using namespace zelbrin;
using namespace zelbrin::test;

namespace {

// Keys are "type:name", for example "table:dir_tbl", so an index or view named like a table would
// still get an entry of its own.
std::map<std::string, std::string> StoredDefinitions(const std::string& path)
{
    CppSQLite3DB db;
    db.Open(path.c_str(), false);
    std::map<std::string, std::string> out;
    CppSQLite3Query q = db.Query("SELECT type, name, sql FROM sqlite_master;");
    // The query already stands on its first row when it is returned, so each row is read before
    // Next is called.
    while (!q.AtEnd()) {
        out[std::string(q.TextColumn(0)) + ":" + q.TextColumn(1)] = q.TextColumn(2);
        q.Next();
    }
    return out;
}

int Count(const std::string& path, const char* sql)
{
    CppSQLite3DB db;
    db.Open(path.c_str(), false);
    CppSQLite3Query q = db.Query(sql);
    // No AtEnd check is needed for a plain count(*), which yields one row even on an empty table.
    // Other statements passed here must yield a row too.
    return q.IntColumn(0);
}

}  // namespace

TEST_F(SafeFixture, NewSafeIsPlainSqliteWithExactlyTheFourTables)
{
    mgr.CloseDatabase();
    auto defs = StoredDefinitions(safePath);
    // SQLite keeps the text of a CREATE TABLE as it was written, spaces and tabs included, so the
    // five tabs are part of the stored definition being compared.
    std::string tabs5(5, '\t');
    std::map<std::string, std::string> expected = {
        {"table:version_tbl", "CREATE TABLE version_tbl (version VARCHAR(100))"},
        {"table:pass_chk_tbl", "CREATE TABLE pass_chk_tbl (pass_check BLOB)"},
        {"table:dir_tbl", "CREATE TABLE dir_tbl (id INTEGER, parent_id INTEGER, type INTEGER, " + tabs5 +
                              " name BLOB, modify_date INTEGER, size INTEGER, blocks INTEGER)"},
        {"table:data_tbl",
         "CREATE TABLE data_tbl (file_id INTEGER, data_id INTEGER, len INTEGER, data BLOB, compress INTEGER)"},
    };
    // Comparing whole maps also catches an extra table or index, not just a missing or altered
    // one.
    EXPECT_EQ(defs, expected);
    EXPECT_EQ(Count(safePath, "SELECT count(*) FROM dir_tbl;"), 0);
    EXPECT_EQ(Count(safePath, "SELECT count(*) FROM data_tbl;"), 0);
    // Together the next two counts say that there is exactly one row and that it holds the tag.
    // Either count alone would let a second row or a wrong tag through.
    EXPECT_EQ(Count(safePath, "SELECT count(*) FROM version_tbl WHERE version = 'ZBNDB_V001';"), 1);
    EXPECT_EQ(Count(safePath, "SELECT count(*) FROM version_tbl;"), 1);

    CppSQLite3DB db;
    db.Open(safePath.c_str(), false);
    CppSQLite3Query q = db.Query("SELECT pass_check FROM pass_chk_tbl;");
    int len = 0;
    const unsigned char* p = q.BlobColumn(0, len);
    unsigned char digest[20];
    Sha1Digest(Bytes(password), password.size(), digest);
    // Must stop the test on a mismatch: the memcmp below reads 20 bytes from p, and a shorter blob
    // would not have them.
    ASSERT_EQ(len, 20);
    EXPECT_EQ(0, memcmp(p, digest, 20));
}

TEST_F(SafeFixture, OpenWithRightAndWrongPasswords)
{
    EXPECT_TRUE(mgr.IsOpen());
    EXPECT_EQ(mgr.GetPath(), safePath);
    ASSERT_TRUE(mgr.GetRoot());
    EXPECT_EQ(mgr.GetRoot()->GetName(), u"ZBK_ROOT");
    EXPECT_EQ(mgr.GetRoot()->GetId(), 0);
    // Opening makes the root entry but does not read its children; that waits for
    // EnsureChildrenLoaded.
    EXPECT_FALSE(mgr.GetRoot()->IsLoaded());

    // Same first 16 bytes, so the same key: only the digest of every byte tells.
    std::string longer = "correct horse ba", longer2 = "correct horse baXYZ";
    // Creating is refused while a safe is open, so this close has to come first. The new safe then
    // takes the place of the fixture's at the same path.
    mgr.CloseDatabase();
    ASSERT_TRUE(mgr.CreateDatabase(safePath, Bytes(longer), int(longer.size())));
    // longer is exactly 16 bytes and longer2 adds "XYZ", so the two differ only past the part that
    // makes the key.
    EXPECT_FALSE(Open(longer2));
    EXPECT_EQ(mgr.GetErrorCode(), ErrWrongPassword);
    EXPECT_FALSE(mgr.IsOpen());
    EXPECT_FALSE(mgr.GetRoot());
    EXPECT_TRUE(Open(longer));
    // The code is only ever set: a later success leaves it.
    EXPECT_EQ(mgr.GetErrorCode(), ErrWrongPassword);
}

TEST_F(SafeFixture, OpenWhileOpenAndCreateWhileOpenAreRefused)
{
    // Held to show that the refused open leaves the very same root object in place, not merely an
    // equal one.
    DirPtr root = mgr.GetRoot();
    EXPECT_FALSE(mgr.OpenDatabase(safePath));
    EXPECT_EQ(mgr.GetRoot(), root);
    EXPECT_FALSE(mgr.CreateDatabase(dir / "other.zbn", Bytes(password), int(password.size())));
    EXPECT_EQ(mgr.GetErrorCode(), ErrCreateFailed);
    // The refusal comes before anything is written, so no file appears at the new path.
    EXPECT_FALSE(std::filesystem::exists(dir / "other.zbn"));
    EXPECT_TRUE(mgr.IsOpen());
}

TEST_F(SafeFixture, CloseIsIdempotent)
{
    mgr.CloseDatabase();
    mgr.CloseDatabase();
    EXPECT_FALSE(mgr.IsOpen());
    EXPECT_FALSE(mgr.GetRoot());
    EXPECT_TRUE(mgr.GetPath().empty());
}

TEST_F(SafeFixture, CreateOverExistingSafeReplacesItsTables)
{
    AddRow(5, 0, EntryTypeFile, u"a.txt", 3, "abc");
    mgr.CloseDatabase();
    {
        // The inner block ends this connection's lifetime before the manager replaces tables in
        // the same file.
        CppSQLite3DB db;
        db.Open(safePath.c_str());
        db.Execute("CREATE TABLE keep_me (x INTEGER); INSERT INTO keep_me VALUES(1);");
    }
    std::string pw2 = "new one";
    ASSERT_TRUE(mgr.CreateDatabase(safePath, Bytes(pw2), int(pw2.size())));
    // The row added above is gone, so the old tables were dropped or emptied rather than added to.
    EXPECT_EQ(Count(safePath, "SELECT count(*) FROM dir_tbl;"), 0);
    EXPECT_EQ(Count(safePath, "SELECT count(*) FROM data_tbl;"), 0);
    EXPECT_EQ(Count(safePath, "SELECT count(*) FROM keep_me;"), 1) << "other tables are left alone";
    // The pass check is replaced along with the tables: the old password stops working at once.
    EXPECT_FALSE(Open(password));
    EXPECT_TRUE(Open(pw2));
}

// Lengths from 1 to 1024 bytes are accepted; 0 and 1025 are the nearest values outside. Cutting a
// long password down instead would make two different passwords open the same safe.
TEST_F(SafeFixture, PasswordsOfBadLengthAreRefusedNotCut)
{
    mgr.CloseDatabase();
    std::string huge(1025, 'x');
    EXPECT_FALSE(mgr.CreateDatabase(dir / "a.zbn", Bytes(huge), 1025));
    EXPECT_EQ(mgr.GetErrorCode(), ErrBadPassword);
    // The buffer is the same as before and only the length argument is 0, so it is the length that
    // gets refused.
    EXPECT_FALSE(mgr.CreateDatabase(dir / "a.zbn", Bytes(huge), 0));
    EXPECT_FALSE(std::filesystem::exists(dir / "a.zbn"));
    std::string max(1024, 'y');
    ASSERT_TRUE(mgr.CreateDatabase(dir / "max.zbn", Bytes(max), 1024));
    // CreateDatabase leaves the manager closed, which is why OpenDatabase can follow without a
    // close in between.
    mgr.SetPassword(Bytes(max), 1024);
    EXPECT_TRUE(mgr.OpenDatabase(dir / "max.zbn"));
    mgr.CloseDatabase();
    // A password one byte longer would have the same first 1024 bytes: refused.
    std::string over = max + "z";
    // SetPassword itself reports nothing here; the bad length shows up when the safe is opened.
    mgr.SetPassword(Bytes(over), 1025);
    EXPECT_FALSE(mgr.OpenDatabase(dir / "max.zbn"));
    EXPECT_EQ(mgr.GetErrorCode(), ErrBadPassword);
}

TEST(SafeOpen, ForeignAndDamagedFilesFailAndStayUnchanged)
{
    TempDir dir;
    std::string pw = "pw";
    // A good safe to truncate.
    {
        // The manager is destroyed at the end of this block, before the file's bytes are read as
        // the model for the truncated cases.
        CDBEntryManager m;
        ASSERT_TRUE(m.CreateDatabase(dir / "good.zbn", Bytes(pw), 2));
    }
    auto good = ReadFile(dir / "good.zbn");
    ASSERT_GT(good.size(), 1000u);
    struct Case {
        std::string name;
        std::vector<unsigned char> bytes;
    };
    // Each case fails at a different depth. 50 bytes end inside SQLite's 100-byte file header,
    // while 1500 keep the header and lose later content. SQLite takes a zero-length file for an
    // empty database, so that case has to fail on the absent tables.
    std::vector<Case> cases = {
        {"text.zbn", std::vector<unsigned char>(5000, 'A')},
        {"empty.zbn", {}},
        {"truncated-header.zbn", std::vector<unsigned char>(good.begin(), good.begin() + 50)},
        {"truncated-page.zbn", std::vector<unsigned char>(good.begin(), good.begin() + 1500)},
    };
    {
        // A sound SQLite database without the tables of a safe: being readable by SQLite is not
        // enough.
        CppSQLite3DB db;
        db.Open((dir / "other.zbn").c_str());
        db.Execute("CREATE TABLE something (x INTEGER);");
    }
    cases.push_back({"other.zbn", ReadFile(dir / "other.zbn")});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // other.zbn is already on disk, written by SQLite itself; the rest exist only as bytes
        // until now.
        if (c.name != "other.zbn") WriteFile(dir / c.name, c.bytes);
        CDBEntryManager m;
        m.SetPassword(Bytes(pw), 2);
        EXPECT_FALSE(m.OpenDatabase(dir / c.name));
        EXPECT_FALSE(m.IsOpen());
        EXPECT_EQ(m.GetErrorCode(), ErrOpenFailed);
        // A failed open must not write, not even to turn the empty file into a database.
        EXPECT_EQ(ReadFile(dir / c.name), c.bytes);
    }
    CDBEntryManager m;
    m.SetPassword(Bytes(pw), 2);
    EXPECT_FALSE(m.OpenDatabase(dir / "missing.zbn"));
    EXPECT_EQ(m.GetErrorCode(), ErrOpenFailed);
    // SQLite's plain open call creates an absent file, so the manager has to prevent that for a
    // mistyped path to leave nothing behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.zbn"));
}

TEST(SafeOpen, TagAndPassCheckVariants)
{
    TempDir dir;
    std::string pw = "pw";
    struct Case {
        const char* what;
        const char* sql;
        int code;  // expected error code after the failed open (0: unchanged)
    };
    // Three groups: a wrong or absent tag fails without setting a code, an unusable pass check
    // counts as a wrong password, and a missing table is a failed open. The whole tag is compared:
    // 'ZBNDB_V0011' starts with the right 'ZBNDB_V001' and still fails. 19 bytes is one short of
    // the SHA-1 digest.
    Case cases[] = {
        {"tag with one more character", "UPDATE version_tbl SET version = 'ZBNDB_V0011';", 0},
        {"no tag row", "DELETE FROM version_tbl;", 0},
        {"NULL tag", "UPDATE version_tbl SET version = NULL;", 0},
        {"no pass check row", "DELETE FROM pass_chk_tbl;", ErrWrongPassword},
        {"pass check of 19 bytes", "UPDATE pass_chk_tbl SET pass_check = zeroblob(19);", ErrWrongPassword},
        {"pass check of 2000 bytes", "UPDATE pass_chk_tbl SET pass_check = zeroblob(2000);", ErrWrongPassword},
        {"pass check as text", "UPDATE pass_chk_tbl SET pass_check = 'abc';", ErrWrongPassword},
        {"no version table", "DROP TABLE version_tbl;", ErrOpenFailed},
        {"no pass check table", "DROP TABLE pass_chk_tbl;", ErrOpenFailed},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir / "s.zbn";
        // Keeps the damage of one round out of the next. On the first round there is no file, and
        // remove then just returns false.
        std::filesystem::remove(path);
        // Must be new in each round: codes persist, so an expected 0 could not be told from a code
        // left by an earlier case.
        CDBEntryManager m;
        ASSERT_TRUE(m.CreateDatabase(path, Bytes(pw), 2));
        {
            CppSQLite3DB db;
            db.Open(path.c_str());
            db.Execute(c.sql);
        }
        m.SetPassword(Bytes(pw), 2);
        EXPECT_FALSE(m.OpenDatabase(path));
        EXPECT_EQ(m.GetErrorCode(), c.code);
    }
}

TEST(SafeManagerBase, OwnChangePasswordAndReleaseEntry)
{
    // Overrides just enough to be instantiated, leaving ChangePassword, ReleaseEntry and the error
    // code functions to the base class, which are what this test calls.
    struct Bare : CEntryManager {
        bool CreateDatabase(const std::string&, const unsigned char*, int) override { return false; }
        bool OpenDatabase(const std::string&) override { return false; }
        bool IsOpen() const override { return false; }
        bool CheckPassword(const unsigned char*, int) override { return false; }
        void LoadChildren(const DirPtr&) override {}
        bool MoveEntry(EntryPtr, DirPtr, const std::u16string&) override { return false; }
        bool ExportFile(FilePtr, const std::string&, bool) override { return false; }
        bool ExportFolder(DirPtr, const std::string&) override { return false; }
        bool RemoveFile(FilePtr) override { return false; }
        bool RemoveFolder(DirPtr) override { return false; }
        FilePtr ImportFile(DirPtr, const std::string&, const std::u16string&, ConflictMode) override { return {}; }
        bool UpdateFileData(FilePtr, const unsigned char*, int) override { return false; }
        DirPtr CreateFolder(DirPtr, const std::u16string&) override { return {}; }
        DirPtr ImportFolder(DirPtr, const std::string&, const std::u16string&, ConflictMode) override { return {}; }
    } bare;
    EXPECT_FALSE(bare.ChangePassword(Bytes(std::string("x")), 1));
    EXPECT_FALSE(bare.ChangePassword(nullptr, 0));
    auto e = std::make_shared<CFileEntry>(&bare, nullptr, 3, u"f", 0, 1);
    bare.ReleaseEntry(e);
    // A count of 1 means that the base class kept no reference of its own to the released entry.
    EXPECT_EQ(e.use_count(), 1);
    bare.SetErrorCode(7);
    EXPECT_EQ(bare.GetErrorCode(), 7);
}
