// Files stored in several content blocks: read exactly as their rows say,
// refused whole when a block is missing, repeated, extra or damaged, and
// written, moved, re-keyed and removed through the real paths (with small
// blocks, so each file is a few KiB).
#include "OpsTestSupport.h"
#include "safe/SafeCheck.h"
#include "support/ScopedLimits.h"
#include "support/SqlRows.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <filesystem>

using namespace zelbrin;
using namespace zelbrin::test;
namespace fs = std::filesystem;

namespace {

std::string Text(const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); }

struct ContentBlocks : SafeFixture {
    // The file at `name` in the root, read by both readers: its bytes, or
    // "<failed>" when either refused it (and then neither gave a byte).
    std::string Read(const std::string& name)
    {
        FilePtr f = AsFile(Root()->FindChildByName(U(name.c_str())));
        if (!f) return "<none>";
        std::string streamed;
        bool ok = mgr.ReadFileContent(f, [&](const unsigned char* data, size_t n) {
            streamed.append(reinterpret_cast<const char*>(data), n);
            return 0;
        });
        std::string out = dir / "out.bin";
        bool exported = mgr.ExportFile(f, out, true);
        if (!ok || !exported) {
            EXPECT_EQ(streamed, "") << name << ": bytes of damaged content came out";
            EXPECT_FALSE(exported) << name;
            EXPECT_FALSE(fs::exists(out)) << name;
            EXPECT_TRUE(TempLeftovers(dir.path().string()).empty()) << name;
            return "<failed>";
        }
        std::string written = Text(ReadFile(out));
        fs::remove(out);
        EXPECT_EQ(written, streamed) << name;
        return streamed;
    }
    std::vector<std::string> Problems() { return CheckSafe(safePath, Bytes(password), int(password.size())).problems; }
    // Rows of the content of file `id`: "number:len" in block order.
    std::string BlockRows(int32_t id)
    {
        CppSQLite3DB db;
        db.Open(safePath.c_str(), true);
        CppSQLite3Query q = db.Query(
            ("SELECT data_id, len FROM data_tbl WHERE file_id = " + std::to_string(id) + " ORDER BY data_id;").c_str());
        std::string out;
        for (; !q.AtEnd(); q.Next())
            out += (out.empty() ? "" : " ") + std::to_string(q.Int64Column(0)) + ":" + std::to_string(q.Int64Column(1));
        return out;
    }
    FilePtr Import(const std::string& name, const std::string& content, ConflictMode mode = ConflictFail,
                   const DirPtr& into = nullptr)
    {
        std::string src = dir / ("src-" + name);
        WriteFile(src, content);
        return mgr.ImportFile(into ? into : Root(), src, U(name.c_str()), mode);
    }
};

std::string Pattern(size_t n, unsigned seed) { return Text(SeededBytes(n, seed)); }

}  // namespace

// A file written row by row with blocks of uneven lengths, a 3-byte one
// between two larger ones, and stored out of order, is read byte for byte.
TEST_F(ContentBlocks, UnevenBlocksWrittenBySqlReadExactly)
{
    const std::string a = Pattern(4000, 1), b = "xyz", c = Pattern(1234, 2);
    {
        SqlRows rows(safePath, password);
        rows.BlockFile(500, 0, "uneven.bin", 4000 + 3 + 1234, 3, {{2, c}, {0, a}, {1, b}});
        rows.File(501, 0, "plain.txt", "one buffer");
        ASSERT_TRUE(rows.Commit());
    }
    ASSERT_TRUE(Open(password));
    EXPECT_EQ(Root()->FindChildByName(u"uneven.bin")->GetSize(), 5237);
    EXPECT_EQ(Read("uneven.bin"), a + b + c);
    EXPECT_EQ(Read("plain.txt"), "one buffer");
    EXPECT_EQ(Problems(), std::vector<std::string>{});
}

