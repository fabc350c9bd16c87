/*
 * Runs folder import, export, creation, moves and removal against a real safe file, and checks
 * results both in the tree that mgr holds in memory and in the rows of the file. Input comes from
 * a source tree on disk or from AddRow, which puts rows straight into the table and so can hold
 * names and parent links that the manager's own calls refuse. Rows asks the file through SQL, and
 * some tests reopen the safe so that the tree has to come from it again. A refused call returns
 * false or a null pointer with its reason in GetErrorCode, while entries skipped inside a call
 * that still succeeds are collected in GetFailures.
 */
#include "OpsTestSupport.h"

#include "util/TextConv.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

using namespace zelbrin;
using namespace zelbrin::test;
namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture object for each test, so tests can reuse small row ids such as 1
// or 10 without meeting each other's entries.
struct FolderOps : SafeFixture {
    // Queries the safe file rather than mgr's tree, so a change made only in memory does not pass.
    int64_t Rows(const std::string& sql) { return Scalar(safePath, sql); }
    // Pairs of path and error in a set: the order in which a walk meets its entries does not
    // matter, but repeated pairs collapse into one. A test that cares about the number of failures
    // has to count GetFailures itself.
    std::set<std::pair<std::string, int>> Failures()
    {
        std::set<std::pair<std::string, int>> out;
        for (auto& f : mgr.GetFailures()) out.insert({f.path, f.error});
        return out;
    }
};

// Sorted by UTF-16 unit, so expected lists must be written in that order and do not depend on the
// order of the children in the tree.
std::vector<std::u16string> Names(const EntryPtr& folder)
{
    std::vector<std::u16string> out;
    for (auto& e : folder->GetChildren()) out.push_back(e->GetName());
    std::sort(out.begin(), out.end());
    return out;
}

// Runs `body` on a thread with a small stack, where deep recursion would crash.
void OnSmallStack(const std::function<void()>& body)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 256 KiB shared by 2000 nested folders leaves about 131 bytes a level, too little for a walk
    // that calls itself once per folder.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    // The lambda captures nothing because pthread_create takes a plain function pointer; the body
    // travels through the void pointer instead.
    auto run = [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
    };
    // A failed ASSERT leaves just this helper and the caller runs on, so callers must check what
    // the body was meant to set.
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
    // The thread uses `body` and the caller's locals by address, so it has to end before this
    // function returns.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

}  // namespace

TEST_F(FolderOps, TreeRoundTripsByteForByte)
{
    std::string src = dir / "src";
    fs::create_directories(src + "/Caf\xc3\xa9 \xc3\xb1/deep/deeper");
    fs::create_directories(src + "/vide");
    // Folders without files must come back too, including one whose sole child is an empty folder.
    fs::create_directories(src + "/empty folder/also empty");
    WriteFile(src + "/a.txt", "hello");
    WriteFile(src + "/empty", "");
    WriteFile(src + "/sixteen.bin", SeededBytes(16, 16));
    WriteFile(src + "/seventeen.bin", SeededBytes(17, 17));
    // 33 bytes more than kContentChunk, so the content cannot fit in a single chunk and the last
    // one is partly filled.
    WriteFile(src + "/big.bin", SeededBytes(size_t(kContentChunk) + 33, 3));
    WriteFile(src + "/Caf\xc3\xa9 \xc3\xb1/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt", "nihongo");
    WriteFile(src + "/Caf\xc3\xa9 \xc3\xb1/\xf0\x9f\x98\x80 smile.txt", SeededBytes(100, 5));
    WriteFile(src + "/Caf\xc3\xa9 \xc3\xb1/deep/deeper/x.bin", SeededBytes(31, 9));
    // The bytes FF FE are not valid UTF-8, yet the name has to return from its stored UTF-16 form
    // with the same bytes.
    WriteFile(src + "/raw\xff\xfe.bin", "not UTF-8");

    DirPtr imported = mgr.ImportFolder(Root(), src, u"src", ConflictOverwrite);
    ASSERT_TRUE(imported);
    EXPECT_TRUE(mgr.GetFailures().empty());
    DirPtr cafe = AsFolder(imported->FindChildByName(u"Caf\u00e9 \u00f1"));
    ASSERT_TRUE(cafe);
    // This character lies past U+FFFF: four bytes in the UTF-8 name on disk, two units in the
    // UTF-16 name in the tree.
    EXPECT_TRUE(cafe->ContainsName(u"\U0001F600 smile.txt"));

    // Everything is in the file, not only in the tree.
    ASSERT_TRUE(Open(password));
    DirPtr again = AsFolder(Root()->FindChildByName(u"src"));
    ASSERT_TRUE(again);
    // Not created here, because ExportFolder makes the target itself and refuses one that exists.
    std::string out = dir / "out";
    ASSERT_TRUE(mgr.ExportFolder(again, out));
    EXPECT_TRUE(mgr.GetFailures().empty());
    EXPECT_EQ(DiskTree(out), DiskTree(src));
    // Two empty listings would also be equal, so the count proves the source was there: 6 folders
    // and 9 files, the top folder itself not counted.
    EXPECT_EQ(DiskTree(out).size(), 15u);
}

