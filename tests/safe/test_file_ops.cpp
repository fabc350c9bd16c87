/*
 * Puts single files through a safe: import, export, reading whole or in chunks, updating,
 * replacing and removing. A test typically writes a source file into the fixture's directory,
 * sends it through the fixture's manager, and then looks at the result from two sides: the
 * manager's tree, and the rows or raw bytes read straight from the safe file. Refused and
 * interrupted calls are also checked for what they leave behind, such as rows, a changed target or
 * temporary files. Entries belong to one opening of the safe, so after a reopen the root and files
 * are fetched again, except where stale entries are the point of the test.
 */
#include "OpsTestSupport.h"
#include "support/ScopedLimits.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

using namespace zelbrin;
using namespace zelbrin::test;
namespace fs = std::filesystem;

namespace {

// Derives the key from the password alone and decrypts `stored` as one buffer, without going
// through the manager, so it checks the stored format and not just that the manager can read what
// it wrote. A failed decryption gives the two bytes BA D0, which makes the caller's comparison
// fail as long as the expected content is something else.
std::vector<unsigned char> Decrypted(const std::string& pw, const std::vector<unsigned char>& stored)
{
    CryptoppAESCryptor c;
    KeyFromPassword(c, Bytes(pw), int(pw.size()));
    // The output starts as large as the encrypted input, and the length that DecryptBuffer reports
    // in `n` then cuts it to the real content.
    std::vector<unsigned char> out(stored.size());
    int n = 0;
    if (!DecryptBuffer(c, stored.data(), int(stored.size()), out.data(), int(out.size()), n)) return {0xBA, 0xD0};
    out.resize(size_t(n));
    return out;
}

// `Rows` pastes its argument into the SQL as it stands, so a caller may add a WHERE clause after
// the table name. `Src` returns the path it wrote; using a name again gives that file new content.
struct FileOps : SafeFixture {
    int64_t Rows(const std::string& table) { return Scalar(safePath, "SELECT count(*) FROM " + table + ";"); }
    std::string Src(const std::string& name, const std::vector<unsigned char>& bytes)
    {
        std::string p = dir / name;
        WriteFile(p, bytes);
        return p;
    }
};

}  // namespace

TEST_F(FileOps, ContentRoundTripsAtBlockAndChunkEdges)
{
    const size_t chunk = size_t(kContentChunk);
    // The sizes sit on both sides of the 16-byte AES block and of the chunk. The last one takes
    // four chunks, the fourth holding only 5 bytes.
    const size_t sizes[] = {0, 1, 15, 16, 17, chunk - 1, chunk, chunk + 17, 3 * chunk + 5};
    std::map<int32_t, std::vector<unsigned char>> imported;
    DirPtr root = Root();
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        // The seed depends on the size, so the files do not simply share one byte sequence and
        // content stored under the wrong id would show.
        auto bytes = SeededBytes(size, unsigned(size) + 7);
        std::string name = "f" + std::to_string(size);
        FilePtr f = mgr.ImportFile(root, Src(name, bytes), U(name.c_str()), ConflictFail);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->GetSize(), int32_t(size));
        EXPECT_EQ(root->FindChildByName(U(name.c_str())), f);
        std::string where = " WHERE id = " + std::to_string(f->GetId()) + ";";
        EXPECT_EQ(Scalar(safePath, "SELECT size FROM dir_tbl" + where), int64_t(size));
        // One block is expected even for the file of four chunks: chunks are the pieces content is
        // streamed in, while `blocks` counts the stored units.
        EXPECT_EQ(Scalar(safePath, "SELECT blocks FROM dir_tbl" + where), 1);
        EXPECT_EQ(Scalar(safePath, "SELECT type FROM dir_tbl" + where), EntryTypeFile);
        auto stored = StoredData(safePath, f->GetId());
        if (size == 0) {
            EXPECT_TRUE(stored.empty()) << "an empty file has no content row";
        } else {
            // Exactly the format's single buffer, as the one-call encryption makes it.
            EXPECT_EQ(Scalar(safePath, "SELECT len FROM data_tbl WHERE file_id = " + std::to_string(f->GetId())),
                      int64_t(size));
            EXPECT_EQ(int64_t(stored.size()), EncryptedSize(int64_t(size)));
            EXPECT_EQ(Decrypted(password, stored), bytes);
        }
        // Kept by id, since the entry objects of this session are of no use after the reopen
        // below.
        imported[f->GetId()] = bytes;
    }
    ASSERT_TRUE(Open(password));
    root = Root();
    for (auto& [id, bytes] : imported) {
        FilePtr f = AsFile(root->FindChildById(id));
        ASSERT_TRUE(f);
        std::string out = dir / ("out-" + std::to_string(id));
        ASSERT_TRUE(mgr.ExportFile(f, out, false));
        EXPECT_EQ(ReadFile(out), bytes) << bytes.size();
        int size = int(bytes.size());
        // The extra byte gives the empty file a real buffer pointer too. `size` still passes the
        // content's length, not the buffer's.
        std::vector<unsigned char> buffer(bytes.size() + 1, 0xEE);
        ASSERT_TRUE(mgr.ReadFileData(f, buffer.data(), size));
        EXPECT_EQ(size_t(size), bytes.size());
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), buffer.begin()));
        std::vector<unsigned char> streamed;
        size_t largest = 0;
        // The sink returns 0 to go on. It notes the largest piece it gets, so the check below
        // shows that the content of four chunks did not arrive in one call.
        ASSERT_TRUE(mgr.ReadFileContent(f, [&](const unsigned char* data, size_t n) {
            largest = std::max(largest, n);
            streamed.insert(streamed.end(), data, data + n);
            return 0;
        }));
        EXPECT_EQ(streamed, bytes);
        EXPECT_LE(largest, chunk);
    }
    EXPECT_TRUE(TempLeftovers(dir.path().string()).empty());
}

