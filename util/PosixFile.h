// POSIX file helpers: an owned descriptor, reads and writes that go on
// through interrupted and short calls, and replacing a file atomically.
//
// Paths are POSIX paths in UTF-8. Nothing here throws; failures leave errno
// set as the failing call left it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <fcntl.h>
#include <sys/types.h>

namespace zelbrin {

// A file descriptor, closed when destroyed.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd() { Close(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }
    // Gives the descriptor up without closing it.
    int Release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes now; false when the close reports a failure (e.g. unflushed
    // data). Holds no descriptor afterwards either way.
    bool Close();
    // Closes what it holds and takes `fd`.
    void Reset(int fd = -1)
    {
        Close();
        m_fd = fd;
    }

private:
    int m_fd;
};

// One read(2), repeated while interrupted by a signal: the count read, 0 at
// the end of the file, -1 on an error.
ssize_t ReadSome(int fd, void* buffer, size_t n);

// Reads until `n` bytes, the end of the file, or (with `stop` 0..255) the
// first read that brings that byte. Returns the count read, or -1 on a read
// error.
int64_t ReadFull(int fd, void* buffer, size_t n, int stop = -1);

// Writes all `n` bytes, going on after interrupted and short writes. False on
// an error or a write that makes no progress. `written`, when given, gets the
// count written either way.
bool WriteFull(int fd, const void* buffer, size_t n, size_t* written = nullptr);

enum class ReadResult { Ok, Failed, TooLarge };

// Reads what is left of `fd` into `data` (replaced). TooLarge once it holds
// more than `limit` bytes; `data` then holds a part of it.
ReadResult ReadToString(int fd, std::string& data, size_t limit);

// A new version of the file at `path`, written to a temporary file in the
// same folder (".zelbrin-XXXXXX"), which takes the path's place only on
// Commit: until then, and after any failure, what was at the path stays as
// it was, and a link there is replaced itself, never followed. Without a
// successful Commit the temporary file is removed on destruction.
class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile() { Discard(); }
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Makes the temporary file, with permission bits `mode`. False when the
    // folder cannot hold it.
    bool Create(const std::string& path, mode_t mode);
    // The same for the file `leaf` in the open folder `folderFd`, which must
    // stay open until Commit or Discard: no path is spelled out, so the
    // folder's depth sets no limit.
    bool CreateIn(int folderFd, const std::string& leaf, mode_t mode);
    // Creates `leaf` itself in `folderFd` when nothing has that name (false
    // with errno EEXIST when something has): with nothing to protect, the
    // file is written in place, and a failure before Commit removes it. A
    // crash can leave it partly written, never a file someone had.
    bool CreateNewIn(int folderFd, const std::string& leaf, mode_t mode);
    // The temporary file's descriptor (-1 once closed) and path.
    int Fd() const { return m_fd.Get(); }
    const std::string& TempPath() const { return m_temp; }
    // Closes the descriptor early, for a file that is then written by its
    // path; false when the close fails.
    bool CloseFd() { return m_fd.Close(); }
    // Puts the temporary file in the path's place. `syncData` first makes its
    // bytes durable (needed when it replaces a file someone relies on);
    // `syncFolder` then makes the rename durable. False on any failure, the
    // temporary file then removed and the path left as it was.
    bool Commit(bool syncData, bool syncFolder);
    // Closes and removes the temporary file; nothing after a Commit.
    void Discard();

private:
    UniqueFd m_fd;
    int m_dirFd = AT_FDCWD;  // what m_path and m_temp are relative to
    std::string m_path;
    std::string m_folder;
    std::string m_temp;  // the file written: a temporary name, or the leaf itself when new
    bool m_inPlace = false;
};

// Starts the write-back of the part of a file its writer is done with, a few
// MiB at a time, so the disk works while the rest is made instead of all at
// the final sync. It only starts it: what makes the file durable is still
// its fsync. Where the call is not supported nothing is started.
class WriteBehind {
public:
    // `dropWritten`: a part written back also leaves the page cache, the
    // writer first waiting for it. A big copy then needs only a few MiB of
    // memory instead of its whole size, which the machine would first have
    // to free, and the writer keeps to the disk's pace.
    WriteBehind(int fd, bool dropWritten) : m_fd(fd), m_drop(dropWritten) {}
    // The bytes before `offset` will not be written again. False when a
    // write-back waited for failed (errno set): the error is then reported
    // here and no longer by a later fsync of the file.
    bool DoneUpTo(int64_t offset);

private:
    int m_fd;
    bool m_drop;
    int64_t m_started = 0;  // write-back asked for up to here
    int64_t m_dropped = 0;  // and waited for and dropped up to here
};

// A descriptor this process holds already on the file at `path` (another
// part of it opened it), or -1. Never to be closed by the caller: closing
// any descriptor of a file drops the locks the process holds on it.
int FindOpenDescriptor(const std::string& path);

// Replaces `path` atomically by `data` with permission bits `mode`, its bytes
// and the rename made durable. The folder must exist.
bool WriteFileAtomically(const std::string& path, const std::string& data, unsigned mode);

// Creates `path` (absolute) and any missing parents with `mode`; true when it
// is a folder.
bool MakeFolders(const std::string& path, unsigned mode);

}  // namespace zelbrin
