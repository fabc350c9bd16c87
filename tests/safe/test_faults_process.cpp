// Faults from other processes: a process killed (SIGKILL) at random moments
// of a long import and of a password change, and another process holding
// the safe locked.
#include "safe/SafeCheck.h"
#include "support/ChildProcess.h"
#include "support/SafeSnapshot.h"
#include "support/ScopedLimits.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

using namespace zelbrin;
using namespace zelbrin::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kPw = "killed midway";
const std::string kNewPw = "the new one";

using FastDir = FastTempDir;

bool OpenWith(CDBEntryManager& mgr, const std::string& path, const std::string& pw)
{
    mgr.CloseDatabase();
    mgr.SetPassword(Bytes(pw), int(pw.size()));
    return mgr.OpenDatabase(path);
}

// Runs `work` in a child that says when it starts, and kills it `delay`
// after that (never, when `delay` is negative: the child then ends by
// itself); false when the child could not be started.
bool RunAndKill(const std::function<void()>& work, std::chrono::microseconds delay)
{
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(fds[0]);
        char c = 's';
        if (write(fds[1], &c, 1) != 1) _exit(3);
        try {
            work();
        } catch (...) {
        }
        _exit(0);
    }
    close(fds[1]);
    char c = 0;
    bool started = read(fds[0], &c, 1) == 1;
    close(fds[0]);
    if (delay.count() >= 0) {
        std::this_thread::sleep_for(delay);
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return started;
}

// How long `work` takes in a child as the kills meet it (a child first
// copies the pages it writes of its parent's memory, which costs here).
std::chrono::microseconds Measure(const std::function<void()>& work)
{
    auto t0 = Clock::now();
    EXPECT_TRUE(RunAndKill(work, std::chrono::microseconds(-1)));
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);
}

// Copies `pristine` to `safe` and runs `work` on it in a child killed at a
// random moment of the time the work takes, `kills` times; `check` looks at
// the safe after each kill.
void KillAtRandomMoments(const std::string& pristine, const std::string& safe, const std::function<void()>& work,
                         int kills, unsigned seed, const std::function<void()>& check)
{
    fs::copy_file(pristine, safe, fs::copy_options::overwrite_existing);
    const auto span = Measure(work) * 6 / 5;
    std::mt19937 gen(seed);
    for (int k = 0; k < kills && !testing::Test::HasFatalFailure(); ++k) {
        SCOPED_TRACE(k);
        fs::copy_file(pristine, safe, fs::copy_options::overwrite_existing);
        std::chrono::microseconds delay(std::uniform_int_distribution<long>(0, long(span.count()))(gen));
        ASSERT_TRUE(RunAndKill(work, delay));
        check();
    }
}

}  // namespace

// A long folder import killed at random moments: every reopen shows the
// safe as it was plus some of the files, each whole, and nothing else. The
// larger half of the files goes in blocks of 100,000 bytes. Its batches hold
// one or two files, so kills fall inside and between them.
TEST(KilledProcess, LongImport)
{
    ScopedLimits limits(ContentLimits{400000, 100000, -1});
    FastDir dir;
    const std::string pristine = dir / "pristine.zbn", safe = dir / "safe.zbn";
    ASSERT_TRUE(MakeSampleSafe(pristine, kPw));
    fs::create_directory(dir / "src");
    std::map<std::string, std::vector<unsigned char>> sources;
    for (int i = 0; i < 6; ++i) {
        std::string name = "part" + std::to_string(i) + ".bin";
        sources[name] = SeededBytes(size_t(300000 + 70001 * i), unsigned(100 + i));
        WriteFile(dir / ("src/" + name), sources[name]);
    }
    auto work = [&] {
        CDBEntryManager mgr;
        if (!OpenWith(mgr, safe, kPw)) return;
        mgr.SetBatchLimits(std::chrono::hours(1), 800000);
        mgr.ImportFolder(mgr.GetRoot(), dir / "src", u"src", ConflictOverwrite);
    };
    int survived = 0, partial = 0;
    const int kills = 50;
    KillAtRandomMoments(pristine, safe, work, kills, 4242, [&] {
        CDBEntryManager mgr;
        ASSERT_TRUE(OpenWith(mgr, safe, kPw)) << "the safe no longer opens";
        TempDir scratch;
        size_t imported = 0;
        bool ok = true;
        std::map<std::string, SnapItem> byPath;
        for (const SnapItem& i : Snapshot(mgr, scratch.path().string())) byPath[i.path] = i;
        for (const SnapItem& s : SampleSnapshot()) {
            ok = ok && byPath.count(s.path) && byPath[s.path] == s;
            byPath.erase(s.path);
        }
        for (auto& [path, item] : byPath) {
            if (path == "/src" && item.folder) continue;
            std::string leaf = path.substr(path.rfind('/') + 1);
            ok = ok && path == "/src/" + leaf && sources.count(leaf) && item.content == sources[leaf];
            ++imported;
        }
        EXPECT_TRUE(ok) << "a mixed or cut state after a kill";
        mgr.CloseDatabase();
        SafeCheckReport report = CheckSafe(safe, Bytes(kPw), int(kPw.size()));
        EXPECT_TRUE(report.Clean()) << (report.problems.empty() ? "" : report.problems.front());
        survived += ok && report.Clean() ? 1 : 0;
        partial += imported > 0 && imported < sources.size() ? 1 : 0;
    });
    RecordProperty("kills", kills);
    RecordProperty("survived", survived);
    RecordProperty("killed_part_way", partial);
    std::printf("[ kills    ] long import: %d kills, %d survived, %d with part of the folder stored\n", kills,
                survived, partial);
}

