/*
 * Wraps POSIX descriptor calls: reads and writes that carry on after partial results, files that
 * are put in place or removed as a whole, early writeback and a few lookups. An AtomicFile is
 * started by one of three create methods, written through its descriptor, then ended by Commit or
 * Discard. These share m_temp, the name of the file still pending: it is empty when there is none,
 * and Discard uses it to find what to remove.
 */
#include "util/PosixFile.h"

#include "util/PathUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelbrin {

namespace {

// Larger single calls gain nothing, and read(2) moves at most about 2 GiB.
constexpr size_t kMaxCall = size_t(1) << 30;

}  // namespace

bool UniqueFd::Close()
{
    // Given up before closing, because on Linux the number is free again even when close fails and
    // must not be closed twice.
    int fd = Release();
    return fd < 0 || ::close(fd) == 0;
}

ssize_t ReadSome(int fd, void* buffer, size_t n)
{
    for (;;) {
        ssize_t got = ::read(fd, buffer, std::min(n, kMaxCall));
        if (got >= 0 || errno != EINTR) return got;
    }
}

int64_t ReadFull(int fd, void* buffer, size_t n, int stop)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    size_t total = 0;
    while (total < n) {
        ssize_t got = ReadSome(fd, bytes + total, n - total);
        if (got < 0) return -1;
        if (got == 0) break;
        // `stop` is a byte value, or negative for none. Reading ends with the chunk that holds it,
        // so bytes after it may be in the buffer and are counted.
        bool stopped = stop >= 0 && std::find(bytes + total, bytes + total + got, stop) != bytes + total + got;
        total += static_cast<size_t>(got);
        if (stopped) break;
    }
    return static_cast<int64_t>(total);
}

bool WriteFull(int fd, const void* buffer, size_t n, size_t* written)
{
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    size_t total = 0;
    bool ok = true;
    while (total < n) {
        ssize_t put = ::write(fd, bytes + total, std::min(n - total, kMaxCall));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            ok = false;
            break;
        }
        total += static_cast<size_t>(put);
    }
    if (written) *written = total;
    return ok;
}

ReadResult ReadToString(int fd, std::string& data, size_t limit)
{
    data.clear();
    char buffer[65536];
    for (;;) {
        ssize_t got = ReadSome(fd, buffer, sizeof buffer);
        if (got < 0) return ReadResult::Failed;
        if (got == 0) return ReadResult::Ok;
        // Checked before appending, so `data` never grows past `limit`, and exactly `limit` bytes
        // are still Ok. On TooLarge or Failed it keeps what was read before.
        if (data.size() + static_cast<size_t>(got) > limit) return ReadResult::TooLarge;
        data.append(buffer, static_cast<size_t>(got));
    }
}

bool AtomicFile::Create(const std::string& path, mode_t mode)
{
    Discard();
    std::string folder, leaf, temp;
    if (!SplitPath(path, folder, leaf)) {
        errno = EINVAL;
        return false;
    }
    if (folder.empty()) folder.push_back('.');
    // In the target's own folder, because rename cannot cross file systems.
    JoinPath(folder, ".zelbrin-XXXXXX", temp);
    m_fd.Reset(::mkostemp(temp.data(), O_CLOEXEC));
    if (!m_fd.IsOpen()) return false;
    // Set before fchmod, so that Discard can find the file if that fails. With AT_FDCWD, Commit
    // resolves a relative path again, so the working directory must not change until then.
    m_dirFd = AT_FDCWD;
    m_folder = folder;
    m_path = path;
    m_temp = temp;
    if (::fchmod(m_fd.Get(), mode) != 0) {
        Discard();
        return false;
    }
    return true;
}

