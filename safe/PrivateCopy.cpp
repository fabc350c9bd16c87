/*
 * Lends decrypted entries to other programs as plain files and takes them away again. A
 * PrivateStaging makes one folder with a process marker; Copy and CopyTree each take a fresh
 * numbered subfolder of it, write there and wipe that subfolder on failure. The stamp taken after
 * a copy is written lets Changed notice a save, and StoreBack then puts the content into the safe
 * and renews entry and stamp. The destructor wipes the folder, while RemoveStale uses the marker
 * to clear folders whose process ended without doing so.
 */
#include "safe/PrivateCopy.h"

#include "util/PosixFile.h"
#include "util/TextConv.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zelbrin {

namespace {

constexpr const char* kPrefix = "zelbrin-";
constexpr const char* kMarker = ".owner";

// lstat makes a symbolic link fail the directory test instead of vouching for its target. Any
// group or other bit refuses the folder: 0750 & 077 leaves 050.
bool PrivateFolderOfOurs(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

CopyStamp StampOf(const std::string& path)
{
    CopyStamp stamp;
    struct stat st {};
    // A file that cannot be examined keeps the default size of -1, which Changed takes as gone,
    // not as modified.
    if (::stat(path.c_str(), &st) != 0) return stamp;
    stamp.size = st.st_size;
    stamp.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.inode = st.st_ino;
    return stamp;
}

// Overwrites a regular file with zeros in place, so its bytes do not stay
// in freed pages of the file system.
void ZeroFile(const char* path, off_t size)
{
    // O_NONBLOCK keeps the open from hanging should the path be a FIFO. If the open fails, WipeOne
    // still unlinks the file.
    UniqueFd fd(::open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.IsOpen()) return;
    static const char zeros[65536] = {};
    for (off_t done = 0; done < size;) {
        // The last piece is cut to what is left: 150000 bytes go out as 65536, 65536 and 18928.
        size_t n = size_t(std::min<off_t>(off_t(sizeof zeros), size - done));
        if (!WriteFull(fd.Get(), zeros, n)) break;
        done += off_t(n);
    }
    ::fdatasync(fd.Get());
}

// nftw passes its callback no context, so WipeOne reports through this variable. WipeFolder resets
// it at the start, so two wipes must not overlap.
bool g_wipeFailed = false;

int WipeOne(const char* path, const struct stat* st, int type, struct FTW*)
{
    int rc = 0;
    if (type == FTW_DP || type == FTW_D) {
        rc = ::rmdir(path);
    } else {
        // Zeroing has to come before the unlink, while the path still leads to the file.
        if (type == FTW_F && S_ISREG(st->st_mode)) ZeroFile(path, st->st_size);
        rc = ::unlink(path);
    }
    // Returning 0 even after a failure keeps the walk going, so one stubborn entry does not spare
    // the rest. An entry already gone counts as removed.
    if (rc != 0 && errno != ENOENT) g_wipeFailed = true;
    return 0;
}

// Writes the file's content to a new file at `path` (0600); 0 or the error.
int WriteCopy(CDBEntryManager& manager, const FilePtr& file, const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.IsOpen()) return ErrWriteFailed;
    manager.SetErrorCode(0);
    const bool read = manager.ReadFileContent(
        file,
        [&](const unsigned char* data, size_t n) { return WriteFull(fd.Get(), data, n) ? 0 : int(ErrWriteFailed); },
        true);
    // Close runs whether or not the read succeeded, but its failure counts only after a good read;
    // otherwise the read's own error is the one returned.
    if (!fd.Close() && read) return ErrWriteFailed;
    return read ? 0 : (manager.GetErrorCode() ? manager.GetErrorCode() : ErrDatabase);
}

}  // namespace

std::string RuntimeFolder()
{
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (!value || value[0] != '/') return "";
    std::string folder = value;
    return PrivateFolderOfOurs(folder) ? folder : "";
}

std::vector<std::string> OpenCommand(const std::string& path)
{
    const char* opener = std::getenv("ZELBRIN_OPEN_WITH");
    // An empty variable counts as unset. Its value stays a single element, so options written into
    // it are not split off.
    return {opener && *opener ? opener : "xdg-open", path};
}

bool WipeFolder(const std::string& folder)
{
    g_wipeFailed = false;
    // FTW_DEPTH visits a folder after its contents, so rmdir finds it empty; FTW_PHYS reports
    // links themselves. A folder that does not exist counts as wiped.
    if (::nftw(folder.c_str(), WipeOne, 16, FTW_DEPTH | FTW_PHYS) != 0 && errno != ENOENT) return false;
    return !g_wipeFailed;
}

