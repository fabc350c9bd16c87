// import, export, cat, mkdir, mv, rm and passwd: what the tool reports is
// what the safe holds afterwards.
#include "CliFixture.h"
#include "support/SqlRows.h"

using namespace zelbrin;
using namespace zelbrin::test;

namespace {

using Strings = std::vector<std::string>;

// A disk tree with nested folders, an empty file, block-edge sizes and a
// name outside the Basic Multilingual Plane.
std::string MakeTree(CliTest& t, const std::string& top)
{
    // The contents name their own length, so the sizes in the trees below can be checked by
    // reading: 21, 17 and 16 bytes here, 0 for the empty file and 5 for "smile".
    t.Disk(top + "/a.txt", "twenty-one bytes long");
    t.Disk(top + "/empty", "");
    // The length must be given: built from the bare literal, the string would stop at the leading
    // NUL and be empty. 1 + 15 + 1 = 17 bytes.
    t.Disk(top + "/sub/b.bin", std::string("\0seventeen bytes\0", 17));
    t.Disk(top + "/sub/deeper/c", "sixteen bytes!!!");
    t.Disk(top + "/\xc3\xbc \xf0\x9f\x98\x80.txt", "smile");
    // Disk only makes the parents of a file it writes, so a folder with nothing in it has to be
    // made directly.
    std::filesystem::create_directories(t.dir / (top + "/sub/void"));
    return t.dir / top;
}

}  // namespace

// Follows one tree from disk into the safe and out again, checking each stage by a separate route:
// the entry manager for what was stored, ls for what the tool reports, and the disk for what
// export wrote.
TEST_F(CliTest, ImportAndExportRoundTrip)
{
    std::string src = MakeTree(*this, "src");
    std::string top = Disk("top.txt", "top");
    EXPECT_OK(Z({"import", safe, src, top}));
    // The order is that of SafeTree's byte-wise sort: folders come first because "d" is below "f",
    // and the name starting with byte 0xc3 comes after the ASCII names beside it.
    EXPECT_EQ(Tree(), (Strings{"d /src", "d /src/sub", "d /src/sub/deeper", "d /src/sub/void", "f /src/a.txt 21",
                               "f /src/empty 0", "f /src/sub/b.bin 17", "f /src/sub/deeper/c 16",
                               "f /src/\xc3\xbc \xf0\x9f\x98\x80.txt 5", "f /top.txt 3"}));
    EXPECT_EQ(Content("/src/sub/b.bin"), std::string("\0seventeen bytes\0", 17));

    // What ls reports is what is stored.
    CliResult listed = Z({"ls", safe, "-R"});
    EXPECT_OK(listed);
    Strings lines = Lines(listed.out);
    // Sorted on this side, so the test does not depend on the order in which ls prints entries.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (Strings{"/src", "/src/a.txt", "/src/empty", "/src/sub", "/src/sub/b.bin", "/src/sub/deeper",
                              "/src/sub/deeper/c", "/src/sub/void", "/src/\xc3\xbc \xf0\x9f\x98\x80.txt",
                              "/top.txt"}));

    std::string out = dir / "out";
    std::filesystem::create_directory(out);
    EXPECT_OK(Z({"export", safe, "/src", "/top.txt", "--to", out}));
    // DiskTree gives paths relative to its root and includes the file contents, so equal lists
    // mean equal names, empty folders and bytes, wherever the two trees lie.
    EXPECT_EQ(DiskTree(out + "/src"), DiskTree(src));
    EXPECT_EQ(ReadFile(out + "/top.txt"), ReadFile(top));

    // "/" writes everything in the root.
    std::string all = dir / "all";
    std::filesystem::create_directory(all);
    EXPECT_OK(Z({"export", safe, "/", "--to", all}));
    // The first export named both root entries, so the two folders must match. It also shows that
    // "/" adds no folder level of its own.
    EXPECT_EQ(DiskTree(all), DiskTree(out));
}