bool AtomicFile::CreateIn(int folderFd, const std::string& leaf, mode_t mode)
{
    Discard();
    if (leaf.empty() || leaf.find('/') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    // Random names, each made new by O_EXCL (there is no mkostemp relative
    // to a descriptor).
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int tries = 0; tries < 100 && !m_fd.IsOpen(); ++tries) {
        uint64_t bits = 0;
        if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) return false;
        std::string temp = ".zelbrin-";
        // Takes base-62 digits from the lowest up: bits of 125 would give 1, then 2, then zeros,
        // so "BCAAAA".
        for (int i = 0; i < 6; ++i, bits /= 62) temp += kLetters[bits % 62];
        m_fd.Reset(::openat(folderFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (m_fd.IsOpen()) m_temp = temp;
        else if (errno != EEXIST) return false;
    }
    if (!m_fd.IsOpen()) return false;
    // Borrowed, not duplicated: `folderFd` must stay open until Commit or Discard.
    m_dirFd = folderFd;
    m_folder.clear();
    m_path = leaf;
    if (::fchmod(m_fd.Get(), mode) != 0) {
        Discard();
        return false;
    }
    return true;
}

bool AtomicFile::CreateNewIn(int folderFd, const std::string& leaf, mode_t mode)
{
    Discard();
    if (leaf.empty() || leaf.find('/') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    m_fd.Reset(::openat(folderFd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!m_fd.IsOpen()) return false;
    m_dirFd = folderFd;
    m_folder.clear();
    m_path = leaf;
    // The final name is also the pending one, so Discard can remove it, and m_inPlace keeps Commit
    // from renaming. Here the umask applies to `mode`; the fchmod in the other two bypasses it.
    m_temp = leaf;
    m_inPlace = true;
    return true;
}

bool AtomicFile::Commit(bool syncData, bool syncFolder)
{
    if (m_temp.empty()) {
        errno = EBADF;
        return false;
    }
    // Synced before the rename: otherwise a crash could leave the final name on incomplete data.
    bool ok = !(syncData && m_fd.IsOpen() && ::fsync(m_fd.Get()) != 0);
    ok = m_fd.Close() && ok;
    if (!ok || (!m_inPlace && ::renameat(m_dirFd, m_temp.c_str(), m_dirFd, m_path.c_str()) != 0)) {
        Discard();
        return false;
    }
    m_temp.clear();
    if (syncFolder) {
        if (m_dirFd != AT_FDCWD) {
            ::fsync(m_dirFd);
        } else {
            UniqueFd folder(::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (folder.IsOpen()) ::fsync(folder.Get());
        }
    }
    return true;
}

void AtomicFile::Discard()
{
    // The create methods and Commit call this after a failed step, whose errno must outlive the
    // cleanup.
    int saved = errno;
    // A file made in place is removed only while its name is still ours.
    struct stat mine {
    }, named{};
    bool remove = !m_temp.empty();
    // Device and inode together identify a file. The check needs the open descriptor, so Close
    // comes after it.
    if (remove && m_inPlace && m_fd.IsOpen())
        remove = ::fstat(m_fd.Get(), &mine) == 0 &&
                 ::fstatat(m_dirFd, m_temp.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && mine.st_dev == named.st_dev &&
                 mine.st_ino == named.st_ino;
    m_fd.Close();
    if (remove) ::unlinkat(m_dirFd, m_temp.c_str(), 0);
    m_temp.clear();
    m_inPlace = false;
    errno = saved;
}

bool WriteFileAtomically(const std::string& path, const std::string& data, unsigned mode)
{
    AtomicFile file;
    return file.Create(path, mode) && WriteFull(file.Fd(), data.data(), data.size()) && file.Commit(true, true);
}

bool WriteBehind::DoneUpTo(int64_t offset)
{
    // Steps of some MiB: the disk gets long runs, and the calls stay few.
    constexpr int64_t kStep = 8 << 20;
    if (m_fd < 0 || offset - m_started < kStep) return true;
    if (::sync_file_range(m_fd, m_started, offset - m_started, SYNC_FILE_RANGE_WRITE) != 0) {
        m_fd = -1;  // not for this file: its sync does it all
        return true;
    }
    // With both marks at 0, a call at 8 MiB starts 0 to 8 and drops nothing; one at 16 MiB starts
    // 8 to 16, then waits for 0 to 8 and drops it from the cache. The wait matters:
    // POSIX_FADV_DONTNEED leaves unwritten pages in place.
    if (m_drop && m_started > m_dropped) {
        // The step before the one just started: on the disk by now, mostly.
        const int64_t n = m_started - m_dropped;
        if (::sync_file_range(m_fd, m_dropped, n,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
            return false;
        ::posix_fadvise(m_fd, m_dropped, n, POSIX_FADV_DONTNEED);
        m_dropped = m_started;
    }
    m_started = offset;
    return true;
}

int FindOpenDescriptor(const std::string& path)
{
    struct stat want {};
    if (::stat(path.c_str(), &want) != 0) return -1;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    int found = -1;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        struct stat st {};
        if (*end != '\0' || end == entry->d_name || fd == ::dirfd(dir) || ::fstat(static_cast<int>(fd), &st) != 0)
            continue;
        if (S_ISREG(st.st_mode) && st.st_dev == want.st_dev && st.st_ino == want.st_ino) {
            // The number still belongs to whoever opened it; closing it would close it for them
            // too.
            found = static_cast<int>(fd);
            break;
        }
    }
    ::closedir(dir);
    return found;
}

bool MakeFolders(const std::string& path, unsigned mode)
{
    if (path.empty() || path[0] != '/') return false;
    struct stat st;
    // Parents come first: "/a/b" makes "/a", then, with `slash` at npos, the whole path.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    // mkdir reports EEXIST for a plain file too, so the end result must be checked to be a folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace zelbrin
