// The file layer that holds back the zero tails of writes past the end of a
// database file: whatever it holds back, every read gives the bytes as
// written, and once it syncs or gives up the write lock the file on disk
// holds them too, at the size written.
#include "db/ZeroTailVfs.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using zelbrin::test::TempDir;

namespace {

using Bytes = std::vector<unsigned char>;

// One main database file opened through the layer, beside the bytes it
// should hold.
struct LayeredFile {
    std::string path;
    sqlite3_vfs* vfs = sqlite3_vfs_find(ZeroTailVfsName());
    std::vector<char> storage = std::vector<char>(size_t(vfs->szOsFile));
    sqlite3_file* file = reinterpret_cast<sqlite3_file*>(storage.data());
    Bytes model;
    int lock = SQLITE_LOCK_NONE;

    explicit LayeredFile(std::string p) : path(std::move(p))
    {
        int out = 0;
        const int flags = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        EXPECT_EQ(vfs->xOpen(vfs, path.c_str(), file, flags, &out), SQLITE_OK);
    }
    ~LayeredFile()
    {
        if (file->pMethods) file->pMethods->xClose(file);
    }
    const sqlite3_io_methods& M() const { return *file->pMethods; }

    void Write(int64_t off, const Bytes& b)
    {
        ASSERT_EQ(M().xWrite(file, b.data(), int(b.size()), off), SQLITE_OK);
        if (model.size() < off + b.size()) model.resize(size_t(off) + b.size());
        std::copy(b.begin(), b.end(), model.begin() + off);
    }
    void Truncate(int64_t size)
    {
        ASSERT_EQ(M().xTruncate(file, size), SQLITE_OK);
        model.resize(size_t(size));
    }
    void Lock(int level)
    {
        ASSERT_EQ(M().xLock(file, level), SQLITE_OK);
        lock = level;
    }
    void Unlock(int level)
    {
        ASSERT_EQ(M().xUnlock(file, level), SQLITE_OK);
        lock = level;
    }
    void Sync() { ASSERT_EQ(M().xSync(file, SQLITE_SYNC_NORMAL), SQLITE_OK); }

    // A read through the layer gives the bytes written; past them, a short
    // read of zeros.
    void ExpectRead(int64_t off, int n)
    {
        Bytes got(size_t(n), 0xEE);
        int rc = M().xRead(file, got.data(), n, off);
        Bytes want(size_t(n), 0);
        for (int64_t i = off; i < off + n && i < int64_t(model.size()); ++i) want[size_t(i - off)] = model[size_t(i)];
        EXPECT_EQ(rc, off + n <= int64_t(model.size()) ? SQLITE_OK : SQLITE_IOERR_SHORT_READ)
            << "read of " << n << " at " << off;
        EXPECT_EQ(got, want) << "read of " << n << " at " << off;
        sqlite3_int64 size = -1;
        EXPECT_EQ(M().xFileSize(file, &size), SQLITE_OK);
        EXPECT_EQ(size, int64_t(model.size()));
    }
    // The file as the system has it, read past the layer.
    void ExpectOnDisk()
    {
        std::ifstream in(path, std::ios::binary);
        Bytes disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(disk, model);
    }
};

// A page-like write: `head` bytes that are not zero (at most `size`), then
// zeros.
Bytes Page(int size, int head, std::mt19937& gen)
{
    Bytes b(size_t(size), 0);
    for (int i = 0; i < std::min(head, size); ++i) b[size_t(i)] = static_cast<unsigned char>(1 + gen() % 255);
    return b;
}

}  // namespace

// Pages of a zero-filled blob past the end, read back and filled in place,
// as the engine does for a big content; then a rollback's truncation.
TEST(ZeroTailVfs, PagesMadePastTheEndReadBackAndFilledAreWhatWasWritten)
{
    TempDir dir;
    LayeredFile f(dir / "a.db");
    std::mt19937 gen(1);
    f.Lock(SQLITE_LOCK_SHARED);
    f.Write(0, Page(1024, 1024, gen));  // without the write lock: straight to the file
    f.ExpectOnDisk();
    f.Lock(SQLITE_LOCK_RESERVED);
    f.Lock(SQLITE_LOCK_EXCLUSIVE);
    for (int page = 1; page <= 8; ++page) f.Write(page * 1024, Page(1024, page == 8 ? 0 : 4, gen));
    for (int page = 1; page <= 8; ++page) f.ExpectRead(page * 1024, 1024);
    f.ExpectRead(1000, 100);   // across the last page written and one held back
    f.ExpectRead(3072, 3000);  // across several held back
    f.ExpectRead(9000, 500);   // past the end
    for (int page = 1; page <= 4; ++page) f.Write(page * 1024, Page(1024, 1024, gen));
    f.Write(5 * 1024 + 2, Page(1, 1, gen));      // inside a held-back head
    f.Write(6 * 1024 + 100, Page(50, 50, gen));  // inside a held-back tail
    f.ExpectRead(0, 9 * 1024);
    f.Sync();
    f.ExpectOnDisk();
    f.Write(9 * 1024, Page(1024, 3, gen));
    f.Write(10 * 1024, Page(1024, 3, gen));
    f.Truncate(9 * 1024 + 2);  // through a held-back head, and past another
    f.ExpectRead(0, 9 * 1024 + 2);
    f.Unlock(SQLITE_LOCK_SHARED);
    f.ExpectOnDisk();
}