// A safe made with disk paths holds what import would have stored, in one
// command; a path that cannot be stored is named, and the safe keeps the rest.
TEST_F(CliTest, CreateStoresTheDiskPathsGivenAsImportDoes)
{
    std::string src = MakeTree(*this, "src");
    std::string top = Disk("top.txt", "top");
    std::string made = dir / "made.zbn";
    EXPECT_OK(Z({"create", made, src, top}));
    EXPECT_OK(Z({"import", safe, src, top}));
    // The same sources went into one safe through create and into the other through import, so
    // their trees must be equal.
    EXPECT_EQ(SafeTree(made, password), Tree());
    EXPECT_EQ(SafeContent(made, password, "/src/sub/b.bin"), std::string("\0seventeen bytes\0", 17));

    // Replacing a file that is not a safe, with a path that fails among them.
    std::string junk = Disk("junk.zbn", "not a safe");
    // The missing path comes before the good one on purpose: /top.txt can only be in the new safe
    // if create went on after the failure.
    CliResult r = Z({"create", junk, "--force", dir / "missing", top});
    EXPECT_FAILS(r, dir / "missing" + ": no such file or folder");
    EXPECT_EQ(SafeTree(junk, password), Strings{"f /top.txt 3"});
    EXPECT_FAILS(Z({"create", made, top}), made + ": the file exists (use --force to replace it)");
    EXPECT_EQ(SafeTree(made, password), Tree()) << "a refused create stores nothing";

    // A safe made, or imported into, in the folder stored leaves itself and
    // its journal out, as an archiver leaves out the archive.
    Disk("home/note", "n");
    std::string home = dir / "home", inside = home + "/in.zbn";
    EXPECT_OK(Z({"create", inside, home}));
    EXPECT_EQ(SafeTree(inside, password), (Strings{"d /home", "f /home/note 1"}));
    // The source folder comes in under its own name inside the target, hence /home/home. There is
    // no conflict with the existing /home/note, which lies one level higher.
    EXPECT_OK(Z({"import", inside, home, "--to", "/home"}));
    EXPECT_EQ(SafeTree(inside, password),
              (Strings{"d /home", "d /home/home", "f /home/home/note 1", "f /home/note 1"}));
}

// Covers the --to target of import: a folder that exists, one that does not, and a path that names
// a file.
TEST_F(CliTest, ImportIntoAFolderAndItsErrors)
{
    std::string a = Disk("a.txt", "A"), b = Disk("b.txt", "B");
    EXPECT_OK(Z({"mkdir", safe, "/docs"}));
    EXPECT_OK(Z({"import", safe, a, "--to", "/docs"}));
    EXPECT_FAILS(Z({"import", safe, a, "--to", "/nope"}), "/nope: no such entry");
    EXPECT_FAILS(Z({"import", safe, a, "--to", "/docs/a.txt"}), "/docs/a.txt: not a folder");

    // A missing source is named; the others still come in.
    CliResult r = Z({"import", safe, dir / "missing", b, "--to", "docs"});
    // Status 1 does not mean that nothing was stored: the tree below holds b.txt, given after the
    // missing path. It also shows that "docs" without a leading slash reaches /docs.
    EXPECT_FAILS(r, dir / "missing" + ": no such file or folder");
    EXPECT_EQ(Tree(), (Strings{"d /docs", "f /docs/a.txt 1", "f /docs/b.txt 1"}));

    // "." comes in under the folder's own name.
    std::string folder = dir / "here";
    std::filesystem::create_directory(folder);
    WriteFile(folder + "/x", "x");
    EXPECT_OK(Z({"import", safe, folder + "/."}));
    EXPECT_EQ(Content("/here/x"), "x");
}

