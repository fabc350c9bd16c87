// The transfer layer both programs use: entry paths, the walk over a stored
// subtree, import of disk paths and export of entries with the one clash rule.
#include "OpsTestSupport.h"

#include "safe/Transfer.h"
#include "support/SqlRows.h"
#include "util/PosixFile.h"
#include "util/TextConv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

using namespace zelbrin;
using namespace zelbrin::test;
namespace fs = std::filesystem;

namespace {

using Tree = std::map<std::string, std::string>;
using Failures = std::vector<std::pair<std::string, int>>;

// Reduces each failure to its path and error code, in the order reported, so one comparison covers
// which items failed, why and in what order.
Failures FailuresOf(const TransferResult& r)
{
    Failures out;
    for (const TransferFailure& f : r.failures) out.push_back({f.path, f.error});
    return out;
}

// Sources for imports lie in disk, and exports go to out. Both are siblings under dir, so an entry
// named "../escape.txt" would land in dir itself, where a test looks for it.
struct TransferTest : SafeFixture {
    std::string disk = dir / "disk";
    std::string out = dir / "out";

    void SetUp() override
    {
        SafeFixture::SetUp();
        fs::create_directories(disk);
        fs::create_directories(out);
    }
    // Root: docs/ (a.txt "A", sub/ (b.txt "BB")), notes.txt "N".
    void Sample()
    {
        // Tests count on these numbers: ids 3 and 4 in the path lookups, and three files of 1 + 2
        // + 1 = 4 bytes in the totals.
        AddRow(1, 0, EntryTypeFolder, u"docs");
        AddRow(2, 1, EntryTypeFile, u"a.txt", 1, "A");
        AddRow(3, 1, EntryTypeFolder, u"sub");
        AddRow(4, 3, EntryTypeFile, u"b.txt", 2, "BB");
        AddRow(5, 0, EntryTypeFile, u"notes.txt", 1, "N");
    }
    EntryPtr At(const std::string& path) { return ResolveEntryPath(mgr, path).entry; }
    // The root's files as another program opening the safe now reads them:
    // name -> content (or its size, when long).
    Tree StoredFiles()
    {
        // A manager with a connection of its own sees what has been committed; mgr could answer
        // from entries it holds in memory or from its own open transaction.
        CDBEntryManager again;
        again.SetPassword(Bytes(password), int(password.size()));
        EXPECT_TRUE(again.OpenDatabase(safePath));
        DirPtr root = again.GetRoot();
        if (!root) return {};
        root->EnsureChildrenLoaded(root);
        Tree stored;
        for (const EntryPtr& e : root->GetChildren()) {
            std::string content(size_t(e->GetSize()), '\0');
            int size = int(content.size());
            EXPECT_TRUE(again.ReadFileData(AsFile(e), reinterpret_cast<unsigned char*>(content.data()), size));
            // Contents of 100 bytes or more are replaced by their size, so 99 bytes appear in full
            // and 100 as "<100 bytes>"; a mismatch stays readable.
            stored[Utf16ToUtf8(e->GetName())] = content.size() < 100 ? content : "<" + std::to_string(size) + " bytes>";
        }
        return stored;
    }
    std::string Disk(const std::string& name, const std::string& content)
    {
        std::string path = disk + "/" + name;
        fs::create_directories(fs::path(path).parent_path());
        WriteFile(path, content);
        return path;
    }
    std::string Content(const std::string& path)
    {
        FilePtr file = AsFile(At(path));
        if (!file) return "<none>";
        // The extra byte gives an empty file a buffer that is not null. size goes in as the
        // capacity and comes back as the number of bytes read, which cuts the spare byte off
        // again: "BB" is read into 3 bytes and comes back with size 2.
        std::vector<unsigned char> buf(size_t(file->GetSize()) + 1);
        int size = int(buf.size());
        if (!mgr.ReadFileData(file, buf.data(), size)) return "<unreadable>";
        return std::string(buf.begin(), buf.begin() + size);
    }
    // Every entry below the root as "path" -> "D" or "F:" and the content.
    Tree SafeTree()
    {
        Tree tree;
        // Returning Into for everything makes the walk reach the whole tree. Contents are fetched
        // by path, not from the item's entry, so a path the walk builds must also resolve.
        WalkEntries(mgr.GetRoot(), "/", [&](const WalkItem& item) {
            tree[item.path] = item.entry->IsFolder() ? "D" : "F:" + Content(item.path);
            return WalkNext::Into;
        });
        return tree;
    }
};

}  // namespace

