// Faults mid-write: every write, sync and truncate the engine makes during an
// operation is made to fail in turn (a disk that fails once, or one that is
// full from then on, rollback included). After each failure the operation
// reports it, the tree in memory is what the safe holds, and the safe
// reopens with the state before the operation (for a folder import, the
// files committed so far), every stored file whole, under the password that
// goes with that state.
#include "OpsTestSupport.h"
#include "safe/Transfer.h"
#include "support/FaultVfs.h"
#include "support/SafeSnapshot.h"
#include "support/ScopedLimits.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

using namespace zelbrin;
using namespace zelbrin::test;
namespace fs = std::filesystem;

namespace {

const std::string kPw = "fault sweep";
const std::string kNewPw = "after the fault";

using FastDir = FastTempDir;

using Contents = std::map<std::string, std::vector<unsigned char>>;  // file name -> content

struct Scenario {
    const char* name;
    // Runs the operation on the open, fully loaded sample safe.
    std::function<bool(CDBEntryManager&, const FastDir&)> run;
    // Contents expected by file name, given whether the operation succeeded.
    std::function<Contents(bool ok)> contents;
    bool changesPassword = false;
    bool severalTransactions = false;  // a folder import may commit part of its items
    // Files over 4096 bytes go in blocks of 9000, and the sample safe holds
    // /docs/blocked.bin in such blocks before the operation.
    bool blocks = false;
};

const ContentLimits kSmallBlocks{4096, 9000, -1};

Contents SampleContents()
{
    Contents c;
    for (const SampleRow& r : SampleRows())
        if (!r.folder) c[Utf16ToUtf8(r.name)] = std::vector<unsigned char>(r.content.begin(), r.content.end());
    return c;
}

EntryPtr Find(CDBEntryManager& mgr, const std::string& path)
{
    EntryPtr e = mgr.GetRoot();
    size_t start = 1;
    while (e && start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        DirPtr d = AsFolder(e);
        e = d ? d->FindChildByName(Utf8ToUtf16(path.substr(start, end - start))) : nullptr;
        start = end + 1;
    }
    return e;
}

const std::vector<unsigned char> kImported = SeededBytes(40000, 7);
const std::vector<unsigned char> kReplacement = SeededBytes(9000, 8);
const std::vector<unsigned char> kBlocked = SeededBytes(20000, 9);  // blocks of 9000, 9000, 2000
// Bigger than the engine's page cache: its zero-filled pages are written out
// (held back below the engine) before they are filled.
const std::vector<unsigned char> kBig = SeededBytes(3 << 20, 10);

std::vector<Scenario> Scenarios()
{
    auto plus = [](Contents c, const std::string& name, const std::vector<unsigned char>& bytes) {
        c[name] = bytes;
        return c;
    };
    const Contents withBlocked = plus(SampleContents(), "blocked.bin", kBlocked);
    // A folder import's items committed before the fault stay; each whole.
    auto folderImported = [=](bool) {
        auto c = plus(SampleContents(), "imported.bin", kImported);
        c = plus(c, "replacement.bin", kReplacement);
        return plus(c, "inner.txt", {'i', 'n'});
    };
    return {
        {"import a file",
         [](CDBEntryManager& m, const FastDir& d) {
             return bool(m.ImportFile(AsFolder(Find(m, "/docs")), d / "src/imported.bin", u"imported.bin",
                                      ConflictFail));
         },
         [=](bool ok) { return ok ? plus(SampleContents(), "imported.bin", kImported) : SampleContents(); }},
        {"import over a file",
         [](CDBEntryManager& m, const FastDir& d) {
             return bool(m.ImportFile(AsFolder(Find(m, "/docs")), d / "src/replacement.bin", u"a.txt",
                                      ConflictOverwrite));
         },
         [=](bool ok) { return ok ? plus(SampleContents(), "a.txt", kReplacement) : SampleContents(); }},
        {"import a folder",
         [](CDBEntryManager& m, const FastDir& d) {
             return bool(m.ImportFolder(m.GetRoot(), d / "src", u"src", ConflictOverwrite));
         },
         folderImported, false, true},
        {"import a folder in batches of one file",
         [](CDBEntryManager& m, const FastDir& d) {
             m.SetBatchLimits(std::chrono::hours(1), 1);
             return bool(m.ImportFolder(m.GetRoot(), d / "src", u"src", ConflictOverwrite));
         },
         folderImported, false, true},
        {"import two files together",
         [](CDBEntryManager& m, const FastDir& d) {
             return ImportPaths(m, AsFolder(Find(m, "/docs")), {d / "src/imported.bin", d / "src/inner/inner.txt"},
                                TransferOptions())
                 .Ok();
         },
         // A file whose batch failed is reported, and the next one goes
         // on in a batch of its own.
         [=](bool) {
             return plus(plus(SampleContents(), "imported.bin", kImported), "inner.txt", {'i', 'n'});
         },
         false, true},
        {"import a file bigger than the engine's cache",
         [](CDBEntryManager& m, const FastDir& d) {
             return bool(m.ImportFile(AsFolder(Find(m, "/docs")), d / "big.bin", u"big.bin", ConflictFail));
         },
         [=](bool ok) { return ok ? plus(SampleContents(), "big.bin", kBig) : SampleContents(); }},
        {"create a folder",
         [](CDBEntryManager& m, const FastDir&) { return bool(m.CreateFolder(m.GetRoot(), u"new folder")); },
         [](bool) { return SampleContents(); }},
        {"move and rename",
         [](CDBEntryManager& m, const FastDir&) {
             return m.MoveEntry(Find(m, "/docs/sub/sixteen.bin"), m.GetRoot(), u"moved.bin");
         },
         [](bool ok) {
             auto c = SampleContents();
             if (ok) {
                 c["moved.bin"] = c["sixteen.bin"];
                 c.erase("sixteen.bin");
             }
             return c;
         }},
        {"remove a file",
         [](CDBEntryManager& m, const FastDir&) { return m.RemoveFile(AsFile(Find(m, "/notes.txt"))); },
         [](bool ok) {
             auto c = SampleContents();
             if (ok) c.erase("notes.txt");
             return c;
         }},
        {"remove a folder",
         [](CDBEntryManager& m, const FastDir&) { return m.RemoveFolder(AsFolder(Find(m, "/docs"))); },
         [](bool ok) {
             return ok ? Contents{{"notes.txt", SampleContents()["notes.txt"]}} : SampleContents();
         }},
        {"change the password",
         [](CDBEntryManager& m, const FastDir&) { return m.ChangePassword(Bytes(kNewPw), int(kNewPw.size())); },
         [](bool) { return SampleContents(); }, true},
        // The same with files stored in several blocks: a fault in any block
        // leaves every block as it was.
        {"import a file in blocks",
         [](CDBEntryManager& m, const FastDir& d) {
             return bool(m.ImportFile(AsFolder(Find(m, "/docs")), d / "src/imported.bin", u"imported.bin",
                                      ConflictFail));
         },
         [=](bool ok) { return ok ? plus(withBlocked, "imported.bin", kImported) : withBlocked; }, false, false, true},
        {"import over a file in blocks",
         [](CDBEntryManager& m, const FastDir& d) {
             return bool(m.ImportFile(AsFolder(Find(m, "/docs")), d / "src/imported.bin", u"blocked.bin",
                                      ConflictOverwrite));
         },
         [=](bool ok) { return ok ? plus(SampleContents(), "blocked.bin", kImported) : withBlocked; }, false, false,
         true},
        {"remove a file in blocks",
         [](CDBEntryManager& m, const FastDir&) { return m.RemoveFile(AsFile(Find(m, "/docs/blocked.bin"))); },
         [=](bool ok) { return ok ? SampleContents() : withBlocked; }, false, false, true},
        {"change the password over blocks",
         [](CDBEntryManager& m, const FastDir&) { return m.ChangePassword(Bytes(kNewPw), int(kNewPw.size())); },
         [=](bool) { return withBlocked; }, true, false, true},
    };
}

struct Outcome {
    bool ok = false;
    std::string detail;
};

std::vector<SnapItem> Sorted(std::vector<SnapItem> v)
{
    std::sort(v.begin(), v.end(), [](const SnapItem& a, const SnapItem& b) {
        return std::tie(a.path, a.id) < std::tie(b.path, b.id);
    });
    return v;
}

std::string Describe(const std::vector<SnapItem>& items)
{
    std::string s;
    for (auto& i : items) s += (i.folder ? "D " : "F ") + i.path + " #" + std::to_string(i.id) + "\n";
    return s;
}

}  // namespace

