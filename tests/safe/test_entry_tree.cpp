/*
 * Checks the tree of entries in memory and how it is filled from a safe. The EntryTree tests build
 * entries by hand with no manager, so they exercise containers, ancestry and name rules alone. The
 * fixture tests put rows into the safe first and load afterwards, because a folder is read once,
 * on demand, and later rows go unseen. The last test covers the end of that life: what closing the
 * manager does to entries still held elsewhere.
 */
#include "support/SafeFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

using namespace zelbrin;
using namespace zelbrin::test;

namespace {

// Keeps the order of the children, so comparing the result checks order as well as content.
std::vector<std::u16string> Names(const EntryPtr& folder)
{
    std::vector<std::u16string> out;
    for (auto& e : folder->GetChildren()) out.push_back(e->GetName());
    return out;
}

// Giving a parent sets only the child's link upwards. The parent does not list the child until
// AddChild is called on it.
DirPtr Folder(int32_t id, const std::u16string& name, const DirPtr& parent = nullptr)
{
    return std::make_shared<CDirEntry>(nullptr, parent, id, name, 0);
}

}  // namespace

TEST(EntryTree, FolderContainersStayInStep)
{
    DirPtr dir = Folder(1, u"d");
    EntryPtr a = std::make_shared<CFileEntry>(nullptr, dir, 10, u"a", 0, 1);
    EntryPtr b = Folder(11, u"b", dir);
    EntryPtr c = std::make_shared<CFileEntry>(nullptr, dir, 12, u"c", 0, 3);
    for (auto& e : {a, b, c}) EXPECT_TRUE(dir->AddChild(e));
    EXPECT_EQ(dir->GetChildCount(), 3);
    EXPECT_TRUE(dir->HasChildren());

    // Takes out the middle child, so c moves from position 1 past a to fill the gap. The list, the
    // lookup by name and the lookup by id must all agree afterwards.
    EXPECT_TRUE(dir->RemoveChild(b));
    EXPECT_EQ(Names(dir), (std::vector<std::u16string>{u"a", u"c"}));
    EXPECT_FALSE(dir->ContainsName(u"b"));
    EXPECT_FALSE(dir->ContainsId(11));
    EXPECT_EQ(dir->FindChildById(12), c);
    EXPECT_EQ(b->GetParent(), dir) << "removal leaves the parent link";

    // Identity, not name and id, decides RemoveChild.
    EntryPtr twin = std::make_shared<CFileEntry>(nullptr, dir, 10, u"a", 0, 1);
    EXPECT_FALSE(dir->RemoveChild(twin));
    EXPECT_EQ(dir->GetChildCount(), 2);

    // Exact, case-sensitive names.
    EXPECT_FALSE(dir->ContainsName(u"A"));
    EXPECT_FALSE(dir->FindChildByName(u"A"));

    // Two children are left, at 0 and 1, so -1 and 2 are the nearest positions outside on either
    // side.
    for (int bad : {-1, 2}) {
        EXPECT_FALSE(dir->GetChildAt(bad));
        EXPECT_FALSE(dir->RemoveChildAt(bad));
    }
    EXPECT_TRUE(dir->RemoveChildByName(u"c"));
    // The name was freed by the line before, so a second removal finds nothing and says so.
    EXPECT_FALSE(dir->RemoveChildByName(u"c"));
    EXPECT_TRUE(dir->RemoveChildById(10));
    EXPECT_EQ(dir->GetChildCount(), 0);
    EXPECT_FALSE(dir->ReservedQuery(1));
}