// Each damaged form fails alone, by name, with nothing written; check names
// it; the sound files beside it still come out.
TEST_F(ContentBlocks, DamagedBlockRunsFailByName)
{
    const std::string a = Pattern(700, 3), b = Pattern(300, 4), c = "tail";
    const int64_t size = 700 + 300 + 4;
    using B = SqlRows::Block;
    struct Case {
        const char* name;
        int64_t size, blocks;
        std::vector<B> rows;
    } cases[] = {
        {"missing middle", size, 3, {{0, a}, {2, c}}},
        {"missing last", 1000, 3, {{0, a}, {1, b}}},
        {"missing first", size - 700, 3, {{1, b}, {2, c}}},
        {"extra block", size, 3, {{0, a}, {1, b}, {2, c}, {3, "more"}}},
        {"one block stated, two stored", 1000, 1, {{0, a}, {1, b}}},
        {"repeated number", size, 3, {{0, a}, {1, b}, {1, b}, {2, c}}},
        {"numbers 0 2 3", size, 3, {{0, a}, {2, b}, {3, c}}},
        {"sum short of size", size + 1, 3, {{0, a}, {1, b}, {2, c}}},
        {"sum beyond size", size - 1, 3, {{0, a}, {1, b}, {2, c}}},
        {"len disagrees with its buffer", size, 3, {{0, a}, {1, b, false, 299}, {2, c, false, 5}}},
        {"malformed middle buffer", size, 3, {{0, a}, {1, b, true}, {2, c}}},
        {"malformed last buffer", size, 3, {{0, a}, {1, b}, {2, c, true}}},
        {"negative number", size, 3, {{-1, a}, {0, b}, {1, c}}},
    };
    {
        SqlRows rows(safePath, password);
        int32_t id = 600;
        for (const Case& k : cases) rows.BlockFile(id++, 0, k.name, k.size, k.blocks, k.rows);
        rows.BlockFile(id++, 0, "sound", size, 3, {{0, a}, {1, b}, {2, c}});
        ASSERT_TRUE(rows.Commit());
    }
    const auto before = ReadFile(safePath);
    ASSERT_TRUE(Open(password));
    for (const Case& k : cases) EXPECT_EQ(Read(k.name), "<failed>") << k.name;
    EXPECT_EQ(Read("sound"), a + b + c);

    // A folder export goes on past them and names each.
    ASSERT_TRUE(mgr.ExportFolder(Root(), dir / "all"));
    std::set<std::string> failed;
    for (const ItemFailure& f : mgr.GetFailures()) failed.insert(fs::path(f.path).filename().string());
    std::set<std::string> names;
    for (const Case& k : cases) names.insert(k.name);
    EXPECT_EQ(failed, names);
    EXPECT_EQ(Text(ReadFile(dir / "all/sound")), a + b + c);
    mgr.CloseDatabase();
    EXPECT_EQ(ReadFile(safePath), before) << "reading changed the safe";

    const std::vector<std::string> problems = Problems();
    for (const Case& k : cases) {
        const std::string prefix = std::string("/") + k.name + ": ";
        EXPECT_TRUE(std::any_of(problems.begin(), problems.end(),
                                [&](const std::string& p) { return p.rfind(prefix, 0) == 0; }))
            << k.name << " not reported";
    }
    for (const std::string& p : problems) EXPECT_EQ(p.rfind("/sound:", 0), std::string::npos) << p;
}

// The writer: a file over the one-buffer limit is cut into blocks of the
// block size, the last holding the rest; one at the limit stays one block.
TEST_F(ContentBlocks, LargeFilesAreWrittenInBlocks)
{
    ScopedLimits limits(SmallBlocks());
    const std::string big = Pattern(4500, 5), edge = Pattern(4096, 6), exact = Pattern(5000, 7);
    FilePtr f = Import("big", big), g = Import("edge", edge), h = Import("exact", exact);
    ASSERT_TRUE(f && g && h);
    EXPECT_EQ(f->GetSize(), 4500);
    EXPECT_EQ(BlockRows(f->GetId()), "0:1000 1:1000 2:1000 3:1000 4:500");
    EXPECT_EQ(Scalar(safePath, "SELECT blocks FROM dir_tbl WHERE id = " + std::to_string(f->GetId()) + ";"), 5);
    EXPECT_EQ(BlockRows(g->GetId()), "0:4096");
    EXPECT_EQ(Scalar(safePath, "SELECT blocks FROM dir_tbl WHERE id = " + std::to_string(g->GetId()) + ";"), 1);
    EXPECT_EQ(BlockRows(h->GetId()), "0:1000 1:1000 2:1000 3:1000 4:1000");
    EXPECT_EQ(Read("big"), big);
    EXPECT_EQ(Read("edge"), edge);
    EXPECT_EQ(Read("exact"), exact);
    EXPECT_EQ(Problems(), std::vector<std::string>{});

    // Each block is a buffer of its own, readable by anything that knows
    // the one-buffer form.
    std::vector<unsigned char> joined;
    CppSQLite3DB db;
    db.Open(safePath.c_str(), true);
    CryptoppAESCryptor key;
    KeyFromPassword(key, Bytes(password), int(password.size()));
    CppSQLite3Query q = db.Query(
        ("SELECT data FROM data_tbl WHERE file_id = " + std::to_string(f->GetId()) + " ORDER BY data_id;").c_str());
    for (; !q.AtEnd(); q.Next()) {
        int n = 0;
        const unsigned char* stored = q.BlobColumn(0, n);
        std::vector<unsigned char> plain(static_cast<size_t>(n));
        int length = 0;
        ASSERT_TRUE(DecryptBuffer(key, stored, n, plain.data(), n, length));
        joined.insert(joined.end(), plain.begin(), plain.begin() + length);
    }
    EXPECT_EQ(Text(joined), big);
}