TEST_F(FileOps, StreamedReadStopsAtItsSinkAndRefusesABufferOfAnotherLength)
{
    DirPtr root = Root();
    const auto bytes = SeededBytes(size_t(kContentChunk) * 2 + 9);
    FilePtr f = mgr.ImportFile(root, Src("f", bytes), u"f", ConflictFail);
    ASSERT_TRUE(f);
    int calls = 0;
    // A result other than 0 stops the read and becomes the manager's error code. The content is
    // two chunks and 9 bytes, so it needs a third call; a count of exactly 2 shows that the read
    // ended at the failing one.
    auto failSecond = [&](const unsigned char*, size_t) { return ++calls == 2 ? int(ErrWriteFailed) : 0; };
    EXPECT_FALSE(mgr.ReadFileContent(f, failSecond));
    EXPECT_EQ(mgr.GetErrorCode(), ErrWriteFailed);
    EXPECT_EQ(calls, 2);

    // The row claims less than its buffer holds: nothing is handed out.
    {
        // A separate connection changes the row behind the manager's back. It lives only in this
        // scope, so it is gone before the safe is reopened.
        CppSQLite3DB db;
        db.Open(safePath.c_str(), false);
        db.Execute(("UPDATE data_tbl SET len = 9 WHERE file_id = " + std::to_string(f->GetId()) + ";").c_str());
    }
    ASSERT_TRUE(Open(password));
    f = AsFile(Root()->FindChildByName(u"f"));
    ASSERT_TRUE(f);
    // The counter starts again from 0 and has to stay there: the wrong length must be noticed
    // before the first chunk reaches the sink, not after part of the content is out.
    calls = 0;
    mgr.SetErrorCode(0);
    EXPECT_FALSE(mgr.ReadFileContent(f, failSecond));
    EXPECT_EQ(mgr.GetErrorCode(), ErrDatabase);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(mgr.ExportFile(f, dir / "out", false));
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_TRUE(TempLeftovers(dir.path().string()).empty());
}