// "first" has 5 bytes and "second" has 6, so the sizes in the tree are enough to tell the old
// content from the new.
TEST_F(CliTest, ImportConflictModes)
{
    std::string a = Disk("a.txt", "first");
    ASSERT_EQ(Z({"import", safe, a}).status, 0);
    WriteFile(a, "second");

    EXPECT_FAILS(Z({"import", safe, a}), "/a.txt: an entry of that name exists");
    // Asking for "fail" by name must give the same result as leaving the option out, as in the
    // line before.
    EXPECT_FAILS(Z({"import", safe, a, "--on-conflict", "fail"}), "/a.txt: an entry of that name exists");
    EXPECT_EQ(Content("/a.txt"), "first");

    EXPECT_OK(Z({"import", safe, a, "--on-conflict", "rename"}));
    // Also covers the form with "=". The second rename has to pass over "a (1).txt", which the run
    // before it made, and take the next number, placed before the extension.
    EXPECT_OK(Z({"import", safe, a, "--on-conflict=rename"}));
    EXPECT_EQ(Tree(), (Strings{"f /a (1).txt 6", "f /a (2).txt 6", "f /a.txt 5"}));

    EXPECT_OK(Z({"import", safe, a, "--on-conflict", "overwrite"}));
    EXPECT_EQ(Content("/a.txt"), "second");
    // Overwrite replaces the content under the existing name; the two renamed copies stay, so
    // there are still three entries.
    EXPECT_EQ(Tree().size(), 3u);

    // Folders: fail refuses, overwrite merges, rename numbers.
    std::string f = dir / "f";
    Disk("f/one", "1");
    ASSERT_EQ(Z({"import", safe, f}).status, 0);
    Disk("f/one", "one");
    Disk("f/two", "2");
    EXPECT_FAILS(Z({"import", safe, f}), "/f: an entry of that name exists");
    // "one" grows from 1 byte to 3 and "two" is new, so the merged /f has both. The rename that
    // follows stores a second, complete copy as "/f (1)".
    EXPECT_OK(Z({"import", safe, f, "--on-conflict", "overwrite"}));
    EXPECT_OK(Z({"import", safe, f, "--on-conflict", "rename"}));
    Strings tree = Tree();
    for (const char* line : {"d /f", "f /f/one 3", "f /f/two 1", "d /f (1)", "f /f (1)/one 3", "f /f (1)/two 1"})
        EXPECT_NE(std::find(tree.begin(), tree.end(), line), tree.end()) << line;
    // Three a.txt files from above, then three entries in /f and three in "/f (1)", make 9. The
    // count catches extra entries, which the search for single lines would miss.
    EXPECT_EQ(tree.size(), 9u);

    // A folder never merges into a file of its name.
    std::filesystem::create_directories(dir / "sub/a.txt");
    // The source is a folder that is itself named a.txt, while the safe has a file of that name.
    // Even overwrite must refuse, and the file must keep its content.
    EXPECT_FAILS(Z({"import", safe, dir / "sub/a.txt", "--on-conflict", "overwrite"}),
                 "/a.txt: an entry of that name exists");
    EXPECT_EQ(Content("/a.txt"), "second");
}