// Random writes, reads and truncations under changing locks: every read
// matches, and the file on disk matches whenever the write lock is given up
// or the file synced.
TEST(ZeroTailVfs, RandomOperationsReadAsWrittenAndSettleOnDisk)
{
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        TempDir dir;
        LayeredFile f(dir / "r.db");
        std::mt19937 gen(seed);
        auto pick = [&](int n) { return int(gen() % unsigned(n)); };
        f.Lock(SQLITE_LOCK_SHARED);
        for (int step = 0; step < 400 && !testing::Test::HasFatalFailure(); ++step) {
            const int64_t end = int64_t(f.model.size());
            switch (pick(10)) {
            case 0:
            case 1:
            case 2: {  // a page-like write, often past the end
                const int size = 1 << (4 + pick(4));
                const int64_t off = int64_t(pick(int(end / size) + 3)) * size;
                f.Write(off, Page(size, pick(4) == 0 ? size : pick(20), gen));
                break;
            }
            case 3: {  // a few bytes anywhere
                f.Write(pick(int(end) + 40), Page(1 + pick(24), 24, gen));
                break;
            }
            case 4:
            case 5:
            case 6: f.ExpectRead(pick(int(end) + 1), 1 + pick(300)); break;
            case 7:
                if (f.lock >= SQLITE_LOCK_RESERVED) f.Truncate(pick(int(end) + 200));
                break;
            case 8:
                f.Sync();
                f.ExpectOnDisk();
                break;
            case 9:
                if (f.lock >= SQLITE_LOCK_RESERVED) {
                    f.Unlock(SQLITE_LOCK_SHARED);
                    f.ExpectOnDisk();
                } else {
                    f.Lock(SQLITE_LOCK_RESERVED);
                    f.Lock(SQLITE_LOCK_EXCLUSIVE);
                }
                break;
            }
            if (f.lock < SQLITE_LOCK_RESERVED) f.ExpectOnDisk();
        }
        f.Unlock(SQLITE_LOCK_NONE);
        f.ExpectOnDisk();
    }
}

// The engine over the layer: a blob bigger than its cache, zero-filled and
// then filled in place, is whole after reopening, and the file passes the
// engine's own check at the size its header states.
TEST(ZeroTailVfs, AnEngineBlobFilledInPlaceSurvivesReopening)
{
    TempDir dir;
    const std::string path = dir / "e.db";
    std::mt19937 gen(7);
    Bytes content(5 << 20);
    for (auto& b : content) b = static_cast<unsigned char>(gen());
    auto exec = [](sqlite3* db, const char* sql) {
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    };
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, ZeroTailVfsName()),
                  SQLITE_OK);
        exec(db, "PRAGMA page_size = 32768; PRAGMA cache_size = -512;");
        exec(db, "CREATE TABLE t (b BLOB); BEGIN;");
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO t VALUES (zeroblob(?));", -1, &st, nullptr), SQLITE_OK);
        sqlite3_bind_int(st, 1, int(content.size()));
        ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
        sqlite3_blob* blob = nullptr;
        ASSERT_EQ(sqlite3_blob_open(db, "main", "t", "b", sqlite3_last_insert_rowid(db), 1, &blob), SQLITE_OK);
        for (size_t off = 0; off < content.size(); off += 100000) {
            const int n = int(std::min<size_t>(100000, content.size() - off));
            ASSERT_EQ(sqlite3_blob_write(blob, content.data() + off, n, int(off)), SQLITE_OK);
        }
        sqlite3_blob_close(blob);
        exec(db, "INSERT INTO t VALUES (zeroblob(3000000)); COMMIT;");
        sqlite3_close(db);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT b FROM t ORDER BY rowid;", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    const auto* got = static_cast<const unsigned char*>(sqlite3_column_blob(st, 0));
    EXPECT_TRUE(Bytes(got, got + sqlite3_column_bytes(st, 0)) == content);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(Bytes(size_t(sqlite3_column_bytes(st, 0))), Bytes(3000000));
    sqlite3_finalize(st);
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check;", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
    sqlite3_finalize(st);
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA page_count;", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(st, 0) * 32768, int64_t(std::filesystem::file_size(path)));
    sqlite3_finalize(st);
    sqlite3_close(db);
}