// Copies the encrypted name and content while the file exists, removes it, closes the safe and
// searches the raw bytes of the safe file for them. Row counts could not show this, because
// deleting a row does not by itself wipe its bytes from the database file.
TEST_F(FileOps, RemovedNamesAndContentAreOverwrittenInTheFile)
{
    // What must be gone is what was stored: the encrypted name and content.
    struct Case {
        const char* what;
        size_t size;
        bool inFolder;
    };
    // 300,000 bytes exceed SQLite's largest page of 65,536, so the big file's content has to
    // spread over several pages.
    const Case cases[] = {{"a small file removed", 100, false}, {"a big file removed with its folder", 300000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DirPtr root = Root();
        DirPtr folder = c.inFolder ? mgr.CreateFolder(root, u"folder") : root;
        ASSERT_TRUE(folder);
        FilePtr f = mgr.ImportFile(folder, Src("f", SeededBytes(c.size, 3)), u"a rather distinctive name",
                                   ConflictFail);
        ASSERT_TRUE(f);
        auto content = StoredData(safePath, f->GetId());
        std::vector<unsigned char> name;
        {
            // The name is copied out because the column's memory belongs to the query. The scope
            // then ends the query and its connection, as a read left open could block the removal.
            CppSQLite3DB db;
            db.Open(safePath.c_str(), false);
            CppSQLite3Query q = db.Query(("SELECT name FROM dir_tbl WHERE id = " + std::to_string(f->GetId())).c_str());
            int n = 0;
            const unsigned char* p = q.BlobColumn(0, n);
            name.assign(p + 4, p + n);  // without its length prefix
        }
        // Makes sure the sampling loop below has something to test and a step above 0. With
        // exactly 100 bytes the step is 14 and the samples start at 4, 18, 32, 46 and 60; the
        // next, at 74, would end at 106 and is left out.
        ASSERT_GE(content.size(), 100u);
        ASSERT_TRUE(c.inFolder ? mgr.RemoveFolder(folder) : mgr.RemoveFile(f));
        mgr.CloseDatabase();

        auto file = ReadFile(safePath);
        auto found = [&](auto from, auto to) { return std::search(file.begin(), file.end(), from, to) != file.end(); };
        EXPECT_FALSE(found(name.begin(), name.end()));
        // Searches for 32-byte samples, not the whole content: content spread over pages is not
        // one unbroken run in the file, so a search for all of it would find nothing even if it
        // were still there. Several samples are taken because one may itself lie across a page
        // edge.
        for (size_t at = 4; at + 32 <= content.size(); at += content.size() / 7)
            EXPECT_FALSE(found(content.begin() + long(at), content.begin() + long(at + 32))) << at;
        ASSERT_TRUE(Open(password));
    }
}

TEST_F(FileOps, ConflictModes)
{
    DirPtr root = Root();
    FilePtr first = mgr.ImportFile(root, Src("a", {1, 2, 3}), u"report.txt", ConflictOverwrite);
    ASSERT_TRUE(first);

    // Overwrite keeps the id and the name, replaces the content, leaves one child.
    FilePtr second = mgr.ImportFile(root, Src("b", {9, 9, 9, 9, 9}), u"report.txt", ConflictOverwrite);
    ASSERT_TRUE(second);
    // The same id together with one row in each table shows that the old content was replaced, not
    // kept beside the new, and that no second entry was made.
    EXPECT_EQ(second->GetId(), first->GetId());
    EXPECT_EQ(root->GetChildCount(), 1);
    EXPECT_EQ(root->FindChildByName(u"report.txt"), second);
    EXPECT_EQ(Rows("dir_tbl"), 1);
    EXPECT_EQ(Rows("data_tbl"), 1);
    EXPECT_EQ(Decrypted(password, StoredData(safePath, second->GetId())), (std::vector<unsigned char>{9, 9, 9, 9, 9}));

    // Rename numbers the name from the given one until it is free.
    ASSERT_TRUE(mgr.ImportFile(root, Src("c", {1}), u"report (1).txt", ConflictFail));
    // Both "report.txt" and "report (1).txt" are taken by now, so the numbering has to go on to 2.
    // The number goes before the extension.
    FilePtr renamed = mgr.ImportFile(root, dir / "c", u"report.txt", ConflictRename);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->GetName(), u"report (2).txt");

    // Fail looks at the clash first, even when the source is missing too.
    EXPECT_FALSE(mgr.ImportFile(root, dir / "missing", u"report.txt", ConflictFail));
    EXPECT_EQ(mgr.GetErrorCode(), ErrNameExists);

    // A name of only dots cannot be numbered: a clear refusal, not an endless loop.
    ASSERT_TRUE(mgr.ImportFile(root, dir / "c", u"...", ConflictFail));
    EXPECT_FALSE(mgr.ImportFile(root, dir / "c", u"...", ConflictRename));
    EXPECT_EQ(mgr.GetErrorCode(), ErrNameExists);

    // A file never replaces a folder (its inner rows would be orphaned).
    DirPtr folder = mgr.CreateFolder(root, u"docs");
    ASSERT_TRUE(folder);
    ASSERT_TRUE(mgr.ImportFile(folder, dir / "c", u"inner", ConflictFail));
    // Counted with the folder and its inner file in place, so an equal count afterwards means that
    // neither was deleted and no file row was added.
    int64_t rows = Rows("dir_tbl");
    EXPECT_FALSE(mgr.ImportFile(root, dir / "c", u"docs", ConflictOverwrite));
    EXPECT_EQ(mgr.GetErrorCode(), ErrNameExists);
    EXPECT_EQ(Rows("dir_tbl"), rows);
    EXPECT_EQ(root->FindChildByName(u"docs"), folder);
}

