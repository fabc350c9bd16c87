// Import sources read on a second thread: a file comes whole or not at all
// (the import then opens it itself), never a FIFO or a file over the limit,
// and files the import passes over are dropped instead of held.
#include "safe/ReadAhead.h"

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
    std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(Make("target", 10), dir / "link");
    struct {
        std::string path;
        bool given;
        int64_t size;
    } cases[] = {
        {Make("small", 300), true, 300},
        {Make("empty", 0), true, 0},
        {Make("limit", 1000), true, 1000},
        {Make("over", 1001), false, 0},
        {fifo, false, 0},
        {(dir / "missing").string(), false, 0},
        {dir / "link", true, 10},
    };
    FileReadAhead ahead(kLimit);
    std::vector<std::string> paths;
    for (auto& c : cases) paths.push_back(c.path);
    ahead.Add(paths);
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        FileReadAhead::File file;
        ASSERT_EQ(ahead.Take(c.path, file), c.given);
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
    std::vector<std::string> paths;
    for (int i = 0; i < 2000; ++i) paths.push_back(Make("f" + std::to_string(i), 8192));
    FileReadAhead ahead(1 << 20);
    ahead.Add(paths);
    FileReadAhead::File file;
    EXPECT_TRUE(ahead.Take(paths[1500], file));
    EXPECT_EQ(file.content.size(), 8192u);
    EXPECT_FALSE(ahead.Take(paths[3], file)) << "a file passed over is not kept";
    EXPECT_TRUE(ahead.Take(paths[1999], file));
    // A file not queued is not invented; a later batch is read as well.
    EXPECT_FALSE(ahead.Take(dir / "never", file));
    std::vector<std::string> later{Make("later", 5)};
    ahead.Add(later);
    EXPECT_TRUE(ahead.Take(later[0], file));
    EXPECT_EQ(file.content.size(), 5u);
}

}  // namespace