TEST_F(FolderOps, ImportConflictsAndMissingSources)
{
    DirPtr root = Root();
    std::string src = dir / "Photos";
    fs::create_directories(src + "/sub");
    WriteFile(src + "/a.jpg", "new a");
    WriteFile(src + "/b.jpg", "new b");
    WriteFile(src + "/sub/c.jpg", "new c");

    DirPtr photos = mgr.CreateFolder(root, u"Photos");
    ASSERT_TRUE(photos);
    WriteFile(dir / "old", "old a");
    FilePtr oldA = mgr.ImportFile(photos, dir / "old", u"a.jpg", ConflictFail);
    ASSERT_TRUE(oldA);
    FilePtr keep = mgr.ImportFile(photos, dir / "old", u"keep.jpg", ConflictFail);

    // Overwrite merges: same folder, same ids for replaced files, others added.
    DirPtr merged = mgr.ImportFolder(root, src, u"Photos", ConflictOverwrite);
    // The merge hands back the folder object already in the tree, so pointers that callers hold to
    // it stay current.
    ASSERT_EQ(merged, photos);
    EXPECT_EQ(Names(photos), (std::vector<std::u16string>{u"a.jpg", u"b.jpg", u"keep.jpg", u"sub"}));
    EXPECT_EQ(photos->FindChildByName(u"a.jpg")->GetId(), oldA->GetId());
    EXPECT_EQ(photos->FindChildByName(u"keep.jpg"), keep);
    std::string exported = dir / "a-out";
    ASSERT_TRUE(mgr.ExportFile(AsFile(photos->FindChildByName(u"a.jpg")), exported, false));
    EXPECT_EQ(ReadFile(exported), std::vector<unsigned char>({'n', 'e', 'w', ' ', 'a'}));

    // Rename makes a numbered folder.
    DirPtr numbered = mgr.ImportFolder(root, src, u"Photos", ConflictRename);
    ASSERT_TRUE(numbered);
    EXPECT_EQ(numbered->GetName(), u"Photos (1)");
    // keep.jpg is absent: the numbered folder is filled from the source alone and takes nothing
    // from the existing Photos.
    EXPECT_EQ(Names(numbered), (std::vector<std::u16string>{u"a.jpg", u"b.jpg", u"sub"}));

    // Fail: nothing.
    int64_t rows = Rows("SELECT count(*) FROM dir_tbl;");
    EXPECT_FALSE(mgr.ImportFolder(root, src, u"Photos", ConflictFail));
    EXPECT_EQ(Rows("SELECT count(*) FROM dir_tbl;"), rows);

    // Overwrite onto a file: refused, nothing stored below the file.
    FilePtr file = mgr.ImportFile(root, dir / "old", u"notes", ConflictFail);
    rows = Rows("SELECT count(*) FROM dir_tbl;");
    EXPECT_FALSE(mgr.ImportFolder(root, src, u"notes", ConflictOverwrite));
    EXPECT_EQ(mgr.GetErrorCode(), ErrNameExists);
    EXPECT_EQ(Rows("SELECT count(*) FROM dir_tbl;"), rows);
    EXPECT_EQ(root->FindChildByName(u"notes"), file);

    // A source that is missing still gives the (empty) folder, and says why.
    mgr.ClearFailures();
    DirPtr empty = mgr.ImportFolder(root, dir / "nothing here", u"ghost", ConflictOverwrite);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->GetChildCount(), 0);
    EXPECT_EQ(Failures(), (std::set<std::pair<std::string, int>>{{dir / "nothing here", ErrSourceMissing}}));
}