TEST_F(FileOps, UnusableSourcesAndNamesStoreNothing)
{
    DirPtr root = Root();
    // Taken before the first import, so the comparison further down shows whether a refused source
    // made the safe grow.
    const auto emptySize = fs::file_size(safePath);
    std::string fifo = dir / "fifo", folder = dir / "folder", link = dir / "link", dangling = dir / "dangling";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder);
    fs::create_symlink(dir / "nowhere", dangling);
    fs::create_symlink(folder, link);
    std::string sparse2g = dir / "sparse2g", tooBig = dir / "toobig";
    WriteFile(sparse2g, "");
    WriteFile(tooBig, "");
    // Truncating upwards gives a file its length without writing data, so these sources cost
    // almost no disk space. 2LL << 30 is 2,147,483,648, one more than a signed 32-bit integer
    // holds; the LL keeps the shift itself in 64 bits.
    ASSERT_EQ(truncate(sparse2g.c_str(), 2LL << 30), 0);
    ASSERT_EQ(truncate(tooBig.c_str(), kMaxContentBytes + 1), 0);
    // The bad names come with a missing source and still expect ErrBadName, so the name must be
    // checked before the source is looked at. The name with a zero unit needs its explicit length
    // of 3: without it the string would end after "a" and be a valid name.
    struct {
        std::string path;
        std::u16string name;
        int error;
    } cases[] = {
        {dir / "missing", u"m", ErrSourceMissing},
        {dangling, u"d", ErrSourceMissing},
        {folder, u"f", ErrSourceUnreadable},
        {link, u"l", ErrSourceUnreadable},
        {fifo, u"p", ErrSourceUnreadable},
        {"/dev/zero", u"z", ErrSourceUnreadable},
        {sparse2g, u"s", ErrNoSpace},
        {tooBig, u"t", ErrNoSpace},
        {dir / "missing", u"", ErrBadName},
        {dir / "missing", u".", ErrBadName},
        {dir / "missing", u"..", ErrBadName},
        {dir / "missing", u"a/b", ErrBadName},
        {dir / "missing", std::u16string(u"a\0b", 3), ErrBadName},
        {dir / "missing", std::u16string(kMaxNameUnits + 1, u'n'), ErrBadName},
    };
    // Sizes past 32 bits are compared whole with the free space.
    ScopedLimits room(ContentLimits{kMaxContentBytes, kBlockBytes, kMaxContentBytes});
    // Opening a FIFO to read normally waits for a writer, and /dev/zero has no end, so an import
    // that simply tried to read them would hang here instead of failing.
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(mgr.ImportFile(root, c.path, c.name, ConflictOverwrite));
        EXPECT_EQ(mgr.GetErrorCode(), c.error);
    }
    if (geteuid() != 0) {  // root reads anything
        std::string locked = Src("locked", {1, 2});
        fs::permissions(locked, fs::perms::none);
        EXPECT_FALSE(mgr.ImportFile(root, locked, u"locked", ConflictOverwrite));
        EXPECT_EQ(mgr.GetErrorCode(), ErrSourceUnreadable);
    }
    EXPECT_EQ(Rows("dir_tbl"), 0);
    EXPECT_EQ(Rows("data_tbl"), 0);
    EXPECT_EQ(root->GetChildCount(), 0);
    EXPECT_EQ(fs::file_size(safePath), emptySize) << "nothing was written for the large files";

    // A link to a file imports the file it points to; a name of 1016 units is fine.
    std::string target = Src("target", {4, 5, 6});
    fs::create_symlink(target, dir / "filelink");
    FilePtr f = mgr.ImportFile(root, dir / "filelink", std::u16string(kMaxNameUnits, u'n'), ConflictFail);
    ASSERT_TRUE(f);
    // 3 is the length of the target's content, not of the path stored in the link.
    EXPECT_EQ(f->GetSize(), 3);
}

