/*
 * Changes the password of real safes and checks that the encrypted names and contents all move to
 * the new key, or that nothing moves at all. Fill builds a small tree and remembers its bytes;
 * ExpectContent reopens the safe under a given password, exports it and compares the result with
 * that record. Below the manager, Dump reads the raw rows to compare states before and after, and
 * Encrypted makes the exact buffer a password must give. The failure cases rely on Dump showing
 * the same text again, whichever step stopped the change.
 */
#include "OpsTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace zelbrin;
using namespace zelbrin::test;
namespace fs = std::filesystem;

namespace {

// Every row of the safe as text, to show a failed change left all as it was.
std::string Dump(const std::string& safe)
{
    CppSQLite3DB db;
    db.Open(safe.c_str(), false);
    std::string out;
    // The pass check is read first so that it forms the first line, which EdgeSafes cuts off to
    // compare the rest. quote() turns a blob into hex text and NULL into the word NULL; a bare
    // NULL name would make its whole joined row NULL. Type and size are not part of the text, so a
    // change to them would not show here.
    for (const char* sql : {"SELECT quote(pass_check) FROM pass_chk_tbl;",
                            "SELECT id || ',' || parent_id || ',' || quote(name) || ',' || modify_date FROM dir_tbl;",
                            "SELECT file_id || ',' || len || ',' || quote(data) FROM data_tbl;"}) {
        for (CppSQLite3Query q = db.Query(sql); !q.AtEnd(); q.Next()) out += std::string(q.TextColumn(0)) + "\n";
    }
    return out;
}

// Tests compare stored blobs with this result byte for byte, so encryption has to give the same
// buffer for the same password and plaintext; a random part would break them.
std::vector<unsigned char> Encrypted(const std::string& pw, const std::vector<unsigned char>& plain)
{
    CryptoppAESCryptor c;
    KeyFromPassword(c, Bytes(pw), int(pw.size()));
    std::vector<unsigned char> out(size_t(EncryptedSize(int64_t(plain.size()))));
    int n = 0;
    EXPECT_TRUE(EncryptBuffer(c, plain.data(), int(plain.size()), out.data(), int(out.size()), n));
    return out;
}

struct PasswordChange : SafeFixture {
    // Has to mirror the files in the safe, because ExpectContent derives the expected tree from
    // it. A test that imports one more file and then calls ExpectContent must add it here too.
    std::map<std::string, std::vector<unsigned char>> files;  // name -> content

    void Fill()
    {
        DirPtr root = Root();
        DirPtr a = mgr.CreateFolder(root, u"a");
        DirPtr b = mgr.CreateFolder(a, u"b \u00e9\U0001F600");
        ASSERT_TRUE(a && b);
        // No content, exactly one 16-byte cipher block, one byte more, and two full chunks with 3
        // bytes left over. Parity picks the folder: 0 and 16 go to the root, 17 and the long one
        // to b, so contents are re-keyed at both depths.
        const size_t sizes[] = {0, 16, 17, 2 * size_t(kContentChunk) + 3};
        for (size_t size : sizes) {
            std::string name = "f" + std::to_string(size);
            files[name] = SeededBytes(size, unsigned(size));
            WriteFile(dir / name, files[name]);
            ASSERT_TRUE(mgr.ImportFile(size % 2 ? b : root, dir / name, U(name.c_str()), ConflictFail));
        }
    }

    // Opens with `pw` and checks every name and content by exporting the safe.
    void ExpectContent(const std::string& pw)
    {
        ASSERT_TRUE(Open(pw));
        std::string out = dir / ("export-" + std::to_string(++exports));
        fs::create_directory(out);
        for (auto& e : Root()->GetChildren()) {
            // Copying UTF-16 units into chars one by one is right only for ASCII, which the names
            // directly under the root are. The name of b is not ASCII, but it lies below a and is
            // written by ExportFolder.
            std::string path = out + "/" + std::string(e->GetName().begin(), e->GetName().end());
            if (e->IsFolder())
                ASSERT_TRUE(mgr.ExportFolder(AsFolder(e), path));
            else
                ASSERT_TRUE(mgr.ExportFile(AsFile(e), path, false));
        }
        EXPECT_TRUE(mgr.GetFailures().empty());
        std::map<std::string, std::string> expected = {{"a", "D"}, {"a/b \xc3\xa9\xf0\x9f\x98\x80", "D"}};
        for (auto& [name, bytes] : files) {
            // Repeats the placement rule of Fill: f17 is expected below b, while f16 and the
            // 40-byte late are expected at the top.
            bool inB = (bytes.size() % 2) != 0;
            expected[(inB ? "a/b \xc3\xa9\xf0\x9f\x98\x80/" : "") + name] = "F:" + std::string(bytes.begin(), bytes.end());
        }
        EXPECT_EQ(DiskTree(out), expected);
    }
    // Numbers the export folders, so that a second call in one test does not compare a folder
    // still holding the first export.
    int exports = 0;
};

}  // namespace