TEST(EntryTree, FilesAnswerNoToFolderQuestions)
{
    auto f = std::make_shared<CFileEntry>(nullptr, nullptr, 5, u"f", 77, 9);
    auto child = std::make_shared<CFileEntry>(nullptr, nullptr, 6, u"g", 0, 1);
    EXPECT_FALSE(f->IsFolder());
    EXPECT_FALSE(f->IsLoaded());
    // f has no manager, so this answer has to come from the entry itself without any attempt to
    // read a safe.
    EXPECT_FALSE(f->EnsureChildrenLoaded(f));
    // The refused child must leave no trace; the lookups below search for its name and its id.
    EXPECT_FALSE(f->AddChild(child));
    EXPECT_EQ(f->GetChildCount(), 0);
    EXPECT_FALSE(f->HasChildren());
    EXPECT_FALSE(f->GetChildAt(0));
    EXPECT_FALSE(f->FindChildByName(u"g"));
    EXPECT_FALSE(f->FindChildById(6));
    EXPECT_TRUE(f->GetChildren().empty());
    EXPECT_FALSE(f->RemoveChild(child));
    EXPECT_FALSE(f->ClearChildren());
    EXPECT_EQ(f->GetSize(), 9);
    EXPECT_EQ(f->GetModifyTime(), 77);
}

// The possible ancestor comes first and the entry last. With true in the middle only the direct
// parent counts, so root matches a but not b, which lies two levels down.
TEST(EntryTree, HasAncestorComparesIdsUpTheChain)
{
    DirPtr root = Folder(0, u"ZBK_ROOT");
    DirPtr a = Folder(1, u"a", root);
    DirPtr b = Folder(2, u"b", a);
    EntryPtr f = std::make_shared<CFileEntry>(nullptr, b, 3, u"f", 0, 0);
    EXPECT_TRUE(HasAncestor(root, false, f));
    EXPECT_TRUE(HasAncestor(root, false, a));
    // An entry is not its own ancestor; a caller that must also rule out the entry itself has to
    // compare separately.
    EXPECT_FALSE(HasAncestor(root, false, root));
    EXPECT_TRUE(HasAncestor(root, true, a));
    EXPECT_FALSE(HasAncestor(root, true, b));
    // A separate object that was never part of this tree still matches, because its id equals that
    // of a.
    EXPECT_TRUE(HasAncestor(Folder(1, u"same id"), false, f));
    EXPECT_FALSE(HasAncestor(b, false, a));
}

TEST(EntryTree, ValidEntryNames)
{
    EXPECT_TRUE(IsValidEntryName(u"report.txt"));
    EXPECT_TRUE(IsValidEntryName(u"back\\slash"));
    // The limit counts UTF-16 units, not bytes: 1016 pass and 1017 do not.
    EXPECT_TRUE(IsValidEntryName(std::u16string(1016, u'x')));
    // The name with a zero character needs its explicit length of 3. Without it the string would
    // end at "a" and be a valid name.
    for (const std::u16string& bad :
         {std::u16string(), std::u16string(u"."), std::u16string(u".."), std::u16string(u"a/b"),
          std::u16string(u"a\0b", 3), std::u16string(1017, u'x')})
        EXPECT_FALSE(IsValidEntryName(bad));
}