TEST_F(FileOps, FileThatChangesWhileReadIsNotStored)
{
    DirPtr root = Root();
    // More chunks than the import reads ahead of the one it stores.
    const size_t size = 6 * size_t(kContentChunk) + 100;
    // Growing by one byte leaves all the bytes first announced in place, so reading the expected
    // amount is not enough to notice it. Shrinking leaves the first chunk whole and only 5 bytes
    // of the second.
    struct {
        const char* what;
        int64_t newSize;  // size the file gets after the first chunk
    } cases[] = {{"grows", int64_t(size) + 1}, {"shrinks", int64_t(kContentChunk) + 5}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew in each pass, because the pass before changed the file's length.
        std::string src = Src("changing", SeededBytes(size));
        int chunks = 0;
        // Changes the source from inside the import, at the first report. It returns true
        // throughout, so the failure cannot come from a cancel. It refers to locals of this pass,
        // so a new callback must be set before an import runs after the pass ends.
        mgr.SetProgressCallback([&](const ProgressInfo&) {
            if (++chunks == 1) {
                EXPECT_EQ(truncate(src.c_str(), c.newSize), 0);
            }
            return true;
        });
        EXPECT_FALSE(mgr.ImportFile(root, src, u"changing", ConflictOverwrite));
        EXPECT_EQ(mgr.GetErrorCode(), ErrSourceUnreadable);
        EXPECT_EQ(Rows("dir_tbl"), 0);
        EXPECT_EQ(Rows("data_tbl"), 0);
        EXPECT_EQ(root->GetChildCount(), 0);
    }
    // Growth after the last chunk is caught too. (A file of one chunk is
    // read whole, up to its end, before anything is stored.)
    std::string two = Src("two", SeededBytes(size_t(kContentChunk) + 3));
    bool grown = false;
    // The source has two chunks, the second of 3 bytes, and done equals size only once both are
    // through. `grown` keeps the file from being rewritten if a later report shows the same
    // numbers.
    mgr.SetProgressCallback([&](const ProgressInfo& p) {
        if (!grown && p.currentDone == p.currentSize) {
            grown = true;
            WriteFile(two, SeededBytes(size_t(kContentChunk) + 4));
        }
        return true;
    });
    EXPECT_FALSE(mgr.ImportFile(root, two, u"two", ConflictOverwrite));
    // Without this check, an import that failed before its last chunk would pass as well.
    EXPECT_TRUE(grown);
    EXPECT_EQ(Rows("dir_tbl"), 0);
}

TEST_F(FileOps, ProgressIsReportedAndCancelLeavesNothingHalfDone)
{
    DirPtr root = Root();
    const size_t size = 3 * size_t(kContentChunk) + 10;
    auto bytes = SeededBytes(size);
    std::string src = Src("big", bytes);
    std::vector<ProgressInfo> seen;
    // The totals below are compared as absolute numbers, so counting has to start from zero.
    mgr.ResetProgress();
    mgr.SetProgressCallback([&](const ProgressInfo& p) {
        seen.push_back(p);
        return true;
    });
    FilePtr f = mgr.ImportFile(root, src, u"big", ConflictFail);
    ASSERT_TRUE(f);
    ASSERT_EQ(seen.size(), 5u) << "four chunks, then the file";
    EXPECT_EQ(seen[0].currentDone, kContentChunk);
    EXPECT_EQ(seen[3].bytesDone, int64_t(size));
    EXPECT_EQ(seen[3].currentSize, int64_t(size));
    // The fourth report has all the bytes but still no finished file; the count of files rises
    // only with the separate fifth report.
    EXPECT_EQ(seen[3].filesDone, 0);
    EXPECT_EQ(seen[4].filesDone, 1);
    EXPECT_EQ(seen[4].currentPath, src);

    // Stopping during the content rolls the file back.
    int calls = 0;
    // Gives true at the first report and false at the second, so the import is stopped with one
    // chunk accepted and more to come, when there is something to roll back.
    mgr.SetProgressCallback([&](const ProgressInfo&) { return ++calls < 2; });
    EXPECT_FALSE(mgr.ImportFile(root, src, u"big2", ConflictFail));
    EXPECT_EQ(mgr.GetErrorCode(), ErrCancelled);
    EXPECT_EQ(Rows("dir_tbl"), 1);
    EXPECT_FALSE(root->ContainsName(u"big2"));

    // An export stopped part-way leaves the old target and no temporary file.
    std::string target = dir / "out";
    WriteFile(target, "old");
    // The same callback is still set. Starting the count again lets the export pass its first
    // report and stop at the second; without this it would be stopped at once.
    calls = 0;
    EXPECT_FALSE(mgr.ExportFile(f, target, true));
    EXPECT_EQ(mgr.GetErrorCode(), ErrCancelled);
    EXPECT_EQ(ReadFile(target), std::vector<unsigned char>({'o', 'l', 'd'}));
    EXPECT_TRUE(TempLeftovers(dir.path().string()).empty());

    // The next call starts afresh.
    mgr.SetProgressCallback(nullptr);
    EXPECT_TRUE(mgr.ExportFile(f, target, true));
    EXPECT_EQ(ReadFile(target), bytes);
}

