// Progress meter and interrupt handling of zelbrin-cli.
#include "cli/Progress.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>

namespace zelbrin::cli {
namespace {

// A signal handler and the progress meter work together through one process-wide flag. The handler
// does no more than set it; Update() reads it and returns false, which asks the running transfer
// to stop. InterruptGuard puts the handler in place and later restores the saved actions. Those
// sit in a single array, so guards must not overlap: an inner one would save the outer one's
// handler over the originals.
volatile sig_atomic_t g_interrupted = 0;
// A closed terminal (SIGHUP) and Ctrl-\ (SIGQUIT) stop the work as Ctrl-C does.
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previous[std::size(kStopSignals)];

extern "C" void OnInterrupt(int sig)
{
    g_interrupted = 1;
    signal(sig, SIG_DFL);  // the second one ends the program
}

}  // namespace

std::string HumanSize(int64_t bytes)
{
    if (bytes < 1024) return std::to_string(bytes) + " B";
    const char* units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    // 1536 bytes give 1.5 and stay in KB; 20971520 give 20480, then 20.0 in MB. The bound on
    // `unit` keeps the index inside the table, so larger sizes just grow in TB.
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

ProgressMeter::ProgressMeter(std::string verb)
    : m_verb(std::move(verb)), m_enabled(isatty(STDERR_FILENO) == 1), m_start(std::chrono::steady_clock::now())
{
}

void ProgressMeter::SetTotals(int64_t files, int64_t bytes)
{
    m_totalFiles = files;
    m_totalBytes = bytes;
    // The clock starts again here, so time spent counting does not use up the first quiet second.
    m_start = std::chrono::steady_clock::now();
}

bool ProgressMeter::Update(const ProgressInfo& info)
{
    // Tested before m_enabled, so an interrupt also stops the work when standard error is no
    // terminal.
    if (InterruptGuard::Interrupted()) return false;
    if (!m_enabled) return true;
    auto now = std::chrono::steady_clock::now();
    if (now - m_start < std::chrono::seconds(1)) return true;
    // m_lastDraw means nothing until the first draw, hence the test of m_drawn.
    if (m_drawn && now - m_lastDraw < std::chrono::milliseconds(100)) return true;
    m_lastDraw = now;
    m_drawn = true;
    std::string line = "\r" + m_verb + ": " + std::to_string(info.filesDone) + " of " +
                       std::to_string(m_totalFiles) + " files, " + HumanSize(info.bytesDone) + " of " +
                       HumanSize(m_totalBytes) + "\x1b[K";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    return true;
}

TransferOptions ProgressMeter::Options(ConflictMode mode, const std::function<void(int64_t&, int64_t&)>& count)
{
    if (m_enabled) {
        int64_t files = 0, bytes = 0;
        count(files, bytes);
        SetTotals(files, bytes);
    }
    TransferOptions options;
    options.mode = mode;
    // The callback holds `this`, so the meter must outlive the transfer that uses these options.
    options.progress = [this](const ProgressInfo& info) { return Update(info); };
    return options;
}

void ProgressMeter::Finish()
{
    if (!m_drawn) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    m_drawn = false;
}

InterruptGuard::InterruptGuard()
{
    // Cleared before the handlers go in; the other way round, a signal arriving in between would
    // be lost.
    g_interrupted = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &action, &g_previous[i]);
}

InterruptGuard::~InterruptGuard()
{
    for (size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &g_previous[i], nullptr);
}

bool InterruptGuard::Interrupted() { return g_interrupted != 0; }

}  // namespace zelbrin::cli
