// Per-entry cost in big safes, side by side with small ones:
//   - remove, rename, read (cat) and export of a folder of 1,000 files, in a
//     safe of 1,000 entries and in one of 100,000; each pair's ratio is
//     printed (the cost must stay flat: at most 3);
//   - `zelbrin-cli check` and `ls -R` of chains of 10,000 and 100,000 nested
//     folders, and check of 2,000 levels of 1,016-character names: time and
//     peak memory of each run, in a process of its own.
// Safes are written straight with SQL on tmpfs (/dev/shm) where there is one.
//   build/bench/bench_big_safe [--benchmark_filter=...]
#include "BenchProcess.h"
#include "safe/EntryManager.h"
#include "safe/SafeFormat.h"
#include "support/SqlRows.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace zelbrin;
using namespace zelbrin::bench;
namespace fs = std::filesystem;

namespace {

const std::string kPw = "bench password";
constexpr int kFolderFiles = 1000;

// A new safe at `safe` whose rows are then written with SQL.
test::SqlRows NewSafeRows(const std::string& safe)
{
    fs::remove(safe);
    CDBEntryManager mgr;
    mgr.CreateDatabase(safe, test::Bytes(kPw), int(kPw.size()));
    return test::SqlRows(safe, kPw);
}


std::u16string U(const std::string& s) { return std::u16string(s.begin(), s.end()); }

fs::path WorkDir()
{
    static test::FastTempDir dir;
    return dir.path();
}

// A safe whose folder "work" holds 1,000 files of 64 bytes, with
// folders of 1,000 files beside it up to `entries` files in all.
std::string SafeOf(int entries)
{
    static std::map<int, std::string> made;
    auto it = made.find(entries);
    if (it != made.end()) return it->second;
    std::string path = (WorkDir() / ("pristine-" + std::to_string(entries) + ".zbn")).string();
    {
        test::SqlRows rows = NewSafeRows(path);
        int32_t next = 1;
        for (int folder = 0, files = 0; files < entries; ++folder) {
            int32_t folderId = next++;
            rows.Folder(folderId, 0, folder == 0 ? u"work" : U("other" + std::to_string(folder)));
            for (int i = 0; i < kFolderFiles && files < entries; ++i, ++files)
                rows.File(next++, folderId, U("file" + std::to_string(i)), std::string(64, char('a' + i % 26)));
        }
        if (!rows.Commit()) std::abort();
    }
    return made[entries] = path;
}

// A fresh copy of the safe, opened, with "work" loaded (the safe's one
// pass over its rows is made here, outside the timing).
struct Opened {
    std::string path;
    CDBEntryManager mgr;
    DirPtr work;
    explicit Opened(int entries) : path((WorkDir() / "work.zbn").string())
    {
        fs::copy_file(SafeOf(entries), path, fs::copy_options::overwrite_existing);
        mgr.SetPassword(test::Bytes(kPw), int(kPw.size()));
        if (!mgr.OpenDatabase(path)) {
            std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), ManagerErrorText(mgr.GetErrorCode()));
            std::abort();
        }
        DirPtr root = mgr.GetRoot();
        root->EnsureChildrenLoaded(root);
        work = AsFolder(root->FindChildByName(u"work"));
        if (!work || !work->EnsureChildrenLoaded(work) || work->GetChildCount() != kFolderFiles) std::abort();
    }
};

