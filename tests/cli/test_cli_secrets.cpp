// What the tool leaves behind: no plaintext on disk from cat or a stopped
// export, no core file, no safe others can read, no bytes made up for a
// damaged buffer.
#include "CliFixture.h"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <thread>

using namespace zelbrin;
using namespace zelbrin::test;
namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

#ifdef __SANITIZE_ADDRESS__
constexpr size_t kBigFile = 32 << 20;
#else
constexpr size_t kBigFile = 100 << 20;
#endif

// Names created in (or moved into) one folder while the watch lives.
class FolderWatch {
public:
    explicit FolderWatch(const std::string& folder) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0) inotify_add_watch(m_fd, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    }
    ~FolderWatch()
    {
        if (m_fd >= 0) close(m_fd);
    }
    bool Ok() const { return m_fd >= 0; }
    // Waits up to `seconds` for a new name that starts with `prefix`.
    bool WaitFor(const std::string& prefix, int seconds)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        do {
            Collect(100);
            for (const std::string& name : m_seen)
                if (name.rfind(prefix, 0) == 0) return true;
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    const Strings& Seen()
    {
        Collect(0);
        return m_seen;
    }

private:
    void Collect(int waitMs)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0) return;
        alignas(inotify_event) char buffer[8192];
        ssize_t n;
        while ((n = read(m_fd, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                if (event->len > 0) m_seen.emplace_back(event->name);
                at += sizeof(inotify_event) + event->len;
            }
        }
    }
    int m_fd;
    Strings m_seen;
};

Strings Names(const std::string& folder)
{
    Strings out;
    for (auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

void Sql(const std::string& path, const std::string& text)
{
    CppSQLite3DB db;
    db.Open(path.c_str(), false);
    db.Execute(text.c_str());
}

// A value of the form "Name:   123 kB" in /proc/<pid>/status; -1 if absent.
long StatusValue(pid_t pid, const std::string& name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0) return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
    return -1;
}

bool WaitForFile(const std::string& path, int seconds)
{
    for (int i = 0; i < seconds * 100; ++i) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A big file of distinct blocks in the safe at /big; returns its content.
std::string ImportBigFile(CliTest& t)
{
    std::string big(kBigFile, '\0');
    for (size_t i = 0; i < big.size(); i += 4096) std::memcpy(&big[i], &i, sizeof i);
    std::string path = t.Disk("big", big);
    EXPECT_EQ(t.Z({"import", t.safe, path}).status, 0);
    fs::remove(path);
    return big;
}

}  // namespace

TEST_F(CliTest, ContentItsBufferDoesNotHoldIsNeverMadeUp)
{
    // A buffer of 5 bytes whose row or entry claims another length (or one
    // no content has): cat and export refuse it before writing anything.
    struct Case {
        const char* what;
        const char* sql;  // ID stands for the file's id
    };
    const Case cases[] = {
        {"len and size claim 1,000,000",
         "UPDATE data_tbl SET len = 1000000 WHERE file_id = ID; UPDATE dir_tbl SET size = 1000000 WHERE id = ID;"},
        {"len and size claim 3",
         "UPDATE data_tbl SET len = 3 WHERE file_id = ID; UPDATE dir_tbl SET size = 3 WHERE id = ID;"},
        {"len alone claims more", "UPDATE data_tbl SET len = 1000000 WHERE file_id = ID;"},
        {"size alone claims more", "UPDATE dir_tbl SET size = 1000000 WHERE id = ID;"},
        {"size below zero", "UPDATE dir_tbl SET size = -5 WHERE id = ID;"},
        {"the buffer's own prefix claims more",
         "UPDATE data_tbl SET data = X'40420F00' || substr(data, 5) WHERE file_id = ID;"},
    };
    std::string out = dir / "out";
    fs::create_directory(out);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Z({"create", "--force", safe}).status, 0);
        ASSERT_EQ(Z({"import", safe, Disk("f", "hello")}).status, 0);
        std::string sql = c.sql;
        std::string id;
        {
            CppSQLite3DB db;
            db.Open(safe.c_str(), false);
            id = db.Query("SELECT id FROM dir_tbl;").TextColumn(0, "");
        }
        for (size_t at; (at = sql.find("ID")) != std::string::npos;) sql.replace(at, 2, id);
        Sql(safe, sql);

        CliResult cat = Z({"cat", safe, "/f"});
        EXPECT_FAILS(cat, "/f: the content is missing or damaged (see zelbrin-cli check)");
        EXPECT_EQ(cat.out, "");
        EXPECT_FAILS(Z({"export", safe, "/f", "--to", out}),
                     out + "/f: the content cannot be read from the safe (see zelbrin-cli check)");
        EXPECT_EQ(Names(out), Strings{}) << "no partial file, no temporary file";
        EXPECT_EQ(Z({"check", safe}).status, 1);
    }
}