// The target folder is filled beforehand with a clashing file, a clashing folder and a file the
// safe does not have, so that each mode shows what it replaces and what it leaves alone.
TEST_F(CliTest, ExportConflictModes)
{
    Disk("d/keep.txt", "safe keep");
    Disk("d/a.txt", "new a");
    Disk("d/s/b.txt", "b");
    ASSERT_EQ(Z({"import", safe, dir / "d"}).status, 0);
    std::string out = dir / "out";
    Disk("out/d/a.txt", "old a");
    Disk("out/d/mine.txt", "mine");
    Disk("out/x.txt", "old x");
    Disk("x.txt", "new x");
    ASSERT_EQ(Z({"import", safe, dir / "x.txt"}).status, 0);

    EXPECT_FAILS(Z({"export", safe, "/x.txt", "--to", out}), out + "/x.txt: the target exists");
    EXPECT_OK(Z({"export", safe, "/x.txt", "--to", out, "--on-conflict", "rename"}));
    // "x (1).txt" sorts before "x.txt" because a space is below a dot. The old x.txt must be
    // untouched after a rename.
    EXPECT_EQ(DiskTree(out), (Strings{"d d", "f d/a.txt old a", "f d/mine.txt mine", "f x (1).txt new x",
                                      "f x.txt old x"}));
    EXPECT_OK(Z({"export", safe, "/x.txt", "--to", out, "--on-conflict", "overwrite"}));
    EXPECT_EQ(DiskTree(out), (Strings{"d d", "f d/a.txt old a", "f d/mine.txt mine", "f x (1).txt new x",
                                      "f x.txt new x"}));

    // A folder merges into the disk folder of its name: files of the same
    // name are replaced, the user's other files stay.
    EXPECT_FAILS(Z({"export", safe, "/d", "--to", out}), out + "/d: the target exists");
    EXPECT_OK(Z({"export", safe, "/d", "--to", out, "--on-conflict", "overwrite"}));
    EXPECT_EQ(DiskTree(out + "/d"),
              (Strings{"d s", "f a.txt new a", "f keep.txt safe keep", "f mine.txt mine", "f s/b.txt b"}));

    EXPECT_OK(Z({"export", safe, "/d", "--to", out, "--on-conflict", "rename"}));
    // The numbered folder holds only what the safe has: mine.txt belongs to the disk folder "d"
    // and must not appear here.
    EXPECT_EQ(DiskTree(out + "/d (1)"), (Strings{"d s", "f a.txt new a", "f keep.txt safe keep", "f s/b.txt b"}));

    // Errors about the target name the disk path, while the last one, about the source, names the
    // path in the safe.
    EXPECT_FAILS(Z({"export", safe, "/x.txt", "--to", dir / "none"}), dir / "none" + ": no such folder");
    EXPECT_FAILS(Z({"export", safe, "/x.txt", "--to", dir / "x.txt"}), dir / "x.txt" + ": not a folder");
    EXPECT_FAILS(Z({"export", safe, "/nope", "--to", out}), "/nope: no such entry");
}

TEST_F(CliTest, CatWritesTheExactContent)
{
    // A NUL, a 0xff byte, both line-end characters and an escape would show any text handling on
    // the way out. With 70,005 bytes the content is also larger than the 65,536-byte buffer that
    // Finish reads into, so it takes more than one read.
    std::string binary = std::string("\0\xff\n\r\x1b", 5) + std::string(70000, 'q');
    Disk("bin", binary);
    Disk("empty", "");
    ASSERT_EQ(Z({"import", safe, dir / "bin", dir / "empty"}).status, 0);
    ASSERT_EQ(Z({"mkdir", safe, "/folder"}).status, 0);

    CliResult r = Z({"cat", safe, "/bin"});
    EXPECT_OK(r);
    EXPECT_EQ(r.out, binary);
    // An empty file is a success with no output, which must stay distinct from the failures below.
    CliResult e = Z({"cat", safe, "/empty"});
    EXPECT_OK(e);
    EXPECT_EQ(e.out, "");
    EXPECT_FAILS(Z({"cat", safe, "/folder"}), "/folder: is a folder");
    EXPECT_FAILS(Z({"cat", safe, "/nope"}), "/nope: no such entry");
    // A path that goes on below a file is reported like any other missing entry.
    EXPECT_FAILS(Z({"cat", safe, "/bin/x"}), "/bin/x: no such entry");
}

