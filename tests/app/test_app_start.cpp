// The program started with a word that needs no window (the file-type
// keywords, --help, --version): it does its work and ends without the
// toolkit, so it runs where there is no display (an installer, an SSH
// session).
#include "AppTestSupport.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace zelbrin::test {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

std::string Slurp(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the program with `argument` and no display, its XDG folders under
// `home`; killed after 30 s (status -1).
Outcome RunWithoutDisplay(const char* argument, const fs::path& home)
{
    const fs::path out = home / "out.txt", err = home / "err.txt";
    int status = RunInChild(
        [&] {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            setenv("HOME", home.c_str(), 1);
            setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
            int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) return 126;
            ::execl(ZELBRIN_PROGRAM, ZELBRIN_PROGRAM, argument, static_cast<char*>(nullptr));
            return 127;
        },
        30000);
    return {status, Slurp(out), Slurp(err)};
}

TEST(ProgramStart, FileTypeKeywordsWorkWithoutADisplay)
{
    TempDir home;
    const fs::path entry = home.path() / "data/applications/zelbrin.desktop";
    const fs::path mimeApps = home.path() / "config/mimeapps.list";

    Outcome reg = RunWithoutDisplay("reg_file_type", home.path());
    EXPECT_EQ(reg.status, 0) << reg.err;
    EXPECT_EQ(reg.err, "");
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_NE(Slurp(mimeApps).find("application/x-zelbrin-safe=zelbrin.desktop;"), std::string::npos);

    for (int round = 0; round < 2; ++round) {  // removing what is gone already is no failure
        Outcome unreg = RunWithoutDisplay("unreg_file_type", home.path());
        EXPECT_EQ(unreg.status, 0) << unreg.err;
        EXPECT_EQ(unreg.err, "");
        EXPECT_FALSE(fs::exists(entry));
        EXPECT_EQ(Slurp(mimeApps).find("zelbrin.desktop"), std::string::npos);
    }
}

// A failure ends with status 1 and one line naming it, and no window.
TEST(ProgramStart, AFileTypeKeywordThatFailsSaysSoOnOneLine)
{
    struct Case {
        const char* keyword;
        std::function<void(const fs::path&)> spoil;
    };
    const Case cases[] = {
        // A file where the data folder should be: nothing can be written.
        {"reg_file_type", [](const fs::path& home) { WriteFile((home / "data").string(), ""); }},
        // A folder with something in it where the entry is: it cannot be
        // removed (not even by root).
        {"unreg_file_type",
         [](const fs::path& home) {
             fs::create_directories(home / "data/applications/zelbrin.desktop");
             WriteFile((home / "data/applications/zelbrin.desktop/x").string(), "");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyword);
        TempDir home;
        c.spoil(home.path());
        Outcome run = RunWithoutDisplay(c.keyword, home.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.rfind(std::string("zelbrin: ") + c.keyword + " failed: ", 0), 0u) << run.err;
    }
}

TEST(ProgramStart, VersionAndHelpNeedNoDisplay)
{
    TempDir home;
    Outcome version = RunWithoutDisplay("--version", home.path());
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, std::string("zelbrin ") + ZELBRIN_VERSION_TEXT + "\n");
    Outcome help = RunWithoutDisplay("--help", home.path());
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.out.rfind("Usage: zelbrin [SAFE]\n", 0), 0u) << help.out;
    // The help page beside the program in the build tree.
    const fs::path page = fs::path(ZELBRIN_PROGRAM).parent_path() / "help.html";
    EXPECT_NE(help.out.find("Help page: " + page.string() + "\n"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace zelbrin::test
