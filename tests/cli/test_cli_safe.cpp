// create, ls and check, and what the tool does with damaged and foreign files.
#include "CliFixture.h"

#include "safe/SafeFormat.h"

#include <sys/stat.h>

#include <cctype>

using namespace zelbrin;
using namespace zelbrin::test;

namespace {

// A parent of 0 stands for the root. The content is used for files only; AddRows ignores it for a
// folder.
struct Row {
    int32_t id;
    int32_t parent;
    bool folder;
    std::string name;  // UTF-8
    std::string content;
};

constexpr int64_t kWhen = 1000000000;  // 2001-09-09 01:46:40 UTC

// Stores rows straight through the manager's statement routines, in order.
void AddRows(const std::string& safe, const std::string& password, const std::vector<Row>& rows)
{
    CDBEntryManager mgr;
    mgr.SetPassword(Bytes(password), int(password.size()));
    // A failed ASSERT leaves only this helper; the calling test goes on and then fails at its own
    // checks.
    ASSERT_TRUE(mgr.OpenDatabase(safe));
    CryptoppAESCryptor cryptor;
    KeyFromPassword(cryptor, Bytes(password), int(password.size()));
    // Nothing here looks for duplicate ids, missing parents or cycles, so a test can build trees
    // that are damaged on purpose.
    for (const Row& row : rows) {
        unsigned char buf[kNameBufferSize];
        int n = 0;
        // A name is turned into UTF-16 and encrypted before it is stored. n receives the length of
        // the encrypted bytes, and that length, not the size of the buffer, goes into the row.
        ASSERT_TRUE(EncryptText(cryptor, Utf8ToUtf16(row.name), buf, sizeof buf, n));
        if (row.folder)
            mgr.InsertFolderRow(row.id, row.parent, buf, n, kWhen);
        else
            mgr.InsertFileRows(row.id, row.parent, buf, n, kWhen, int32_t(row.content.size()), Bytes(row.content),
                               int(row.content.size()));
    }
}

// "d|f", the size right-aligned in 10 places, "YYYY-MM-DD HH:MM:SS", a full path.
bool IsLongLine(const std::string& line)
{
    // In the shape, x is the type letter, # a digit, and anything else stands for itself. The
    // shape has 34 characters and ends with the slash of the path, so a line needs at least 35: a
    // bare / is not accepted as a path.
    const std::string shape = "x ########## ####-##-## ##:##:## /";
    if (line.size() <= shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        char c = line[i], s = shape[i];
        // Positions 2 to 11 are the size, where blanks may fill up the left side; the date and
        // time must be digits throughout. The cast is needed because isdigit is undefined for
        // negative values, which a plain char can hold.
        bool ok = s == 'x' ? (c == 'd' || c == 'f')
                : s == '#' ? (std::isdigit(static_cast<unsigned char>(c)) || (i >= 2 && i < 12 && c == ' '))
                           : c == s;
        if (!ok) return false;
    }
    return true;
}

// Works on the database directly and needs no password, which lets tests damage a safe behind the
// tool's back. The text may hold several statements; some callers rely on all of them being run.
void Sql(const std::string& path, const std::string& text)
{
    CppSQLite3DB db;
    db.Open(path.c_str());
    db.Execute(text.c_str());
}

// /docs with z.txt, a.txt and then sub (holding deep.txt); in the root after
// docs: top.bin, alpha, a name with a tab and one with non-ASCII letters.
struct CliSafeTest : CliTest {
    void SetUp() override
    {
        CliTest::SetUp();
        // The ids follow the order of storing, and sub comes after the files beside it, so a
        // listing with folders first differs from the stored order. The content of top.bin is
        // given with its length because it starts with a zero byte. The last name holds a
        // character beyond 16 bits, which takes two units in UTF-16.
        AddRows(safe, password,
                {{10, 0, true, "docs", ""},
                 {11, 10, false, "z.txt", "zz"},
                 {12, 10, false, "a.txt", "hello"},
                 {13, 10, true, "sub", ""},
                 {14, 0, false, "top.bin", std::string("\0\1\2", 3)},
                 {15, 0, true, "alpha", ""},
                 {16, 13, false, "deep.txt", "deep"},
                 {17, 0, false, "tab\tname", ""},
                 {18, 0, false, "\xc3\xbc\xf0\x9f\x98\x80.txt", "x"}});
    }
};

}  // namespace