TEST_F(FileOps, ExportReplacesOnlyWhenComplete)
{
    DirPtr root = Root();
    auto bytes = SeededBytes(5000);
    FilePtr f = mgr.ImportFile(root, Src("src", bytes), u"f", ConflictFail);
    FilePtr empty = mgr.ImportFile(root, Src("e", {}), u"e", ConflictFail);
    ASSERT_TRUE(f && empty);
    const std::vector<unsigned char> old = {'o', 'l', 'd'};

    std::string target = dir / "target";
    WriteFile(target, old);
    // Sets a known mode before the replacement, since a file newly made in the target's place
    // would otherwise have the mode it was created with.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(mgr.ExportFile(f, target, false));
    EXPECT_EQ(mgr.GetErrorCode(), ErrTargetExists);
    EXPECT_EQ(ReadFile(target), old);
    ASSERT_TRUE(mgr.ExportFile(f, target, true));
    EXPECT_EQ(ReadFile(target), bytes);
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write)
        << "a replaced file keeps its permissions";
    // An empty file has no content row to write from, yet its export must still replace the 5,000
    // bytes there with a file of length 0.
    ASSERT_TRUE(mgr.ExportFile(empty, target, true));
    EXPECT_EQ(fs::file_size(target), 0u);

    // Missing folder, or a folder where the file should go: false, nothing touched.
    EXPECT_FALSE(mgr.ExportFile(f, dir / "no/such/x", true));
    fs::create_directory(dir / "adir");
    WriteFile(dir / "adir/keep", old);
    // Overwriting is allowed here, so the refusal comes from the target being a folder; the file
    // inside shows that the folder was not cleared first.
    EXPECT_FALSE(mgr.ExportFile(f, dir / "adir", true));
    EXPECT_EQ(ReadFile(dir / "adir/keep"), old);

    // A link at the target is replaced itself; what it points to is untouched.
    std::string victim = dir / "victim", link = dir / "link";
    WriteFile(victim, old);
    fs::create_symlink(victim, link);
    EXPECT_FALSE(mgr.ExportFile(f, link, false));
    EXPECT_EQ(mgr.GetErrorCode(), ErrTargetExists);
    ASSERT_TRUE(mgr.ExportFile(f, link, true));
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(link), bytes);
    EXPECT_EQ(ReadFile(victim), old);

    // Damaged stored content: the export fails and the old file stays.
    WriteFile(target, old);
    {
        CppSQLite3DB db;
        db.Open(safePath.c_str(), false);
        // The row still claims 5,000 bytes but now holds 21 zeros. The safe is not reopened, so
        // the export has to meet the damage by reading the row at this moment.
        db.Execute(("UPDATE data_tbl SET data = zeroblob(21) WHERE file_id = " + std::to_string(f->GetId())).c_str());
    }
    EXPECT_FALSE(mgr.ExportFile(f, target, true));
    EXPECT_EQ(ReadFile(target), old);
    EXPECT_TRUE(TempLeftovers(dir.path().string()).empty());
}

TEST_F(FileOps, ShortWriteFailsAndKeepsTheOldFile)
{
    DirPtr root = Root();
    FilePtr f = mgr.ImportFile(root, Src("src", SeededBytes(100000)), u"f", ConflictFail);
    ASSERT_TRUE(f);
    std::string target = dir / "target";
    WriteFile(target, "old");
    // A file-size limit makes the disk "full" after 4 KiB, also for root.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child opens the safe with a manager of its own, since an SQLite connection must not
        // be used across a fork.
        CDBEntryManager other;
        if (!OpenWithFileSizeLimit(other, safePath, password, 4096)) _exit(10);
        DirPtr r = other.GetRoot();
        r->EnsureChildrenLoaded(r);
        bool ok = other.ExportFile(AsFile(r->FindChildByName(u"f")), target, true);
        // The exit code carries the result to the parent: 10 for a safe that did not open, 11 for
        // an export that wrongly succeeded, otherwise the error code. `_exit` also keeps the child
        // from running on into the parent's test and fixture cleanup.
        _exit(ok ? 11 : other.GetErrorCode());
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Going over a file-size limit raises SIGXFSZ, which by default ends the process. A normal
    // exit shows that the export got a write error to handle instead.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), ErrWriteFailed);
    EXPECT_EQ(ReadFile(target), std::vector<unsigned char>({'o', 'l', 'd'}));
    EXPECT_TRUE(TempLeftovers(dir.path().string()).empty());
}