TEST_F(SafeFixture, LazyLoadingReadsOneFolderOnce)
{
    AddRow(100, 0, EntryTypeFile, u"z.txt", 3, "abc");
    AddRow(101, 0, EntryTypeFolder, u"b");
    AddRow(102, 0, EntryTypeFile, u"c.txt", 0);
    AddRow(103, 0, EntryTypeFolder, u"a");
    AddRow(104, 101, EntryTypeFile, u"inner", 1, "x");
    AddRow(105, 0, 0, u"typeless");
    AddRow(106, 0, 999, u"unknown");

    DirPtr root = mgr.GetRoot();
    EXPECT_FALSE(root->IsLoaded());
    // Asking for the count does not trigger loading, so an unloaded folder looks empty rather than
    // unknown.
    EXPECT_EQ(root->GetChildCount(), 0);
    ASSERT_TRUE(root->EnsureChildrenLoaded(root));
    EXPECT_TRUE(root->IsLoaded());
    // Order follows the rows, neither sorted by name nor with folders first. Rows 105 and 106 are
    // dropped for their types, and 104 is absent because it belongs to folder 101.
    EXPECT_EQ(Names(root), (std::vector<std::u16string>{u"z.txt", u"b", u"c.txt", u"a"}));
    EXPECT_EQ(root->FindChildByName(u"z.txt")->GetSize(), 3);
    EXPECT_EQ(root->FindChildByName(u"z.txt")->GetModifyTime(), 1000);
    DirPtr b = AsFolder(root->FindChildById(101));
    ASSERT_TRUE(b);
    // Loading goes one level deep: b now exists as an entry, but its own row 104 has not been
    // read.
    EXPECT_FALSE(b->IsLoaded());
    EXPECT_EQ(b->GetParent(), root);

    // A loaded folder is never read again.
    AddRow(107, 0, EntryTypeFolder, u"late");
    ASSERT_TRUE(root->EnsureChildrenLoaded(root));
    // Five usable rows now have parent 0, yet the count stays at 4.
    EXPECT_EQ(root->GetChildCount(), 4);
    // Clearing empties the folder in memory without resetting its loaded state, so the next call
    // reads nothing and the children do not come back.
    root->ClearChildren();
    EXPECT_TRUE(root->IsLoaded());
    ASSERT_TRUE(root->EnsureChildrenLoaded(root));
    EXPECT_EQ(root->GetChildCount(), 0);

    ASSERT_TRUE(b->EnsureChildrenLoaded(b));
    EXPECT_EQ(Names(b), std::vector<std::u16string>{u"inner"});
}

TEST_F(SafeFixture, NamesSurviveStorageAtTheirLimits)
{
    std::u16string longest(1016, u'\x4e2d');
    // The emoji lies outside the 16-bit range and takes two UTF-16 units, which must come back as
    // an intact pair.
    std::u16string astral = u"emoji \U0001F600 name";
    AddRow(1, 0, EntryTypeFolder, longest);
    AddRow(2, 0, EntryTypeFolder, astral);
    AddRow(3, 0, EntryTypeFolder, u"Case");
    AddRow(4, 0, EntryTypeFolder, u"case");
    {
        CppSQLite3DB db;
        db.Open(safePath.c_str());
        CppSQLite3Query q = db.Query("SELECT length(name) FROM dir_tbl WHERE id = 1;");
        // On a blob, length() counts bytes: 1016 units of 2 bytes are 2032, and the stored form is
        // 4 bytes longer.
        EXPECT_EQ(q.IntColumn(0), 2036);
    }
    // Root() hands back a root that is already loaded, so every row has to be in the table before
    // this call.
    DirPtr root = Root();
    EXPECT_EQ(root->FindChildById(1)->GetName(), longest);
    EXPECT_EQ(root->FindChildById(2)->GetName(), astral);
    // Also fails if neither name is found, since two null pointers would be equal.
    EXPECT_NE(root->FindChildByName(u"Case"), root->FindChildByName(u"case"));
}

