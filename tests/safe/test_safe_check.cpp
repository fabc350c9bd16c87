/*
 * Damages a small, sound safe in one way at a time and expects CheckSafe to name the damage in a
 * problem line without changing a byte of the file. The fixture stores the rows and closes its
 * manager; the damage then goes to the SQLite file over a separate connection, or through AddRow
 * on the reopened manager, and the check meets a file at rest. The helpers go by safePath at the
 * time of the call, which lets the table test point them at a copy.
 */
#include "safe/SafeCheck.h"
#include "support/SafeFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <functional>

using namespace zelbrin;
using namespace zelbrin::test;

namespace {

// A populated safe: /docs (id 10) with a.txt (11, 21 bytes) and empty.txt
// (12, empty), /sub (13) below docs, and top.bin (14, 32 bytes) in the root.
struct SafeCheckTest : SafeFixture {
    void SetUp() override
    {
        SafeFixture::SetUp();
        AddRow(10, 0, EntryTypeFolder, U("docs"));
        // The size is given apart from the content, so the two must agree here: the text is 21
        // bytes long, and the case that sets the size to 20 relies on it.
        AddRow(11, 10, EntryTypeFile, U("a.txt"), 21, "twenty-one bytes long");
        AddRow(12, 10, EntryTypeFile, U("empty.txt"), 0);
        AddRow(13, 10, EntryTypeFolder, U("sub"));
        AddRow(14, 0, EntryTypeFile, U("top.bin"), 32, std::string(32, 'x'));
        mgr.CloseDatabase();
    }
    void Sql(const std::string& text)
    {
        CppSQLite3DB db;
        db.Open(safePath.c_str(), false);
        db.Execute(text.c_str());
    }
    // A name buffer made under another password.
    void SetNameUnderOtherKey(int32_t id, const std::string& name)
    {
        // Widens the name to UTF-16 little endian, which holds for ASCII names: "sub" becomes 73
        // 00 75 00 62 00. The plain text is thus well formed, and the key is the one thing wrong
        // with it.
        std::string bytes;
        for (char c : name) {
            bytes.push_back(c);
            bytes.push_back('\0');
        }
        CryptoppAESCryptor other;
        KeyFromPassword(other, Bytes(std::string("another password")), 16);
        unsigned char buf[kNameBufferSize];
        int n = 0;
        // A failed ASSERT leaves this helper, not the test that called it; the row then keeps its
        // old name and the caller's search for the problem line fails.
        ASSERT_TRUE(EncryptBuffer(other, Bytes(bytes), int(bytes.size()), buf, sizeof buf, n));
        CppSQLite3DB db;
        db.Open(safePath.c_str(), false);
        CppSQLite3Statement st = db.Prepare("UPDATE dir_tbl SET name = ? WHERE id = ?;");
        st.BindBlob(1, buf, n);
        st.BindInt(2, id);
        st.Execute();
    }
    SafeCheckReport Check(const std::string& pw) { return CheckSafe(safePath, Bytes(pw), int(pw.size())); }
};

// Each problem ends in a newline, so a search text without one can match inside a single problem
// but never across two.
std::string Joined(const SafeCheckReport& r)
{
    std::string out;
    for (const auto& p : r.problems) out += p + "\n";
    return out;
}

}  // namespace

TEST_F(SafeCheckTest, SoundSafeHasNoProblems)
{
    SafeCheckReport r = Check(password);
    EXPECT_TRUE(r.Clean()) << r.error << "\n" << Joined(r);
}

TEST_F(SafeCheckTest, PasswordAndFileErrors)
{
    EXPECT_EQ(Check("wrong").error, ErrWrongPassword);
    EXPECT_EQ(Check("").error, ErrBadPassword);
    EXPECT_EQ(Check(std::string(1025, 'p')).error, ErrBadPassword);

    SafeCheckReport missing = CheckSafe(dir / "none.zbn", Bytes(password), int(password.size()));
    EXPECT_EQ(missing.error, ErrOpenFailed);
    EXPECT_FALSE(missing.problems.empty());
    // SQLite by default creates a missing file when it opens one, so a mere check could leave an
    // empty database behind at a mistyped path.
    EXPECT_FALSE(std::filesystem::exists(dir / "none.zbn"));

    WriteFile(dir / "junk.zbn", SeededBytes(5000));
    SafeCheckReport junk = CheckSafe(dir / "junk.zbn", Bytes(password), int(password.size()));
    EXPECT_EQ(junk.error, ErrOpenFailed);
    EXPECT_NE(Joined(junk).find("not a readable SQLite database"), std::string::npos) << Joined(junk);

    CppSQLite3DB other;
    other.Open((dir / "other.db").c_str());
    // SQLite writes nothing until something is stored; without a table the file would be empty and
    // not a real database of another kind.
    other.Execute("CREATE TABLE t (x INTEGER);");
    other.Close();
    SafeCheckReport foreign = CheckSafe(dir / "other.db", Bytes(password), int(password.size()));
    EXPECT_EQ(foreign.error, ErrOpenFailed);
    EXPECT_NE(Joined(foreign).find("the table version_tbl is missing"), std::string::npos) << Joined(foreign);
}