TEST_F(FileOps, ReadAndUpdateFileData)
{
    DirPtr root = Root();
    FilePtr f = mgr.ImportFile(root, Src("a", SeededBytes(40)), u"a", ConflictFail);
    FilePtr empty = mgr.ImportFile(root, Src("e", {}), u"e", ConflictFail);
    ASSERT_TRUE(f && empty);

    int size = 0;
    // A null buffer with size 0 asks for the length: the call returns false but sets `size` to 40.
    // For the empty file the same call succeeds, as there is nothing to copy.
    EXPECT_FALSE(mgr.ReadFileData(f, nullptr, size));
    EXPECT_EQ(size, 40);
    size = 0;
    EXPECT_TRUE(mgr.ReadFileData(empty, nullptr, size));
    EXPECT_EQ(size, 0);
    // One byte short of the 40 needed, so the read must refuse and not hand over a cut copy.
    std::vector<unsigned char> small(39);
    size = 39;
    EXPECT_FALSE(mgr.ReadFileData(f, small.data(), size));

    // New content of another length: content row and stored size agree.
    auto update = SeededBytes(40, 99);
    ASSERT_TRUE(mgr.UpdateFileData(f, update.data(), 40));
    std::vector<unsigned char> buffer(40);
    size = 40;
    ASSERT_TRUE(mgr.ReadFileData(f, buffer.data(), size));
    EXPECT_EQ(buffer, update);
    auto longer = SeededBytes(70000, 5);
    ASSERT_TRUE(mgr.UpdateFileData(f, longer.data(), int(longer.size())));
    EXPECT_EQ(Scalar(safePath, "SELECT size FROM dir_tbl WHERE id = " + std::to_string(f->GetId())), 70000);
    EXPECT_EQ(Scalar(safePath, "SELECT len FROM data_tbl WHERE file_id = " + std::to_string(f->GetId())), 70000);
    EXPECT_EQ(Decrypted(password, StoredData(safePath, f->GetId())), longer);
    // An empty file has no content row to rewrite.
    EXPECT_FALSE(mgr.UpdateFileData(empty, longer.data(), 10));
    // The one row is that of `f`; the refused update did not add a row for the empty file.
    EXPECT_EQ(Rows("data_tbl"), 1);
    EXPECT_TRUE(mgr.UpdateFileData(f, nullptr, 5)) << "nothing to write";
}

// Unlike UpdateFileData, which refuses a file without a content row, ReplaceFileContent must
// create that row, replace it and delete it again as the length goes from 0 to 7, past one chunk
// and back to 0, all under one id.
TEST_F(FileOps, ReplaceFileContentKeepsTheEntryAndTakesAnyLength)
{
    DirPtr root = Root();
    FilePtr f = mgr.ImportFile(root, Src("a", {}), u"a", ConflictFail);
    ASSERT_TRUE(f);
    const int32_t id = f->GetId();
    // From empty (no content row) to content, to more than a chunk, to empty.
    for (size_t size : {size_t(7), size_t(kContentChunk) + 33, size_t(0)}) {
        SCOPED_TRACE(size);
        auto bytes = SeededBytes(size, unsigned(size));
        FilePtr replaced = mgr.ReplaceFileContent(f, Src("new", bytes));
        ASSERT_TRUE(replaced);
        EXPECT_EQ(replaced->GetId(), id);
        EXPECT_EQ(replaced->GetName(), u"a");
        EXPECT_EQ(replaced->GetSize(), int64_t(size));
        EXPECT_EQ(root->FindChildByName(u"a"), replaced);
        EXPECT_EQ(Rows("dir_tbl WHERE type = " + std::to_string(EntryTypeFile)), 1);
        EXPECT_EQ(Rows("data_tbl"), size == 0 ? 0 : 1);
        if (size > 0) {
            EXPECT_EQ(Decrypted(password, StoredData(safePath, id)), bytes);
        }
        // The next pass goes on from the entry just returned, which is the one the root now holds.
        f = replaced;
    }
    ASSERT_TRUE(Open(password));
    EXPECT_EQ(AsFile(Root()->FindChildByName(u"a"))->GetSize(), 0);
}