TEST_F(CliTest, MakeFoldersMoveAndRemove)
{
    // /a stands before /a/b because mkdir does not make missing parents, as the /x/y case below
    // shows.
    EXPECT_OK(Z({"mkdir", safe, "/a", "/a/b", "/c"}));
    EXPECT_FAILS(Z({"mkdir", safe, "/a"}), "/a: an entry of that name exists");
    EXPECT_FAILS(Z({"mkdir", safe, "/x/y"}), "/x/y: no such folder to hold it");
    EXPECT_FAILS(Z({"mkdir", safe, "/"}), "/: an entry of that name exists");
    EXPECT_OK(Z({"mkdir", safe, "/A"}));  // names are exact
    Disk("f.txt", "f");
    ASSERT_EQ(Z({"import", safe, dir / "f.txt", "--to", "/a/b"}).status, 0);
    EXPECT_EQ(Tree(), (Strings{"d /A", "d /a", "d /a/b", "d /c", "f /a/b/f.txt 1"}));

    // Rename in place, move into a folder, move and rename at once.
    EXPECT_OK(Z({"mv", safe, "/a/b/f.txt", "/a/b/g.txt"}));
    // /c is an existing folder, so the file goes into it and keeps its name. In the next line
    // /h.txt does not exist, so the last part of the target becomes the new name.
    EXPECT_OK(Z({"mv", safe, "/a/b/g.txt", "/c"}));
    EXPECT_OK(Z({"mv", safe, "/c/g.txt", "/h.txt"}));
    EXPECT_OK(Z({"mv", safe, "/a/b", "/c/"}));
    EXPECT_EQ(Tree(), (Strings{"d /A", "d /a", "d /c", "d /c/b", "f /h.txt 1"}));
    EXPECT_EQ(Content("/h.txt"), "f");

    // Three ways to make a loop: into a child, to a new name below a child, and onto itself. Each
    // would cut the folder off from the root.
    EXPECT_FAILS(Z({"mv", safe, "/c", "/c/b"}), "/c: a folder cannot move into itself or below itself");
    EXPECT_FAILS(Z({"mv", safe, "/c", "/c/b/d"}), "/c: a folder cannot move into itself or below itself");
    EXPECT_FAILS(Z({"mv", safe, "/c", "/c"}), "/c: a folder cannot move into itself or below itself");
    // A file moved onto itself is an ordinary name conflict, unlike a folder moved onto itself.
    EXPECT_FAILS(Z({"mv", safe, "/h.txt", "/h.txt"}), "/h.txt: an entry of that name exists");
    EXPECT_FAILS(Z({"mv", safe, "/", "/c"}), "/: the root folder cannot be moved");
    EXPECT_FAILS(Z({"mv", safe, "/nope", "/c"}), "/nope: no such entry");
    EXPECT_FAILS(Z({"mv", safe, "/h.txt", "/nope/x"}), "/nope/x: no such folder to hold it");
    // The same tree as before the refused moves: none of them may leave a partial change.
    EXPECT_EQ(Tree(), (Strings{"d /A", "d /a", "d /c", "d /c/b", "f /h.txt 1"}));

    EXPECT_FAILS(Z({"rm", safe, "/c"}), "/c: is a folder (use -r to remove it with everything in it)");
    EXPECT_FAILS(Z({"rm", safe, "-r", "/"}), "/: the root folder cannot be removed");
    // Removal goes on after a path that fails. /h.txt is not named again, so its absence from the
    // last tree proves that this run removed it.
    CliResult some = Z({"rm", safe, "/nope", "/h.txt"});
    EXPECT_FAILS(some, "/nope: no such entry");
    EXPECT_OK(Z({"rm", safe, "-r", "/c", "/A"}));
    EXPECT_EQ(Tree(), (Strings{"d /a"}));
}

