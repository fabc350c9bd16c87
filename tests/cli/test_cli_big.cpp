// Big safes: zelbrin-cli on a safe of 100,000 files, on a chain of 100,000
// nested folders and on one folder of 1,000,000 tiny files, each safe written
// straight with SQL. Every command runs under a cap on its address space and
// a generous time limit, and prints its time and peak memory. The sanitizer
// build runs a tenth of each size.
#include "CliFixture.h"
#include "support/SqlRows.h"

#include "safe/SafeFormat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

using namespace zelbrin;
using namespace zelbrin::test;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kScale = 10;
constexpr bool kCapAddressSpace = false;  // the sanitizer reserves terabytes up front
#else
constexpr int kScale = 1;
constexpr bool kCapAddressSpace = true;
#endif

const std::string kPw = "big safe";

size_t Count(const std::string& text, char c) { return size_t(std::count(text.begin(), text.end(), c)); }

// Removes a folder tree of any depth (the standard library's walk keeps a
// descriptor per level).
void RemoveTree(const std::string& path)
{
    pid_t pid = fork();
    if (pid == 0) {
        execlp("rm", "rm", "-rf", "--", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

// The content of the file `leaf` at the bottom of `depth` nested folders
// named `folder` below `root`, read level by level (the path is longer than
// the system takes at once).
std::string ReadBelow(const std::string& root, int depth, const std::string& folder, const std::string& leaf)
{
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < depth && fd >= 0; ++i) {
        int next = openat(fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    if (fd < 0) return "<missing folder>";
    int file = openat(fd, leaf.c_str(), O_RDONLY | O_CLOEXEC);
    close(fd);
    if (file < 0) return "<missing file>";
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(file, buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
    close(file);
    return out;
}

struct Step {
    std::string what;
    std::vector<std::string> args;  // after the command name and the safe
    std::function<void(const CliResult&)> check;
    bool discardOut = false;
};

struct BigSafe : ::testing::Test {
    FastTempDir dir;
    std::string safe = dir / "big.zbn";
    std::string out = dir / "out";

    void SetUp() override
    {
        CliOptions options;
        options.env["ZELBRIN_PASSWORD"] = kPw;
        ASSERT_EQ(RunCli({"create", safe}, options).status, 0);
        std::filesystem::create_directory(out);
    }
    void TearDown() override { RemoveTree(out); }

    // Runs each step under the caps and prints its figures.
    void RunSteps(const std::vector<Step>& steps, long capMiB, int timeoutSeconds)
    {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            std::vector<std::string> args = step.args;
            args.insert(args.begin() + 1, safe);
            CliOptions options;
            options.env["ZELBRIN_PASSWORD"] = kPw;
            options.timeoutSeconds = timeoutSeconds;
            options.discardOut = step.discardOut;
            if (kCapAddressSpace) options.addressSpaceMiB = capMiB;
            CliResult r = RunCli(args, options);
            std::printf("[ big      ] %-44s %7.2f s  peak %7.1f MiB\n", step.what.c_str(), r.seconds, r.peakKiB / 1024.0);
            ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
            EXPECT_LE(r.peakKiB / 1024, capMiB);
            if (step.check) step.check(r);
        }
    }
};

}  // namespace

TEST_F(BigSafe, HundredThousandFiles)
{
    const int folders = 100, perFolder = 1000 / kScale;
    {
        SqlRows rows(safe, kPw);
        for (int f = 0; f < folders; ++f) {
            int32_t folderId = 1 + f * (perFolder + 1);
            rows.Folder(folderId, 0, "f" + std::to_string(f));
            for (int i = 1; i <= perFolder; ++i)
                rows.File(folderId + i, folderId, "file" + std::to_string(i), "content " + std::to_string(folderId + i));
        }
        ASSERT_TRUE(rows.Commit());
    }
    const size_t entries = size_t(folders) * (perFolder + 1);
    const int32_t some = 1 + 50 * (perFolder + 1) + 7;
    RunSteps({{"check", {"check"}, nullptr},
              {"ls -R", {"ls", "/", "-R"}, [&](const CliResult& r) { EXPECT_EQ(Count(r.out, '\n'), entries); }},
              {"cat of one file", {"cat", "/f50/file7"},
               [&](const CliResult& r) { EXPECT_EQ(r.out, "content " + std::to_string(some)); }},
              {"export of everything", {"export", "/", "--to", out},
               [&](const CliResult&) {
                   EXPECT_EQ(ReadBelow(out, 1, "f50", "file7"), "content " + std::to_string(some));
                   size_t files = 0;
                   for (auto& e : std::filesystem::recursive_directory_iterator(out)) files += e.is_regular_file();
                   EXPECT_EQ(files, size_t(folders) * perFolder);
               }},
              {"rm -r of a folder", {"rm", "-r", "/f50"}, nullptr},
              {"check after", {"check"}, nullptr},
              {"ls -R after", {"ls", "-R", "/"},
               [&](const CliResult& r) { EXPECT_EQ(Count(r.out, '\n'), entries - perFolder - 1); }}},
             700, 120);
}

TEST_F(BigSafe, ChainOfHundredThousandFolders)
{
    // One-letter names: a path of n levels is 2n bytes, and one argument
    // may hold 128 KiB, so `cat` reads a file 60,000 levels down.
    const int depth = 100000 / kScale, catDepth = 60000 / kScale;
    {
        SqlRows rows(safe, kPw);
        for (int level = 1; level <= depth; ++level) rows.Folder(level, level - 1, "d");
        rows.File(depth + 1, catDepth, "f", "at " + std::to_string(catDepth));
        rows.File(depth + 2, depth, "f", "at the bottom");
        ASSERT_TRUE(rows.Commit());
    }
    std::string catPath;
    for (int level = 0; level < catDepth; ++level) catPath += "/d";
    catPath += "/f";
    RunSteps({{"check", {"check"}, nullptr},
              // Its output holds every path: 10^10 bytes, to /dev/null.
              {"ls -R", {"ls", "-R", "/"}, nullptr, true},
              {"cat 60,000 levels down", {"cat", catPath},
               [&](const CliResult& r) { EXPECT_EQ(r.out, "at " + std::to_string(catDepth)); }},
              // Far deeper than a disk path may be long.
              {"export of the chain", {"export", "/d", "--to", out},
               [&](const CliResult&) {
                   EXPECT_EQ(ReadBelow(out, catDepth, "d", "f"), "at " + std::to_string(catDepth));
                   EXPECT_EQ(ReadBelow(out, depth, "d", "f"), "at the bottom");
               }},
              {"rm -r of the chain", {"rm", "-r", "/d"}, nullptr},
              {"check after", {"check"}, nullptr},
              {"ls -R after", {"ls", "-R", "/"}, [](const CliResult& r) { EXPECT_EQ(r.out, ""); }}},
             400, 120);
}

TEST_F(BigSafe, MillionTinyFilesInOneFolder)
{
    const int files = 1000000 / kScale;
    {
        SqlRows rows(safe, kPw);
        rows.Folder(1, 0, "big");
        for (int i = 1; i <= files; ++i) rows.File(i + 1, 1, std::to_string(i), i % 2 ? "x" : "");
        ASSERT_TRUE(rows.Commit());
    }
    RunSteps({{"check", {"check"}, nullptr},
              {"ls -R", {"ls", "-R", "/"},
               [&](const CliResult& r) { EXPECT_EQ(Count(r.out, '\n'), size_t(files) + 1); }},
              // Export is left to the other cases: a million disk files
              // would take the time of the whole table.
              {"cat of one file", {"cat", "/big/777"}, [](const CliResult& r) { EXPECT_EQ(r.out, "x"); }},
              {"rm -r of the folder", {"rm", "-r", "/big"}, nullptr},
              {"check after", {"check"}, nullptr}},
             1500, 240);
}
