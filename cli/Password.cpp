// Password sources of zelbrin-cli.
#include "cli/Password.h"

#include "safe/EntryManager.h"
#include "util/PosixFile.h"
#include "util/TextConv.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zelbrin::cli {
namespace {

// Room for the longest password, its line end, and one byte to tell that a
// line is too long.
constexpr size_t kLineRoom = kMaxPasswordBytes + 3;

const char* TooLongOrEmpty() { return ManagerErrorText(ErrBadPassword); }

// The first line of a file, without "\n" or "\r\n". `tooLong` when the line
// does not fit a password.
bool ReadFirstLine(const std::string& path, Secret& out, bool& tooLong, std::string& error)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsOpen()) {
        error = "password file " + path + ": " + std::strerror(errno);
        return false;
    }
    // Reading stops at the first line end, so a terminal or a pipe given as
    // the file is not read past the line.
    char buffer[kLineRoom];
    int64_t got = ReadFull(fd.Get(), buffer, sizeof buffer, '\n');
    if (got < 0) {
        error = "password file " + path + ": " + std::strerror(errno);
        WipeMemory(buffer, sizeof buffer);
        return false;
    }
    fd.Close();
    size_t used = static_cast<size_t>(got);
    if (void* nl = std::memchr(buffer, '\n', used)) used = static_cast<size_t>(static_cast<char*>(nl) - buffer);
    if (used > 0 && buffer[used - 1] == '\r') --used;
    tooLong = used > static_cast<size_t>(kMaxPasswordBytes);
    if (!tooLong) out.Assign(buffer, used);
    WipeMemory(buffer, sizeof buffer);
    return true;
}

// The terminal's settings while echo is off, for the signal handler.
struct termios g_saved;
volatile sig_atomic_t g_ttyFd = -1;
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void RestoreTerminalAndReraise(int sig)
{
    if (g_ttyFd >= 0) tcsetattr(g_ttyFd, TCSAFLUSH, &g_saved);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Reads one line from the terminal with echo off. The terminal's settings
// come back on every path, also when a signal ends the program.
bool PromptOnce(int fd, const std::string& prompt, Secret& out, bool& tooLong, std::string& error)
{
    struct termios old;
    if (tcgetattr(fd, &old) != 0) {
        error = std::string("cannot switch off the terminal's echo: ") + std::strerror(errno);
        return false;
    }
    struct sigaction handler, previous[sizeof kSignals / sizeof kSignals[0]];
    std::memset(&handler, 0, sizeof handler);
    handler.sa_handler = RestoreTerminalAndReraise;
    sigemptyset(&handler.sa_mask);
    g_saved = old;
    g_ttyFd = fd;
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) sigaction(kSignals[i], &handler, &previous[i]);
    // A stop while asked would leave the shell without echo; it waits.
    struct sigaction ignore, previousStop;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGTSTP, &ignore, &previousStop);
    struct termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ICANON;
    tcsetattr(fd, TCSAFLUSH, &quiet);
    WriteFull(fd, prompt.data(), prompt.size());  // only now: what is typed after it is never echoed

    char line[kLineRoom];
    size_t used = 0;
    bool gotLine = false, failed = false;
    int readErrno = 0;
    for (;;) {
        char c;
        ssize_t n = ReadSome(fd, &c, 1);
        if (n < 0) {
            failed = true;
            readErrno = errno;
            break;
        }
        if (n == 0) break;
        if (c == '\n') {
            gotLine = true;
            break;
        }
        if (used < sizeof line) line[used++] = c;
    }
    tcsetattr(fd, TCSAFLUSH, &old);
    g_ttyFd = -1;
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) sigaction(kSignals[i], &previous[i], nullptr);
    sigaction(SIGTSTP, &previousStop, nullptr);
    WriteFull(fd, "\n", 1);

    if (used > 0 && line[used - 1] == '\r') --used;
    tooLong = used > static_cast<size_t>(kMaxPasswordBytes);
    if (!tooLong) out.Assign(line, used);
    WipeMemory(line, sizeof line);
    if (failed) {
        error = std::string("cannot read the password from the terminal: ") + std::strerror(readErrno);
        return false;
    }
    if (!gotLine && used == 0) {
        error = "no password typed";
        return false;
    }
    return true;
}

bool Check(const Secret& secret, bool tooLong, bool isNew, std::string& error)
{
    if (tooLong || secret.Size() < 1) {
        error = TooLongOrEmpty();
        return false;
    }
    if (isNew && !IsValidUtf8(secret.View())) {
        error = "the new password is not UTF-8 text";
        return false;
    }
    return true;
}

}  // namespace

void Secret::Wipe()
{
    WipeMemory(m_bytes->data(), m_bytes->size());
    m_size = 0;
}

void Secret::Assign(const char* bytes, size_t n)
{
    Wipe();
    if (n > m_bytes->size()) std::abort();
    std::memcpy(m_bytes->data(), bytes, n);
    m_size = n;
}

bool GetPassword(const PasswordSource& source, Secret& out, std::string& error)
{
    out.Wipe();
    bool tooLong = false;
    if (source.file) {
        if (!ReadFirstLine(*source.file, out, tooLong, error)) return false;
        return Check(out, tooLong, source.isNew, error);
    }
    if (const char* env = std::getenv(source.environment)) {
        size_t n = std::strlen(env);
        tooLong = n > static_cast<size_t>(kMaxPasswordBytes);
        if (!tooLong) out.Assign(env, n);
        return Check(out, tooLong, source.isNew, error);
    }
    UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!tty.IsOpen()) {
        error = std::string("no password given: use ") + source.fileOption + " FILE or " + source.environment +
                " (there is no terminal to ask on)";
        return false;
    }
    bool ok = PromptOnce(tty.Get(), source.prompt, out, tooLong, error) && Check(out, tooLong, source.isNew, error);
    if (ok && source.askTwice) {
        Secret again;
        bool againTooLong = false;
        ok = PromptOnce(tty.Get(), "Repeat the password: ", again, againTooLong, error);
        if (ok && (againTooLong || again.View() != out.View())) {
            error = "the passwords do not match";
            ok = false;
        }
    }
    tty.Close();
    if (!ok) out.Wipe();
    return ok;
}

}  // namespace zelbrin::cli