TEST_F(FolderOps, ImportSkipsLinkedFoldersAndSpecialFilesAndNamesThem)
{
    std::string src = dir / "src";
    fs::create_directories(src + "/inner");
    WriteFile(src + "/inner/file", "data");
    WriteFile(dir / "outside", "outside");
    fs::create_directory(dir / "elsewhere");
    WriteFile(dir / "elsewhere/secret", "s");
    fs::create_symlink(src, src + "/inner/loop");            // a cycle
    fs::create_symlink(dir / "elsewhere", src + "/escape");  // out of the tree
    fs::create_symlink(dir / "outside", src + "/filelink");  // a file: imported
    fs::create_symlink(dir / "none", src + "/dangling");
    // Opening a FIFO for reading normally blocks until a writer appears, so an import that treated
    // it as a plain file would hang here.
    ASSERT_EQ(mkfifo((src + "/fifo").c_str(), 0600), 0);

    DirPtr folder = mgr.ImportFolder(Root(), src, u"src", ConflictOverwrite);
    ASSERT_TRUE(folder);
    EXPECT_EQ(Names(folder), (std::vector<std::u16string>{u"filelink", u"inner"}));
    EXPECT_EQ(Names(folder->FindChildByName(u"inner")), std::vector<std::u16string>{u"file"});
    // Seven is the length of "outside", the content of the link's target, so the link was followed
    // rather than stored as a link.
    EXPECT_EQ(folder->FindChildByName(u"filelink")->GetSize(), 7);
    EXPECT_EQ(Failures(), (std::set<std::pair<std::string, int>>{
                              {src + "/inner/loop", ErrSourceUnreadable},
                              {src + "/escape", ErrSourceUnreadable},
                              {src + "/dangling", ErrSourceMissing},
                              {src + "/fifo", ErrSourceUnreadable},
                          }));
}

TEST_F(FolderOps, DeepTreesNeedNoDeepStack)
{
    // Thousands of nested folders and commits: on a memory file system when
    // there is one, as disk waits are not what this shows.
    struct ShmDir {
        std::string path = "/dev/shm/zelbrin-deep-XXXXXX";
        // Depends on `path` being declared first, as mkdtemp replaces the X's in that string. When
        // /dev/shm is not writable, mkdtemp is not called and `made` is false.
        bool made = access("/dev/shm", W_OK) == 0 && mkdtemp(path.data());
        ~ShmDir()
        {
            std::error_code ec;
            // With `made` false, path is still the bare template and nothing is removed. The
            // error_code overload reports file system errors without throwing from a destructor.
            if (made) fs::remove_all(path, ec);
        }
    } shm;
    std::string base = shm.made ? shm.path : dir.path().string();
    // One-letter names add two bytes a level, so 2000 levels take 4000 bytes and the path under
    // /dev/shm stays below Linux's limit of 4096. A greater depth or longer names would make mkdir
    // fail.
    const int depth = 2000;
    std::string src = base + "/s", path = src;
    fs::create_directory(src);
    for (int i = 0; i < depth; ++i) {
        path += "/d";
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << i;
    }
    WriteFile(path + "/leaf", "bottom");
    std::string deepSafe = base + "/deep.zbn";
    // Declared after `shm`, so it is destroyed before the directory that holds its safe is
    // removed.
    CDBEntryManager deep;
    ASSERT_TRUE(deep.CreateDatabase(deepSafe, Bytes(password), int(password.size())));
    deep.SetPassword(Bytes(password), int(password.size()));
    ASSERT_TRUE(deep.OpenDatabase(deepSafe));

    DirPtr folder;
    bool exported = false;
    std::string out = base + "/o";
    OnSmallStack([&] {
        folder = deep.ImportFolder(deep.GetRoot(), src, u"s", ConflictOverwrite);
        if (folder) exported = deep.ExportFolder(folder, out);
    });
    ASSERT_TRUE(folder);
    EXPECT_TRUE(deep.GetFailures().empty());
    // 2000 nested folders, the top folder "s" and the leaf file make 2002 rows; the root has no
    // row of its own.
    EXPECT_EQ(Scalar(deepSafe, "SELECT count(*) FROM dir_tbl;"), depth + 2);
    ASSERT_TRUE(exported);
    std::string leaf = out;
    for (int i = 0; i < depth; ++i) leaf += "/d";
    EXPECT_EQ(ReadFile(leaf + "/leaf"), std::vector<unsigned char>({'b', 'o', 't', 't', 'o', 'm'}));
}

