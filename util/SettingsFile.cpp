// The settings files: where they are, reading them, moving a corrupt one
// aside, and changing one under its folder's lock (see SettingsStore.h).
#include "util/SettingsStore.h"

#include "util/PosixFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <thread>

namespace zelbrin {

namespace {

// 16777216 bytes. The limit holds for ReadWholeFile too, and LoadFile's message names it as 16
// MiB, so that text has to change with it.
constexpr size_t kMaxSettingsFile = 16u << 20;

std::string CleanFolder(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// HOME counts only as an absolute path; otherwise the user database is asked. The strings `found`
// points to lie in `buffer`, so the folder is copied before that goes. Empty when neither gives an
// absolute path.
std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return CleanFolder(home);
    struct passwd pw;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return CleanFolder(found->pw_dir);
    return {};
}

std::string XdgBase(const char* variable, const char* underHome)
{
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return CleanFolder(value);
    std::string home = HomeFolder();
    // A home of "/" is taken as empty here, giving "/.config" rather than "//.config".
    return home.empty() ? home : (home == "/" ? "" : home) + "/" + underHome;
}

std::string ParentFolder(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

enum class FileRead { Ok, Absent, Failed, TooLarge };

FileRead ReadFileLimited(const std::string& path, std::string& data, size_t limit)
{
    data.clear();
    // Without blocking: a FIFO at the path would otherwise wait for a writer
    // for ever; it is refused below like anything that is not a file.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.IsOpen()) return (errno == ENOENT || errno == ENOTDIR) ? FileRead::Absent : FileRead::Failed;
    struct stat st;
    // Checked on the open descriptor, so the file tested is the one read even if the path is
    // replaced in between.
    if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return FileRead::Failed;
    switch (ReadToString(fd.Get(), data, limit)) {
    case ReadResult::Ok: return FileRead::Ok;
    case ReadResult::TooLarge: return FileRead::TooLarge;
    case ReadResult::Failed: break;
    }
    return FileRead::Failed;
}

// An exclusive lock on a folder, held while a change rereads and replaces
// the file; gives up after a few seconds rather than hang.
class FolderLock {
public:
    // The folder is locked, not the file: each change puts a new file in place, and a lock on the
    // old one would not keep out a process that opens the new one. Tries every 10 ms for about 5
    // seconds, by a clock that setting the system time does not move; giving up closes the
    // descriptor, which makes Held false.
    explicit FolderLock(const std::string& folder) : m_fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (!m_fd.IsOpen()) return;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (flock(m_fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
                m_fd.Close();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    bool Held() const { return m_fd.IsOpen(); }

private:
    UniqueFd m_fd;
};

std::string CorruptName(const std::string& file)
{
    char stamp[32];
    std::time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string base = file + ".corrupt-" + stamp;
    std::string name = base;
    struct stat st;
    // lstat also sees a link that leads nowhere, so such a link is not replaced by the rename.
    // Names run on with "-2", "-3" until a free one is found.
    for (int n = 2; lstat(name.c_str(), &st) == 0; ++n) name = base + "-" + std::to_string(n);
    return name;
}

// Absent also covers a corrupt file that was moved aside. CorruptKept means it is still in place:
// LoadSettings then reads as empty, but ModifySettings refuses, since a write would replace what
// is left of it.
enum class LoadState { Loaded, Absent, Unreadable, CorruptKept };

// Moves a corrupt file aside when it still holds `text`. True when moved,
// or when it has changed since and should be read again (`changed`).
bool MoveAside(const std::string& file, const std::string& text, FileRead how, const std::string& why, bool lockHeld,
               bool& changed)
{
    changed = false;
    std::optional<FolderLock> lock;
    // flock ties a lock to the open folder descriptor, so a second FolderLock in the same process
    // would wait for the first and give up. ModifySettings already holds one and therefore passes
    // `lockHeld`.
    if (!lockHeld) {
        lock.emplace(ParentFolder(file));
        if (!lock->Held()) {
            std::fprintf(stderr, "zelbrin: warning: the settings file %s cannot be read (%s); it is ignored.\n",
                         file.c_str(), why.c_str());
            return false;
        }
    }
    std::string now;
    // Read again under the lock, as another process may have replaced the file since LoadFile read
    // it, and good settings must not be moved away. Two oversized reads count as the same without
    // comparing text.
    FileRead again = ReadFileLimited(file, now, kMaxSettingsFile);
    if (again != how || (how == FileRead::Ok && now != text)) {
        changed = true;
        return true;
    }
    std::string aside = CorruptName(file);
    if (rename(file.c_str(), aside.c_str()) != 0) {
        std::fprintf(stderr,
                     "zelbrin: warning: the settings file %s cannot be read (%s) nor moved aside; it is ignored.\n",
                     file.c_str(), why.c_str());
        return false;
    }
    std::fprintf(stderr,
                 "zelbrin: warning: the settings file %s cannot be read (%s); it was moved to %s and the settings "
                 "start empty.\n",
                 file.c_str(), why.c_str(), aside.c_str());
    return true;
}

LoadState LoadFile(const std::string& file, SettingsKeys& keys, bool lockHeld)
{
    // Another round follows when the file changed before it could be moved. After three of them
    // the state is Unreadable, which makes callers fail instead of taking the settings for empty.
    for (int attempt = 0; attempt < 3; ++attempt) {
        keys.clear();
        std::string text;
        FileRead how = ReadFileLimited(file, text, kMaxSettingsFile);
        if (how == FileRead::Absent) return LoadState::Absent;
        if (how == FileRead::Failed) return LoadState::Unreadable;
        std::string why;
        if (how == FileRead::Ok && ParseSettingsText(text, keys, &why)) return LoadState::Loaded;
        keys.clear();
        if (how == FileRead::TooLarge) why = "larger than 16 MiB";
        bool changed = false;
        if (!MoveAside(file, text, how, why, lockHeld, changed)) return LoadState::CorruptKept;
        if (!changed) return LoadState::Absent;
    }
    return LoadState::Unreadable;
}

// Our own folder: made with mode 0700, and narrowed to it when we own it.
bool EnsureOwnFolder(const std::string& folder)
{
    if (!MakeFolders(folder, 0700)) return false;
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) return false;
    // 0755 & 077 is 055, so that folder is narrowed; 0700 gives 0 and is left alone.
    if (st.st_uid == getuid() && (st.st_mode & 077)) chmod(folder.c_str(), 0700);
    return true;
}

}  // namespace

std::string XdgConfigHome() { return XdgBase("XDG_CONFIG_HOME", ".config"); }

std::string XdgDataHome() { return XdgBase("XDG_DATA_HOME", ".local/share"); }

std::string SettingsFilePath(RegRoot root)
{
    std::string base = root == RegRoot::CurrentUser ? XdgConfigHome() : XdgDataHome();
    if (base.empty()) return base;
    return base + (root == RegRoot::CurrentUser ? "/zelbrin/settings" : "/zelbrin/classes");
}

// Takes no lock unless a corrupt file has to be moved: WriteFileAtomically swaps whole files, so a
// reader gets the old or the new one. No known location counts as empty settings.
bool LoadSettings(RegRoot root, SettingsKeys& keys)
{
    keys.clear();
    std::string file = SettingsFilePath(root);
    if (file.empty()) return true;
    return LoadFile(file, keys, false) != LoadState::Unreadable;
}

bool ReadWholeFile(const std::string& path, std::string& data)
{
    return ReadFileLimited(path, data, kMaxSettingsFile) == FileRead::Ok;
}

long ModifySettings(RegRoot root, const std::function<long(SettingsKeys&, bool&)>& change)
{
    std::string file = SettingsFilePath(root);
    if (file.empty()) return RegAccessDenied;
    std::string folder = ParentFolder(file);
    if (!EnsureOwnFolder(folder)) return RegAccessDenied;
    FolderLock lock(folder);
    if (!lock.Held()) return RegAccessDenied;
    SettingsKeys keys;
    LoadState state = LoadFile(file, keys, true);
    if (state == LoadState::Unreadable || state == LoadState::CorruptKept) return RegAccessDenied;
    bool changed = false;
    // The lock is held from before the load until after the write, so two processes changing
    // different values do not lose each other's. `change` must not call ModifySettings for the
    // same root, as the inner call could not get the lock.
    long result = change(keys, changed);
    // Nothing is written when `change` fails, even if it altered `keys`, or when it reports no
    // change.
    if (result != RegOk || !changed) return result;
    return WriteFileAtomically(file, FormatSettingsText(keys), 0600) ? RegOk : RegWriteFault;
}

}  // namespace zelbrin