TEST_F(SafeCheckTest, EachKindOfDamageIsReported)
{
    struct Case {
        const char* what;
        std::function<void(SafeCheckTest&)> damage;
        const char* expected;  // part of one problem line
        // 0 where the check could run and the findings stand in the problems alone, even with
        // dir_tbl gone; ErrOpenFailed where the tag or the password check is unusable.
        int error;
    };
    // Some cases are ones a simpler check would let through. The tag ZBNDB_V0011 begins with the
    // right one, so comparing a prefix would accept it. The folder named a.txt clashes with a
    // file, so names must be unique across types. In the cycle, 10 gets the parent 13, whose own
    // parent is 10, so following the parents never reaches the root.
    const Case cases[] = {
        {"orphan content row", [](SafeCheckTest& t) { t.Sql("INSERT INTO data_tbl SELECT 999, 0, len, data, 0 "
                                                           "FROM data_tbl WHERE file_id = 11;"); },
         "belongs to no entry (file id 999)", 0},
        {"missing content", [](SafeCheckTest& t) { t.Sql("DELETE FROM data_tbl WHERE file_id = 14;"); },
         "/top.bin: the content is missing", 0},
        {"missing folder", [](SafeCheckTest& t) { t.Sql("UPDATE dir_tbl SET parent_id = 777 WHERE id = 13;"); },
         "entry id 13: its folder (id 777) does not exist", 0},
        {"parent is a file", [](SafeCheckTest& t) { t.Sql("UPDATE dir_tbl SET parent_id = 14 WHERE id = 13;"); },
         "entry id 13: its parent (id 14) is not a folder", 0},
        {"cycle", [](SafeCheckTest& t) { t.Sql("UPDATE dir_tbl SET parent_id = 13 WHERE id = 10;"); },
         "its parent ids form a cycle", 0},
        {"self parent", [](SafeCheckTest& t) { t.Sql("UPDATE dir_tbl SET parent_id = 13 WHERE id = 13;"); },
         "entry id 13: its parent ids form a cycle", 0},
        {"duplicate id", [](SafeCheckTest& t) { t.Sql("UPDATE dir_tbl SET id = 10 WHERE id = 14;"); },
         "id 10 is used by more than one entry", 0},
        {"duplicate name", [](SafeCheckTest& t) { t.AddRow(20, 10, EntryTypeFolder, U("a.txt")); },
         "/docs: more than one entry is named \"a.txt\"", 0},
        {"malformed name", [](SafeCheckTest& t) { t.Sql("UPDATE dir_tbl SET name = x'0102' WHERE id = 13;"); },
         "entry id 13: the name is not an encrypted buffer", 0},
        {"name of wrong shape",
         [](SafeCheckTest& t) { t.Sql("UPDATE dir_tbl SET name = x'0500000000' WHERE id = 13;"); },
         "entry id 13: the name buffer is malformed", 0},
        {"name under another key", [](SafeCheckTest& t) { t.SetNameUnderOtherKey(13, "sub"); },
         "entry id 13: the name does not decrypt under this password", 0},
        {"name not usable on disk", [](SafeCheckTest& t) { t.AddRow(21, 0, EntryTypeFile, U("..")); },
         "the name cannot be used as a file name", 0},
        {"unknown type", [](SafeCheckTest& t) { t.Sql("UPDATE dir_tbl SET type = 0 WHERE id = 13;"); },
         "entry id 13: unknown entry type 0", 0},
        {"content length disagrees", [](SafeCheckTest& t) { t.Sql("UPDATE dir_tbl SET size = 20 WHERE id = 11;"); },
         "/docs/a.txt: the content holds 21 bytes, the entry says 20", 0},
        {"content of wrong shape",
         [](SafeCheckTest& t) { t.Sql("UPDATE data_tbl SET data = substr(data, 1, 20) WHERE file_id = 11;"); },
         "/docs/a.txt: the content buffer is malformed", 0},
        {"content under another key",
         [](SafeCheckTest& t) {
             // Same length, other bytes: the filler of the last block is wrong.
             CppSQLite3DB db;
             db.Open(t.safePath.c_str(), false);
             std::vector<unsigned char> data;
             {
                 // The blob belongs to the query's current row, so it is copied out, and the inner
                 // block ends the query before the same connection prepares the update.
                 CppSQLite3Query q = db.Query("SELECT data FROM data_tbl WHERE file_id = 11;");
                 int n = 0;
                 const unsigned char* p = q.BlobColumn(0, n);
                 data.assign(p, p + n);
             }
             // Clears the last 16 bytes, one AES block. The length stays as it was, so the buffer
             // still has a valid shape and the damage shows at decryption.
             std::fill(data.end() - 16, data.end(), 0);
             CppSQLite3Statement st = db.Prepare("UPDATE data_tbl SET data = ? WHERE file_id = 11;");
             st.BindBlob(1, data.data(), int(data.size()));
             st.Execute();
         },
         "/docs/a.txt: the content does not decrypt under this password", 0},
        {"content stored twice", [](SafeCheckTest& t) { t.Sql("INSERT INTO data_tbl SELECT * FROM data_tbl "
                                                             "WHERE file_id = 14;"); },
         "/top.bin: the content is stored more than once", 0},
        {"content of a folder", [](SafeCheckTest& t) { t.Sql("UPDATE data_tbl SET file_id = 13 WHERE file_id = 14;"); },
         "/docs/sub: has a content row but is not a file", 0},
        {"wrong tag", [](SafeCheckTest& t) { t.Sql("UPDATE version_tbl SET version = 'ZBNDB_V0011';"); },
         "the format tag is not ZBNDB_V001", ErrOpenFailed},
        {"no tag table", [](SafeCheckTest& t) { t.Sql("DROP TABLE version_tbl;"); },
         "the table version_tbl is missing", ErrOpenFailed},
        {"short pass check",
         [](SafeCheckTest& t) { t.Sql("UPDATE pass_chk_tbl SET pass_check = x'0102';"); },
         "the password check is not 20 bytes long", ErrOpenFailed},
        {"no entry table", [](SafeCheckTest& t) { t.Sql("DROP TABLE dir_tbl;"); },
         "the table dir_tbl is missing", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir copyDir;
        std::string original = safePath;
        safePath = copyDir / "copy.zbn";
        std::filesystem::copy_file(original, safePath);
        ASSERT_TRUE(Open(password));
        c.damage(*this);
        mgr.CloseDatabase();
        // Taken after the damage and after the manager has closed, so a difference found below can
        // come from the check alone.
        auto before = ReadFile(safePath);
        SafeCheckReport r = Check(password);
        EXPECT_EQ(r.error, c.error);
        // A search and not an equality, as one act of damage can have two effects: giving
        // top.bin's content row to /docs/sub also leaves top.bin without content.
        EXPECT_NE(Joined(r).find(c.expected), std::string::npos) << Joined(r);
        EXPECT_EQ(ReadFile(safePath), before);
        EXPECT_FALSE(std::filesystem::exists(safePath + "-journal"));
        safePath = original;
    }
}

TEST_F(SafeCheckTest, CorruptPagesAreReportedNotFatal)
{
    // Enough content for several pages, then garbage over the middle ones.
    Open(password);
    AddRow(30, 0, EntryTypeFile, U("big"), 400000, std::string(400000, 'b'));
    mgr.CloseDatabase();
    auto bytes = ReadFile(safePath);
    // Bytes 16 and 17 of an SQLite header hold the page size, big endian: 0x10 0x00 gives 16 << 8
    // | 0 = 4096.
    const size_t page = size_t(bytes[16]) << 8 | bytes[17];  // the header's page size
    ASSERT_GT(bytes.size(), 8u * page);
    auto garbage = SeededBytes(3 * page, 7);
    // Starts one page in: page 1 keeps the header, so the file still looks like a database and the
    // damage is met while reading. With pages of 4096 bytes, offsets 4096 to 16383 are
    // overwritten, and the size asserted above leaves intact pages after them.
    std::copy(garbage.begin(), garbage.end(), bytes.begin() + long(page));
    WriteFile(safePath, bytes);

    SafeCheckReport r = Check(password);
    EXPECT_FALSE(r.Clean());
    EXPECT_FALSE(r.problems.empty());
    EXPECT_EQ(ReadFile(safePath), bytes);
}
