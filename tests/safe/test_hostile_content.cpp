// Hostile content rows and hostile exports: damaged content buffers, content
// rows that disagree with their files, ids shared by many folders, and a
// target folder that changes under the export. Sound files still come out
// byte for byte, damaged ones fail by name, and nothing is written outside
// the chosen folder.
#include "OpsTestSupport.h"
#include "support/SafeSnapshot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

using namespace zelbrin;
using namespace zelbrin::test;
namespace fs = std::filesystem;

namespace {

const std::string kPw = "hostile content";

struct HostileContent : ::testing::Test {
    TempDir dir;
    std::string path = dir / "s.zbn";
    CryptoppAESCryptor cryptor;
    CDBEntryManager mgr;

    void SetUp() override
    {
        ASSERT_TRUE(MakeSampleSafe(path, kPw));
        KeyFromPassword(cryptor, Bytes(kPw), int(kPw.size()));
    }
    bool Open(const std::string& pw = kPw)
    {
        mgr.CloseDatabase();
        mgr.SetPassword(Bytes(pw), int(pw.size()));
        return mgr.OpenDatabase(path);
    }
    std::string Content(const std::string& plain)
    {
        std::vector<unsigned char> buf(size_t(EncryptedSize(int64_t(plain.size()))));
        int n = 0;
        EncryptBuffer(cryptor, Bytes(plain), int(plain.size()), buf.data(), int(buf.size()), n);
        return "x'" + Hex(buf) + "'";
    }
    // A file row in the root; `data` is the SQL value of its content row, or
    // empty for none.
    void File(int32_t id, const std::string& name, int32_t size, const std::string& data, const std::string& len = "")
    {
        Exec(path, "INSERT INTO dir_tbl VALUES(" + std::to_string(id) + ", 0, 61716, x'" +
                       Hex(EncryptedName(cryptor, Utf8ToUtf16(name))) + "', 0, " + std::to_string(size) + ", 1);");
        if (!data.empty())
            Exec(path, "INSERT INTO data_tbl VALUES(" + std::to_string(id) + ", 0, " +
                           (len.empty() ? std::to_string(size) : len) + ", " + data + ", 0);");
    }
};

}  // namespace

// Every damaged content row fails alone: the export names it and leaves no
// file or temporary file for it, reading it fails, and the sound files of the
// same safe come out byte for byte. A sound buffer whose len column or size
// says another length is damaged too: which of them is right cannot be told.
// Reading changes no byte of the safe.
TEST_F(HostileContent, DamagedContentRowsFailAloneOnExport)
{
    File(301, "no data row", 10, "");
    File(302, "NULL data", 5, "NULL");
    File(303, "text data", 5, "'abcdefghijklmnopqrst'");
    File(304, "integer data", 5, "12345");
    File(305, "3-byte data", 5, "x'050000'");
    File(306, "empty blob", 5, "x''");
    File(307, "length beyond its blocks", 5, "x'40000000" + std::string(32, '0') + "'");
    File(308, "length 0xffffffff", 5, "x'FFFFFFFF" + std::string(32, '0') + "'");
    File(309, "one block too many", 5, Content("hello").substr(0, Content("hello").size() - 1) +
                                           std::string(32, 'A') + "'");
    File(310, "length 0", 5, "x'00000000'");
    File(311, "content only in block 1", 5, "");
    Exec(path, "INSERT INTO data_tbl VALUES(311, 1, 5, " + Content("hello") + ", 0);");
    File(320, "len column says 2^31-1", 5, Content("hello"), "2147483647");
    File(321, "len column negative", 5, Content("world"), "-5");
    File(322, "size says more", 1000, Content("short"));
    File(324, "size below zero", -5, Content("hello"));
    // Block 0 twice: which one is the content cannot be known.
    File(323, "twice stored", 3, Content("one"));
    Exec(path, "INSERT INTO data_tbl VALUES(323, 0, 3, " + Content("two") + ", 0);");
    Exec(path, "INSERT INTO data_tbl VALUES(999, 0, 5, " + Content("stray") + ", 0);");  // no such file

    const std::set<std::string> damaged = {"no data row",
                                           "NULL data",
                                           "text data",
                                           "integer data",
                                           "3-byte data",
                                           "empty blob",
                                           "length beyond its blocks",
                                           "length 0xffffffff",
                                           "one block too many",
                                           "length 0",
                                           "content only in block 1",
                                           "len column says 2^31-1",
                                           "len column negative",
                                           "size says more",
                                           "size below zero",
                                           "twice stored"};

    auto before = ReadFile(path);
    ASSERT_TRUE(Open());
    std::string out = dir / "area/out";
    fs::create_directory(dir / "area");
    ASSERT_TRUE(mgr.ExportFolder(mgr.GetRoot(), out));
    std::set<std::string> failed;
    for (auto& f : mgr.GetFailures()) failed.insert(fs::path(f.path).filename().string());
    EXPECT_EQ(failed, damaged);
    for (auto& name : damaged) EXPECT_FALSE(fs::exists(out + "/" + name)) << name;
    EXPECT_TRUE(TempLeftovers(dir / "area").empty());
    for (const SnapItem& i : SampleSnapshot()) {
        if (i.folder) continue;
        EXPECT_EQ(ReadFile(out + i.path), i.content) << i.path;
    }

    // The buffer-reading path agrees.
    for (const EntryPtr& e : mgr.GetRoot()->GetChildren()) {
        FilePtr f = AsFile(e);
        if (!f || f->GetSize() == 0) continue;
        std::string name = Utf16ToUtf8(f->GetName());
        std::vector<unsigned char> buffer(size_t(std::max<int64_t>(f->GetSize(), 0)) + 64, 0xEE);
        int size = int(buffer.size());
        EXPECT_EQ(mgr.ReadFileData(f, buffer.data(), size), !damaged.count(name)) << name;
    }
    mgr.CloseDatabase();
    EXPECT_EQ(ReadFile(path), before) << "reading changed the safe";
}