// Everything else a user does with such a file: replace it either way, keep
// both, move and rename it, change the password, remove it alone or with
// its folder; no content row outlives its file.
TEST_F(ContentBlocks, OperationsOnBlockedFiles)
{
    ScopedLimits limits(SmallBlocks());
    const std::string big = Pattern(6200, 8), big2 = Pattern(5100, 9), small = "small";
    DirPtr sub = mgr.CreateFolder(Root(), u"sub");
    ASSERT_TRUE(sub);
    FilePtr f = Import("f", big);
    ASSERT_TRUE(f);
    const int32_t id = f->GetId();

    ASSERT_TRUE(Import("f", small, ConflictOverwrite));
    EXPECT_EQ(Read("f"), small);
    EXPECT_EQ(Scalar(safePath, "SELECT count(*) FROM data_tbl WHERE data_id > 0;"), 0);
    ASSERT_TRUE(Import("f", big2, ConflictOverwrite));
    EXPECT_EQ(Read("f"), big2);
    EXPECT_FALSE(Import("f", big, ConflictFail));
    EXPECT_EQ(mgr.GetErrorCode(), ErrNameExists);
    ASSERT_TRUE(Import("f", big, ConflictRename));
    EXPECT_EQ(Read("f (1)"), big);
    EXPECT_EQ(Read("f"), big2);

    FilePtr moved = AsFile(Root()->FindChildByName(u"f"));
    ASSERT_TRUE(mgr.MoveEntry(moved, sub, u"renamed"));
    const std::string pw2 = "another password";
    ASSERT_TRUE(mgr.ChangePassword(Bytes(pw2), int(pw2.size())));
    password = pw2;
    ASSERT_TRUE(Open(password));
    EXPECT_EQ(Read("f (1)"), big);
    std::string streamed;
    DirPtr reopened = AsFolder(Root()->FindChildByName(u"sub"));
    ASSERT_TRUE(reopened && reopened->EnsureChildrenLoaded(reopened));
    FilePtr renamed = AsFile(reopened->FindChildByName(u"renamed"));
    ASSERT_TRUE(renamed);
    ASSERT_TRUE(mgr.ReadFileContent(renamed, [&](const unsigned char* d, size_t n) {
        streamed.append(reinterpret_cast<const char*>(d), n);
        return 0;
    }));
    EXPECT_EQ(streamed, big2);
    EXPECT_EQ(Problems(), std::vector<std::string>{});

    ASSERT_TRUE(mgr.RemoveFile(AsFile(Root()->FindChildByName(u"f (1)"))));
    EXPECT_TRUE(mgr.RemoveFolder(AsFolder(Root()->FindChildByName(u"sub"))));
    EXPECT_EQ(Scalar(safePath, "SELECT count(*) FROM data_tbl;"), 0);
    EXPECT_EQ(Scalar(safePath, "SELECT count(*) FROM dir_tbl WHERE id = " + std::to_string(id) + ";"), 0);
    EXPECT_EQ(Problems(), std::vector<std::string>{});
}