struct FaultSweep : ::testing::TestWithParam<int> {};

TEST_P(FaultSweep, SafeKeepsACommittedStateAtEveryFaultPoint)
{
    const Scenario sc = Scenarios()[size_t(GetParam())];
    SCOPED_TRACE(sc.name);
    FastDir dir;
    const std::string pristine = dir / "pristine.zbn", safe = dir / "safe.zbn";
    ASSERT_TRUE(MakeSampleSafe(pristine, kPw));
    fs::create_directories(dir / "src/inner");
    WriteFile(dir / "src/imported.bin", kImported);
    WriteFile(dir / "src/replacement.bin", kReplacement);
    WriteFile(dir / "src/inner/inner.txt", "in");
    WriteFile(dir / "big.bin", kBig);
    std::optional<ScopedLimits> limits;
    if (sc.blocks) {
        limits.emplace(kSmallBlocks);
        WriteFile(dir / "blocked.bin", kBlocked);
        CDBEntryManager mgr;
        mgr.SetPassword(Bytes(kPw), int(kPw.size()));
        ASSERT_TRUE(mgr.OpenDatabase(pristine));
        ASSERT_TRUE(mgr.GetRoot()->EnsureChildrenLoaded(mgr.GetRoot()));
        ASSERT_TRUE(mgr.ImportFile(AsFolder(Find(mgr, "/docs")), dir / "blocked.bin", u"blocked.bin", ConflictFail));
        ASSERT_EQ(Scalar(pristine, "SELECT max(data_id) FROM data_tbl;"), 2);
    }

    FaultVfsScope vfs;
    // One run of the operation on a fresh copy, with the faults `arm` sets.
    auto attempt = [&](const std::function<void()>& arm, int64_t& writes, int64_t& syncs,
                       int64_t& truncates) -> std::pair<bool, bool> {
        fs::copy_file(pristine, safe, fs::copy_options::overwrite_existing);
        fs::remove(safe + "-journal");
        const std::string before = RowDump(safe);
        CDBEntryManager mgr;
        mgr.SetPassword(Bytes(kPw), int(kPw.size()));
        EXPECT_TRUE(mgr.OpenDatabase(safe));
        const auto loaded = Sorted(Snapshot(mgr));  // every folder loaded before the fault
        FaultCounts start = vfs.Counts();
        arm();
        bool ok = sc.run(mgr, dir);
        bool fired = vfs.Fired();
        vfs.Disarm();
        FaultCounts end = vfs.Counts();
        writes = end.writes - start.writes;
        syncs = end.syncs - start.syncs;
        truncates = end.truncates - start.truncates;

        if (!ok && !sc.severalTransactions) {
            EXPECT_EQ(Sorted(Snapshot(mgr)), loaded) << "a failed operation changed the tree";
            EXPECT_EQ(RowDump(safe), before) << "a failed operation changed the safe";
        }
        // Once the disk works again, so does the open safe.
        EXPECT_TRUE(mgr.CreateFolder(mgr.GetRoot(), u"after the fault")) << "the safe stays unusable";

        // The tree in memory, as the operations left it (no load needed). A
        // moved entry comes last in memory and in row order after a reload,
        // so trees are compared as sets.
        const auto inMemory = Sorted(Snapshot(mgr));
        mgr.CloseDatabase();
        // Reopen: the password that goes with the state, and only that one.
        const std::string& good = ok && sc.changesPassword ? kNewPw : kPw;
        const std::string& other = ok && sc.changesPassword ? kPw : kNewPw;
        CDBEntryManager again;
        again.SetPassword(Bytes(other), int(other.size()));
        EXPECT_FALSE(again.OpenDatabase(safe));
        again.SetPassword(Bytes(good), int(good.size()));
        EXPECT_TRUE(again.OpenDatabase(safe)) << "the safe does not open with its password";
        auto reopened = Snapshot(again, dir.str());
        std::vector<SnapItem> names = reopened;
        for (auto& i : names) {
            i.contentRead = false;
            i.content.clear();
        }
        names = Sorted(names);
        EXPECT_EQ(names, inMemory) << "memory:\n" << Describe(inMemory) << "safe:\n" << Describe(names);
        const Contents expected = sc.contents(ok);
        for (const SnapItem& i : reopened) {
            if (i.folder) continue;
            std::string leaf = i.path.substr(i.path.rfind('/') + 1);
            auto it = expected.find(leaf);
            if (it == expected.end()) {
                ADD_FAILURE() << "unexpected file " << i.path;
                continue;
            }
            EXPECT_TRUE(i.contentRead) << i.path;
            EXPECT_EQ(i.content, it->second) << i.path;
        }
        if (!sc.severalTransactions) {
            size_t files = 0;
            for (auto& i : reopened) files += i.folder ? 0 : 1;
            EXPECT_EQ(files, expected.size()) << "files lost or added";
        }
        return std::make_pair(ok, fired);
    };

    int64_t writes = 0, syncs = 0, truncates = 0;
    auto [dryOk, dryFired] = attempt([] {}, writes, syncs, truncates);
    ASSERT_TRUE(dryOk) << "the operation fails without a fault";
    ASSERT_FALSE(dryFired);
    ASSERT_GT(writes, 0);
    ASSERT_GT(syncs, 0);

    int points = 0, failed = 0;
    int64_t truncatesMet = 0;  // truncations made while failing (a rollback's)
    const std::pair<FaultOp, int64_t> kinds[] = {
        {FaultOp::Write, writes}, {FaultOp::Sync, syncs}, {FaultOp::Truncate, truncates}};
    for (auto [op, count] : kinds) {
        for (int64_t n = 1; n <= count; ++n) {
            for (bool full : {false, true}) {
                SCOPED_TRACE(testing::Message() << (op == FaultOp::Write ? "write " : op == FaultOp::Sync ? "sync " : "truncate ")
                                                << n << (full ? " (disk full from then on)" : " (fails once)"));
                int64_t w, s, t;
                auto [ok, fired] = attempt(
                    [&] {
                        if (!full) {
                            vfs.Arm(op, n, SQLITE_IOERR, false);
                        } else {
                            // Full: this and every later write fails, and so
                            // does the truncation a rollback would make.
                            vfs.Arm(op, n, SQLITE_FULL, true);
                            if (op != FaultOp::Truncate) vfs.Arm(FaultOp::Truncate, 1, SQLITE_FULL, true);
                        }
                    },
                    w, s, t);
                EXPECT_TRUE(fired);
                truncatesMet += t;
                ++points;
                failed += ok ? 0 : 1;
                if (HasFatalFailure()) return;
            }
        }
    }
    RecordProperty("fault_points", points);
    RecordProperty("operations_failed", failed);
    std::printf("[ sweep    ] %s: %d fault points (%lld writes, %lld syncs, %lld truncates), %d failed cleanly, "
                "%lld truncations met while failing\n",
                sc.name, points, static_cast<long long>(writes), static_cast<long long>(syncs),
                static_cast<long long>(truncates), failed, static_cast<long long>(truncatesMet));
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultSweep, ::testing::Range(0, int(Scenarios().size())),
                         [](const ::testing::TestParamInfo<int>& info) {
                             std::string n = Scenarios()[size_t(info.param)].name;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });
