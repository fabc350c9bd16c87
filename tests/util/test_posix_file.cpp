// The descriptor helpers: reads and writes through pipes that deliver and
// take bytes in pieces, and atomic replacement as a crash or a failure would
// see it.
#include "util/PosixFile.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

using namespace zelbrin;
using zelbrin::test::ReadFile;
using zelbrin::test::TempDir;
using zelbrin::test::WriteFile;
namespace fs = std::filesystem;

namespace {

// Each end has its own owner, so a test can close the writing end early to signal the end of
// input, and whatever is still open closes with the object.
struct Pipe {
    Pipe()
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        read.Reset(ends[0]);
        write.Reset(ends[1]);
    }
    UniqueFd read, write;
};

// A failed ASSERT returns from this helper only; the calling test is marked as failed but runs on.
void Put(int fd, const std::string& text) { ASSERT_TRUE(WriteFull(fd, text.data(), text.size())); }

std::string Text(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Asks about the number, not the file: the kernel reuses freed numbers, so the answer holds only
// while nothing else has been opened since the close.
bool IsOpenFd(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Finds leftovers by the name prefix of AtomicFile's temporary files, looking in the given folder
// but not below it.
std::vector<std::string> TempFilesIn(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(".zelbrin-", 0) == 0) found.push_back(e.path().string());
    return found;
}

}  // namespace

TEST(UniqueFd, ClosesOnceAndHandsOver)
{
    Pipe p;
    int raw = p.read.Get();
    UniqueFd moved(std::move(p.read));
    EXPECT_FALSE(p.read.IsOpen());
    EXPECT_EQ(moved.Get(), raw);
    {
        UniqueFd last(std::move(moved));
    }
    EXPECT_FALSE(IsOpenFd(raw)) << "the last owner closes it";

    // After Release the object holds nothing, so the Reset that follows must not touch the
    // descriptor, and the test has to close it through a new owner.
    int kept = p.write.Release();
    p.write.Reset();
    EXPECT_TRUE(IsOpenFd(kept)) << "released: not closed";
    UniqueFd again(kept);
    EXPECT_TRUE(again.Close());
    EXPECT_FALSE(IsOpenFd(kept));
    EXPECT_TRUE(again.Close()) << "nothing held: nothing to fail";
}

