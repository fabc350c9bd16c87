// zelbrin-cli open: a file in its application from a private copy, stored
// back on change, then wiped.
#include "cli/Command.h"
#include "cli/Progress.h"
#include "safe/PrivateCopy.h"

#include "util/PosixFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace zelbrin::cli {
namespace {

// Runs `argv` and waits for it to end; false when it could not be started
// or the wait was interrupted (it is left running then).
bool RunAndWait(const std::vector<std::string>& argv, int& status)
{
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    while (!InterruptGuard::Interrupted()) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) return true;
        if (done < 0 && errno != EINTR) return false;
        ::usleep(50000);
    }
    return false;
}

// Reads a line from the terminal `tty`; false when interrupted or at its end.
bool ReadLine(int tty, std::string& line)
{
    line.clear();
    while (!InterruptGuard::Interrupted()) {
        pollfd in{tty, POLLIN, 0};
        const int ready = ::poll(&in, 1, 100);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        char c = 0;
        const ssize_t n = ReadSome(tty, &c, 1);
        if (n <= 0) return false;
        if (c == '\n') return true;
        if (c != '\r') line += c;
    }
    return false;
}

void Say(int tty, const std::string& text) { WriteFull(tty, text.data(), text.size()); }

// Whether to store the change: --yes or --no, else asked on the terminal
// (none: not stored).
bool ShouldStore(const Context& ctx, int tty, const std::string& path)
{
    if (ctx.inv.storeBack) return *ctx.inv.storeBack;
    if (tty < 0) {
        Fail(path, "changed; not stored (no terminal to ask: use --yes)");
        return false;
    }
    Say(tty, Printable(path) + " changed. Store the new version in the safe? [y/N] ");
    std::string answer;
    return ReadLine(tty, answer) && (answer == "y" || answer == "Y" || answer == "yes");
}

}  // namespace

int RunOpen(Context& ctx)
{
    if (!ctx.OpenSafe()) return kExitFailed;
    const std::string& path = ctx.inv.operands[1];
    FilePtr file = ctx.ResolveFile(path);
    if (!file) return kExitFailed;
    const std::string runtime = RuntimeFolder();
    if (runtime.empty()) {
        Fail(path,
             "no private runtime folder ($XDG_RUNTIME_DIR is not set, or others may enter it), so no copy "
             "is made; use cat or export instead");
        return kExitFailed;
    }
    PrivateStaging::RemoveStale(runtime);
    InterruptGuard guard;
    PrivateStaging staging(runtime);
    if (staging.Error()) {
        Fail(runtime, ErrnoText(staging.Error()));
        return kExitFailed;
    }
    int error = 0;
    PrivateCopy* copy = staging.Copy(ctx.mgr, file, error);
    if (!copy) {
        Fail(path, error == ErrDatabase ? "the content is missing or damaged (see zelbrin-cli check)"
                                        : ErrorText(error, "cannot be copied out"));
        return kExitFailed;
    }
    const std::vector<std::string> command = OpenCommand(copy->path);
    int status = 0;
    if (!RunAndWait(command, status)) {
        Fail(path, InterruptGuard::Interrupted() ? "interrupted; the copy is removed" : "cannot start " + command[0]);
        return kExitFailed;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        Fail(path, command[0] + " failed; the copy is removed");
        return kExitFailed;
    }
    // xdg-open hands the file to an application and returns at once: on a
    // terminal the user says when done.
    UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (tty.IsOpen()) {
        Say(tty.Get(), Printable(path) + " is open in its application. Press Enter when you have closed it.\n");
        std::string line;
        if (!ReadLine(tty.Get(), line) && InterruptGuard::Interrupted()) {
            Fail(path, "interrupted; the copy is removed");
            return kExitFailed;
        }
    }
    if (!PrivateStaging::Changed(*copy)) return kExitOk;
    if (!ShouldStore(ctx, tty.Get(), path)) return kExitOk;
    if (int stored = PrivateStaging::StoreBack(ctx.mgr, *copy)) {
        Fail(path, "the new version was not stored: " + ErrorText(stored, "failed"));
        return kExitFailed;
    }
    std::fprintf(stderr, "%s: the new version is stored\n", Printable(path).c_str());
    return kExitOk;
}

}  // namespace zelbrin::cli