TEST(EntryPaths, PiecesAndNormalForms)
{
    struct Case {
        const char* path;
        std::vector<std::string> pieces;
        const char* normal;
    };
    // Empty pieces between slashes vanish, while ".." stays an ordinary name: paths in the safe
    // have no way up. "//a///b c/" splits into "a" and "b c" and joins again as "/a/b c".
    const Case cases[] = {
        {"", {}, "/"},
        {"/", {}, "/"},
        {"//", {}, "/"},
        {"a", {"a"}, "/a"},
        {"//a///b c/", {"a", "b c"}, "/a/b c"},
        {"/..", {".."}, "/.."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(EntryPathPieces(c.path), c.pieces);
        EXPECT_EQ(NormalEntryPath(c.path), c.normal);
    }
    // The root already ends in a slash, so the child of "/" is "/x" and not "//x"; the parent "/a"
    // gets one added. U+00FC comes out as its UTF-8 bytes C3 BC.
    EXPECT_EQ(ChildEntryPath("/", u"x"), "/x");
    EXPECT_EQ(ChildEntryPath("/a", u"\u00fc"), "/a/\xc3\xbc");
}

TEST_F(TransferTest, ResolvesPathsExactlyAndTellsWhyNot)
{
    Sample();
    struct Case {
        const char* path;
        bool wantFolder;
        int32_t id;  // -1: the root
        int error;
    };
    // An error leaves the entry null, which counts as id 0 below. A file asked for as a folder
    // gives ErrNotAFolder, but a path that goes on below a file gives ErrNoSuchEntry.
    const Case cases[] = {
        {"/", true, -1, 0},
        {"docs//sub/", true, 3, 0},
        {"/docs/sub/b.txt", false, 4, 0},
        {"/docs/sub/b.txt", true, 0, ErrNotAFolder},
        {"/Docs", false, 0, ErrNoSuchEntry},  // names are exact
        {"/notes.txt/x", false, 0, ErrNoSuchEntry},
        {"/docs/..", false, 0, ErrNoSuchEntry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Resolved r = ResolveEntryPath(mgr, c.path, c.wantFolder);
        EXPECT_EQ(r.error, c.error);
        if (c.id == -1)
            EXPECT_EQ(r.entry, mgr.GetRoot());
        else
            EXPECT_EQ(r.entry ? r.entry->GetId() : 0, c.id);
    }
    EXPECT_EQ(EntryPathOf(At("/docs/sub/b.txt")), "/docs/sub/b.txt");
    EXPECT_EQ(EntryPathOf(mgr.GetRoot()), "/");
    mgr.CloseDatabase();
    EXPECT_EQ(ResolveEntryPath(mgr, "/docs").error, ErrNotOpen);
}

TEST_F(TransferTest, WalkVisitsFoldersBeforeTheirItemsAndCanSkipOrStop)
{
    Sample();
    std::vector<std::string> seen;
    // Walks the sample once, answering next at /docs/sub and Into elsewhere. seen starts empty in
    // each run, and the result is the walk's own: true when it ran to its end, false when it was
    // stopped.
    auto record = [&](WalkNext next) {
        seen.clear();
        return WalkEntries(mgr.GetRoot(), "/", [&, next](const WalkItem& item) {
            seen.push_back(item.path + " " + std::to_string(item.depth));
            return item.path == "/docs/sub" ? next : WalkNext::Into;
        });
    };
    EXPECT_TRUE(record(WalkNext::Into));
    // Depth counts from the start, whose direct items have depth 1. Folders come before files on a
    // level, so /docs/sub with id 3 precedes /docs/a.txt with id 2.
    EXPECT_EQ(seen, (std::vector<std::string>{"/docs 1", "/docs/sub 2", "/docs/sub/b.txt 3", "/docs/a.txt 2",
                                              "/notes.txt 1"}));
    // Over skips what lies in /docs/sub but goes on with /docs/a.txt. It still counts as a
    // finished walk, unlike Stop, after which neither /docs/a.txt nor /notes.txt comes.
    EXPECT_TRUE(record(WalkNext::Over));
    EXPECT_EQ(seen, (std::vector<std::string>{"/docs 1", "/docs/sub 2", "/docs/a.txt 2", "/notes.txt 1"}));
    EXPECT_FALSE(record(WalkNext::Stop));
    EXPECT_EQ(seen, (std::vector<std::string>{"/docs 1", "/docs/sub 2"}));

    // A start below the root names paths from the start's path.
    seen.clear();
    // The start itself is not visited, and its path is brought to normal form: "docs/sub" yields
    // "/docs/sub/b.txt".
    WalkEntries(AsFolder(At("/docs/sub")), "docs/sub", [&](const WalkItem& item) {
        seen.push_back(item.path);
        return WalkNext::Into;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"/docs/sub/b.txt"}));
}

TEST_F(TransferTest, WalksOfDamagedSafesEndAndSayWhere)
{
    // Two rows share id 10, so /a/b/c is /a again; /s holds a row naming its
    // own id; /x and /y are two rows of one id.
    AddRow(10, 0, EntryTypeFolder, u"a");
    // Children are found by parent id, so opening /a/b/c lists the items of id 10 again, which is
    // b, and a plain recursion would go on as /a/b/c/b/c without end.
    AddRow(11, 10, EntryTypeFolder, u"b");
    AddRow(10, 11, EntryTypeFolder, u"c");
    AddRow(30, 0, EntryTypeFolder, u"x");
    AddRow(30, 0, EntryTypeFolder, u"y");
    AddRow(31, 30, EntryTypeFile, u"f", 1, "f");
    std::map<std::string, int> problems;
    std::vector<std::string> files;
    EXPECT_TRUE(WalkEntries(mgr.GetRoot(), "/", [&](const WalkItem& item) {
        if (item.problem) problems[item.path] = item.problem;
        if (!item.entry->IsFolder()) files.push_back(item.path);
        return WalkNext::Into;
    }));
    // An id met again among the folders above it is a loop: /a/b/c has the id of /a. An id met
    // before elsewhere is a repeat: /y has the id of /x. Both are reported but not entered,
    // although the callback answers Into, so f appears once.
    EXPECT_EQ(problems, (std::map<std::string, int>{{"/a/b/c", ErrFolderLoop}, {"/y", ErrFolderRepeated}}));
    EXPECT_EQ(files, (std::vector<std::string>{"/x/f"}));
}

TEST_F(TransferTest, ImportTakesFilesAndFoldersByWhatTheyAre)
{
    Disk("tree/one.txt", "1");
    Disk("tree/deep/two.txt", "22");
    fs::create_directories(disk + "/tree/void");
    std::string loose = Disk("loose.txt", "loose");
    TransferResult r = ImportPaths(mgr, Root(), {disk + "/tree/.", loose}, {});
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(FailuresOf(r), Failures{});
    // stored names what was asked for, in that order, and not what came in below it: two paths
    // were given and two entries are listed, though six were made.
    ASSERT_EQ(r.stored.size(), 2u);
    EXPECT_TRUE(r.stored[0]->IsFolder());
    // "tree/." comes in under the folder's own name.
    EXPECT_EQ(SafeTree(), (Tree{{"/tree", "D"},
                                {"/tree/deep", "D"},
                                {"/tree/deep/two.txt", "F:22"},
                                {"/tree/void", "D"},
                                {"/tree/one.txt", "F:1"},
                                {"/loose.txt", "F:loose"}}));
}

TEST_F(TransferTest, ImportAsksOnceAboutClashesAndNamesEachFailure)
{
    Sample();
    std::string notes = Disk("notes.txt", "new notes");
    std::string docs = disk + "/docs";
    Disk("docs/a.txt", "new A");
    Disk("docs/c.txt", "C");
    std::string fresh = Disk("fresh.txt", "F");
    const std::vector<std::string> paths{notes, docs, disk + "/missing", fresh};

    std::vector<std::vector<std::u16string>> asked;
    TransferOptions options;
    options.askOnClash = [&](const std::vector<std::u16string>& names) -> std::optional<ConflictMode> {
        asked.push_back(names);
        // An empty answer declines the whole import, the paths without a clash included. The one
        // question carries both clashing names together and leaves out the missing source.
        return std::nullopt;
    };
    TransferResult declined = ImportPaths(mgr, Root(), paths, options);
    EXPECT_TRUE(declined.cancelled);
    EXPECT_TRUE(declined.stored.empty());
    EXPECT_EQ(asked, (std::vector<std::vector<std::u16string>>{{u"notes.txt", u"docs"}}));
    EXPECT_FALSE(At("/fresh.txt")) << "a declined question stores nothing";

    // Fail: the clashes are the entries' fault, a missing source its own.
    options.askOnClash = nullptr;
    // With no question to ask, the mode decides, and its default is to fail. A clash is named by
    // the path of the entry, a missing source by its path on disk; neither keeps fresh.txt from
    // coming in.
    TransferResult failed = ImportPaths(mgr, Root(), paths, options);
    EXPECT_EQ(
        FailuresOf(failed),
        (Failures{{"/notes.txt", ErrNameExists}, {"/docs", ErrNameExists}, {disk + "/missing", ErrSourceMissing}}));
    EXPECT_EQ(Content("/notes.txt"), "N");
    EXPECT_EQ(Content("/fresh.txt"), "F");

    // Overwrite: a file replaces the file, a folder merges into the folder.
    options.askOnClash = [](const std::vector<std::u16string>&) { return ConflictOverwrite; };
    // The missing source is left out, as it would make Ok false. The merge removes nothing:
    // sub/b.txt has no counterpart on disk and stays.
    TransferResult merged = ImportPaths(mgr, Root(), {notes, docs}, options);
    EXPECT_TRUE(merged.Ok());
    EXPECT_EQ(Content("/notes.txt"), "new notes");
    EXPECT_EQ(Content("/docs/a.txt"), "new A");
    EXPECT_EQ(Content("/docs/c.txt"), "C");
    EXPECT_EQ(Content("/docs/sub/b.txt"), "BB");

    // Rename: numbered names beside the old ones.
    options.askOnClash = nullptr;
    options.mode = ConflictRename;
    EXPECT_TRUE(ImportPaths(mgr, Root(), {notes, docs}, options).Ok());
    // The number goes before the extension of a file and at the end of a folder's name. A renamed
    // folder comes in whole beside the old one, so nothing inside it clashes.
    EXPECT_EQ(Content("/notes (1).txt"), "new notes");
    EXPECT_EQ(Content("/docs (1)/c.txt"), "C");
}

TEST_F(TransferTest, ImportStopsBetweenItemsWhenProgressSaysSo)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) paths.push_back(Disk(std::to_string(i) + ".txt", "x"));
    int reports = 0;
    TransferOptions options;
    // False asks for a stop. The count of reports is a backstop: should filesDone never reach 2,
    // the import is ended at the 1000th report and the checks below fail.
    options.progress = [&](const ProgressInfo& info) { return info.filesDone < 2 && ++reports < 1000; };
    TransferResult r = ImportPaths(mgr, Root(), paths, options);
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(r.failures.empty());
    EXPECT_EQ(r.stored.size(), 2u);
    EXPECT_EQ(r.filesDone, 2);
    EXPECT_EQ(Root()->GetChildCount(), 2);

    // A stopped folder import names the folder it made, which keeps what
    // came in before the stop.
    for (int i = 0; i < 3; ++i) Disk("f/" + std::to_string(i), "x");
    options.progress = [](const ProgressInfo& info) { return info.filesDone < 1; };
    TransferResult folder = ImportPaths(mgr, Root(), {disk + "/f"}, options);
    EXPECT_TRUE(folder.cancelled);
    ASSERT_EQ(folder.stored.size(), 1u);
    EXPECT_EQ(folder.stored[0], At("/f"));
    EXPECT_EQ(folder.filesDone, 1);
    EXPECT_EQ(AsFolder(At("/f"))->GetChildCount(), 1);
}

