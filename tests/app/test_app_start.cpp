// The program started with one of the file-type keywords: it registers or
// unregisters the type and ends by itself, without a window.
#include "AppTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace zelbrin::test {
namespace {

// Runs the program with one argument; its exit status, or -1 when it did
// not end within `seconds` (it is then killed).
int RunProgramWith(const char* argument, int seconds)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(ZELBRIN_PROGRAM, ZELBRIN_PROGRAM, argument, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

TEST(ProgramStart, FileTypeKeywordsRegisterAndUnregisterWithoutAWindow)
{
    // The child inherits this test's private XDG folders.
    const std::filesystem::path data = std::getenv("XDG_DATA_HOME");
    const std::filesystem::path desktopEntry = data / "applications" / "zelbrin.desktop";
    std::filesystem::remove(desktopEntry);

    // The toolkit needs the display even here; a refused connection (which a
    // loaded bare X server now and then gives) is tried again.
    auto run = [](const char* keyword, const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            int status = RunProgramWith(keyword, 30);
            EXPECT_NE(status, -1) << "the program did not end by itself";
            EXPECT_NE(status, 127);
            if (status == -1 || done()) return;
        }
    };
    run("reg_file_type", [&] { return std::filesystem::exists(desktopEntry); });
    ASSERT_TRUE(std::filesystem::exists(desktopEntry));
    run("unreg_file_type", [&] { return !std::filesystem::exists(desktopEntry); });
    EXPECT_FALSE(std::filesystem::exists(desktopEntry));
}

}  // namespace
}  // namespace zelbrin::test