TEST_F(PasswordChange, EveryNameAndContentMovesToTheNewKey)
{
    Fill();
    // Re-keying is not an edit: each row is rewritten, but its modify_date must stay.
    int64_t dateSum = Scalar(safePath, "SELECT sum(modify_date) FROM dir_tbl;");
    ASSERT_TRUE(Open(password));  // nothing below the root is loaded now

    std::string pw2 = "a new password that is longer than sixteen bytes";
    ASSERT_TRUE(mgr.ChangePassword(Bytes(pw2), int(pw2.size())));

    // Stored buffers are exactly what a one-call encryption under the new key makes.
    int32_t id = int32_t(Scalar(safePath, "SELECT file_id FROM data_tbl WHERE len = 17;"));
    EXPECT_EQ(StoredData(safePath, id), Encrypted(pw2, files["f17"]));
    EXPECT_EQ(Scalar(safePath, "SELECT sum(modify_date) FROM dir_tbl;"), dateSum);
    // len counts plaintext bytes, so it stays 17 although the encrypted buffer is longer.
    EXPECT_EQ(Scalar(safePath, "SELECT len FROM data_tbl WHERE file_id = " + std::to_string(id)), 17);

    // The manager uses the new key at once: unloaded folders load, new entries read back.
    DirPtr a = AsFolder(Root()->FindChildByName(u"a"));
    ASSERT_TRUE(a && a->EnsureChildrenLoaded(a));
    EXPECT_TRUE(a->ContainsName(u"b \u00e9\U0001F600"));
    // Imported without reopening first. If the manager still encrypted with the old key, the
    // export under pw2 below would not give these 40 bytes back.
    files["late"] = SeededBytes(40, 40);
    WriteFile(dir / "late", files["late"]);
    ASSERT_TRUE(mgr.ImportFile(Root(), dir / "late", u"late", ConflictFail));

    ExpectContent(pw2);
    EXPECT_FALSE(Open(password));
    EXPECT_EQ(mgr.GetErrorCode(), ErrWrongPassword);
}

TEST_F(PasswordChange, EdgeSafes)
{
    // An empty safe: only the pass check changes.
    std::string before = Dump(safePath);
    std::string pw2 = "other";
    ASSERT_TRUE(mgr.ChangePassword(Bytes(pw2), int(pw2.size())));
    EXPECT_NE(Dump(safePath), before);
    ASSERT_TRUE(Open(pw2));

    // Same first 16 bytes: the same key, so identical buffers; yet the old
    // password no longer opens the safe.
    std::string p16 = "0123456789abcdefOLD", q16 = "0123456789abcdefNEW";
    ASSERT_TRUE(mgr.ChangePassword(Bytes(p16), int(p16.size())));
    Fill();
    std::string names = Dump(safePath);
    ASSERT_TRUE(mgr.ChangePassword(Bytes(q16), int(q16.size())));
    std::string after = Dump(safePath);
    EXPECT_NE(after, names);
    // Dump puts the pass check on its first line, so cutting both texts at their first newline
    // leaves the folder and data rows. Those must match exactly, since both keys come from
    // 0123456789abcdef.
    EXPECT_EQ(after.substr(after.find('\n')), names.substr(names.find('\n'))) << "all but the pass check";
    EXPECT_FALSE(Open(p16));
    ExpectContent(q16);

    // A NULL name holds no secret; it stays NULL and does not stop the change.
    AddRow(77, 0, 0, u"x");
    {
        // The inner scope ends this second connection before the manager begins its own writes.
        CppSQLite3DB db;
        db.Open(safePath.c_str(), false);
        db.Execute("UPDATE dir_tbl SET name = NULL WHERE id = 77;");
    }
    password = q16;
    ASSERT_TRUE(mgr.ChangePassword(Bytes(pw2), int(pw2.size())));
    EXPECT_EQ(Scalar(safePath, "SELECT count(*) FROM dir_tbl WHERE id = 77 AND name IS NULL;"), 1);
    ExpectContent(pw2);
}

