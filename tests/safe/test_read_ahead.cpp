// Import sources read on a second thread: a file comes whole or not at all
// (the import then opens it itself), never a FIFO or a file over the limit,
// and files the import passes over are dropped instead of held.
#include "safe/ReadAhead.h"

#include "db/CppSQLite3.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

using namespace zelbrin;
namespace fs = std::filesystem;

namespace {

struct ReadAhead : ::testing::Test {
    fs::path dir = fs::temp_directory_path() / ("zelbrin-readahead-" + std::to_string(::getpid()));
    void SetUp() override
    {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Make(const std::string& name, size_t size)
    {
        std::string path = dir / name;
        std::ofstream out(path, std::ios::binary);
        for (size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 7 + 1));
        return path;
    }
};

TEST_F(ReadAhead, GivesOnlyWholeRegularFilesWithinTheLimit)
{
    constexpr int64_t kLimit = 1000;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(Make("target", 10), dir / "link");
    // Listings that went stale: a file swapped for a link or a FIFO after
    // the folder was listed is not read here (not followed, never blocks).
    fs::create_symlink(Make("target2", 20), dir / "now-link");
    ASSERT_EQ(::mkfifo((dir / "now-fifo").c_str(), 0600), 0);
    Make("small", 300);
    Make("empty", 0);
    Make("limit", 1000);
    Make("over", 1001);
    struct {
        std::string name;
        bool listedRegular;
        bool given;
        int64_t size;
    } cases[] = {
        {"small", true, true, 300},   {"empty", true, true, 0},     {"limit", true, true, 1000},
        {"over", true, false, 0},     {"fifo", false, false, 0},    {"missing", true, false, 0},
        {"link", false, true, 10},    {"now-link", true, false, 0}, {"now-fifo", true, false, 0},
        {"target2", false, true, 20},
    };
    FileReadAhead ahead(kLimit);
    std::vector<FileReadAhead::Listed> listed;
    for (auto& c : cases) listed.push_back({c.name, c.listedRegular});
    ahead.Add(dir, listed);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileReadAhead::File file;
        ASSERT_EQ(ahead.Take(dir / c.name, file), c.given);
        if (!c.given) continue;
        EXPECT_EQ(file.st.st_size, c.size);
        ASSERT_EQ(file.content.size(), size_t(c.size));
        for (size_t i = 0; i < file.content.size(); ++i)
            ASSERT_EQ(file.content[i], static_cast<unsigned char>(i * 7 + 1));
    }
}

TEST_F(ReadAhead, FilesPassedOverAreDroppedAndManyFilesDoNotStall)
{
    // More files than are held at once: files passed over free their room.
    std::vector<FileReadAhead::Listed> listed;
    std::vector<std::string> paths;
    for (int i = 0; i < 2000; ++i) {
        listed.push_back({"f" + std::to_string(i), true});
        paths.push_back(Make(listed.back().name, 8192));
    }
    FileReadAhead ahead(1 << 20);
    ahead.Add(dir, listed);
    FileReadAhead::File file;
    // Taken in order, files come in batches: one not queued is refused
    // without losing the ones taken over but not yet given.
    EXPECT_TRUE(ahead.Take(paths[0], file));
    EXPECT_FALSE(ahead.Take(dir / "never", file));
    EXPECT_TRUE(ahead.Take(paths[1], file));
    EXPECT_TRUE(ahead.Take(paths[5], file));
    EXPECT_FALSE(ahead.Take(paths[3], file)) << "a file passed over is not kept";
    EXPECT_TRUE(ahead.Take(paths[1500], file));
    EXPECT_EQ(file.content.size(), 8192u);
    EXPECT_FALSE(ahead.Take(paths[3], file));
    EXPECT_TRUE(ahead.Take(paths[1999], file));
    // A file not queued is not invented; a later batch is read as well.
    EXPECT_FALSE(ahead.Take(dir / "never", file));
    Make("later", 5);
    ahead.Add(dir, {{"later", true}});
    EXPECT_TRUE(ahead.Take(dir / "later", file));
    EXPECT_EQ(file.content.size(), 5u);
}