TEST_F(TransferTest, ExportClashRule)
{
    Sample();
    struct Case {
        const char* name;
        ConflictMode mode;
        std::function<void(const std::string& out)> before;
        Tree after;
        Failures failures;
    };
    // Makes a step that puts one file at rel below the export folder, creating the folders above
    // it; "notes.txt/x" thus makes notes.txt a folder. The copies taken by [=] are pointers to
    // string literals, which outlive the closure.
    auto file = [](const char* rel, const char* content) {
        return [=](const std::string& o) {
            fs::create_directories(fs::path(o + "/" + rel).parent_path());
            WriteFile(o + "/" + rel, content);
        };
    };
    const Case cases[] = {
        {"nothing on disk",
         ConflictFail,
         [](const std::string&) {},
         {{"docs", "D"}, {"docs/a.txt", "F:A"}, {"docs/sub", "D"}, {"docs/sub/b.txt", "F:BB"}, {"notes.txt", "F:N"}},
         {}},
        {"fail", ConflictFail, file("notes.txt", "mine"), {{"notes.txt", "F:mine"}}, {{"notes.txt", ErrTargetExists}}},
        {"rename", ConflictRename, file("notes.txt", "mine"), {{"notes.txt", "F:mine"}, {"notes (1).txt", "F:N"}}, {}},
        {"overwrite a file", ConflictOverwrite, file("notes.txt", "mine"), {{"notes.txt", "F:N"}}, {}},
        {"overwrite merges folders",
         ConflictOverwrite,
         file("docs/sub/keep.txt", "keep"),
         {{"docs", "D"},
          {"docs/a.txt", "F:A"},
          {"docs/sub", "D"},
          {"docs/sub/b.txt", "F:BB"},
          {"docs/sub/keep.txt", "F:keep"}},
         {}},
        {"a folder never merges into a file",
         ConflictOverwrite,
         file("docs", "a file"),
         {{"docs", "F:a file"}},
         {{"docs", ErrTargetNotFolder}}},
        {"a file never replaces a folder",
         ConflictOverwrite,
         file("notes.txt/x", "x"),
         {{"notes.txt", "D"}, {"notes.txt/x", "F:x"}},
         {{"notes.txt", ErrTargetIsFolder}}},
        {"nor does a file inside a merge",
         ConflictOverwrite,
         file("docs/a.txt/x", "x"),
         {{"docs", "D"}, {"docs/a.txt", "D"}, {"docs/a.txt/x", "F:x"}, {"docs/sub", "D"}, {"docs/sub/b.txt", "F:BB"}},
         {{"docs/a.txt", ErrTargetIsFolder}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out);
        fs::create_directories(out);
        c.before(out);
        std::vector<EntryPtr> entries;
        // The expected tree also picks what to export: its top-level names that exist in the safe.
        // In the rename case "notes.txt" is taken, while "notes (1).txt" names no entry and is
        // passed over.
        for (const auto& [path, kind] : c.after)
            if (path.find('/') == std::string::npos && At("/" + path)) entries.push_back(At("/" + path));
        TransferOptions options;
        options.mode = c.mode;
        TransferResult r = ExportEntries(mgr, entries, out, options);
        EXPECT_EQ(DiskTree(out), c.after);
        Failures expected;
        for (const auto& [path, error] : c.failures) expected.push_back({out + "/" + path, error});
        EXPECT_EQ(FailuresOf(r), expected);
        EXPECT_EQ(r.Ok(), c.failures.empty());
    }
}

TEST_F(TransferTest, ExportNeverWritesThroughALinkOrOutsideTheFolder)
{
    AddRow(1, 0, EntryTypeFolder, u"docs");
    AddRow(2, 1, EntryTypeFile, u"a.txt", 1, "A");
    AddRow(3, 0, EntryTypeFile, u"../escape.txt", 1, "x");
    AddRow(4, 0, EntryTypeFile, u"fine.txt", 1, "y");
    fs::create_directories(dir / "elsewhere");
    // If the link were followed, it would look like a folder to merge into, and docs/a.txt would
    // land in elsewhere.
    fs::create_symlink(dir / "elsewhere", out + "/docs");
    TransferOptions options;
    options.mode = ConflictOverwrite;
    TransferResult r = ExportEntries(mgr, Root()->GetChildren(), out, options);
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    EXPECT_FALSE(fs::exists(dir / "escape.txt"));
    EXPECT_EQ(ReadFile(out + "/fine.txt"), std::vector<unsigned char>{'y'});
    // docs is refused at its place on disk and so is named by the disk path; the bad name never
    // gets a disk path and is named by its path in the safe. fine.txt is written all the same.
    EXPECT_EQ(FailuresOf(r), (Failures{{out + "/docs", ErrTargetNotFolder}, {"/../escape.txt", ErrBadChildPath}}));
}

TEST_F(TransferTest, ExportStopsAtAFileBoundaryWhenAsked)
{
    for (int i = 1; i <= 4; ++i) AddRow(i, 0, EntryTypeFile, Utf8ToUtf16(std::to_string(i)), 1, "x");
    TransferOptions options;
    options.progress = [](const ProgressInfo& info) { return info.filesDone < 1; };
    TransferResult r = ExportEntries(mgr, Root()->GetChildren(), out, options);
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(r.failures.empty());
    EXPECT_EQ(r.written.size(), 1u);
    EXPECT_EQ(DiskTree(out).size(), 1u);
    EXPECT_TRUE(TempLeftovers(out).empty());
}

// A folder the export makes gets its small files written on a second
// thread. A stop ends the export early there too, and leaves whole files
// only.
TEST_F(TransferTest, AStoppedFolderExportLeavesWholeFilesOnly)
{
    const std::string content(3000, 'c');
    {
        // The inner block ends this connection before the manager opens the safe anew and reads
        // the 2000 rows.
        SqlRows rows(safePath, password);
        rows.Folder(1, 0, u"many");
        for (int i = 0; i < 2000; ++i) rows.File(100 + i, 1, "f" + std::to_string(i), content);
        ASSERT_TRUE(rows.Commit());
    }
    ASSERT_TRUE(Open(password));
    TransferOptions options;
    options.progress = [](const ProgressInfo& info) { return info.filesDone < 1; };
    TransferResult r = ExportEntries(mgr, {At("/many")}, out, options);
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(r.failures.empty());
    const Tree tree = DiskTree(out);
    // Files already under way on the second thread may still be finished after the stop, so the
    // count is not fixed: at least the folder and one file, and far fewer than the 2000 stored.
    EXPECT_GE(tree.size(), 2u);
    EXPECT_LT(tree.size(), 1000u);
    for (const auto& [path, what] : tree) {
        if (path == "many") continue;
        EXPECT_EQ(what, "F:" + content) << path;
    }
    EXPECT_TRUE(TempLeftovers(out).empty());
}

// There, a file the disk cannot hold fails alone and by name, with nothing
// of it left, and the files after it are written; a name stored twice still
// meets the clash rule. The disk is "full" by a file-size limit, in a child
// process.
TEST_F(TransferTest, AFolderExportNamesEachFileTheDiskCannotHold)
{
    {
        SqlRows rows(safePath, password);
        rows.Folder(1, 0, u"d");
        // With a limit of 4096 bytes, the two files named big, of 10000 and 5000 bytes, cannot be
        // written; the others hold at most six bytes.
        rows.File(2, 1, u"one", "1");
        rows.File(3, 1, u"big", std::string(10000, 'b'));
        rows.File(4, 1, u"two", "2");
        rows.File(5, 1, u"two", "second");
        rows.Folder(6, 1, u"sub");
        rows.File(7, 6, u"big", std::string(5000, 'b'));
        rows.File(8, 6, u"three", "3");
        ASSERT_TRUE(rows.Commit());
    }
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child must leave through _exit: returning would run the fixture's clean-up and the rest
    // of the test run a second time. It opens a manager of its own, because an SQLite connection
    // must not be carried across a fork. Exit code 10 means the safe did not open, 11 that the
    // report could not be written.
    if (pid == 0) {
        close(report[0]);
        CDBEntryManager other;
        if (!OpenWithFileSizeLimit(other, safePath, password, 4096)) _exit(10);
        TransferOptions options;
        options.mode = ConflictRename;
        TransferResult r = ExportEntries(other, {ResolveEntryPath(other, "/d").entry}, out, options);
        std::string text;
        for (const TransferFailure& f : r.failures) text += f.path + " " + std::to_string(f.error) + "\n";
        _exit(WriteFull(report[1], text.data(), text.size()) ? 0 : 11);
    }
    // read returns 0 once no write end is open, so the parent must close its own copy or it would
    // wait forever. Reading comes before waitpid, so a long report cannot block the child on a
    // full pipe.
    close(report[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // WEXITSTATUS has a meaning just for a child that exited by itself, not for one killed by a
    // signal such as SIGXFSZ, which passing a file-size limit can raise.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string failed = " " + std::to_string(ErrWriteFailed) + "\n";
    EXPECT_EQ(text, out + "/d/big" + failed + out + "/d/sub/big" + failed);
    EXPECT_EQ(DiskTree(out), (Tree{{"d", "D"},
                                   {"d/one", "F:1"},
                                   {"d/two", "F:2"},
                                   {"d/two (1)", "F:second"},
                                   {"d/sub", "D"},
                                   {"d/sub/three", "F:3"}}));
    EXPECT_TRUE(TempLeftovers(out).empty());
}

TEST_F(TransferTest, CountsWhatATransferWillMove)
{
    Sample();
    int64_t files = 0, bytes = 0;
    CountEntries({At("/docs"), At("/notes.txt")}, files, bytes);
    // Files count and folders do not: a.txt, sub/b.txt and notes.txt, 1 + 2 + 1 bytes.
    EXPECT_EQ(files, 3);
    EXPECT_EQ(bytes, 4);
    Disk("t/a", "123");
    Disk("t/b/c", "45");
    files = bytes = 0;
    // A file reached by two of the paths is counted twice: t gives 3 + 2 bytes and t/a another 3,
    // in all three files and 8 bytes. The path that does not exist adds nothing.
    CountDiskPaths({disk + "/t", disk + "/t/a", disk + "/none"}, files, bytes);
    EXPECT_EQ(files, 3);
    EXPECT_EQ(bytes, 8);
}

// The files of one import commit together, each in a savepoint of its own: a
// file that fails half-way (here it shrinks after its first chunk was
// stored) leaves no rows, and the files before and after it in the same
// batch stay, whole.
TEST_F(TransferTest, AFileFailingInsideABatchUndoesOnlyItself)
{
    std::string big = disk + "/big.bin";
    WriteFile(big, SeededBytes(size_t(kContentChunk) * 6 + 5, 3));  // more chunks than are read ahead
    std::vector<std::string> paths = {Disk("a.txt", "first"), big, Disk("c.txt", "after")};
    TransferOptions options;
    options.progress = [&](const ProgressInfo& info) {
        // Cuts the source to 10 bytes when the first chunk is reported. The file had six full
        // chunks and 5 bytes more, beyond what is read ahead, so a later read has to meet the
        // shortened file.
        if (info.currentPath == big && info.currentDone == kContentChunk) fs::resize_file(big, 10);
        return true;
    };
    TransferResult r = ImportPaths(mgr, Root(), paths, options);
    EXPECT_EQ(FailuresOf(r), Failures({{big, ErrSourceUnreadable}}));
    EXPECT_EQ(r.filesDone, 2);
    // Both tables are counted, since a file undone by half could leave its entry or some of its
    // chunks behind.
    EXPECT_EQ(Scalar(safePath, "SELECT count(*) FROM dir_tbl;"), 2);
    EXPECT_EQ(Scalar(safePath, "SELECT count(*) FROM data_tbl;"), 2);
    EXPECT_EQ(StoredFiles(), Tree({{"a.txt", "first"}, {"c.txt", "after"}}));
}

// A file of one chunk is read, and a stop asked for at it met, before
// anything of it is written: over a stored file of its name, the stop keeps
// the old file and the files before it in the batch.
TEST_F(TransferTest, AStopAtASmallFileKeepsTheFileItWouldReplaceAndTheBatch)
{
    const std::string b = Disk("b.txt", "old b");
    ASSERT_TRUE(ImportPaths(mgr, Root(), {b}, {}).Ok());
    WriteFile(b, "new b");
    TransferOptions options;
    options.mode = ConflictOverwrite;
    // Lets the first report of b pass and stops at the next one, when its bytes have been read but
    // not yet written. a.txt reports under another path and so never stops the import.
    options.progress = [&](const ProgressInfo& info) { return info.currentPath != b || info.currentDone == 0; };
    TransferResult r = ImportPaths(mgr, Root(), {Disk("a.txt", "first"), b}, options);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(StoredFiles(), Tree({{"a.txt", "first"}, {"b.txt", "old b"}}));
}

// What another program sees at each file boundary of an import: while a
// batch is pending the safe is locked to it; with a batch limit of one byte
// each file is committed, and the lock let go, before the next begins. A
// stop commits what was done.
TEST_F(TransferTest, ImportCommitsInBatchesAndAStopKeepsWhatWasDone)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i) paths.push_back(Disk("f" + std::to_string(i), std::string(100, char('a' + i))));
    struct Case {
        const char* name;
        int64_t batchBytes;
        std::vector<int64_t> seen;  // files another connection counts after each file; -1: locked
    } cases[] = {
        {"one batch", kBatchBytes, {-1, -1, -1}},
        {"a batch per file", 1, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const EntryPtr& e : Root()->GetChildren()) ASSERT_TRUE(mgr.RemoveFile(AsFile(e)));
        // An hour: time never ends a batch here, however slow the machine.
        mgr.SetBatchLimits(std::chrono::hours(1), c.batchBytes);
        std::vector<int64_t> seen;
        TransferOptions options;
        options.progress = [&](const ProgressInfo& info) {
            // A file can bring several reports, so a sample is taken when filesDone has grown past
            // the samples held: once each at 1, 2 and 3.
            if (info.filesDone > int64_t(seen.size())) {
                CppSQLite3DB other;
                other.OpenReadOnly(safePath.c_str());
                // The import stands still inside this callback, so a lock it holds cannot be let
                // go meanwhile. Waiting would be useless, and a timeout of 0 makes the query fail
                // at once.
                other.SetBusyTimeout(0);
                try {
                    seen.push_back(other.Query("SELECT count(*) FROM dir_tbl;").Int64Column(0));
                } catch (const CppSQLite3Exception&) {
                    seen.push_back(-1);
                }
            }
            return info.filesDone < 3;
        };
        TransferResult r = ImportPaths(mgr, Root(), paths, options);
        EXPECT_TRUE(r.cancelled);
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(r.filesDone, 3);
        // Even where the other connection was locked out throughout, the three finished files are
        // there afterwards, and the two not begun are not.
        EXPECT_EQ(Scalar(safePath, "SELECT count(*) FROM dir_tbl;"), 3);
        EXPECT_EQ(Scalar(safePath, "SELECT count(*) FROM data_tbl;"), 3);
    }
}
