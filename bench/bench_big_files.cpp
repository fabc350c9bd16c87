// Big files in and out of a safe, beside copying them on the same disk:
//   - zelbrin-cli import and export of sparse files of 256 MiB, 2 GiB and
//     5 GiB (over the one-buffer limit they are stored in blocks), each run
//     a process of its own, with its peak memory;
//   - `cp --sparse=never` + `sync` of the same source in the same run (the
//     peer: a plain copy that writes every byte, as the safe does);
//   - each size is exported twice: with the safe in the page cache as the
//     import left it, then out of it (as one stored long ago); each export
//     is compared with its source byte for byte (outside the time).
// The 256 MiB and 2 GiB turns run five times (the disk is shared, so single
// runs scatter); ratios printed at the end take each one's best speed: each
// size's against cp + sync, and the 2 GiB and 5 GiB ones against the 256 MiB
// ones (at least 1 wanted).
// The files go to a temporary folder beside the build (a real disk, not
// tmpfs): about 3 times the largest size must be free.
//   build/bench/bench_big_files [--benchmark_filter=...]
#include "BenchProcess.h"
#include "safe/EntryManager.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace zelbrin;
using namespace zelbrin::bench;
namespace fs = std::filesystem;

namespace {

const std::string kPw = "bench password";
// Turns of the 256 MiB and 2 GiB sizes. A fresh 2 GiB of page cache costs
// this virtual machine far more in some turns than in others (the host hands
// back memory the guest gave up), so the best of a few turns is kept.
constexpr int kRounds = 5;
constexpr int64_t kMiB = 1 << 20;

fs::path WorkDir()
{
    static test::TempDir dir(fs::current_path());
    return dir.path();
}

// Runs a shell command line (the tool's password in its environment, output
// to /dev/null); its time and the peak memory of the largest process in it.
ProcessRun Run(const std::string& line) { return RunProcess({"/bin/sh", "-c", line}, kPw); }

// Drops a file's pages from the page cache (written back first).
void DropFromCache(const fs::path& p)
{
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }
const std::string kCli = std::string("'") + ZELBRIN_CLI_PATH + "'";

// A sparse file of `bytes` with a few bytes of data at its start, middle and
// end, so a cut or misplaced block shows in the comparison.
fs::path Source(int64_t bytes)
{
    fs::path p = WorkDir() / ("source-" + std::to_string(bytes));
    if (fs::exists(p)) return p;
    {
        std::ofstream out(p, std::ios::binary);
        out << "start";
    }
    fs::resize_file(p, static_cast<uintmax_t>(bytes));
    std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(bytes / 2);
    f << "middle";
    f.seekp(bytes - 3);
    f << "end";
    return p;
}

void Report(benchmark::State& state, const ProcessRun& r, int64_t bytes)
{
    if (r.seconds < 0) {
        state.SkipWithError("the command failed");
        return;
    }
    state.SetIterationTime(r.seconds);
    state.counters["MB/s"] = double(bytes) / 1e6 / r.seconds;
    state.counters["peak_MiB"] = double(r.peakKiB) / 1024.0;
}

fs::path SafePath(int64_t bytes) { return WorkDir() / ("safe-" + std::to_string(bytes) + ".zbn"); }

void BM_CpSync(benchmark::State& state)
{
    const int64_t bytes = state.range(0) * kMiB;
    const fs::path src = Source(bytes), dst = WorkDir() / "copy";
    for (auto _ : state) {
        fs::remove(dst);
        Report(state, Run("cp --sparse=never " + Quoted(src) + " " + Quoted(dst) + " && sync " + Quoted(dst)), bytes);
    }
    fs::remove(dst);
}

// Import of the file into a new safe; the safe stays for the export.
void BM_Import(benchmark::State& state)
{
    const int64_t bytes = state.range(0) * kMiB;
    const fs::path src = Source(bytes), safe = SafePath(bytes);
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(safe);
        if (Run(kCli + " create " + Quoted(safe)).seconds < 0) state.SkipWithError("no safe");
        state.ResumeTiming();
        Report(state, Run(kCli + " import " + Quoted(safe) + " " + Quoted(src) + " --to /"), bytes);
    }
}