// A file many times the engine's cache, imported and killed at random
// moments: its zero-filled pages are made past the end of the safe and
// filled in place, so kills fall while the file is shorter than the engine
// has it. Every reopen shows the safe as it was, with the file whole or not
// at all.
TEST(KilledProcess, BigFileImport)
{
    FastDir dir;
    const std::string pristine = dir / "pristine.zbn", safe = dir / "safe.zbn";
    ASSERT_TRUE(MakeSampleSafe(pristine, kPw));
    const auto big = SeededBytes(16 << 20, 11);
    WriteFile(dir / "big.bin", big);
    auto work = [&] {
        CDBEntryManager mgr;
        if (!OpenWith(mgr, safe, kPw)) return;
        mgr.ImportFile(mgr.GetRoot(), dir / "big.bin", u"big.bin", ConflictFail);
    };
    int survived = 0, stored = 0;
    const int kills = 30;
    KillAtRandomMoments(pristine, safe, work, kills, 4343, [&] {
        CDBEntryManager mgr;
        ASSERT_TRUE(OpenWith(mgr, safe, kPw)) << "the safe no longer opens";
        TempDir scratch;
        std::vector<SnapItem> items = Snapshot(mgr, scratch.path().string());
        auto it = std::find_if(items.begin(), items.end(), [](const SnapItem& i) { return i.path == "/big.bin"; });
        bool ok = it == items.end() || (it->contentRead && it->content == big);
        if (it != items.end()) {
            ++stored;
            items.erase(it);
        }
        EXPECT_TRUE(ok) << "the file is stored cut or changed";
        EXPECT_TRUE(items == SampleSnapshot()) << "the safe's other entries changed";
        mgr.CloseDatabase();
        SafeCheckReport report = CheckSafe(safe, Bytes(kPw), int(kPw.size()));
        EXPECT_TRUE(report.Clean()) << (report.problems.empty() ? "" : report.problems.front());
        survived += ok && report.Clean() ? 1 : 0;
    });
    RecordProperty("kills", kills);
    RecordProperty("survived", survived);
    std::printf("[ kills    ] big file import: %d kills, %d survived, %d with the file stored\n", kills, survived,
                stored);
}

// A password change killed at random moments: the safe opens with exactly
// one of the two passwords and shows every name and byte under it.
TEST(KilledProcess, PasswordChange)
{
    FastDir dir;
    const std::string pristine = dir / "pristine.zbn", safe = dir / "safe.zbn";
    ASSERT_TRUE(MakeSampleSafe(pristine, kPw));
    auto big = SeededBytes(2 * size_t(kContentChunk) + 123, 9);
    WriteFile(dir / "big.bin", big);
    {
        // One file in 3 blocks, so every block is re-keyed in place.
        ScopedLimits limits(ContentLimits{1 << 20, 800000, -1});
        CDBEntryManager mgr;
        ASSERT_TRUE(OpenWith(mgr, pristine, kPw));
        ASSERT_TRUE(mgr.ImportFile(mgr.GetRoot(), dir / "big.bin", u"big.bin", ConflictFail));
    }
    std::vector<SnapItem> expected;
    {
        CDBEntryManager mgr;
        ASSERT_TRUE(OpenWith(mgr, pristine, kPw));
        TempDir scratch;
        expected = Snapshot(mgr, scratch.path().string());
    }
    auto work = [&] {
        CDBEntryManager mgr;
        if (!OpenWith(mgr, safe, kPw)) return;
        mgr.ChangePassword(Bytes(kNewPw), int(kNewPw.size()));
    };
    int survived = 0, oldPw = 0, newPw = 0;
    const int kills = 50;
    KillAtRandomMoments(pristine, safe, work, kills, 2424, [&] {
        CDBEntryManager byOld, byNew;
        bool opensOld = OpenWith(byOld, safe, kPw);
        bool opensNew = OpenWith(byNew, safe, kNewPw);
        EXPECT_NE(opensOld, opensNew) << "opens with " << (opensOld ? "both passwords" : "neither password");
        CDBEntryManager& mgr = opensOld ? byOld : byNew;
        const std::string& pw = opensOld ? kPw : kNewPw;
        if (!opensOld && !opensNew) return;
        TempDir scratch;
        bool same = Snapshot(mgr, scratch.path().string()) == expected;
        EXPECT_TRUE(same) << "names or content differ after the kill";
        byOld.CloseDatabase();
        byNew.CloseDatabase();
        SafeCheckReport report = CheckSafe(safe, Bytes(pw), int(pw.size()));
        EXPECT_TRUE(report.Clean()) << (report.problems.empty() ? "" : report.problems.front());
        survived += same && report.Clean() && opensOld != opensNew ? 1 : 0;
        (opensOld ? oldPw : newPw) += 1;
    });
    RecordProperty("kills", kills);
    RecordProperty("survived", survived);
    std::printf("[ kills    ] password change: %d kills, %d survived (%d under the old password, %d the new)\n",
                kills, survived, oldPw, newPw);
}

