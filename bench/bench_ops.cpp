// Timed tool for the entry operations, each measured in a child process so
// its peak memory (ru_maxrss) is its own:
//   - import and export of one 256 MiB file, side by side with `cp` of the
//     same file followed by an fsync(2) of the copy;
//   - the password change of that safe, and of a safe of 256 MiB in 1,000 files;
//   - a folder import of 5,000 files of 4 KiB (one transaction each), side by
//     side with a bare loop of the same inserts and commits without
//     encryption or tree work, and the cost of the first and last 500 files;
//     on the chosen disk and again on /dev/shm, where syncs cost nothing.
// Run by hand from a build directory (not run by CI; needs about 1.5 GB of
// disk and a few minutes):
//   bench/bench_ops [folder for the temporary files, default $TMPDIR or /tmp]
#include "safe/EntryManager.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace zelbrin;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kBigFile = 256 * kMiB;
constexpr int kSmallFiles = 5000;
constexpr int kSmallSize = 4096;
constexpr int kRekeyFiles = 1000;
const unsigned char kPassword[] = "bench password";
const unsigned char kNewPassword[] = "another bench password";

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Pseudo-random content (so nothing on the way can shrink it), written in chunks.
void MakeFile(const std::string& path, int64_t size, uint64_t seed)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::exit(2);
    std::vector<uint64_t> chunk(static_cast<size_t>(std::min<int64_t>(size, kMiB) / 8 + 1));
    for (int64_t done = 0; done < size;) {
        for (auto& w : chunk) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            w = seed;
        }
        size_t n = static_cast<size_t>(std::min<int64_t>(size - done, int64_t(chunk.size() * 8)));
        std::fwrite(chunk.data(), 1, n, f);
        done += static_cast<int64_t>(n);
    }
    std::fclose(f);
}

// Flushes one file to the disk (only that file: a global sync(2) would also
// wait for whatever else the machine has written).
void SyncFile(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

struct Result {
    double seconds = 0;
    double extra = 0;   // a second figure of the step, if any
    double extra2 = 0;
    long peakKiB = 0;
};

// Runs `step` in a child process and returns its time and peak memory.
Result InChild(const std::function<Result()>& step)
{
    int fds[2];
    if (pipe(fds) != 0) std::exit(2);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Result r = step();
        struct rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        r.peakKiB = usage.ru_maxrss;
        if (write(fds[1], &r, sizeof r) != sizeof r) _exit(3);
        _exit(0);
    }
    close(fds[1]);
    Result r;
    if (read(fds[0], &r, sizeof r) != sizeof r) r.seconds = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return r;
}

bool OpenSafe(CDBEntryManager& mgr, const std::string& safe, const unsigned char* pw)
{
    mgr.SetPassword(pw, int(std::strlen(reinterpret_cast<const char*>(pw))));
    return mgr.OpenDatabase(safe);
}

bool NewSafe(CDBEntryManager& mgr, const std::string& safe)
{
    fs::remove(safe);
    return mgr.CreateDatabase(safe, kPassword, int(sizeof kPassword - 1)) && OpenSafe(mgr, safe, kPassword);
}

void Fail(const char* what)
{
    std::fprintf(stderr, "failed: %s\n", what);
    _exit(4);
}

void Row(const char* what, const Result& r, int64_t bytes)
{
    double mbs = r.seconds > 0 ? double(bytes) / kMiB / r.seconds : 0;
    std::printf("%-44s %8.2f s %9.1f MiB/s   peak %6.1f MiB\n", what, r.seconds, mbs, r.peakKiB / 1024.0);
}