// A damaged content buffer cannot be re-keyed soundly, so the change is
// refused whole; one whose rows merely disagree is re-keyed, with the len
// column put in step with its buffer (a size that disagrees stays, and
// keeps the file from being read).
TEST_F(HostileContent, PasswordChangeOverOddAndDamagedContent)
{
    File(320, "len column says 2^31-1", 5, Content("hello"), "2147483647");
    File(322, "size says more", 1000, Content("short"));
    Exec(path, "INSERT INTO data_tbl VALUES(999, 0, 5, " + Content("stray") + ", 0);");
    ASSERT_TRUE(Open());
    const std::string pw2 = "re-keyed";
    ASSERT_TRUE(mgr.ChangePassword(Bytes(pw2), int(pw2.size())));
    mgr.CloseDatabase();
    EXPECT_FALSE(Open(kPw));
    ASSERT_TRUE(Open(pw2));
    auto items = Snapshot(mgr, dir.path().string());
    std::map<std::string, std::string> got;
    for (auto& i : items) got[i.path] = std::string(i.content.begin(), i.content.end());
    EXPECT_EQ(got["/len column says 2^31-1"], "hello");
    EXPECT_EQ(got["/size says more"], "");
    EXPECT_EQ(got["/docs/sub/blocks.bin"], std::string(1000, 'z') + "tail");
    EXPECT_EQ(Scalar(path, "SELECT len FROM data_tbl WHERE file_id = 320;"), 5);
    mgr.CloseDatabase();
    // Its buffer was re-keyed all the same.
    Exec(path, "UPDATE dir_tbl SET size = 5 WHERE id = 322;");
    ASSERT_TRUE(Open(pw2));
    for (auto& i : Snapshot(mgr, dir.path().string()))
        if (i.path == "/size says more") {
            EXPECT_EQ(std::string(i.content.begin(), i.content.end()), "short");
        }
    mgr.CloseDatabase();

    Exec(path, "INSERT INTO data_tbl VALUES(998, 0, 5, x'FFFFFFFF" + std::string(32, '0') + "', 0);");
    ASSERT_TRUE(Open(pw2));
    std::string dump = RowDump(path);
    EXPECT_FALSE(mgr.ChangePassword(Bytes(kPw), int(kPw.size())));
    EXPECT_EQ(mgr.GetErrorCode(), ErrDatabase);
    mgr.CloseDatabase();
    EXPECT_EQ(RowDump(path), dump);
    EXPECT_TRUE(Open(pw2));
}

// Rows that share ids make every folder of an id show the same children: n
// levels of two folders each unfold into 2^n paths. The export writes each
// stored folder once, so its work follows what is stored.
TEST_F(HostileContent, SharedFolderIdsDoNotMultiplyTheExport)
{
    const int levels = 24;
    for (int k = 0; k < levels; ++k) {
        int32_t parent = k == 0 ? 0 : 1000 + k - 1;
        for (const char* name : {"a", "b"})
            Exec(path, "INSERT INTO dir_tbl VALUES(" + std::to_string(1000 + k) + ", " + std::to_string(parent) +
                           ", 3348, x'" + Hex(EncryptedName(cryptor, Utf8ToUtf16(name))) + "', 0, 0, 0);");
        File(5000 + k, "f" + std::to_string(k), 1, Content("x"));
        Exec(path, "UPDATE dir_tbl SET parent_id = " + std::to_string(1000 + k) + " WHERE id = " +
                       std::to_string(5000 + k) + ";");
    }
    ASSERT_TRUE(Open());
    int64_t files = 0;
    // A safety stop for a walk that multiplies: far more files than stored.
    mgr.SetProgressCallback([&](const ProgressInfo& p) { return (files = p.filesDone) < 2000; });
    mgr.ResetProgress();
    std::string out = dir / "out";
    EXPECT_TRUE(mgr.ExportFolder(mgr.GetRoot(), out));
    EXPECT_LE(files, levels + 10) << "the export multiplied shared folders";
    std::string deepest = out;
    for (int k = 0; k < levels; ++k) deepest += "/a";
    EXPECT_TRUE(fs::exists(deepest + "/f" + std::to_string(levels - 1)));
}