// A stored size below zero, in a folder the export makes (where small files
// are written on a second thread), is met as the file's own export meets it;
// it had ended the program.
TEST_F(CliTest, AFolderExportMeetsAStoredSizeBelowZeroAsTheFileExportDoes)
{
    ASSERT_EQ(Z({"mkdir", safe, "/d"}).status, 0);
    ASSERT_EQ(Z({"import", safe, Disk("f", "hello"), "--to", "/d"}).status, 0);
    Sql(safe, "UPDATE dir_tbl SET size = -5 WHERE size = 5;");
    std::string folder = dir / "folder", file = dir / "file";
    fs::create_directory(folder);
    fs::create_directory(file);
    CliResult alone = Z({"export", safe, "/d/f", "--to", file});
    CliResult within = Z({"export", safe, "/d", "--to", folder});
    EXPECT_EQ(within.status, alone.status) << within.err;
    EXPECT_EQ(Names(folder + "/d"), Names(file));
    if (fs::exists(file + "/f")) {
        EXPECT_EQ(ReadFile(folder + "/d/f"), ReadFile(file + "/f"));
    }
}

TEST_F(CliTest, CatOfABigFileNeverPutsItOnDisk)
{
    std::string big = ImportBigFile(*this);
    std::string tmp = dir / "tmp";
    fs::create_directory(tmp);
    FolderWatch watch(tmp);
    ASSERT_TRUE(watch.Ok());
    CliOptions options;
    options.env["TMPDIR"] = tmp;

    CliResult whole = Z({"cat", safe, "/big"}, options);
    EXPECT_OK(whole);
    EXPECT_TRUE(whole.out == big) << whole.out.size();

    // Killed while it writes: nothing was ever put in the temporary folder.
    options.env.emplace("ZELBRIN_PASSWORD", password);
    CliProcess cat({"cat", safe, "/big"}, options);
    ASSERT_TRUE(cat.WaitForOut(4 << 20));
    kill(cat.Pid(), SIGKILL);
    CliResult killed = cat.Finish();
    EXPECT_EQ(killed.status, 128 + SIGKILL);
    EXPECT_LT(killed.out.size(), big.size());
    EXPECT_TRUE(killed.out == big.substr(0, killed.out.size()));
    EXPECT_EQ(watch.Seen(), Strings{});
    EXPECT_EQ(Names(tmp), Strings{});
}

TEST_F(CliTest, ExportStoppedBySignalsLeavesNoPartialFile)
{
    ImportBigFile(*this);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir out;
        FolderWatch watch(out.path().string());
        ASSERT_TRUE(watch.Ok());
        CliOptions options;
        options.env.emplace("ZELBRIN_PASSWORD", password);
        options.workingDir = out.path().string();  // where a core file would go
        options.allowCore = true;
        CliProcess exporting({"export", safe, "/big", "--to", out.path().string()}, options);
        // The signal comes while the new file is being written.
        ASSERT_TRUE(watch.WaitFor("big", 60));
        kill(exporting.Pid(), sig);
        CliResult r = exporting.Finish();
        EXPECT_FAILS(r, "interrupted; what was written before stays on disk");
        EXPECT_FALSE(r.coreDumped);
        EXPECT_EQ(Names(out.path().string()), Strings{});
    }
}

TEST_F(CliTest, NoCoreFileHoldsThePasswordOrKey)
{
    // The check needs a system that writes core files of a program that lets
    // it: a shell killed the same way must leave one.
    std::ifstream suid("/proc/sys/fs/suid_dumpable");
    int suidDumpable = -1;
    suid >> suidDumpable;
    if (suidDumpable != 0) GTEST_SKIP() << "this system dumps even non-dumpable programs";
    TempDir cores;
    pid_t shell = fork();
    if (shell == 0) {
        const rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
        if (setrlimit(RLIMIT_CORE, &unlimited) != 0 || chdir(cores.path().c_str()) != 0) _exit(125);
        execl("/bin/sh", "sh", "-c", "kill -QUIT $$", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(shell, &status, 0);
    if (!WIFSIGNALED(status) || !WCOREDUMP(status)) GTEST_SKIP() << "this system writes no core files";
    for (auto& e : fs::directory_iterator(cores.path())) fs::remove(e.path());

    // The tool holds the key and waits inside a write; Ctrl-\ ends it.
    CliOptions options;
    options.env["ZELBRIN_TEST_PAUSE_FILE"] = dir / "hold";
    options.env.emplace("ZELBRIN_PASSWORD", password);
    options.allowCore = true;
    options.workingDir = cores.path().string();
    CliProcess paused({"mkdir", safe, "/x"}, options);
    ASSERT_TRUE(WaitForFile(dir / "hold.paused", 60));
#ifndef __SANITIZE_ADDRESS__  // whose runtime turns mlock into a no-op
    // Its password and key sit in locked memory.
    EXPECT_GT(StatusValue(paused.Pid(), "VmLck"), 0);
#endif
    kill(paused.Pid(), SIGQUIT);
    CliResult r = paused.Finish();
    EXPECT_EQ(r.status, 128 + SIGQUIT);
    EXPECT_FALSE(r.coreDumped);
    EXPECT_EQ(Names(cores.path().string()), Strings{});
}

TEST_F(CliTest, NewSafesAreTheOwnersAloneWhateverTheUmask)
{
    for (mode_t mask : {022, 0, 077}) {
        SCOPED_TRACE(mask);
        std::string path = dir / ("new-" + std::to_string(mask) + ".zbn");
        mode_t old = umask(mask);
        CliResult r = Z({"create", path});
        umask(old);
        EXPECT_OK(r);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}