// Changes the password from "secret" to "new one", "third" and "fourth" in turn. Each step needs
// the one before it, and the content is read back to show that the file survives each change.
TEST_F(CliTest, ChangePassword)
{
    Disk("f.txt", "content");
    ASSERT_EQ(Z({"import", safe, dir / "f.txt"}).status, 0);
    // The line end is not part of the password: the safe opens below with "new one" alone.
    std::string newFile = Disk("new.pw", "new one\n");
    EXPECT_OK(Z({"passwd", safe, "--new-password-file", newFile}));
    EXPECT_EQ(SafeTree(safe, "new one"), (Strings{"f /f.txt 7"}));
    // Z still passes the fixture's "secret", which must no longer open the safe.
    EXPECT_FAILS(Z({"ls", safe}), "wrong password for " + safe);
    EXPECT_EQ(SafeContent(safe, "new one", "/f.txt"), "content");

    // The new one from the environment; the old one from a file.
    CliOptions options;
    options.env["ZELBRIN_NEW_PASSWORD"] = "third";
    // RunCli is called directly because Z would add the old password to the environment. Here
    // newFile supplies the current password, not the new one.
    EXPECT_OK(RunCli({"passwd", safe, "--password-file", newFile}, options));
    EXPECT_EQ(SafeContent(safe, "third", "/f.txt"), "content");

    // Refused new passwords change nothing.
    options.env["ZELBRIN_NEW_PASSWORD"] = "";
    options.env["ZELBRIN_PASSWORD"] = "third";
    // A variable that is set but empty counts as a password given, and fails on its length. Once
    // it is erased, the tool has no source left and reports that instead.
    EXPECT_FAILS(RunCli({"passwd", safe}, options), "the password must have 1 to 1024 bytes");
    options.env.erase("ZELBRIN_NEW_PASSWORD");
    EXPECT_FAILS(RunCli({"passwd", safe}, options),
                 "no password given: use --new-password-file FILE or ZELBRIN_NEW_PASSWORD (there is no terminal to "
                 "ask on)");
    EXPECT_EQ(SafeContent(safe, "third", "/f.txt"), "content");

    // On the terminal the new one is asked twice.
    CliOptions tty;
    // No password is in the environment, so the current one is asked for as well. Each answer is
    // typed only after its prompt has appeared, searching from the end of the previous match.
    tty.tty = {{"Password for ", "third\n"}, {"New password for ", "fourth\n"}, {"Repeat the password: ", "fourth\n"}};
    CliResult prompted = RunCli({"passwd", safe}, tty);
    // Must come before EXPECT_OK: status -2 means that the tool was never started, which is no
    // failure of passwd.
    if (prompted.status == -2) GTEST_SKIP() << "no pseudo-terminal here";
    EXPECT_OK(prompted);
    EXPECT_EQ(SafeContent(safe, "fourth", "/f.txt"), "content");
}

TEST_F(CliTest, DoubleDashEndsOptions)
{
    std::string odd = Disk("-odd.txt", "dash");
    EXPECT_OK(Z({"import", safe, "--", odd}));
    EXPECT_EQ(Content("/-odd.txt"), "dash");
    CliResult r = Z({"cat", safe, "--", "/-odd.txt"});
    EXPECT_OK(r);
    EXPECT_EQ(r.out, "dash");
}

// Takes away the stored content of one file but leaves its entry, so that export still finds the
// name and fails only when it reads the data.
TEST_F(CliTest, ExportNamesEachItemItCannotWrite)
{
    Disk("d/bad.txt", "bad");
    Disk("d/good.txt", "good");
    ASSERT_EQ(Z({"import", safe, dir / "d"}).status, 0);
    int32_t badId = 0;
    {
        // The manager lives only in this block and is gone before the database is opened directly
        // below. Only the number badId is carried out of it.
        CDBEntryManager mgr;
        mgr.SetPassword(Bytes(password), int(password.size()));
        ASSERT_TRUE(mgr.OpenDatabase(safe));
        DirPtr root = mgr.GetRoot();
        // Each folder's children are loaded before it is searched by name, first the root and then
        // "d".
        root->EnsureChildrenLoaded(root);
        DirPtr d = AsFolder(root->FindChildByName(u"d"));
        d->EnsureChildrenLoaded(d);
        badId = d->FindChildByName(u"bad.txt")->GetId();
    }
    CppSQLite3DB db;
    db.Open(safe.c_str(), false);
    db.Execute(("DELETE FROM data_tbl WHERE file_id = " + std::to_string(badId) + ";").c_str());
    db.Close();

    std::string out = dir / "out";
    std::filesystem::create_directory(out);
    EXPECT_FAILS(Z({"export", safe, "/d", "--to", out}),
                 out + "/d/bad.txt: the content cannot be read from the safe (see zelbrin-cli check)");
    // The good file is written although its neighbour failed, and no empty or partial bad.txt is
    // left behind.
    EXPECT_EQ(DiskTree(out), (Strings{"d d", "f d/good.txt good"}));
    EXPECT_FAILS(Z({"export", safe, "/d/bad.txt", "--to", out}),
                 out + "/bad.txt: the content cannot be read from the safe (see zelbrin-cli check)");
    EXPECT_FAILS(Z({"cat", safe, "/d/bad.txt"}), "/d/bad.txt: the content is missing or damaged (see zelbrin-cli check)");
}