// 5,000 small files: our folder import against the bare inserts and commits,
// with the safe and the database in `where`.
void SmallFiles(const std::string& small, const std::string& where, const char* label)
{
    std::string smallSafe = where + "/small.zbn", bareDb = where + "/bare.db";
    Result folder = InChild([&] {
        CDBEntryManager mgr;
        if (!NewSafe(mgr, smallSafe)) Fail("new safe");
        std::vector<double> at;  // time at which each file was done
        auto t = std::chrono::steady_clock::now();
        mgr.SetProgressCallback([&](const ProgressInfo& p) {
            if (size_t(p.filesDone) > at.size()) at.push_back(Seconds(t));
            return true;
        });
        if (!mgr.ImportFolder(mgr.GetRoot(), small, u"small", ConflictFail) || at.size() != size_t(kSmallFiles))
            Fail("folder import");
        double first = at[499] / 500, last = (at[kSmallFiles - 1] - at[kSmallFiles - 501]) / 500;
        return Result{Seconds(t), first, last};
    });
    Result bare = InChild([&] {
        fs::remove(bareDb);
        CppSQLite3DB db;
        db.Open(bareDb.c_str());
        db.Execute("CREATE TABLE dir_tbl (id INTEGER, parent_id INTEGER, type INTEGER, name BLOB, "
                   "modify_date INTEGER, size INTEGER, blocks INTEGER);"
                   "CREATE TABLE data_tbl (file_id INTEGER, data_id INTEGER, len INTEGER, data BLOB, "
                   "compress INTEGER);");
        std::vector<unsigned char> name(36, 'n'), data(4 + kSmallSize, 'd');
        auto t = std::chrono::steady_clock::now();
        for (int i = 1; i <= kSmallFiles; ++i) {
            CppSQLite3Transaction tr(db);
            tr.Begin();
            CppSQLite3Statement st = db.Prepare("INSERT INTO dir_tbl VALUES(?, 1, 61716, ?, 0, 4096, 1);");
            st.BindInt(1, i + 1);
            st.BindBlob(2, name.data(), int(name.size()));
            st.Execute();
            st = db.Prepare("INSERT INTO data_tbl VALUES(?, 0, 4096, ?, 0);");
            st.BindInt(1, i + 1);
            st.BindBlob(2, data.data(), int(data.size()));
            st.Execute();
            if (!tr.Commit()) Fail("bare commit");
        }
        return Result{Seconds(t)};
    });
    std::printf("\n%s\n", label);
    std::printf("%-44s %8.2f s %9.0f files/s   peak %6.1f MiB\n", "ImportFolder, 5,000 files of 4 KiB", folder.seconds,
                kSmallFiles / folder.seconds, folder.peakKiB / 1024.0);
    std::printf("%-44s %8.2f s %9.0f files/s\n", "bare inserts + commits, 5,000 rows", bare.seconds,
                kSmallFiles / bare.seconds);
    std::printf("%-44s %.2f (target at least 0.9)\n", "  speed against the bare loop", bare.seconds / folder.seconds);
    std::printf("%-44s first 500: %.3f ms/file, last 500: %.3f ms/file\n", "  cost per file", folder.extra * 1000,
                folder.extra2 * 1000);
    fs::remove(smallSafe);
    fs::remove(bareDb);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string base = argc > 1 ? argv[1] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    std::string work = base + "/zelbrin-bench-XXXXXX";
    if (!mkdtemp(work.data())) return 2;
    std::string src = work + "/big.bin", copy = work + "/copy.bin", safe = work + "/big.zbn";
    std::string out = work + "/out.bin";
    MakeFile(src, kBigFile, 88172645463325252ull);
    std::printf("files in %s\n\n", work.c_str());

    Result idle = InChild([] { return Result{}; });
    std::printf("%-44s %35s %6.1f MiB\n", "child process doing nothing", "peak", idle.peakKiB / 1024.0);

    // The three are taken in turns, three times, and the best of each kept:
    // other work on the machine only ever slows a run down.
    Result cp, import, exported;
    auto best = [](Result& kept, const Result& r) {
        if (kept.seconds == 0 || (r.seconds > 0 && r.seconds < kept.seconds)) kept = r;
    };
    for (int round = 0; round < 3; ++round) {
        fs::remove(copy);
        fs::remove(out);
        best(cp, InChild([&] {
            auto t = std::chrono::steady_clock::now();
            pid_t pid = fork();
            if (pid == 0) {
                execlp("cp", "cp", src.c_str(), copy.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            SyncFile(copy);
            return Result{Seconds(t)};
        }));
        best(import, InChild([&] {
            CDBEntryManager mgr;
            if (!NewSafe(mgr, safe)) Fail("new safe");
            auto t = std::chrono::steady_clock::now();
            if (!mgr.ImportFile(mgr.GetRoot(), src, u"big.bin", ConflictFail)) Fail("import");
            return Result{Seconds(t)};
        }));
        best(exported, InChild([&] {
            CDBEntryManager mgr;
            if (!OpenSafe(mgr, safe, kPassword)) Fail("open");
            DirPtr root = mgr.GetRoot();
            root->EnsureChildrenLoaded(root);
            auto t = std::chrono::steady_clock::now();
            if (!mgr.ExportFile(AsFile(root->FindChildByName(u"big.bin")), out, true)) Fail("export");
            SyncFile(out);
            return Result{Seconds(t)};
        }));
    }
    Row("cp + fsync, 256 MiB (best of 3)", cp, kBigFile);
    Row("ImportFile, 256 MiB (best of 3)", import, kBigFile);
    Row("ExportFile + fsync, 256 MiB (best of 3)", exported, kBigFile);
    std::printf("%-44s import %.2f, export %.2f (target at least 0.5)\n", "  speed against cp + fsync",
                cp.seconds / import.seconds, cp.seconds / exported.seconds);

    Result rekeyBig = InChild([&] {
        CDBEntryManager mgr;
        if (!OpenSafe(mgr, safe, kPassword)) Fail("open");
        auto t = std::chrono::steady_clock::now();
        if (!mgr.ChangePassword(kNewPassword, int(sizeof kNewPassword - 1))) Fail("change password");
        return Result{Seconds(t)};
    });
    Row("ChangePassword, one file of 256 MiB", rekeyBig, kBigFile);
    fs::remove(safe);
    fs::remove(copy);
    fs::remove(out);

    // 256 MiB in 1,000 files.
    std::string many = work + "/many", manySafe = work + "/many.zbn";
    fs::create_directory(many);
    for (int i = 0; i < kRekeyFiles; ++i)
        MakeFile(many + "/f" + std::to_string(i), kBigFile / kRekeyFiles, uint64_t(i) + 1);
    InChild([&] {
        CDBEntryManager mgr;
        if (!NewSafe(mgr, manySafe) || !mgr.ImportFolder(mgr.GetRoot(), many, u"many", ConflictFail))
            Fail("import of 1,000 files");
        return Result{};
    });
    Result rekeyMany = InChild([&] {
        CDBEntryManager mgr;
        if (!OpenSafe(mgr, manySafe, kPassword)) Fail("open");
        auto t = std::chrono::steady_clock::now();
        if (!mgr.ChangePassword(kNewPassword, int(sizeof kNewPassword - 1))) Fail("change password");
        return Result{Seconds(t)};
    });
    Row("ChangePassword, 256 MiB in 1,000 files", rekeyMany, kBigFile);
    fs::remove_all(many);
    fs::remove(manySafe);
    fs::remove(src);

    // 5,000 small files, on the chosen disk and, where there is one, on a
    // memory file system, where syncs cost nothing and our own work shows.
    std::string small = work + "/small";
    fs::create_directory(small);
    for (int i = 0; i < kSmallFiles; ++i) MakeFile(small + "/f" + std::to_string(i), kSmallSize, uint64_t(i) + 7);
    SmallFiles(small, work, "on the disk of the temporary files:");
    std::string shm = "/dev/shm/zelbrin-bench-XXXXXX";
    if (access("/dev/shm", W_OK) == 0 && mkdtemp(shm.data())) {
        SmallFiles(small, shm, "on a memory file system (/dev/shm):");
        fs::remove_all(shm);
    }
    fs::remove_all(work);
    return 0;
}