// A stop asked for in the middle of block k rolls the whole file back; an
// export stopped there leaves no file (the blocks read ahead are dropped).
TEST_F(ContentBlocks, CancelInAnyBlockStoresNothing)
{
    ScopedLimits limits(SmallBlocks());
    const std::string big = Pattern(4500, 10);
    for (int64_t stopAfter : {1000, 3000, 4500}) {
        SCOPED_TRACE(stopAfter);
        mgr.ResetProgress();
        mgr.SetProgressCallback([&](const ProgressInfo& p) { return p.bytesDone < stopAfter; });
        EXPECT_FALSE(Import("big", big));
        EXPECT_EQ(mgr.GetErrorCode(), ErrCancelled);
        EXPECT_EQ(Scalar(safePath, "SELECT count(*) FROM data_tbl;"), 0);
        EXPECT_EQ(Scalar(safePath, "SELECT count(*) FROM dir_tbl;"), 0);
        EXPECT_FALSE(Root()->FindChildByName(u"big"));
    }
    mgr.SetProgressCallback(nullptr);
    mgr.ResetProgress();
    FilePtr stored = Import("big", big);
    ASSERT_TRUE(stored);
    const std::string out = dir / "out.bin";
    for (int64_t stopAfter : {1, 3000, 4499}) {
        SCOPED_TRACE(stopAfter);
        mgr.ResetProgress();
        mgr.SetProgressCallback([&](const ProgressInfo& p) { return p.bytesDone < stopAfter; });
        EXPECT_FALSE(mgr.ExportFile(stored, out, false));
        EXPECT_EQ(mgr.GetErrorCode(), ErrCancelled);
        EXPECT_FALSE(fs::exists(out));
        EXPECT_TRUE(TempLeftovers(dir.path().string()).empty());
    }
    mgr.SetProgressCallback(nullptr);
    mgr.ResetProgress();
    ASSERT_TRUE(mgr.ExportFile(stored, out, false));
    EXPECT_EQ(Text(ReadFile(out)), big);
}

// An import larger than the free space of the safe's file system is refused
// before anything is written; a folder import names each such file.
TEST_F(ContentBlocks, ImportBeyondFreeSpaceIsRefusedBeforeWriting)
{
    ScopedLimits limits(ContentLimits{kMaxContentBytes, kBlockBytes, 3000});
    const auto before = ReadFile(safePath);
    EXPECT_FALSE(Import("big", Pattern(3001, 11)));
    EXPECT_EQ(mgr.GetErrorCode(), ErrNoSpace);
    EXPECT_EQ(ReadFile(safePath), before);
    ASSERT_TRUE(Import("fits", Pattern(3000, 12)));

    fs::create_directory(dir / "folder");
    WriteFile(dir / "folder/small", "s");
    WriteFile(dir / "folder/large", Pattern(5000, 13));
    ASSERT_TRUE(mgr.ImportFolder(Root(), dir / "folder", u"folder", ConflictFail));
    ASSERT_EQ(mgr.GetFailures().size(), 1u);
    EXPECT_EQ(mgr.GetFailures()[0].path, dir / "folder/large");
    EXPECT_EQ(mgr.GetFailures()[0].error, ErrNoSpace);
    EXPECT_STREQ(ManagerErrorText(ErrNoSpace), "not enough free space on the safe's disk");
}

// One file just over the one-buffer limit, with the real block size: a
// sparse source (no disk used for it), stored in 4 blocks, out byte for byte.
TEST_F(ContentBlocks, RealSizeFileJustOverOneBuffer)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a gigabyte through the sanitizers takes minutes";
#endif
    struct statvfs vfs {};
    ASSERT_EQ(statvfs(dir.path().c_str(), &vfs), 0);
    const double freeGiB = double(vfs.f_bavail) * double(vfs.f_frsize) / double(1 << 30);
    if (freeGiB < 4) GTEST_SKIP() << "needs 4 GiB free for the safe and the export, has " << freeGiB;
    const int64_t size = kMaxContentBytes + 1;
    std::string src = dir / "sparse";
    WriteFile(src, "head");
    ASSERT_EQ(truncate(src.c_str(), size - 4), 0);
    {
        std::ofstream tail(src, std::ios::binary | std::ios::app);
        tail << "tail";
    }
    FilePtr f = mgr.ImportFile(Root(), src, u"big", ConflictFail);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->GetSize(), size);
    EXPECT_EQ(BlockRows(f->GetId()), "0:268435456 1:268435456 2:268435456 3:194693553");
    std::string out = dir / "out";
    ASSERT_TRUE(mgr.ExportFile(f, out, false));
    fs::remove(safePath);  // room for the comparison's reads, not needed any more
    ASSERT_EQ(int64_t(fs::file_size(out)), size);
    // Compared by content: the same bytes where each has data, zeros between.
    std::ifstream a(src, std::ios::binary), b(out, std::ios::binary);
    std::vector<char> x(1 << 20), y(1 << 20);
    int64_t compared = 0;
    while (a.read(x.data(), std::streamsize(x.size())), b.read(y.data(), std::streamsize(y.size())),
           a.gcount() > 0 || b.gcount() > 0) {
        ASSERT_EQ(a.gcount(), b.gcount());
        ASSERT_TRUE(std::equal(x.begin(), x.begin() + a.gcount(), y.begin())) << "at " << compared;
        compared += a.gcount();
    }
    EXPECT_EQ(compared, size);
}