TEST_F(FolderOps, ImportStopsWhenAskedBetweenFiles)
{
    std::string src = dir / "src";
    fs::create_directory(src);
    for (int i = 0; i < 5; ++i) WriteFile(src + "/f" + std::to_string(i), SeededBytes(100, unsigned(i)));
    int files = 0;
    // Returning false asks the import to stop. With one file done 1 < 2 lets it go on, with two
    // done 2 < 2 is false, and three of the five files are left out.
    mgr.SetProgressCallback([&](const ProgressInfo& p) { return (files = int(p.filesDone)) < 2; });
    mgr.ResetProgress();
    EXPECT_FALSE(mgr.ImportFolder(Root(), src, u"src", ConflictOverwrite));
    EXPECT_EQ(mgr.GetErrorCode(), ErrCancelled);
    // The folder and the two files done stay, in the safe and in the tree.
    EXPECT_EQ(Rows("SELECT count(*) FROM dir_tbl WHERE type = 61716;"), 2);
    EXPECT_EQ(AsFolder(Root()->FindChildByName(u"src"))->GetChildCount(), 2);
}

TEST_F(FolderOps, ExportWritesOnlyInsideTheChosenFolder)
{
    AddRow(1, 0, EntryTypeFolder, u"top");
    // The test does not load this folder before the export, so the export has to fetch its
    // children itself.
    AddRow(2, 1, EntryTypeFolder, u"never opened");
    AddRow(3, 2, EntryTypeFile, u"inside.txt", 3, "abc");
    AddRow(4, 1, EntryTypeFile, u"..", 1, "x");
    AddRow(5, 1, EntryTypeFile, u"../escape.txt", 1, "x");
    AddRow(6, 1, EntryTypeFolder, u"a/b");
    // Its own name is fine but its folder's is not. The refused folder is skipped with its
    // contents, so this file is neither written nor listed among the failures.
    AddRow(7, 6, EntryTypeFile, u"deeper", 1, "x");
    AddRow(8, 1, EntryTypeFile, u"ok", 2, "ok");
    DirPtr top = AsFolder(Root()->FindChildById(1));
    ASSERT_TRUE(top);

    fs::create_directory(dir / "exists");
    EXPECT_FALSE(mgr.ExportFolder(top, dir / "exists"));
    EXPECT_EQ(mgr.GetErrorCode(), ErrTargetDirExists);
    EXPECT_TRUE(fs::is_empty(dir / "exists"));
    EXPECT_FALSE(mgr.ExportFolder(top, dir / "no/parent"));
    EXPECT_EQ(mgr.GetErrorCode(), ErrCreateDirFailed);

    std::string out = dir / "area/out";
    fs::create_directory(dir / "area");
    ASSERT_TRUE(mgr.ExportFolder(top, out));
    // Lists the parent of the target, because "../escape.txt" joined to area/out would land in
    // area, where a listing of `out` alone would not show it.
    EXPECT_EQ(DiskTree(dir / "area"), (std::map<std::string, std::string>{
                                          {"out", "D"},
                                          {"out/never opened", "D"},
                                          {"out/never opened/inside.txt", "F:abc"},
                                          {"out/ok", "F:ok"},
                                      }));
    EXPECT_EQ(Failures(), (std::set<std::pair<std::string, int>>{
                              {out + "/..", ErrBadName},
                              {out + "/../escape.txt", ErrBadName},
                              {out + "/a/b", ErrBadName},
                          }));
}