// Stored content read back on a second thread: chunks in order, restarting
// at every block; a buffer that is not what its row states ends the run as
// damage; a database failure reaches the caller; a caller that stops early
// is never kept waiting.
TEST_F(ReadAhead, StoredBlocksComeInOrderAndFailuresReachTheCaller)
{
    CryptoppAESCryptor cryptor;
    const std::string pw = "read ahead";
    KeyFromPassword(cryptor, reinterpret_cast<const unsigned char*>(pw.data()), int(pw.size()));
    CppSQLite3DB db;
    db.Open((dir / "rows.db").c_str(), true);
    db.Execute("CREATE TABLE data_tbl (data BLOB);");
    // Content i of `n` bytes: a pattern of its own.
    auto content = [](int i, size_t n) {
        std::vector<unsigned char> v(n);
        for (size_t k = 0; k < n; ++k) v[k] = static_cast<unsigned char>(k * 13 + size_t(i) * 101);
        return v;
    };
    auto store = [&](const std::vector<unsigned char>& plain) {
        std::vector<unsigned char> buffer(size_t(EncryptedSize(int64_t(plain.size()))));
        int n = 0;
        EXPECT_TRUE(EncryptBuffer(cryptor, plain.data(), int(plain.size()), buffer.data(), int(buffer.size()), n));
        CppSQLite3Statement st = db.Prepare("INSERT INTO data_tbl (data) VALUES (?);");
        st.BindBlob(1, buffer.data(), n);
        st.Execute();
        return StoredBlock{db.LastRowId(), int64_t(plain.size())};
    };
    constexpr size_t kChunkBytes = 1024;
    const std::vector<size_t> sizes{2500, 3, 1024, 17};
    std::vector<StoredBlock> blocks;
    std::vector<unsigned char> whole;
    for (size_t i = 0; i < sizes.size(); ++i) {
        std::vector<unsigned char> part = content(int(i), sizes[i]);
        blocks.push_back(store(part));
        whole.insert(whole.end(), part.begin(), part.end());
    }
    // All of it: 1024 1024 452 | 3 | 1024 | 17.
    {
        DecryptingReadAhead ahead(db, cryptor, blocks, kChunkBytes);
        std::vector<unsigned char> got;
        std::vector<size_t> chunks;
        DecryptingReadAhead::Chunk chunk;
        while (ahead.Next(chunk)) {
            got.insert(got.end(), chunk.plain, chunk.plain + chunk.bytes);
            chunks.push_back(chunk.bytes);
        }
        EXPECT_FALSE(ahead.Damaged());
        EXPECT_EQ(chunks, (std::vector<size_t>{1024, 1024, 452, 3, 1024, 17}));
        EXPECT_TRUE(got == whole);
    }
    // A row of 2 bytes is too short for a buffer.
    db.Execute("INSERT INTO data_tbl (data) VALUES (x'0102');");
    const StoredBlock notABuffer{db.LastRowId(), 2};
    struct Case {
        const char* what;
        std::vector<StoredBlock> blocks;
        size_t bytesBefore;  // given before the run ends
        bool damaged, thrown;
    } cases[] = {
        {"a length its buffer does not hold", {blocks[0], {blocks[1].rowId, 4}, blocks[2]}, 2500, true, false},
        {"a row that is gone", {blocks[0], {blocks.back().rowId + 50, 3}}, 2500, false, true},
        {"not a buffer", {blocks[1], notABuffer, blocks[2]}, 3, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DecryptingReadAhead ahead(db, cryptor, c.blocks, kChunkBytes);
        size_t before = 0;
        bool thrown = false;
        DecryptingReadAhead::Chunk chunk;
        try {
            while (ahead.Next(chunk)) before += chunk.bytes;
        } catch (const CppSQLite3Exception&) {
            thrown = true;
        }
        EXPECT_EQ(before, c.bytesBefore);
        EXPECT_EQ(ahead.Damaged(), c.damaged);
        EXPECT_EQ(thrown, c.thrown);
    }
    // Stopped after one chunk, with the second thread waiting for room.
    for (int i = 0; i < 20; ++i) {
        DecryptingReadAhead ahead(db, cryptor, blocks, 16);
        DecryptingReadAhead::Chunk chunk;
        ASSERT_TRUE(ahead.Next(chunk));
    }
}

}  // namespace