PrivateStaging::PrivateStaging(const std::string& runtimeFolder)
{
    std::string pattern = runtimeFolder + "/" + kPrefix + "XXXXXX";
    // mkdtemp replaces the X's inside `pattern` and creates the folder with mode 0700, which
    // PrivateFolderOfOurs later demands.
    if (!::mkdtemp(pattern.data())) {
        m_error = errno;
        return;
    }
    m_folder = pattern;
    const std::string pid = std::to_string(::getpid()) + "\n";
    UniqueFd marker(::open((m_folder + "/" + kMarker).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!marker.IsOpen() || !WriteFull(marker.Get(), pid.data(), pid.size())) {
        // errno is saved before WipeFolder can overwrite it, with EIO standing in for zero so that
        // Error() still shows a failure. The emptied m_folder makes Copy and CopyTree refuse.
        m_error = errno ? errno : EIO;
        WipeFolder(m_folder);
        m_folder.clear();
    }
}

PrivateStaging::~PrivateStaging()
{
    m_copies.clear();
    if (!m_folder.empty()) WipeFolder(m_folder);
}

std::string PrivateStaging::NewSubfolder()
{
    for (int tries = 0; tries < 100; ++tries) {
        std::string sub = m_folder + "/" + std::to_string(++m_next);
        if (::mkdir(sub.c_str(), 0700) == 0) return sub;
        if (errno != EEXIST) break;
    }
    return "";
}

PrivateCopy* PrivateStaging::Copy(CDBEntryManager& manager, const FilePtr& file, int& error)
{
    error = 0;
    if (m_folder.empty()) {
        error = ErrWriteFailed;
        return nullptr;
    }
    if (!file) {
        error = ErrNotOpen;
        return nullptr;
    }
    const std::string sub = NewSubfolder();
    if (sub.empty()) {
        error = ErrCreateDirFailed;
        return nullptr;
    }
    auto copy = std::make_unique<PrivateCopy>();
    copy->entry = file;
    copy->path = sub + "/" + Utf16ToUtf8(file->GetName());
    if ((error = WriteCopy(manager, file, copy->path)) != 0) {
        WipeFolder(sub);
        return nullptr;
    }
    copy->stamp = StampOf(copy->path);
    // The vector owns the copy through a unique_ptr, so the returned pointer survives later
    // growth, until the staging is destroyed.
    m_copies.push_back(std::move(copy));
    return m_copies.back().get();
}

std::string PrivateStaging::CopyTree(CDBEntryManager& manager, const std::vector<EntryPtr>& entries,
                                     std::vector<std::string>& paths, int& error)
{
    error = 0;
    paths.clear();
    const std::string sub = m_folder.empty() ? std::string() : NewSubfolder();
    if (sub.empty()) {
        error = ErrCreateDirFailed;
        return sub;
    }
    // The entries share one subfolder, so a file whose name is already taken there fails on O_EXCL
    // and ends the whole call.
    for (const EntryPtr& entry : entries) {
        const std::string path = sub + "/" + Utf16ToUtf8(entry->GetName());
        if (FilePtr file = AsFile(entry)) {
            error = WriteCopy(manager, file, path);
        } else {
            manager.SetErrorCode(0);
            manager.ClearFailures();
            // A folder export that returns true but lists failures is treated as failed, hence the
            // clearing of old failures beforehand.
            if (!manager.ExportFolder(AsFolder(entry), path) || !manager.GetFailures().empty())
                error = manager.GetErrorCode() ? manager.GetErrorCode() : ErrWriteFailed;
            manager.ClearFailures();
        }
        if (error) {
            WipeFolder(sub);
            paths.clear();
            return "";
        }
        paths.push_back(path);
    }
    return sub;
}

bool PrivateStaging::Changed(const PrivateCopy& copy)
{
    const CopyStamp now = StampOf(copy.path);
    return now.size >= 0 && !(now == copy.stamp);
}

void PrivateStaging::MarkSeen(PrivateCopy& copy) { copy.stamp = StampOf(copy.path); }

int PrivateStaging::StoreBack(CDBEntryManager& manager, PrivateCopy& copy)
{
    // The stamp is taken before the read: a save during the store shows
    // as a change again.
    const CopyStamp before = StampOf(copy.path);
    manager.SetErrorCode(0);
    FilePtr stored = manager.ReplaceFileContent(copy.entry, copy.path);
    // On failure entry and stamp stay as they were, so Changed goes on reporting the save and it
    // can be stored again.
    if (!stored) return manager.GetErrorCode() ? manager.GetErrorCode() : ErrDatabase;
    copy.entry = stored;
    copy.stamp = before;
    return 0;
}

int PrivateStaging::RemoveStale(const std::string& runtimeFolder)
{
    if (runtimeFolder.empty()) return 0;
    DIR* dir = ::opendir(runtimeFolder.c_str());
    if (!dir) return 0;
    // Names are gathered first and wiped after closedir, so the listing is not altered while it is
    // being read.
    std::vector<std::string> stale;
    while (dirent* item = ::readdir(dir)) {
        const std::string name = item->d_name;
        if (name.rfind(kPrefix, 0) != 0) continue;
        const std::string folder = runtimeFolder + "/" + name;
        if (!PrivateFolderOfOurs(folder)) continue;
        UniqueFd marker(::open((folder + "/" + kMarker).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        std::string text;
        if (!marker.IsOpen() || ReadToString(marker.Get(), text, 32) != ReadResult::Ok) continue;
        char* end = nullptr;
        const long pid = std::strtol(text.c_str(), &end, 10);
        // Zero or a negative number would make kill address process groups, so such a marker, or
        // one without digits, leaves its folder alone.
        if (pid <= 0 || end == text.c_str()) continue;
        // A live process (even one of another user, EPERM) keeps its folder.
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        stale.push_back(folder);
    }
    ::closedir(dir);
    int removed = 0;
    for (const std::string& folder : stale) removed += WipeFolder(folder) ? 1 : 0;
    return removed;
}

}  // namespace zelbrin