TEST_F(FolderOps, WalksOfDamagedSafesEnd)
{
    // Parent ids that form a cycle: 10 -> 11 -> (another row of id 10) -> 11 ...
    AddRow(10, 0, EntryTypeFolder, u"a");
    AddRow(11, 10, EntryTypeFolder, u"b");
    // The table accepts a second row with an id already in use, which is what closes the cycle.
    AddRow(10, 11, EntryTypeFolder, u"a again");
    AddRow(12, 11, EntryTypeFile, u"f", 1, "f");
    // A folder whose own row names it as its parent.
    AddRow(20, 0, EntryTypeFolder, u"self");
    AddRow(20, 20, EntryTypeFolder, u"me");
    DirPtr root = Root();
    DirPtr a = AsFolder(root->FindChildById(10));
    ASSERT_TRUE(a);
    ASSERT_TRUE(mgr.ExportFolder(a, dir / "a"));
    EXPECT_EQ(ReadFile(dir / "a/b/f"), std::vector<unsigned char>{'f'});
    // The walk goes from 10 to 11, meets id 10 again and does not enter it, while the file beside
    // it is still exported.
    EXPECT_EQ(mgr.GetFailures().size(), 1u) << "the folder met again is named";
    ASSERT_TRUE(mgr.ExportFolder(AsFolder(root->FindChildById(20)), dir / "self"));
    EXPECT_TRUE(fs::is_empty(dir / "self"));

    ASSERT_TRUE(mgr.RemoveFolder(a));
    // Covers both rows of id 10, the one below the root and the one inside the cycle.
    EXPECT_EQ(Rows("SELECT count(*) FROM dir_tbl WHERE id IN (10, 11, 12);"), 0);
    EXPECT_EQ(Rows("SELECT count(*) FROM data_tbl;"), 0);
}

TEST_F(FolderOps, CreateFolder)
{
    DirPtr root = Root();
    DirPtr docs = mgr.CreateFolder(root, u"Docs");
    ASSERT_TRUE(docs);
    EXPECT_TRUE(docs->IsLoaded());
    EXPECT_EQ(docs->GetChildCount(), 0);
    EXPECT_EQ(Rows("SELECT type FROM dir_tbl WHERE id = " + std::to_string(docs->GetId())), EntryTypeFolder);
    EXPECT_TRUE(mgr.CreateFolder(root, u"docs")) << "letter case counts";
    EXPECT_FALSE(mgr.CreateFolder(root, u"Docs"));
    EXPECT_EQ(mgr.GetErrorCode(), ErrNameExists);
    // The NUL name needs its explicit length of 1, since a plain literal would end at the NUL and
    // only repeat the empty name. The last name is one unit over the limit.
    for (const std::u16string& bad : {std::u16string(), std::u16string(u"."), std::u16string(u".."),
                                      std::u16string(u"x/y"), std::u16string(u"\0", 1),
                                      std::u16string(kMaxNameUnits + 1, u'x')}) {
        EXPECT_FALSE(mgr.CreateFolder(root, bad));
        EXPECT_EQ(mgr.GetErrorCode(), ErrBadName);
    }
    EXPECT_FALSE(mgr.CreateFolder(AsFolder(EntryPtr()), u"x"));
    // Just Docs and docs: the eight refused calls (one duplicate, six bad names, one empty parent)
    // left no row behind.
    EXPECT_EQ(Rows("SELECT count(*) FROM dir_tbl;"), 2);
    EXPECT_EQ(root->GetChildCount(), 2);
}