// Export of the file the import stored, synced like the copy, then compared.
// `cold`: the safe is first dropped from the page cache. The host may still
// cache a file as small as 256 MiB where it no longer holds 2 GiB, so only
// the exports from the page cache compare the two sizes like for like.
void Export(benchmark::State& state, bool cold)
{
    const int64_t bytes = state.range(0) * kMiB;
    const fs::path src = Source(bytes), safe = SafePath(bytes), out = WorkDir() / "out";
    const fs::path written = out / src.filename();
    for (auto _ : state) {
        fs::remove_all(out);
        fs::create_directory(out);
        if (cold) DropFromCache(safe);
        Report(state,
               Run(kCli + " export " + Quoted(safe) + " " + Quoted("/" + src.filename().string()) + " --to " +
                   Quoted(out) + " && sync " + Quoted(written)),
               bytes);
        if (Run("cmp " + Quoted(src) + " " + Quoted(written)).seconds < 0)
            state.SkipWithError("the exported file differs from its source");
    }
    fs::remove_all(out);
}

void BM_ExportCached(benchmark::State& state) { Export(state, false); }

// The last turn of a size: the files go afterwards.
void BM_Export(benchmark::State& state)
{
    Export(state, true);
    const int64_t bytes = state.range(0) * kMiB;
    fs::remove(SafePath(bytes));
    fs::remove(Source(bytes));
}

// Keeps each run's speed, to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<benchmark::BenchmarkReporter::Run>& runs) override
    {
        for (const auto& run : runs)
            if (run.run_type == benchmark::BenchmarkReporter::Run::RT_Iteration && !run.error_occurred) {
                auto it = run.counters.find("MB/s");
                if (it != run.counters.end()) {
                    double& best = m_speed[run.run_name.str()];
                    best = std::max(best, double(it->second));
                }
            }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const
    {
        auto speed = [&](const std::string& name) {
            for (const auto& [key, value] : m_speed)
                if (key.rfind(name + "/", 0) == 0 && key.find("/manual_time") != std::string::npos)
                    return double(value);
            return -1.0;
        };
        std::printf("\nSpeed against cp --sparse=never + sync of the same file (1 = as fast):\n");
        for (const char* size : {"256", "2048", "5120"}) {
            double cp = speed(std::string("BM_CpSync/") + size);
            for (const char* op : {"BM_Import", "BM_ExportCached", "BM_Export"}) {
                double own = speed(std::string(op) + "/" + size);
                if (cp > 0 && own > 0) std::printf("  %-13s %5s MiB  %.2f\n", op + 3, size, own / cp);
            }
        }
        std::printf("\nSpeed against the 256 MiB file's (at least 1 wanted):\n");
        for (const char* op : {"BM_Import", "BM_ExportCached", "BM_Export"})
            for (const char* size : {"2048", "5120"}) {
                double small = speed(std::string(op) + "/256"), big = speed(std::string(op) + "/" + size);
                if (small > 0 && big > 0)
                    std::printf("  %-13s %5s MiB  %.2f%s\n", op + 3, size, big / small,
                                big / small >= 1 ? "" : "  BELOW 1");
            }
    }

private:
    std::map<std::string, double> m_speed;
};

}  // namespace

int main(int argc, char** argv)
{
    // In turns: the copy, the import, then the export of what it stored.
    using Bench = void (*)(benchmark::State&);
    const std::pair<const char*, Bench> turn[] = {{"BM_CpSync", BM_CpSync},
                                                  {"BM_Import", BM_Import},
                                                  {"BM_ExportCached", BM_ExportCached},
                                                  {"BM_Export", BM_Export}};
    auto add = [&](int64_t mib) {
        for (auto [name, fn] : turn)
            benchmark::RegisterBenchmark(name, fn)->Arg(mib)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
    };
    for (int round = 0; round < kRounds; ++round) {
        add(256);
        add(2048);
    }
    add(5120);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    return 0;
}