// The name is split into several literals wherever a hex digit follows an escape, since \x7f
// followed directly by a would be read as one longer number. Its length is 1 + 7 + 1 + 3 + 16 + 1
// + 1 + 3 = 33 bytes. The first eight are DEL and abcdefg, so the next control character opens a
// new run.
TEST_F(CliSafeTest, ListQuotesEveryControlCharacterWhereverItStands)
{
    // Controls at the start, inside and across eight-byte runs, DEL, and
    // bytes above 0x7f (kept as they are) around them.
    AddRows(safe, password, {{19, 15, false, std::string("\x7f" "abcdefg\x1f\xe2\x82\xac" "0123456789abcdef\n\x01" "end", 33), ""}});
    CliResult r = Z({"ls", safe, "/alpha"});
    EXPECT_OK(r);
    EXPECT_EQ(r.out, "\\x7fabcdefg\\x1f\xe2\x82\xac" "0123456789abcdef\\x0a\\x01" "end\n");
}

TEST_F(CliSafeTest, ListsFoldersFirstThenFilesInStoredOrder)
{
    // docs and alpha, ids 10 and 15, come before top.bin with id 14; within each group the stored
    // order stays, and nothing is sorted by name.
    CliResult root = Z({"ls", safe});
    EXPECT_OK(root);
    EXPECT_EQ(root.out, "docs\nalpha\ntop.bin\ntab\\x09name\n\xc3\xbc\xf0\x9f\x98\x80.txt\n");

    // The path is accepted without its leading slash and with a trailing one.
    CliResult docs = Z({"ls", safe, "docs/"});
    EXPECT_OK(docs);
    EXPECT_EQ(docs.out, "sub\nz.txt\na.txt\n");

    // With -R the lines are full paths, and what a folder holds follows directly after the folder,
    // before the next entry beside it.
    CliResult tree = Z({"ls", safe, "/", "-R"});
    EXPECT_OK(tree);
    EXPECT_EQ(tree.out,
              "/docs\n/docs/sub\n/docs/sub/deep.txt\n/docs/z.txt\n/docs/a.txt\n/alpha\n/top.bin\n/tab\\x09name\n"
              "/\xc3\xbc\xf0\x9f\x98\x80.txt\n");

    // The folder named on the command line is not listed itself, only what lies below it.
    CliResult below = Z({"ls", safe, "-R", "/docs/sub"});
    EXPECT_OK(below);
    EXPECT_EQ(below.out, "/docs/sub/deep.txt\n");

    CliResult longForm = Z({"ls", safe, "/docs", "-l"});
    EXPECT_OK(longForm);
    EXPECT_EQ(longForm.out,
              "d          0 2001-09-09 01:46:40 sub\n"
              "f          2 2001-09-09 01:46:40 z.txt\n"
              "f          5 2001-09-09 01:46:40 a.txt\n");

    CliResult both = Z({"ls", safe, "-lR"});
    EXPECT_OK(both);
    auto lines = Lines(both.out);
    // One line for each of the nine rows stored by SetUp, ids 10 to 18.
    EXPECT_EQ(lines.size(), 9u);
    for (const auto& l : lines) EXPECT_TRUE(IsLongLine(l)) << l;

    // A file lists itself.
    EXPECT_EQ(Z({"ls", safe, "/docs/a.txt"}).out, "a.txt\n");
    EXPECT_EQ(Z({"ls", safe, "/docs/a.txt", "-R"}).out, "/docs/a.txt\n");
    EXPECT_EQ(Z({"ls", safe, "/docs/a.txt", "-l"}).out, "f          5 2001-09-09 01:46:40 a.txt\n");
}

TEST_F(CliSafeTest, ListErrors)
{
    EXPECT_FAILS(Z({"ls", safe, "/nope"}), "/nope: no such entry");
    EXPECT_FAILS(Z({"ls", safe, "/docs/A.txt"}), "/docs/A.txt: no such entry");  // names are exact
    // A path that leads through a file is reported like a missing entry, with the full path as it
    // was asked for.
    EXPECT_FAILS(Z({"ls", safe, "/top.bin/x"}), "/top.bin/x: no such entry");
    EXPECT_FAILS(Z({"ls", dir / "none.zbn"}), dir / "none.zbn" + ": no such file");
    EXPECT_FAILS(Z({"ls", dir.path().string()}), dir.path().string() + ": is a folder, not a safe");
    // SQLite can create a database file when it opens a name that does not exist; a mere listing
    // must not leave one behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "none.zbn"));
}