TEST_F(FolderOps, MoveAndRename)
{
    DirPtr root = Root();
    DirPtr a = mgr.CreateFolder(root, u"a");
    DirPtr b = mgr.CreateFolder(a, u"b");
    DirPtr other = mgr.CreateFolder(root, u"other");
    WriteFile(dir / "src", "content");
    FilePtr f = mgr.ImportFile(a, dir / "src", u"f.txt", ConflictFail);
    ASSERT_TRUE(a && b && other && f);
    std::string fid = std::to_string(f->GetId());
    {
        CppSQLite3DB db;
        db.Open(safePath.c_str(), false);
        // A stamp of 5 is far older than the present time, so the move must raise it even when it
        // follows the import at once. The block ends the second connection before mgr writes
        // again.
        db.Execute(("UPDATE dir_tbl SET modify_date = 5 WHERE id = " + fid).c_str());
    }
    // Taken before the moves and compared after them, which shows that a move changes the entry's
    // row and not its stored content.
    auto data = StoredData(safePath, f->GetId());

    EXPECT_FALSE(mgr.MoveEntry(f, a, u"f.txt")) << "its own name again";
    EXPECT_EQ(mgr.GetErrorCode(), ErrNameExists);
    ASSERT_TRUE(mgr.MoveEntry(f, a, u"F.txt")) << "a change of letter case only";
    ASSERT_TRUE(mgr.MoveEntry(f, other, u"moved.txt"));
    EXPECT_EQ(f->GetParent(), other);
    EXPECT_EQ(other->FindChildByName(u"moved.txt"), f);
    EXPECT_FALSE(a->ContainsName(u"F.txt"));
    EXPECT_EQ(Rows("SELECT parent_id FROM dir_tbl WHERE id = " + fid), other->GetId());
    EXPECT_GT(Rows("SELECT modify_date FROM dir_tbl WHERE id = " + fid), 5);
    EXPECT_EQ(StoredData(safePath, f->GetId()), data) << "content untouched";

    // Folders never go into themselves or below themselves.
    EXPECT_FALSE(mgr.MoveEntry(a, a, u"x"));
    EXPECT_EQ(mgr.GetErrorCode(), ErrMoveIntoItself);
    // b lies inside a, so this move would cut both off from the root and leave them in a cycle.
    EXPECT_FALSE(mgr.MoveEntry(a, b, u"x"));
    EXPECT_EQ(mgr.GetErrorCode(), ErrMoveIntoItself);
    EXPECT_FALSE(mgr.MoveEntry(root, other, u"x"));
    EXPECT_FALSE(mgr.MoveEntry(f, other, u".."));
    EXPECT_EQ(mgr.GetErrorCode(), ErrBadName);
    ASSERT_TRUE(mgr.MoveEntry(b, other, u"b"));

    ASSERT_TRUE(Open(password));
    for (auto& [name, children] : std::map<std::u16string, std::vector<std::u16string>>{
             {u"a", {}}, {u"other", {u"b", u"moved.txt"}}}) {
        EntryPtr folder = Root()->FindChildByName(name);
        // The safe was reopened, so these are new objects whose children are loaded before Names
        // lists them. An empty "a" then means that f and b have really left it.
        ASSERT_TRUE(folder && folder->EnsureChildrenLoaded(folder));
        EXPECT_EQ(Names(folder), children);
    }
}

TEST_F(FolderOps, RemoveFilesAndFolders)
{
    AddRow(1, 0, EntryTypeFolder, u"top");
    AddRow(2, 1, EntryTypeFolder, u"l1");
    AddRow(3, 2, EntryTypeFolder, u"l2");
    AddRow(4, 3, EntryTypeFile, u"deep", 2, "dd");
    AddRow(5, 1, EntryTypeFile, u"near", 1, "n");
    AddRow(6, 0, EntryTypeFile, u"keep", 1, "k");
    // Type 0 is neither file nor folder. The row sits inside the folder that is removed, yet must
    // outlive it.
    AddRow(7, 1, 0, u"odd type");
    DirPtr root = Root();
    FilePtr keep = AsFile(root->FindChildById(6));
    DirPtr top = AsFolder(root->FindChildById(1));

    ASSERT_TRUE(mgr.RemoveFolder(top));  // nothing below it was ever loaded
    EXPECT_EQ(Rows("SELECT count(*) FROM dir_tbl WHERE id IN (1, 2, 3, 4, 5);"), 0);
    EXPECT_EQ(Rows("SELECT count(*) FROM data_tbl WHERE file_id IN (4, 5);"), 0);
    EXPECT_EQ(Rows("SELECT count(*) FROM dir_tbl WHERE id = 7;"), 1) << "a row of unknown type is left alone";
    EXPECT_FALSE(root->FindChildById(1));
    // The test still holds the pointer after the removal, so the manager has to notice that the
    // entry behind it is gone.
    EXPECT_FALSE(mgr.RemoveFolder(top)) << "already gone";
    EXPECT_EQ(mgr.GetErrorCode(), ErrEntryGone);
    EXPECT_FALSE(mgr.RemoveFolder(root));

    ASSERT_TRUE(mgr.RemoveFile(keep));
    EXPECT_FALSE(root->FindChildByName(u"keep"));
    EXPECT_FALSE(root->FindChildById(6));
    // The contents of 4 and 5 went with the folder and that of 6 goes with its file, so the table
    // ends up empty.
    EXPECT_EQ(Rows("SELECT count(*) FROM data_tbl;"), 0);
    EXPECT_FALSE(mgr.MoveEntry(keep, root, u"back")) << "a removed entry cannot come back";
    EXPECT_EQ(Rows("SELECT count(*) FROM dir_tbl WHERE id = 6;"), 0);
}
