// One safe, two managers, each with its own connection: what one changes,
// the other finds before it acts, as it would with another program. (The
// same with real processes is in tests/cli/test_cli_shared.cpp.)
#include "OpsTestSupport.h"
#include "support/SafeSnapshot.h"

#include <gtest/gtest.h>

#include <set>

using namespace zelbrin;
using namespace zelbrin::test;
namespace fs = std::filesystem;

namespace {

struct SharedUse : SafeFixture {
    CDBEntryManager other;
    DirPtr root, docs;
    FilePtr a, b, c, d;

    void SetUp() override
    {
        SafeFixture::SetUp();
        root = Root();
        docs = mgr.CreateFolder(root, u"docs");
        a = mgr.ImportFile(docs, Src("a", "in docs"), u"a.txt", ConflictFail);
        b = mgr.ImportFile(root, Src("b", "bee"), u"b.txt", ConflictFail);
        c = mgr.ImportFile(root, Src("c", "sea"), u"c.txt", ConflictFail);
        d = mgr.ImportFile(root, Src("d", "dee"), u"d.txt", ConflictFail);
        ASSERT_TRUE(docs && a && b && c && d);
        other.SetPassword(Bytes(password), int(password.size()));
        ASSERT_TRUE(other.OpenDatabase(safePath));
    }
    std::string Src(const std::string& name, const std::string& content)
    {
        WriteFile(dir / name, content);
        return dir / name;
    }
    EntryPtr Other(const std::string& path)
    {
        EntryPtr e = other.GetRoot();
        for (size_t start = 1; e && start <= path.size();) {
            size_t end = std::min(path.find('/', start), path.size());
            DirPtr folder = AsFolder(e);
            folder->EnsureChildrenLoaded(folder);
            e = folder->FindChildByName(Utf8ToUtf16(path.substr(start, end - start)));
            start = end + 1;
        }
        return e;
    }
    int64_t Rows(const std::string& sql) { return Scalar(safePath, sql); }
    // Every path in the safe, read by a manager of its own.
    std::set<std::string> SafeTreeNames()
    {
        CDBEntryManager fresh;
        fresh.SetPassword(Bytes(password), int(password.size()));
        std::set<std::string> out;
        if (!fresh.OpenDatabase(safePath)) return out;
        for (const SnapItem& item : Snapshot(fresh)) out.insert(item.path);
        return out;
    }
    std::string Content(const FilePtr& file)
    {
        std::string out(size_t(file->GetSize()), '\0');
        int size = int(out.size());
        if (!mgr.ReadFileData(file, reinterpret_cast<unsigned char*>(out.data()), size)) return "<failed>";
        return out;
    }
};

}  // namespace

// Reloading after another program renamed, moved, removed and added entries:
// the entries still stored keep their objects.
TEST_F(SharedUse, ReloadFollowsAnotherProgramsChanges)
{
    EXPECT_FALSE(mgr.ChangedByOthers());
    ASSERT_TRUE(other.MoveEntry(Other("/b.txt"), other.GetRoot(), u"b2.txt"));
    ASSERT_TRUE(other.MoveEntry(Other("/c.txt"), AsFolder(Other("/docs")), u"c.txt"));
    ASSERT_TRUE(other.RemoveFile(AsFile(Other("/d.txt"))));
    ASSERT_TRUE(other.CreateFolder(other.GetRoot(), u"new"));
    ASSERT_TRUE(other.ImportFile(AsFolder(Other("/docs")), Src("a2", "rewritten"), u"a.txt", ConflictOverwrite));

    EXPECT_TRUE(mgr.ChangedByOthers());
    ASSERT_TRUE(mgr.Reload());
    EXPECT_FALSE(mgr.ChangedByOthers());
    EXPECT_EQ(root->FindChildByName(u"b2.txt"), b);
    EXPECT_EQ(b->GetName(), u"b2.txt");
    EXPECT_FALSE(root->FindChildByName(u"c.txt"));
    EXPECT_EQ(docs->FindChildByName(u"c.txt"), c);
    EXPECT_EQ(c->GetParent(), docs);
    EXPECT_FALSE(root->FindChildByName(u"d.txt"));
    ASSERT_TRUE(root->FindChildByName(u"new"));
    EXPECT_EQ(docs->FindChildByName(u"a.txt"), a) << "overwritten in place, same id";
    EXPECT_EQ(a->GetSize(), 9);
    EXPECT_EQ(Content(a), "rewritten");
    EXPECT_EQ(Content(c), "sea");
    auto changed = mgr.TakeChangedFolders();
    EXPECT_EQ(std::set<DirPtr>(changed.begin(), changed.end()), (std::set<DirPtr>{root, docs}));
    EXPECT_TRUE(mgr.TakeChangedFolders().empty());

    // An action on the entry that left fails clearly and changes nothing.
    const int64_t rows = Rows("SELECT count(*) FROM dir_tbl;");
    EXPECT_FALSE(mgr.RemoveFile(d));
    EXPECT_EQ(mgr.GetErrorCode(), ErrEntryGone);
    EXPECT_FALSE(mgr.MoveEntry(d, root, u"back"));
    EXPECT_EQ(mgr.GetErrorCode(), ErrEntryGone);
    EXPECT_FALSE(mgr.ExportFile(d, dir / "out", false));
    EXPECT_EQ(mgr.GetErrorCode(), ErrEntryGone);
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_EQ(Rows("SELECT count(*) FROM dir_tbl;"), rows);
}