// Two folder rows and two data rows share id 5. A change that found rows by id could encrypt one
// of them twice or give both the same buffer. The exact buffers compared at the end rule out both,
// because a second encryption would yield other bytes.
TEST_F(PasswordChange, RowsSharingAnIdAreEachRewrittenOnce)
{
    AddRow(5, 0, EntryTypeFile, u"one", 3, "111");
    AddRow(5, 0, EntryTypeFile, u"two", 3, "222");
    std::string pw2 = "second";
    ASSERT_TRUE(mgr.ChangePassword(Bytes(pw2), int(pw2.size())));
    ASSERT_TRUE(Open(pw2));
    std::vector<std::u16string> names;
    for (auto& e : Root()->GetChildren()) names.push_back(e->GetName());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"one", u"two"}));
    CppSQLite3DB db;
    db.Open(safePath.c_str(), false);
    std::set<std::vector<unsigned char>> contents;
    for (CppSQLite3Query q = db.Query("SELECT data FROM data_tbl;"); !q.AtEnd(); q.Next()) {
        int n = 0;
        const unsigned char* p = q.BlobColumn(0, n);
        contents.insert(std::vector<unsigned char>(p, p + n));
    }
    EXPECT_EQ(contents, (std::set<std::vector<unsigned char>>{Encrypted(pw2, {'1', '1', '1'}),
                                                             Encrypted(pw2, {'2', '2', '2'})}));
}

TEST_F(PasswordChange, FailuresChangeNothing)
{
    Fill();
    std::string before = Dump(safePath);
    std::string pw2 = "never";

    // Arguments: nothing happens.
    int code = mgr.GetErrorCode();
    EXPECT_FALSE(mgr.ChangePassword(nullptr, 5));
    EXPECT_FALSE(mgr.ChangePassword(Bytes(pw2), 0));
    // A null or empty password is refused without touching the error code, unlike the overlong one
    // below, which sets ErrBadPassword.
    EXPECT_EQ(mgr.GetErrorCode(), code);
    std::string huge(kMaxPasswordBytes + 1, 'h');
    EXPECT_FALSE(mgr.ChangePassword(Bytes(huge), int(huge.size())));
    EXPECT_EQ(mgr.GetErrorCode(), ErrBadPassword);

    // Stopped part-way through the content: all of it rolls back.
    mgr.SetProgressCallback([](const ProgressInfo&) { return false; });
    EXPECT_FALSE(mgr.ChangePassword(Bytes(pw2), int(pw2.size())));
    EXPECT_EQ(mgr.GetErrorCode(), ErrCancelled);
    // Left in place, the callback would cancel the later changes too, and they would report
    // ErrCancelled instead of ErrDatabase.
    mgr.SetProgressCallback(nullptr);
    EXPECT_EQ(Dump(safePath), before);

    // A stored buffer that cannot be decrypted soundly: fail, never write garbage.
    const char* damage[] = {
        "UPDATE data_tbl SET data = zeroblob(21) WHERE len = 17;",
        "UPDATE dir_tbl SET name = x'0100000000' WHERE rowid = (SELECT max(rowid) FROM dir_tbl);",
        "UPDATE data_tbl SET data = 'text' WHERE len = 16;",
    };
    // The first buffer has 21 bytes: a 4-byte length and 17 more, which is no whole number of
    // 16-byte blocks. The second claims one byte of plaintext but has a single byte where a block
    // belongs. The third is a text value instead of a blob.
    for (const char* sql : damage) {
        SCOPED_TRACE(sql);
        fs::copy_file(safePath, dir / "pristine.zbn", fs::copy_options::overwrite_existing);
        mgr.CloseDatabase();
        {
            CppSQLite3DB db;
            db.Open(safePath.c_str(), false);
            db.Execute(sql);
        }
        ASSERT_TRUE(Open(password));
        // Compared with the damaged state rather than with before: the bad row stays bad, and the
        // sound rows must still be under the old key.
        std::string damaged = Dump(safePath);
        EXPECT_FALSE(mgr.ChangePassword(Bytes(pw2), int(pw2.size())));
        EXPECT_EQ(mgr.GetErrorCode(), ErrDatabase);
        EXPECT_EQ(Dump(safePath), damaged);
        mgr.CloseDatabase();
        // The manager is closed first, since this overwrites the file beneath any open connection.
        // Each round thus starts from the sound safe with one damage only.
        fs::copy_file(dir / "pristine.zbn", safePath, fs::copy_options::overwrite_existing);
    }
    ExpectContent(password);

    mgr.CloseDatabase();
    EXPECT_FALSE(mgr.ChangePassword(Bytes(pw2), int(pw2.size())));
    EXPECT_EQ(mgr.GetErrorCode(), ErrNotOpen);
    EXPECT_EQ(Dump(safePath), before);
}