TEST_F(FileOps, ReplaceFileContentFollowsARenameByAnotherProgramAndRefusesARemovedFile)
{
    DirPtr root = Root();
    FilePtr f = mgr.ImportFile(root, Src("a", {1, 2, 3}), u"a", ConflictFail);
    FilePtr g = mgr.ImportFile(root, Src("g", {4}), u"g", ConflictFail);
    ASSERT_TRUE(f && g);
    // Another program renames the file, stores a new one under its old
    // name, and removes the other file.
    {
        // A second manager plays the other program. `mgr` keeps its tree from before, in which `f`
        // is still called "a" and `g` still exists.
        CDBEntryManager other;
        other.SetPassword(Bytes(password), int(password.size()));
        ASSERT_TRUE(other.OpenDatabase(safePath));
        DirPtr otherRoot = other.GetRoot();
        otherRoot->EnsureChildrenLoaded(otherRoot);
        // The rename must come first: with "a" still taken, the import below would be refused
        // under ConflictFail.
        ASSERT_TRUE(other.MoveEntry(otherRoot->FindChildByName(u"a"), otherRoot, u"b"));
        ASSERT_TRUE(other.ImportFile(otherRoot, Src("c", {9}), u"a", ConflictFail));
        ASSERT_TRUE(other.RemoveFile(AsFile(otherRoot->FindChildByName(u"g"))));
    }
    FilePtr replaced = mgr.ReplaceFileContent(f, Src("new", {7, 7}));
    ASSERT_TRUE(replaced);
    // The entry is followed by its id, not its name: "a" now belongs to a different file, and the
    // result carries the name found in the safe.
    EXPECT_EQ(replaced->GetName(), u"b");
    EXPECT_FALSE(mgr.ReplaceFileContent(g, Src("new", {7, 7})));
    EXPECT_EQ(mgr.GetErrorCode(), ErrEntryGone);
    ASSERT_TRUE(Open(password));
    root = Root();
    // The lengths tell the contents apart: "a" keeps the other program's single byte, "b" has the
    // two new bytes, and the three original bytes are gone.
    EXPECT_EQ(AsFile(root->FindChildByName(u"a"))->GetSize(), 1);
    EXPECT_EQ(AsFile(root->FindChildByName(u"b"))->GetSize(), 2);
    EXPECT_FALSE(root->FindChildByName(u"g"));
}

// The pointers keep the entry objects alive after the close, so the manager itself must notice
// that they belong to an earlier opening, even when the same safe is open again.
TEST_F(FileOps, StaleOrForeignEntriesAreRefused)
{
    DirPtr root = Root();
    FilePtr f = mgr.ImportFile(root, Src("a", {1, 2}), u"a", ConflictFail);
    ASSERT_TRUE(f);
    mgr.CloseDatabase();
    EXPECT_FALSE(mgr.ImportFile(root, dir / "a", u"b", ConflictFail));
    EXPECT_EQ(mgr.GetErrorCode(), ErrNotOpen);
    EXPECT_FALSE(mgr.ExportFile(f, dir / "x", true));
    EXPECT_EQ(mgr.GetErrorCode(), ErrNotOpen);
    // Entries of the safe open before are not entries of this one.
    ASSERT_TRUE(Open(password));
    EXPECT_FALSE(mgr.ImportFile(root, dir / "a", u"b", ConflictFail));
    EXPECT_EQ(mgr.GetErrorCode(), ErrNotOpen);
    EXPECT_FALSE(mgr.ExportFile(f, dir / "x", true));
    EXPECT_FALSE(fs::exists(dir / "x"));
    // 2 is the file's true length, so the read is refused because the entry is stale and not
    // because of a wrong size.
    int size = 2;
    unsigned char buffer[2];
    EXPECT_FALSE(mgr.ReadFileData(f, buffer, size));
    EXPECT_FALSE(mgr.UpdateFileData(f, buffer, 2));
    EXPECT_EQ(Rows("dir_tbl"), 1);
}
