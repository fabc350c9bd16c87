// Progress of long imports and exports on standard error, and a gentle stop
// on the first Ctrl-C.
#pragma once

#include "safe/EntryManager.h"
#include "safe/Transfer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace zelbrin::cli {

// Draws "VERB: N of M files, X of Y" on standard error, only when it is a
// terminal and the work has run for about a second; the line is cleared
// when the meter finishes. Update() also answers the manager's question
// whether to go on: no, once an interrupt was caught.
class ProgressMeter {
public:
    explicit ProgressMeter(std::string verb);
    ~ProgressMeter() { Finish(); }
    ProgressMeter(const ProgressMeter&) = delete;
    ProgressMeter& operator=(const ProgressMeter&) = delete;

    // Whether anything will be drawn (totals are worth counting).
    bool Enabled() const { return m_enabled; }
    void SetTotals(int64_t files, int64_t bytes);
    bool Update(const ProgressInfo& info);
    void Finish();
    // Options for a transfer that reports here and settles clashes by `mode`;
    // `count` gives the totals (files, bytes), asked only when they are drawn.
    TransferOptions Options(ConflictMode mode, const std::function<void(int64_t&, int64_t&)>& count);

private:
    std::string m_verb;
    bool m_enabled;
    bool m_drawn = false;
    int64_t m_totalFiles = 0;
    int64_t m_totalBytes = 0;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastDraw;
};

// While it lives, the first SIGINT, SIGTERM, SIGHUP or SIGQUIT only sets a
// flag, so the running operation stops at the next chunk, drops the file in
// progress (an export's temporary file is removed) and keeps the files it
// finished; a second one ends the program at once.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    static bool Interrupted();
};

// "512 B", "1.5 KB", "20.0 MB", "3.2 GB" (1024 steps).
std::string HumanSize(int64_t bytes);

}  // namespace zelbrin::cli