// Names no file may have on disk are refused by name; names that are odd
// but legal land inside the folder; nothing appears or changes outside it.
TEST_F(HostileContent, ExportedNamesStayInsideTheFolder)
{
    struct Name {
        std::u16string units;
        const char* disk;  // the file's name on disk, or null when refused
    };
    const Name names[] = {
        {u"", nullptr},
        {u".", nullptr},
        {u"..", nullptr},
        {u"/", nullptr},
        {u"/etc/passwd", nullptr},
        {u"../../outside", nullptr},
        {u"sub/..", nullptr},
        {std::u16string(u"..\0hidden", 9), nullptr},  // loads as ".."
        {std::u16string(u"x\0/", 3), "x"},              // loads as "x"
        {u"line\nbreak", "line\nbreak"},
        {u"\x01\x1f\x7f", "\x01\x1f\x7f"},
        {u"back\\slash", "back\\slash"},
        {u" ", " "},
        {u"...", "..."},
        {u"\xdc80\xdcff", "\x80\xff"},  // bytes of a non-UTF-8 disk name
        {u"-rf", "-rf"},
    };
    int32_t id = 400;
    for (const Name& n : names) {
        std::vector<unsigned char> buf(size_t(EncryptedSize(2 * int64_t(n.units.size()))));
        int size = 0;
        ASSERT_TRUE(EncryptText(cryptor, n.units, buf.data(), int(buf.size()), size));
        Exec(path, "INSERT INTO dir_tbl VALUES(" + std::to_string(id) + ", 0, 61716, x'" + Hex(buf) + "', 0, 3, 1);");
        Exec(path, "INSERT INTO data_tbl VALUES(" + std::to_string(id) + ", 0, 3, " + Content("abc") + ", 0);");
        ++id;
    }
    // Files outside the chosen folder that a wrong path would reach.
    fs::create_directories(dir / "area");
    WriteFile(dir / "outside", "keep");
    WriteFile(dir / "area/outside", "keep");
    auto around = DiskTree(dir.path().string());

    ASSERT_TRUE(Open());
    std::string out = dir / "area/out";
    ASSERT_TRUE(mgr.ExportFolder(mgr.GetRoot(), out));

    std::set<std::string> expected;
    for (const Name& n : names)
        if (n.disk) expected.insert(n.disk);
    for (const SnapItem& i : SampleSnapshot())
        if (i.path.find('/', 1) == std::string::npos) expected.insert(i.path.substr(1));
    std::set<std::string> written;
    for (auto& e : fs::directory_iterator(out)) written.insert(e.path().filename().string());
    EXPECT_EQ(written, expected);
    for (const Name& n : names) {
        if (!n.disk) continue;
        EXPECT_EQ(ReadFile(out + "/" + n.disk), (std::vector<unsigned char>{'a', 'b', 'c'}));
    }

    auto after = DiskTree(dir.path().string());
    for (auto it = after.begin(); it != after.end();)
        it = it->first == "area/out" || it->first.rfind("area/out/", 0) == 0 || it->first == "s.zbn" ? after.erase(it) : std::next(it);
    for (auto it = around.begin(); it != around.end();)
        it = it->first == "s.zbn" ? around.erase(it) : std::next(it);
    EXPECT_EQ(after, around);
}

// Links put into the target folder while the export runs, at the very paths
// where it writes next, are replaced or refused, never followed.
TEST_F(HostileContent, LinksPlantedInTheTargetAreNeverFollowed)
{
    fs::create_directory(dir / "victim");
    WriteFile(dir / "victim/notes.txt", "victim file");
    WriteFile(dir / "victim-file", "victim file");
    ASSERT_TRUE(Open());
    std::string out = dir / "out";
    bool planted = false;
    // The root's children go in order: docs (folder, with files), then notes.txt.
    mgr.SetProgressCallback([&](const ProgressInfo&) {
        if (!planted) {
            planted = true;
            fs::create_symlink(dir / "victim-file", out + "/notes.txt");  // where a file goes
            fs::create_symlink(dir / "victim", out + "/docs/sub");        // where a folder goes
        }
        return true;
    });
    EXPECT_TRUE(mgr.ExportFolder(mgr.GetRoot(), out));
    ASSERT_TRUE(planted);
    const std::string victim = "victim file";
    EXPECT_EQ(ReadFile(dir / "victim-file"), std::vector<unsigned char>(victim.begin(), victim.end()));
    EXPECT_EQ(DiskTree(dir / "victim"), (std::map<std::string, std::string>{{"notes.txt", "F:victim file"}}));
    EXPECT_FALSE(fs::is_symlink(out + "/notes.txt"));
    EXPECT_EQ(ReadFile(out + "/notes.txt").size(), 40u);
    std::set<std::string> failed;
    for (auto& f : mgr.GetFailures()) failed.insert(f.path);
    EXPECT_EQ(failed, (std::set<std::string>{out + "/docs/sub"}));
}