// Another process holds the safe locked: each operation waits for the busy
// timeout, then fails clearly and changes nothing; once the lock is gone the
// same safe works again.
TEST(LockedByAnotherProcess, OperationsWaitThenFailChangingNothing)
{
    FastDir dir;
    const std::string safe = dir / "safe.zbn";
    ASSERT_TRUE(MakeSampleSafe(safe, kPw));
    WriteFile(dir / "new.txt", "new");
    fs::create_directory(dir / "folder");
    WriteFile(dir / "folder/in.txt", "in");
    const int timeoutMs = 300;

    CDBEntryManager mgr;
    ASSERT_TRUE(OpenWith(mgr, safe, kPw));
    mgr.SetBusyTimeout(timeoutMs);
    const auto tree = Snapshot(mgr);  // everything loaded before the lock
    const std::string before = RowDump(safe);

    int locked[2], release[2];
    ASSERT_EQ(pipe(locked), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(locked[0]);
        close(release[1]);
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(safe.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
            sqlite3_exec(db, "BEGIN EXCLUSIVE TRANSACTION;", nullptr, nullptr, nullptr) != SQLITE_OK)
            _exit(2);
        char c = 'L';
        if (write(locked[1], &c, 1) != 1) _exit(3);
        while (read(release[0], &c, 1) > 0) {
        }
        sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        _exit(0);
    }
    close(locked[1]);
    close(release[0]);
    char c = 0;
    ASSERT_EQ(read(locked[0], &c, 1), 1) << "the other process could not lock the safe";

    DirPtr root = mgr.GetRoot();
    auto find = [&](const char* name) { return root->FindChildByName(Utf8ToUtf16(name)); };
    struct Op {
        const char* what;
        std::function<bool()> run;
        int error;
    };
    const Op ops[] = {
        {"import a file", [&] { return bool(mgr.ImportFile(root, dir / "new.txt", u"new.txt", ConflictFail)); },
         ErrBusy},
        {"import a folder", [&] { return bool(mgr.ImportFolder(root, dir / "folder", u"folder", ConflictFail)); },
         ErrBusy},
        {"create a folder", [&] { return bool(mgr.CreateFolder(root, u"made")); }, ErrBusy},
        {"move", [&] { return mgr.MoveEntry(find("notes.txt"), AsFolder(find("docs")), u"moved"); }, ErrBusy},
        {"remove a file", [&] { return mgr.RemoveFile(AsFile(find("notes.txt"))); }, ErrBusy},
        {"remove a folder", [&] { return mgr.RemoveFolder(AsFolder(find("docs"))); }, ErrBusy},
        {"change the password", [&] { return mgr.ChangePassword(Bytes(kNewPw), int(kNewPw.size())); },
         ErrBusy},
        {"export a file", [&] { return mgr.ExportFile(AsFile(find("notes.txt")), dir / "out.txt", false); },
         ErrBusy},
        {"open the safe",
         [&] {
             CDBEntryManager other;
             other.SetBusyTimeout(timeoutMs);
             bool opened = OpenWith(other, safe, kPw);
             mgr.SetErrorCode(other.GetErrorCode());
             return opened;
         },
         ErrOpenFailed},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.what);
        mgr.SetErrorCode(0);
        auto t0 = Clock::now();
        EXPECT_FALSE(op.run());
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        EXPECT_EQ(mgr.GetErrorCode(), op.error);
        EXPECT_GE(ms, timeoutMs - 20) << "did not wait for the busy timeout";
        EXPECT_LT(ms, timeoutMs + 5000) << "waited far past the busy timeout";
        EXPECT_EQ(Snapshot(mgr), tree);
    }
    EXPECT_FALSE(fs::exists(dir / "out.txt"));
    close(release[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(RowDump(safe), before);
    // The lock gone, the same manager works again.
    EXPECT_TRUE(mgr.CreateFolder(root, u"made"));
    EXPECT_TRUE(mgr.ChangePassword(Bytes(kNewPw), int(kNewPw.size())));
    mgr.CloseDatabase();
    EXPECT_TRUE(OpenWith(mgr, safe, kNewPw));
}

// The program's own wait: a connection waits 60 s for another's lock.
TEST(LockedByAnotherProcess, ProgramKeepsTheSixtySecondTimeout)
{
    CppSQLite3DB db;
    EXPECT_EQ(db.BusyTimeout(), 60000);
}