// A FIFO (or a device) where a safe is named is refused at once: opening it
// would wait for a writer for ever.
TEST_F(CliSafeTest, NonRegularFilesAreRefusedWithoutWaiting)
{
    const std::string fifo = dir / "pipe.zbn";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // --force is included because it allows replacing a file, yet must not reach a pipe or a
    // device.
    const Case cases[] = {
        {{"check", fifo}, fifo + ": is not a regular file, not a safe"},
        {{"ls", fifo}, fifo + ": is not a regular file, not a safe"},
        {{"create", fifo, "--force"}, fifo + ": is not a regular file"},
        {{"create", "/dev/null", "--force"}, "/dev/null: is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        CliOptions options;
        options.timeoutSeconds = 10;  // a hang fails here instead of stalling the run
        EXPECT_FAILS(Z(c.args, options), c.error);
    }
    struct stat st {};
    // lstat looks at the entry itself and never opens it, so this check cannot block on the pipe
    // either.
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "left as it was";
}

TEST_F(CliSafeTest, CreateRefusesOrReplaces)
{
    auto before = ReadFile(safe);
    EXPECT_FAILS(Z({"create", safe}), safe + ": the file exists (use --force to replace it)");
    // A refused create must leave every byte in place, not just keep the file.
    EXPECT_EQ(ReadFile(safe), before);
    EXPECT_FAILS(Z({"create", dir.path().string(), "--force"}), dir.path().string() + ": is a folder");
    EXPECT_FAILS(Z({"create", dir / "no/such/s.zbn"}), dir / "no/such/s.zbn" + ": no such folder");

    // A safe: new tables for the new password, the old entries gone.
    CliOptions other;
    other.env["ZELBRIN_PASSWORD"] = "other";
    EXPECT_OK(RunCli({"create", safe, "--force"}, other));
    // SafeTree gives an empty list for a safe without entries and also for one it cannot open.
    // This line expects the first, the next one the second.
    EXPECT_EQ(SafeTree(safe, "other"), std::vector<std::string>{});
    EXPECT_EQ(SafeTree(safe, password), std::vector<std::string>{});  // does not open

    // Another database keeps its own tables.
    std::string foreign = dir / "foreign.db";
    Sql(foreign, "CREATE TABLE mine (x INTEGER); INSERT INTO mine VALUES (7);");
    EXPECT_OK(Z({"create", foreign, "--force"}));
    EXPECT_TRUE(SafeTree(foreign, password).empty());
    // As an empty tree could also mean that the safe did not open, the listing has to succeed as
    // well.
    CliResult listed = Z({"ls", foreign});
    EXPECT_OK(listed);
    CppSQLite3DB db;
    db.Open(foreign.c_str(), false);
    EXPECT_EQ(db.Query("SELECT x FROM mine;").IntColumn(0), 7);
    db.Close();

    // Any other file is replaced whole, through a temporary file that does
    // not stay behind.
    std::string junk = dir / "junk.zbn";
    WriteFile(junk, SeededBytes(10000));
    // The replacement is a new file with a mode of its own, so the old mode has to be carried
    // over. The unusual 0640 makes a loss visible.
    std::filesystem::permissions(junk, std::filesystem::perms(0640));
    EXPECT_FAILS(Z({"ls", junk}), junk + ": the file is not a safe or cannot be opened");
    EXPECT_OK(Z({"create", junk, "--force"}));
    EXPECT_OK(Z({"ls", junk}));
    EXPECT_EQ(std::filesystem::status(junk).permissions(), std::filesystem::perms(0640));
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    // A directory is read in no particular order, so the names are sorted before comparing. The
    // exact list shows that no temporary file stayed, and that the failed create made no folder
    // named no.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"foreign.db", "junk.zbn", "s.zbn"}));
}

TEST_F(CliSafeTest, CheckReportsProblemsOnStandardOutput)
{
    CliResult clean = Z({"check", safe});
    EXPECT_OK(clean);
    EXPECT_EQ(clean.out,
              safe +
                  ": no problems found\n"
                  "structure and decryption verified; authenticity cannot be (the format has no integrity tag)\n");

    // Two separate faults: a.txt, id 12, loses its content but keeps its entry, while deep.txt, id
    // 16, points to a folder that does not exist. The second has no path any more, so check can
    // only name it by its id.
    Sql(safe, "DELETE FROM data_tbl WHERE file_id = 12; UPDATE dir_tbl SET parent_id = 99 WHERE id = 16;");
    auto before = ReadFile(safe);
    CliResult damaged = Z({"check", safe});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.out, "entry id 16: its folder (id 99) does not exist\n/docs/a.txt: the content is missing\n");
    EXPECT_EQ(damaged.err, "zelbrin-cli: " + safe + ": 2 problems found\n");
    // check reports and never repairs: the damaged safe has to stay byte for byte the same.
    EXPECT_EQ(ReadFile(safe), before);

    // The tool reports what it cannot read instead of handing out wrong bytes.
    EXPECT_FAILS(Z({"cat", safe, "/docs/a.txt"}), "/docs/a.txt: the content is missing or damaged (see zelbrin-cli check)");

    std::string junk = dir / "junk.zbn";
    WriteFile(junk, SeededBytes(3000));
    // Where ls refuses such a file on standard error, check counts it as a finding: the reason
    // goes to standard output and the tally, here in the singular, to standard error.
    CliResult notSafe = Z({"check", junk});
    EXPECT_EQ(notSafe.status, 1);
    EXPECT_EQ(notSafe.out, "not a readable SQLite database: file is not a database\n");
    EXPECT_EQ(notSafe.err, "zelbrin-cli: " + junk + ": 1 problem found\n");
}

TEST_F(CliTest, DamagedAndForeignFilesAreReportedNeverChanged)
{
    // Four kinds of wrong file: random bytes, a database without the safe's tables, a safe whose
    // version text is changed, and a file of zero bytes, which SQLite itself would take for an
    // empty database.
    std::string junk = dir / "junk.zbn", foreign = dir / "foreign.db", tagged = dir / "tag.zbn",
                empty = dir / "empty.zbn", source = Disk("in.txt", "in"), out = dir / "out";
    WriteFile(junk, SeededBytes(8192, 3));
    Sql(foreign, "CREATE TABLE t (x INTEGER);");
    ASSERT_EQ(Z({"create", tagged}).status, 0);
    Sql(tagged, "UPDATE version_tbl SET version = 'ZBNDB_V002';");
    WriteFile(empty, "");
    std::filesystem::create_directory(out);
    // The file's name is put in after the first word, so {"export", "/", "--to", out} runs as
    // export FILE / --to out. create stands here without --force and must therefore refuse all
    // four files.
    const std::vector<std::vector<std::string>> commands = {
        {"ls"}, {"ls", "-R"}, {"cat", "/a"}, {"mkdir", "/a"}, {"rm", "-r", "/a"}, {"mv", "/a", "/b"},
        {"import", source}, {"export", "/", "--to", out}, {"passwd"}, {"check"}, {"create"},
    };
    CliOptions options;
    // Gives passwd its new password, so that it fails because of the file and not for want of a
    // password.
    options.env["ZELBRIN_NEW_PASSWORD"] = "new";
    for (const std::string& file : {junk, foreign, tagged, empty}) {
        auto before = ReadFile(file);
        for (const auto& command : commands) {
            std::vector<std::string> args{command[0], file};
            args.insert(args.end(), command.begin() + 1, command.end());
            SCOPED_TRACE(file + " " + command[0]);
            CliResult r = Z(args, options);
            EXPECT_EQ(r.status, 1);
            // rfind with position 0 looks only at the start of the text. Together with the count
            // of line ends below, this asks for exactly one line that begins with the tool's name.
            EXPECT_EQ(r.err.rfind("zelbrin-cli: ", 0), 0u) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(ReadFile(file), before);
            // SQLite keeps its rollback journal under this name while it writes; one left here
            // would mean that a change had been started.
            EXPECT_FALSE(std::filesystem::exists(file + "-journal"));
        }
    }
    // The export commands failed, so they must not have left even a part of their output.
    EXPECT_TRUE(std::filesystem::is_empty(out));
}

TEST_F(CliTest, HostileTreesEndWithAnError)
{
    // Two rows share id 5, so /a/b/c is /a again: a listing must not go round.
    AddRows(safe, password, {{5, 0, true, "a", ""}, {6, 5, true, "b", ""}, {5, 6, true, "c", ""}});
    CliResult r = Z({"ls", safe, "-R"});
    EXPECT_EQ(r.status, 1);
    // Below /a/b/c the children of id 5 would be listed again, starting with b. The walk stops
    // there, but the three lines already found are still printed.
    EXPECT_EQ(r.out, "/a\n/a/b\n/a/b/c\n");
    EXPECT_EQ(r.err,
              "zelbrin-cli: /a/b/c: the folder holds itself (the safe is damaged; see zelbrin-cli check)\n");

    // The entries cannot be read at all.
    Sql(safe, "DROP TABLE dir_tbl;");
    auto before = ReadFile(safe);
    CliResult unreadable = Z({"ls", safe});
    EXPECT_EQ(unreadable.status, 1);
    // Only the start is compared, as the reason that follows it is not fixed by this test.
    EXPECT_EQ(unreadable.err.rfind("zelbrin-cli: " + safe + ": the safe cannot be read: ", 0), 0u) << unreadable.err;
    EXPECT_EQ(ReadFile(safe), before);
}