TEST(PosixFile, ReadFullGathersPiecesUntilTheEnd)
{
    Pipe p;
    std::thread writer([&] {
        // The pieces add up to 2 + 5 + 0 + 2 = 9 bytes. No stop byte is passed to the read, so the
        // newline among them is plain data.
        for (const char* piece : {"ab", "cd\nef", "", "gh"}) {
            Put(p.write.Get(), piece);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The reader asks for 64 bytes and gets 9; only this close ends its wait.
        p.write.Close();
    });
    char buffer[64] = {};
    EXPECT_EQ(ReadFull(p.read.Get(), buffer, sizeof buffer), 9);
    EXPECT_EQ(std::string(buffer, 9), "abcd\nefgh");
    writer.join();
    EXPECT_EQ(ReadFull(p.read.Get(), buffer, sizeof buffer), 0) << "at the end";
    EXPECT_EQ(ReadFull(-1, buffer, sizeof buffer), -1);
}

TEST(PosixFile, ReadFullStopsAtTheStopByteWithoutWaitingForMore)
{
    // A password typed on a terminal or sent down a pipe that stays open: the
    // line is there, so the read must not wait for the writer to finish.
    Pipe p;
    std::atomic<bool> closed{false};
    std::thread writer([&] {
        Put(p.write.Get(), "ab");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Put(p.write.Get(), "cd\nef");
        std::this_thread::sleep_for(std::chrono::seconds(2));
        closed = true;
        p.write.Close();
    });
    char buffer[64] = {};
    int64_t got = ReadFull(p.read.Get(), buffer, sizeof buffer, '\n');
    // Checked before the join, since the writer has set the flag by the time join returns. The
    // two-second sleep is the margin that tells an early return from a wait for the close.
    EXPECT_FALSE(closed) << "waited for the writer to close";
    writer.join();
    // Seven bytes, not five: "ef" came in the same piece as the newline and is kept. A caller that
    // wants only the line must cut at the stop byte itself.
    ASSERT_EQ(got, 7);
    EXPECT_EQ(std::string(buffer, 7), "abcd\nef");
}

TEST(PosixFile, WriteFullMovesMoreThanThePipeHolds)
{
    Pipe p;
    const std::vector<unsigned char> data = test::SeededBytes(3 << 20);
    // One byte more than is sent, so the read goes on to the end of input and a surplus byte would
    // show in the count.
    std::vector<unsigned char> received(data.size() + 1);
    int64_t got = -2;
    // The reader must already be running: 3 MiB exceeds the pipe's capacity, so WriteFull blocks
    // until someone drains it.
    std::thread reader([&] { got = ReadFull(p.read.Get(), received.data(), received.size()); });
    size_t written = 0;
    EXPECT_TRUE(WriteFull(p.write.Get(), data.data(), data.size(), &written));
    EXPECT_EQ(written, data.size());
    // Without this close the reader would wait for ever for its one spare byte, and the join with
    // it.
    p.write.Close();
    reader.join();
    ASSERT_EQ(got, static_cast<int64_t>(data.size()));
    received.resize(data.size());
    EXPECT_TRUE(received == data);
}

TEST(PosixFile, WriteFullReportsAFullDisk)
{
    UniqueFd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
    if (!full.IsOpen()) GTEST_SKIP() << "no /dev/full";
    // Starts at 99 to prove that the count is set on failure too. A caller can rely on both it and
    // errno after a false result.
    size_t written = 99;
    errno = 0;
    EXPECT_FALSE(WriteFull(full.Get(), "abc", 3, &written));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(written, 0u);
}

TEST(PosixFile, ReadToStringKeepsToItsLimit)
{
    TempDir dir;
    WriteFile(dir / "f", std::string(100, 'x'));
    std::string data = "old";
    UniqueFd fd(open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
    // The limit is inclusive: 100 bytes pass with a limit of 100 and are too large for 99. The old
    // text is replaced, not appended to.
    EXPECT_EQ(ReadToString(fd.Get(), data, 100), ReadResult::Ok);
    EXPECT_EQ(data, std::string(100, 'x'));
    ASSERT_EQ(lseek(fd.Get(), 0, SEEK_SET), 0);
    EXPECT_EQ(ReadToString(fd.Get(), data, 99), ReadResult::TooLarge);
    EXPECT_EQ(ReadToString(-1, data, 99), ReadResult::Failed);
}

TEST(AtomicFile, ThePathChangesOnlyOnCommit)
{
    TempDir dir;
    const std::string path = dir / "doc.txt";
    WriteFile(path, "old");
    {
        AtomicFile file;
        ASSERT_TRUE(file.Create(path, 0640));
        Put(file.Fd(), "new content");
        EXPECT_EQ(Text(ReadFile(path)), "old") << "not before the commit";
        // The temporary file sits in the target's own folder, hence on the same file system, which
        // an atomic rename requires.
        EXPECT_EQ(TempFilesIn(dir.path()).size(), 1u);
        ASSERT_TRUE(file.Commit(true, true));
        EXPECT_EQ(file.Fd(), -1);
    }
    EXPECT_EQ(Text(ReadFile(path)), "new content");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mode is exactly the one asked for, whatever the umask. CreateNewIn differs, as its test
    // below shows: with a umask of 077 it would give 0600 for 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(TempFilesIn(dir.path()).empty());

    // Given up (or failed) before the commit: the old file stays, the
    // temporary one goes.
    {
        AtomicFile file;
        ASSERT_TRUE(file.Create(path, 0600));
        Put(file.Fd(), "half");
    }
    EXPECT_EQ(Text(ReadFile(path)), "new content");
    EXPECT_TRUE(TempFilesIn(dir.path()).empty());
}

TEST(AtomicFile, ALinkAtThePathIsReplacedNotFollowed)
{
    TempDir dir;
    WriteFile(dir / "target", "kept");
    fs::create_symlink(dir / "target", dir / "link");
    AtomicFile file;
    ASSERT_TRUE(file.Create(dir / "link", 0644));
    Put(file.Fd(), "new");
    ASSERT_TRUE(file.Commit(false, false));
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(Text(ReadFile(dir / "link")), "new");
    EXPECT_EQ(Text(ReadFile(dir / "target")), "kept");
}

TEST(AtomicFile, FailuresLeaveNothingBehindAndSayWhy)
{
    TempDir dir;
    // A folder with something in it cannot be replaced by a file.
    fs::create_directories(dir / "full/inner");
    AtomicFile file;
    // Create succeeds because it only makes the temporary file beside the target; the conflict
    // shows when Commit tries to replace the folder.
    ASSERT_TRUE(file.Create(dir / "full", 0644));
    errno = 0;
    EXPECT_FALSE(file.Commit(true, true));
    EXPECT_NE(errno, 0);
    EXPECT_TRUE(fs::is_directory(dir / "full/inner"));
    // The AtomicFile is still alive here, so the failed Commit has removed the temporary file
    // itself and not left it to the destructor.
    EXPECT_TRUE(TempFilesIn(dir.path()).empty());

    AtomicFile nowhere;
    EXPECT_FALSE(nowhere.Create(dir / "missing/f", 0644));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(nowhere.Commit(false, false)) << "nothing was made";
}

TEST(AtomicFile, ANewFileIsWrittenInPlaceAndNothingThereIsTouched)
{
    TempDir dir;
    UniqueFd folder(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.IsOpen());
    WriteFile(dir / "file", "theirs");
    fs::create_directories(dir / "folder");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    // An exclusive create fails on any existing name, even a link that leads nowhere, so the
    // dangling one counts as taken too.
    for (const char* taken : {"file", "folder", "dangling"}) {
        SCOPED_TRACE(taken);
        AtomicFile file;
        errno = 0;
        EXPECT_FALSE(file.CreateNewIn(folder.Get(), taken, 0644));
        EXPECT_EQ(errno, EEXIST);
    }
    EXPECT_EQ(Text(ReadFile(dir / "file")), "theirs");
    EXPECT_FALSE(fs::exists(dir / "nowhere")) << "a link is not followed";

    {
        AtomicFile file;
        ASSERT_TRUE(file.CreateNewIn(folder.Get(), "new", 0640));
        Put(file.Fd(), "content");
        ASSERT_TRUE(file.Commit(false, false));
    }
    EXPECT_EQ(Text(ReadFile(dir / "new")), "content");
    struct stat st {};
    ASSERT_EQ(stat((dir / "new").c_str(), &st), 0);
    // The umask can only be read by setting it, so the second call puts the old value back at
    // once.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0640u & ~mask);

    // Given up: the partial file goes, unless the name now holds another.
    {
        AtomicFile file;
        ASSERT_TRUE(file.CreateNewIn(folder.Get(), "half", 0644));
        Put(file.Fd(), "ha");
    }
    EXPECT_FALSE(fs::exists(dir / "half"));
    {
        AtomicFile file;
        ASSERT_TRUE(file.CreateNewIn(folder.Get(), "raced", 0644));
        WriteFile(dir / "raced.other", "someone else's");
        // The name now belongs to a different file while the AtomicFile still holds the one it
        // made. Its cleanup must notice that before removing anything by name, or it would delete
        // the newcomer.
        fs::rename(dir / "raced.other", dir / "raced");
    }
    EXPECT_EQ(Text(ReadFile(dir / "raced")), "someone else's");
    EXPECT_TRUE(TempFilesIn(dir.path()).empty());
}

// The descriptor found is the one held, and the lookup closes nothing: a
// close of any descriptor of the file would drop the process's locks on it,
// which another process (here a child) would then no longer see.
TEST(PosixFile, FindOpenDescriptorFindsTheHeldFileAndLeavesItsLocks)
{
    TempDir dir;
    const std::string held = dir / "held", other = dir / "other";
    WriteFile(held, "held");
    WriteFile(other, "other");
    UniqueFd fd(::open(held.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(fd.IsOpen());
    // Zero start and length mean the lock covers the whole file, however long it grows.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd.Get(), F_SETLK, &lock), 0);

    const int found = FindOpenDescriptor(held);
    ASSERT_GE(found, 0);
    struct stat a {}, b {};
    ASSERT_EQ(::fstat(found, &a), 0);
    ASSERT_EQ(::fstat(fd.Get(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);

    // A process never conflicts with its own fcntl locks, and a child does not inherit them, so
    // only another process can see whether the lock still stands.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int own = ::open(held.c_str(), O_RDWR);
        struct flock probe {};
        // F_GETLK changes the type to F_UNLCK when the lock could be taken. Finding F_WRLCK still
        // there means the parent's lock is in the way, which is the child's success.
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        ::_exit(own >= 0 && ::fcntl(own, F_GETLK, &probe) == 0 && probe.l_type == F_WRLCK ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lock was dropped";

    // An existing file that nobody holds open gives the same -1 as a missing one.
    EXPECT_EQ(FindOpenDescriptor(other), -1);
    EXPECT_EQ(FindOpenDescriptor(dir / "missing"), -1);
}