void BM_RemoveFolder(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        {
            Opened safe(int(state.range(0)));
            state.ResumeTiming();
            if (!safe.mgr.RemoveFolder(safe.work)) state.SkipWithError("remove failed");
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
}

void BM_RenameEach(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        {
            Opened safe(int(state.range(0)));
            std::vector<EntryPtr> files = safe.work->GetChildren();
            state.ResumeTiming();
            for (size_t i = 0; i < files.size(); ++i)
                if (!safe.mgr.MoveEntry(files[i], safe.work, U("renamed" + std::to_string(i))))
                    state.SkipWithError("rename failed");
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
}

void BM_ReadEach(benchmark::State& state)
{
    Opened safe(int(state.range(0)));
    std::vector<EntryPtr> files = safe.work->GetChildren();
    unsigned char buffer[64];
    for (auto _ : state)
        for (const EntryPtr& file : files) {
            int size = sizeof buffer;
            if (!safe.mgr.ReadFileData(AsFile(file), buffer, size)) state.SkipWithError("read failed");
        }
}

void BM_ExportFolder(benchmark::State& state)
{
    Opened safe(int(state.range(0)));
    std::string out = (WorkDir() / "out").string();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
        if (!safe.mgr.ExportFolder(safe.work, out)) state.SkipWithError("export failed");
    }
    fs::remove_all(out);
}

// A chain of `depth` nested folders of `nameUnits`-unit names, a file at the bottom.
std::string ChainOf(int depth, int nameUnits)
{
    std::string path = (WorkDir() / ("chain-" + std::to_string(depth) + "-" + std::to_string(nameUnits) + ".zbn")).string();
    if (fs::exists(path)) return path;
    test::SqlRows rows = NewSafeRows(path);
    std::u16string name(size_t(nameUnits), u'd');
    for (int level = 1; level <= depth; ++level) rows.Folder(level, level - 1, name);
    rows.File(depth + 1, depth, u"f", "bottom");
    if (!rows.Commit()) std::abort();
    return path;
}

// Runs zelbrin-cli with its output to /dev/null; its time and peak memory.
ProcessRun Cli(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{ZELBRIN_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(std::move(argv), kPw);
}

void Chains()
{
    std::printf("\nChains of nested folders (each run a process of its own; ls -R output to /dev/null):\n");
    std::printf("%-48s %10s %12s\n", "", "time", "peak memory");
    auto row = [](const std::string& what, const ProcessRun& r) {
        std::printf("%-48s %8.2f s %8.1f MiB%s\n", what.c_str(), r.seconds, r.peakKiB / 1024.0,
                    r.seconds < 0 ? "  (failed)" : "");
    };
    ProcessRun small = Cli({"check", ChainOf(10000, 1)}), big = Cli({"check", ChainOf(100000, 1)});
    row("check, 10,000 levels", small);
    row("check, 100,000 levels", big);
    std::printf("  time 100,000 / 10,000 levels: %.1f (linear: 10; by the square of the depth: 100)\n",
                big.seconds / small.seconds);
    small = Cli({"ls", "-R", ChainOf(10000, 1), "/"});
    big = Cli({"ls", "-R", ChainOf(100000, 1), "/"});
    row("ls -R, 10,000 levels", small);
    row("ls -R, 100,000 levels (10^10 bytes of paths)", big);
    std::printf("  time 100,000 / 10,000 levels: %.1f (linear: 10; by the square of the depth: 100)\n",
                big.seconds / small.seconds);
    row("check, 2,000 levels of 1,016-character names", Cli({"check", ChainOf(2000, 1016)}));
}

// Keeps each run's time per iteration, to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<benchmark::BenchmarkReporter::Run>& runs) override
    {
        for (const auto& run : runs)
            if (run.run_type == benchmark::BenchmarkReporter::Run::RT_Iteration && !run.error_occurred)
                m_seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const
    {
        std::printf("\nA folder of 1,000 files: time in a safe of 100,000 entries / of 1,000 (at most 3):\n");
        for (const char* name : {"BM_RemoveFolder", "BM_RenameEach", "BM_ReadEach", "BM_ExportFolder"}) {
            auto small = m_seconds.find(std::string(name) + "/1000"), big = m_seconds.find(std::string(name) + "/100000");
            if (small == m_seconds.end() || big == m_seconds.end()) continue;
            double ratio = big->second / small->second;
            std::printf("  %-18s %.2f%s\n", name + 3, ratio, ratio <= 3 ? "" : "  ABOVE 3");
        }
    }

private:
    std::map<std::string, double> m_seconds;
};

}  // namespace

BENCHMARK(BM_RemoveFolder)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenameEach)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadEach)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportFolder)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    Chains();
    return 0;
}
