// Finding by name in a safe of 100,000 entries (100 folders of 1,000 files),
// beside the limit of 0.5 s: the store's pass over the table with the search
// in memory, and a whole `zelbrin-cli find` run (open, pass, search, output).
// `of_limit` is the time over 0.5 s (below 1 is within the limit).
//   build/bench/bench_find
#include "BenchProcess.h"
#include "safe/EntryManager.h"
#include "safe/Find.h"
#include "support/SqlRows.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

using namespace zelbrin;
namespace fs = std::filesystem;

namespace {

const std::string kPw = "bench password";
constexpr int kFolders = 100;
constexpr int kFilesEach = 1000;
constexpr double kLimitSeconds = 0.5;

// Builds the safe on the first call and returns the same path afterwards, so both benchmarks
// search the same rows. The non-empty path is what marks it as built.
const std::string& Safe()
{
    static test::FastTempDir dir;
    static std::string safe;
    if (!safe.empty()) return safe;
    safe = dir / "find.zbn";
    CDBEntryManager mgr;
    mgr.CreateDatabase(safe, test::Bytes(kPw), int(kPw.size()));
    // Closed before SqlRows opens the same file to write the rows.
    mgr.CloseDatabase();
    test::SqlRows rows(safe, kPw);
    // One counter numbers folders and files alike: folder 0 gets id 1, its files 2 to 1001, and
    // folder 1 gets 1002.
    int32_t id = 1;
    for (int f = 0; f < kFolders; ++f) {
        int32_t folder = id++;
        rows.Folder(folder, 0, "Folder " + std::to_string(f));
        for (int i = 0; i < kFilesEach; ++i)
            rows.File(id++, folder, "Document " + std::to_string(f) + "-" + std::to_string(i) + ".txt", "");
    }
    rows.Commit();
    return safe;
}

void SetLimitRatio(benchmark::State& state, double seconds)
{
    // Mean time per iteration over the limit: 4 iterations in 1.0 s give 0.25 s each, so 0.5.
    state.counters["of_limit"] = seconds / double(state.iterations()) / kLimitSeconds;
}

void BM_StoreFind100k(benchmark::State& state)
{
    CDBEntryManager mgr;
    mgr.SetPassword(test::Bytes(kPw), int(kPw.size()));
    if (!mgr.OpenDatabase(Safe())) return state.SkipWithError("cannot open");
    // `?` stands for one character, so folders 40 to 49 qualify, and `*7` takes the numbers ending
    // in 7. With case ignored that is 10 x 100 = 1,000 names.
    NamePattern pattern(u"document 4?-*7.TXT");
    double seconds = 0;
    size_t found = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // A new table each time, so every iteration pays for the read as well as the search.
        NameTable table;
        // A non-zero result counts as failure.
        if (mgr.ReadNameTable(table)) return state.SkipWithError("cannot read");
        found = FindNames(table, pattern, 0, FindType::Any).size();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["found"] = double(found);
    SetLimitRatio(state, seconds);
}

void BM_CliFind100k(benchmark::State& state)
{
    double seconds = 0;
    for (auto _ : state) {
        // Safe() is evaluated before RunProcess starts, so building the safe cannot enter
        // run.seconds.
        bench::ProcessRun run = bench::RunProcess({ZELBRIN_CLI_PATH, "find", Safe(), "document 4?-*7.txt"}, kPw);
        if (run.seconds < 0) return state.SkipWithError("zelbrin-cli find failed");
        seconds += run.seconds;
        state.SetIterationTime(run.seconds);
    }
    SetLimitRatio(state, seconds);
}

}  // namespace

BENCHMARK(BM_StoreFind100k)->Unit(benchmark::kMillisecond);
// UseManualTime makes the report use the run.seconds given to SetIterationTime instead of the time
// spent in the loop.
BENCHMARK(BM_CliFind100k)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