// Without a reload: each action finds the change itself, inside its own
// transaction, and acts on the file as it is.
TEST_F(SharedUse, ActionsWorkOnTheFileAsItIsNow)
{
    ASSERT_TRUE(other.CreateFolder(other.GetRoot(), u"x"));
    EXPECT_FALSE(mgr.CreateFolder(root, u"x"));
    EXPECT_EQ(mgr.GetErrorCode(), ErrNameExists);
    EXPECT_EQ(Rows("SELECT count(*) FROM dir_tbl WHERE type = 3348;"), 2);

    ASSERT_TRUE(other.RemoveFolder(AsFolder(Other("/docs"))));
    const int64_t rows = Rows("SELECT count(*) FROM dir_tbl;");
    EXPECT_FALSE(mgr.ImportFile(docs, Src("e", "e"), u"e.txt", ConflictFail));
    EXPECT_EQ(mgr.GetErrorCode(), ErrEntryGone);
    EXPECT_FALSE(mgr.MoveEntry(b, docs, u"b.txt"));
    EXPECT_EQ(mgr.GetErrorCode(), ErrEntryGone);
    EXPECT_FALSE(mgr.CreateFolder(docs, u"sub"));
    EXPECT_EQ(mgr.GetErrorCode(), ErrEntryGone);
    EXPECT_EQ(Rows("SELECT count(*) FROM dir_tbl;"), rows);

    // A name freed by the other program is free here too, and an entry it
    // renamed is still this one's to rename.
    ASSERT_TRUE(other.MoveEntry(Other("/c.txt"), other.GetRoot(), u"renamed.txt"));
    ASSERT_TRUE(mgr.ImportFile(root, Src("c2", "new c"), u"c.txt", ConflictFail));
    ASSERT_TRUE(mgr.MoveEntry(c, root, u"c-again.txt"));
    EXPECT_EQ(Content(c), "sea");
    EXPECT_EQ(SafeTreeNames(), (std::set<std::string>{"/b.txt", "/c-again.txt", "/c.txt", "/d.txt", "/x"}));
}

// Another program's password change: nothing more is read or written with
// the old key, and every action says why.
TEST_F(SharedUse, PasswordChangedByAnotherProgram)
{
    const std::string newPw = "changed elsewhere";
    ASSERT_TRUE(other.ChangePassword(Bytes(newPw), int(newPw.size())));
    const auto before = ReadFile(safePath);
    EXPECT_TRUE(mgr.ChangedByOthers());
    EXPECT_FALSE(mgr.Reload());
    EXPECT_EQ(mgr.GetErrorCode(), ErrPasswordChanged);
    EXPECT_FALSE(mgr.CreateFolder(root, u"new"));
    EXPECT_EQ(mgr.GetErrorCode(), ErrPasswordChanged);
    EXPECT_FALSE(mgr.ImportFile(root, Src("e", "e"), u"e.txt", ConflictFail));
    EXPECT_EQ(mgr.GetErrorCode(), ErrPasswordChanged);
    EXPECT_FALSE(mgr.RemoveFile(b));
    EXPECT_EQ(mgr.GetErrorCode(), ErrPasswordChanged);
    EXPECT_EQ(Content(b), "<failed>");
    EXPECT_EQ(mgr.GetErrorCode(), ErrPasswordChanged);
    EXPECT_FALSE(mgr.ChangePassword(Bytes(std::string("third")), 5));
    EXPECT_EQ(mgr.GetErrorCode(), ErrPasswordChanged);
    EXPECT_TRUE(mgr.ChangedByOthers());
    EXPECT_EQ(ReadFile(safePath), before);

    // Changed back, this manager works again.
    ASSERT_TRUE(other.ChangePassword(Bytes(password), int(password.size())));
    EXPECT_TRUE(mgr.Reload());
    EXPECT_EQ(Content(b), "bee");
}
