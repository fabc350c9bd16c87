// Time to make a new entry id in a safe of 200,000 entries (the id set is
// read once per open safe, then each id is a hash look-up or two).
//   build/bench/bench_entry_ids
#include "safe/EntryManager.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>

using namespace zelbrin;

namespace {

struct BigSafe {
    test::TempDir dir;
    std::string path = dir / "big.zbn";
    CDBEntryManager mgr;
    BigSafe()
    {
        const unsigned char pw[] = "pw";
        mgr.CreateDatabase(path, pw, 2);
        {
            CppSQLite3DB db;
            db.Open(path.c_str());
            CppSQLite3Transaction t(db);
            t.Begin();
            CppSQLite3Statement st = db.Prepare("INSERT INTO dir_tbl (id, parent_id, type) VALUES(?, 0, 61716);");
            // Ids spread over the range the generator draws from.
            for (int i = 1; i <= 200000; ++i) {
                st.BindInt(1, i * 499);
                st.Execute();
            }
            t.Commit();
        }
        mgr.SetPassword(pw, 2);
        mgr.OpenDatabase(path);
    }
};

void BM_GenerateEntryId200k(benchmark::State& state)
{
    static BigSafe safe;
    DirPtr root = safe.mgr.GetRoot();
    benchmark::DoNotOptimize(safe.mgr.GenerateEntryId(root));  // the first call reads the id set
    for (auto _ : state) benchmark::DoNotOptimize(safe.mgr.GenerateEntryId(root));
}

void BM_FirstIdAfterOpen200k(benchmark::State& state)
{
    static BigSafe safe;
    for (auto _ : state) {
        state.PauseTiming();
        safe.mgr.CloseDatabase();
        const unsigned char pw[] = "pw";
        safe.mgr.SetPassword(pw, 2);
        safe.mgr.OpenDatabase(safe.path);
        DirPtr root = safe.mgr.GetRoot();
        state.ResumeTiming();
        benchmark::DoNotOptimize(safe.mgr.GenerateEntryId(root));
    }
}

}  // namespace

BENCHMARK(BM_GenerateEntryId200k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstIdAfterOpen200k)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