// Files stored in blocks, written row by row: cat, export and check read the
// whole run; a broken run fails by name with nothing written; ls -l shows
// sizes past 32 bits whole.
TEST_F(CliTest, FilesInBlocks)
{
    // 5000 + 3 + 777 = 5780, the size given for the first two files below.
    const std::string a(5000, 'a'), b = "bcd", c(777, 'c');
    {
        SqlRows rows(safe, password);
        rows.BlockFile(40, 0, "blocks.bin", 5780, 3, {{0, a}, {1, b}, {2, c}});
        // Block 1 is left out while the size and the count of 3 still include it, so the gap shows
        // only when the blocks are compared with the entry.
        rows.BlockFile(41, 0, "broken.bin", 5780, 3, {{0, a}, {2, c}});
        // No content rows are needed, since only the recorded size matters to ls. 5,000,000,000 is
        // above 4,294,967,295; cut to 32 bits it would show as 705032704.
        rows.BlockFile(42, 0, "huge.bin", 5000000000LL, 19, {});
        ASSERT_TRUE(rows.Commit());
    }
    CliResult r = Z({"cat", safe, "/blocks.bin"});
    EXPECT_OK(r);
    EXPECT_EQ(r.out, a + b + c);
    r = Z({"cat", safe, "/broken.bin"});
    EXPECT_FAILS(r, "/broken.bin: the content is missing or damaged (see zelbrin-cli check)");
    // Block 0 is intact, yet its 5000 bytes must not be written: whoever reads the output would
    // take them for the start of a good file.
    EXPECT_EQ(r.out, "");
    std::string out = dir / "out";
    std::filesystem::create_directory(out);
    EXPECT_OK(Z({"export", safe, "/blocks.bin", "--to", out}));
    const auto exported = ReadFile(out + "/blocks.bin");
    EXPECT_EQ(std::string(exported.begin(), exported.end()), a + b + c);
    EXPECT_FAILS(Z({"export", safe, "/broken.bin", "--to", out}),
                 out + "/broken.bin: the content cannot be read from the safe (see zelbrin-cli check)");
    EXPECT_FALSE(std::filesystem::exists(out + "/broken.bin"));

    r = Z({"ls", safe, "/", "-l"});
    EXPECT_NE(r.out.find("f 5000000000 "), std::string::npos) << r.out;
    // The size is right-aligned in ten columns: 5780 gets six spaces of padding after the
    // separating one, while 5000000000 fills the column exactly.
    EXPECT_NE(r.out.find("f       5780 "), std::string::npos) << r.out;
    // Only the text of the report is checked here. It must tell a file with a gap from one with no
    // content at all, and must not mention the sound file.
    r = Z({"check", safe});
    EXPECT_NE(r.out.find("/broken.bin: 1 of its 3 content blocks are missing"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("/huge.bin: the content is missing"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("/blocks.bin"), std::string::npos) << r.out;
}