TEST_F(SafeFixture, DamagedNameRowsAreSkippedNotFatal)
{
    // Loading skips a row whose name cannot be decoded soundly, and rows that
    // could only nest without end (id 0, or the folder's own id).
    AddRow(1, 0, EntryTypeFolder, u"good");
    AddRow(2, 0, EntryTypeFolder, u"to be damaged");
    AddRow(3, 0, EntryTypeFolder, u"long name");
    AddRow(4, 0, EntryTypeFolder, u"odd");
    AddRow(0, 0, EntryTypeFolder, u"zero id");
    AddRow(5, 5, EntryTypeFolder, u"self parent");
    AddRow(6, 1, EntryTypeFolder, u"child of good");
    CryptoppAESCryptor c;
    // Uses the safe's own password, so the two buffers below decrypt properly and it is their
    // length that gets tested, not a wrong key.
    KeyFromPassword(c, Bytes(password), int(password.size()));
    // A well-formed buffer of 5000 bytes of plaintext: more than loading takes.
    std::vector<unsigned char> bigPlain(5000, 'a'), big(5020);
    int bigSize = 0;
    ASSERT_TRUE(EncryptBuffer(c, bigPlain.data(), 5000, big.data(), int(big.size()), bigSize));
    // Odd length: the trailing byte is dropped.
    unsigned char oddPlain[3] = {'o', 0, 'x'}, odd[20];
    int oddSize = 0;
    ASSERT_TRUE(EncryptBuffer(c, oddPlain, 3, odd, 20, oddSize));
    {
        CppSQLite3DB db;
        db.Open(safePath.c_str());
        db.Execute("UPDATE dir_tbl SET name = x'0500000001' WHERE id = 2;");
        CppSQLite3Statement st = db.Prepare("UPDATE dir_tbl SET name = ? WHERE id = ?;");
        st.BindBlob(1, big.data(), bigSize);
        st.BindInt(2, 3);
        st.Execute();
        // The statement is run a second time with new bindings, both of which are set again before
        // Execute.
        st.BindBlob(1, odd, oddSize);
        st.BindInt(2, 4);
        st.Execute();
        db.Execute("INSERT INTO dir_tbl VALUES(7, 0, 3348, NULL, 0, 0, 0);");
    }
    DirPtr root = Root();
    // Of the rows under the root only 1 and 4 survive. Rows 2, 3, 7 and 0 are left out one by one,
    // without failing the load of their neighbours.
    EXPECT_EQ(Names(root), (std::vector<std::u16string>{u"good", u"o"}));
    DirPtr good = AsFolder(root->FindChildById(1));
    ASSERT_TRUE(good->EnsureChildrenLoaded(good));
    EXPECT_EQ(Names(good), std::vector<std::u16string>{u"child of good"});
}

TEST_F(SafeFixture, GeneratedIdsAreNeverZeroAndFreeInTheWholeSafe)
{
    // Fill a folder that is never loaded with many ids, then ask for many.
    {
        CppSQLite3DB db;
        db.Open(safePath.c_str());
        // One transaction for all the inserts; otherwise SQLite would commit each of the 20000
        // rows separately, which is far slower.
        CppSQLite3Transaction t(db);
        ASSERT_TRUE(t.Begin());
        // No folder has the id 424242, so these rows never become entries. Their ids are taken
        // only in the table, and a generator that looked just at the loaded tree would miss them.
        CppSQLite3Statement st = db.Prepare("INSERT INTO dir_tbl (id, parent_id, type) VALUES(?, 424242, 61716);");
        for (int id = 1; id <= 20000; ++id) {
            st.BindInt(1, id);
            st.Execute();
        }
        ASSERT_TRUE(t.Commit());
    }
    DirPtr root = Root();
    std::set<int32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        int32_t id = mgr.GenerateEntryId(root);
        EXPECT_NE(id, 0);
        EXPECT_TRUE(id < 1 || id > 20000) << id;
        EXPECT_LT(id, 100000000);
        seen.insert(id);
    }
}

TEST_F(SafeFixture, ClosingReleasesTheTreeAndStaleEntriesCannotLoad)
{
    AddRow(1, 0, EntryTypeFolder, u"f");
    DirPtr root = Root();
    DirPtr f = AsFolder(root->FindChildById(1));
    std::weak_ptr<CDirEntry> weakRoot = root;
    // The test's own reference has to go first, or the root could not expire when the manager lets
    // go of it.
    root.reset();
    mgr.CloseDatabase();
    EXPECT_TRUE(weakRoot.expired());
    // f is still held here and outlives its parent, so the link must read as null instead of
    // pointing at a destroyed folder.
    EXPECT_FALSE(f->GetParent());
    // Another safe opened in the same manager must not fill an old folder.
    ASSERT_TRUE(Open(password));
    // The reopened safe holds the same row 1, but f belongs to the earlier session. It throws
    // instead of returning false, and the failed attempt must not mark it as loaded.
    EXPECT_THROW(f->EnsureChildrenLoaded(f), CppSQLite3Exception);
    EXPECT_FALSE(f->IsLoaded());
}
