// The commands of zelbrin-cli. Every change to a safe goes through the entry
// manager; the tool itself runs no SQL.
#include "cli/Cli.h"
#include "cli/Password.h"
#include "cli/Progress.h"
#include "safe/EntryManager.h"
#include "safe/SafeCheck.h"
#include "util/PathUtil.h"
#include "util/PosixFile.h"
#include "util/TextConv.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <new>
#include <unordered_set>

namespace zelbrin::cli {
namespace {

// Files up to this size are read for `cat` into memory; larger ones pass
// through a private temporary folder so memory stays bounded.
constexpr int kCatInMemory = 64 << 20;

const char* const kNoSuchEntry = "no such entry";

std::string ErrnoText(int error) { return std::strerror(error); }

// The manager's reason for its last failure, or `fallback` when it set none.
std::string Reason(const CDBEntryManager& mgr, const char* fallback)
{
    const char* text = ManagerErrorText(mgr.GetErrorCode());
    return text && *text ? text : fallback;
}

// ------------------------------------------------------------------ output

// Writes to standard output; false (after saying why) when it fails.
bool WriteOut(const void* data, size_t size)
{
    if (size == 0) return true;
    if (std::fwrite(data, 1, size, stdout) == size) return true;
    return false;
}

bool WriteOut(const std::string& text) { return WriteOut(text.data(), text.size()); }

// Flushes standard output; a failure is reported, except a reader that went
// away (a closed pipe), which just ends the output.
bool FinishOut()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    int error = errno;
    if (error != EPIPE) Fail("standard output", ErrnoText(error));
    return false;
}

// ------------------------------------------------------------------ entry paths

// The pieces of an entry path; "", "/" and "//" give none.
std::vector<std::string> Pieces(const std::string& path)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// "/a/b" form of a path as the user wrote it.
std::string Normal(const std::string& path)
{
    std::string out;
    for (const std::string& piece : Pieces(path)) out += "/" + piece;
    return out.empty() ? "/" : out;
}

std::string ChildPath(const std::string& folder, const std::u16string& name)
{
    return (folder == "/" ? "" : folder) + "/" + Utf16ToUtf8(name);
}

// The children of a folder, folders first, then files, each in stored order.
std::vector<EntryPtr> Ordered(const DirPtr& folder)
{
    folder->EnsureChildrenLoaded(folder);
    std::vector<EntryPtr> out;
    for (const EntryPtr& e : folder->GetChildren())
        if (e->IsFolder()) out.push_back(e);
    for (const EntryPtr& e : folder->GetChildren())
        if (!e->IsFolder()) out.push_back(e);
    return out;
}

// ------------------------------------------------------------------ a run

class Run {
public:
    explicit Run(const Invocation& inv) : m_inv(inv), m_safe(inv.operands.empty() ? "" : inv.operands[0]) {}

    int Execute();

private:
    int Create();
    int List();
    int Import();
    int Export();
    int Cat();
    int MakeFolder();
    int Move();
    int Remove();
    int ChangePassword();
    int Check();

    bool SafeFileExists();
    bool GetSafePassword(Secret& out, bool isNew);
    bool OpenSafe();
    // The entry at a path; empty (and the reason said) when there is none.
    EntryPtr Resolve(const std::string& path, bool report = true);
    DirPtr ResolveFolder(const std::string& path);
    ConflictMode Mode() const;
    // Reports the items a folder walk could not move; false if there were any.
    bool ReportFailures(size_t from);
    // The reason of an export's failure: the manager's, except that a
    // database failure while exporting is a read, not a write.
    std::string ExportReason(int code) const;
    bool ExportInto(const EntryPtr& entry, const std::string& folder, const std::string& entryPath);
    bool MergeFolder(const DirPtr& folder, const std::string& target);
    void PrintEntry(const EntryPtr& e, const std::string& shown);
    bool ReplaceFileWithSafe(const std::string& path, const Secret& password);

    const Invocation& m_inv;
    std::string m_safe;
    CDBEntryManager m_mgr;
    bool m_outputFailed = false;
};

int Run::Execute()
{
    const std::string& c = m_inv.command;
    try {
        if (c == "create") return Create();
        if (c == "ls") return List();
        if (c == "import") return Import();
        if (c == "export") return Export();
        if (c == "cat") return Cat();
        if (c == "mkdir") return MakeFolder();
        if (c == "mv") return Move();
        if (c == "rm") return Remove();
        if (c == "passwd") return ChangePassword();
        if (c == "check") return Check();
        Fail("unknown command " + c);
        return kExitUsage;
    } catch (const CppSQLite3Exception& e) {
        // Only loading a folder lets the database's errors out of the manager.
        Fail(m_safe, "the safe cannot be read: " + ErrorDetail(e) + " (see zelbrin-cli check)");
    }
    return kExitFailed;
}

bool Run::SafeFileExists()
{
    struct stat st {};
    if (::stat(m_safe.c_str(), &st) != 0) {
        Fail(m_safe, errno == ENOENT ? "no such file" : ErrnoText(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        Fail(m_safe, "is a folder, not a safe");
        return false;
    }
    return true;
}

bool Run::GetSafePassword(Secret& out, bool isNew)
{
    PasswordSource source{m_inv.passwordFile, "--password-file", "ZELBRIN_PASSWORD",
                          (isNew ? "New password for " : "Password for ") + m_safe + ": ", isNew, isNew};
    std::string error;
    if (GetPassword(source, out, error)) return true;
    Fail(error);
    return false;
}

bool Run::OpenSafe()
{
    if (!SafeFileExists()) return false;
    Secret password;
    if (!GetSafePassword(password, false)) return false;
    m_mgr.SetPassword(password.Data(), password.Size());
    password.Wipe();
    m_mgr.SetErrorCode(0);
    if (m_mgr.OpenDatabase(m_safe)) return true;
    if (m_mgr.GetErrorCode() == ErrWrongPassword)
        Fail("wrong password for " + Printable(m_safe));
    else
        Fail(m_safe, ManagerErrorText(ErrOpenFailed));
    return false;
}

EntryPtr Run::Resolve(const std::string& path, bool report)
{
    EntryPtr current = m_mgr.GetRoot();
    for (const std::string& piece : Pieces(path)) {
        DirPtr folder = AsFolder(current);
        if (folder) {
            folder->EnsureChildrenLoaded(folder);
            current = folder->FindChildByName(Utf8ToUtf16(piece));
        } else {
            current = nullptr;
        }
        if (!current) {
            if (report) Fail(path, kNoSuchEntry);
            return nullptr;
        }
    }
    return current;
}

DirPtr Run::ResolveFolder(const std::string& path)
{
    EntryPtr e = Resolve(path);
    if (!e) return nullptr;
    DirPtr folder = AsFolder(e);
    if (!folder) Fail(path, "not a folder");
    return folder;
}

ConflictMode Run::Mode() const
{
    if (m_inv.onConflict == "overwrite") return ConflictOverwrite;
    if (m_inv.onConflict == "rename") return ConflictRename;
    return ConflictFail;
}

bool Run::ReportFailures(size_t from)
{
    const auto& failures = m_mgr.GetFailures();
    for (size_t i = from; i < failures.size(); ++i) {
        if (m_inv.command == "export") {
            Fail(failures[i].path, ExportReason(failures[i].error));
        } else {
            const char* text = ManagerErrorText(failures[i].error);
            Fail(failures[i].path, text && *text ? text : "failed");
        }
    }
    return failures.size() <= from;
}

std::string Run::ExportReason(int code) const
{
    if (code == ErrDatabase) return "the content cannot be read from the safe (see zelbrin-cli check)";
    const char* text = ManagerErrorText(code);
    return text && *text ? text : "could not be written";
}

// ------------------------------------------------------------------ create

// A new safe in a temporary file beside `path`, renamed over it once made,
// so a failure leaves the old file as it was.
bool Run::ReplaceFileWithSafe(const std::string& path, const Secret& password)
{
    struct stat old {};
    if (::stat(path.c_str(), &old) != 0) {
        Fail(path, "cannot be replaced");
        return false;
    }
    AtomicFile file;
    if (!file.Create(path, old.st_mode & 07777)) {
        Fail(path, "cannot be replaced: " + ErrnoText(errno));
        return false;
    }
    // The engine writes the new safe by its path (and syncs it itself).
    file.CloseFd();
    m_mgr.SetErrorCode(0);
    if (!m_mgr.CreateDatabase(file.TempPath(), password.Data(), password.Size())) {
        file.Discard();
        Fail(path, Reason(m_mgr, ManagerErrorText(ErrCreateFailed)));
        return false;
    }
    if (!file.Commit(false, true)) {
        Fail(path, "cannot be replaced: " + ErrnoText(errno));
        return false;
    }
    return true;
}

int Run::Create()
{
    struct stat st {};
    bool exists = ::lstat(m_safe.c_str(), &st) == 0;
    std::string target = m_safe;
    if (exists) {
        std::error_code ec;
        std::filesystem::path real = std::filesystem::canonical(m_safe, ec);
        if (!ec) target = real.string();
        if (std::filesystem::is_directory(target, ec)) {
            Fail(m_safe, "is a folder");
            return kExitFailed;
        }
        if (!m_inv.force) {
            Fail(m_safe, "the file exists (use --force to replace it)");
            return kExitFailed;
        }
    } else {
        std::string folder, name;
        SplitPath(m_safe, folder, name);
        struct stat parent {};
        if (!folder.empty() && (::stat(folder.c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode))) {
            Fail(m_safe, "no such folder");
            return kExitFailed;
        }
    }
    Secret password;
    if (!GetSafePassword(password, true)) return kExitFailed;

    if (!exists) {
        m_mgr.SetErrorCode(0);
        if (m_mgr.CreateDatabase(m_safe, password.Data(), password.Size())) return kExitOk;
        ::unlink(m_safe.c_str());  // the engine made the file; do not leave it half made
        Fail(m_safe, Reason(m_mgr, ManagerErrorText(ErrCreateFailed)));
        return kExitFailed;
    }
    // A database gets new safe tables in place (other tables stay); any other
    // file cannot hold tables and is replaced whole. A database that is busy
    // is left alone.
    bool database = false;
    try {
        CppSQLite3DB probe;
        probe.OpenReadOnly(target.c_str());
        probe.Query("SELECT count(*) FROM sqlite_master;");
        database = true;
    } catch (const CppSQLite3Exception& e) {
        if (e.Code() == 5 /* SQLITE_BUSY */ || e.Code() == 6 /* SQLITE_LOCKED */) {
            Fail(m_safe, "the file is in use");
            return kExitFailed;
        }
    }
    if (!database) return ReplaceFileWithSafe(target, password) ? kExitOk : kExitFailed;
    m_mgr.SetErrorCode(0);
    if (m_mgr.CreateDatabase(target, password.Data(), password.Size())) return kExitOk;
    Fail(m_safe, Reason(m_mgr, ManagerErrorText(ErrCreateFailed)));
    return kExitFailed;
}

// ------------------------------------------------------------------ ls

void Run::PrintEntry(const EntryPtr& e, const std::string& shown)
{
    std::string line;
    if (m_inv.longFormat) {
        time_t t = static_cast<time_t>(e->GetModifyTime());
        struct tm tm {};
        char when[32] = "0000-00-00 00:00:00";
        if (gmtime_r(&t, &tm)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
        char head[64];
        std::snprintf(head, sizeof head, "%c %10d %s ", e->IsFolder() ? 'd' : 'f', static_cast<int>(e->GetSize()),
                      when);
        line = head;
    }
    line += Printable(shown) + "\n";
    if (!m_outputFailed && !WriteOut(line)) m_outputFailed = true;
}

int Run::List()
{
    if (!OpenSafe()) return kExitFailed;
    std::string path = m_inv.operands.size() > 1 ? m_inv.operands[1] : "/";
    EntryPtr start = Resolve(path);
    if (!start) return kExitFailed;
    std::string base = Normal(path);
    int status = kExitOk;
    DirPtr folder = AsFolder(start);
    if (!folder) {
        PrintEntry(start, m_inv.recursive ? base : Utf16ToUtf8(start->GetName()));
    } else if (!m_inv.recursive) {
        for (const EntryPtr& e : Ordered(folder)) PrintEntry(e, Utf16ToUtf8(e->GetName()));
    } else {
        // Depth first without recursion: each folder is followed by what it
        // holds. A folder met again inside itself (a damaged safe) stops
        // there, and so does one whose id was listed before: rows sharing an
        // id show the same children, and n levels of two would print 2^n.
        struct Frame {
            std::vector<EntryPtr> items;
            size_t next;
            std::string path;
            int32_t id;
        };
        std::vector<Frame> stack;
        std::unordered_set<int32_t> open{folder->GetId()}, listed{folder->GetId()};
        stack.push_back({Ordered(folder), 0, base, folder->GetId()});
        while (!stack.empty() && !m_outputFailed) {
            if (stack.back().next == stack.back().items.size()) {
                open.erase(stack.back().id);
                stack.pop_back();
                continue;
            }
            EntryPtr e = stack.back().items[stack.back().next++];
            std::string shown = ChildPath(stack.back().path, e->GetName());
            PrintEntry(e, shown);
            if (DirPtr sub = AsFolder(e)) {
                if (!open.insert(sub->GetId()).second) {
                    Fail(shown, "the folder holds itself (the safe is damaged; see zelbrin-cli check)");
                    status = kExitFailed;
                    continue;
                }
                if (!listed.insert(sub->GetId()).second) {
                    open.erase(sub->GetId());
                    Fail(shown, "the folder was listed before (the safe is damaged; see zelbrin-cli check)");
                    status = kExitFailed;
                    continue;
                }
                std::vector<EntryPtr> items = Ordered(sub);
                stack.push_back({std::move(items), 0, shown, sub->GetId()});
            }
        }
    }
    if (!FinishOut() || m_outputFailed) return kExitFailed;
    return status;
}

// ------------------------------------------------------------------ import

// The name a disk path comes in under: its last piece, or for "." and ".."
// the real folder's name.
bool DiskName(const std::string& path, std::u16string& name)
{
    std::string folder, leaf;
    SplitPath(path, folder, leaf);
    if (leaf.empty() || leaf == "." || leaf == "..") {
        std::error_code ec;
        leaf = std::filesystem::canonical(path, ec).filename().string();
        if (ec) leaf.clear();
    }
    name = Utf8ToUtf16(leaf);
    return !leaf.empty();
}

// Files and bytes below a disk path, counted as a folder import walks them:
// links to folders are not followed.
void CountDisk(const std::string& path, int64_t& files, int64_t& bytes)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (ec) return;
    if (fs::is_regular_file(status)) {
        ++files;
        bytes += static_cast<int64_t>(fs::file_size(path, ec));
        return;
    }
    if (!fs::is_directory(status)) return;
    for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        fs::file_status s = it->status(ec);
        if (!ec && fs::is_regular_file(s)) {
            ++files;
            std::error_code sizeError;
            uintmax_t size = it->file_size(sizeError);
            if (!sizeError) bytes += static_cast<int64_t>(size);
        }
        ec.clear();
    }
}

int Run::Import()
{
    ConflictMode mode = Mode();
    if (!OpenSafe()) return kExitFailed;
    std::string toText = m_inv.to.value_or("/");
    DirPtr target = ResolveFolder(toText);
    if (!target) return kExitFailed;
    std::string base = Normal(toText);

    InterruptGuard interrupt;
    ProgressMeter meter("importing");
    if (meter.Enabled()) {
        int64_t files = 0, bytes = 0;
        for (size_t i = 1; i < m_inv.operands.size(); ++i) CountDisk(m_inv.operands[i], files, bytes);
        meter.SetTotals(files, bytes);
    }
    m_mgr.ResetProgress();
    m_mgr.ClearFailures();
    m_mgr.SetProgressCallback([&meter](const ProgressInfo& info) { return meter.Update(info); });

    int status = kExitOk;
    for (size_t i = 1; i < m_inv.operands.size() && !InterruptGuard::Interrupted(); ++i) {
        const std::string& source = m_inv.operands[i];
        std::u16string name;
        struct stat st {};
        if (::stat(source.c_str(), &st) != 0) {
            Fail(source, errno == ENOENT ? ManagerErrorText(ErrSourceMissing) : ErrnoText(errno));
            status = kExitFailed;
            continue;
        }
        if (!DiskName(source, name)) {
            Fail(source, "cannot be imported: it has no name");
            status = kExitFailed;
            continue;
        }
        std::string entryPath = ChildPath(base, name);
        target->EnsureChildrenLoaded(target);
        if (mode == ConflictFail && target->ContainsName(name)) {
            Fail(entryPath, ManagerErrorText(ErrNameExists));
            status = kExitFailed;
            continue;
        }
        size_t failuresBefore = m_mgr.GetFailures().size();
        m_mgr.SetErrorCode(0);
        bool ok = S_ISDIR(st.st_mode) ? m_mgr.ImportFolder(target, source, name, mode) != nullptr
                                      : m_mgr.ImportFile(target, source, name, mode) != nullptr;
        if (!ReportFailures(failuresBefore)) status = kExitFailed;
        if (!ok && m_mgr.GetErrorCode() != ErrCancelled) {
            // A clash is the entry's; anything else is about the source.
            Fail(m_mgr.GetErrorCode() == ErrNameExists ? entryPath : source, Reason(m_mgr, "could not be imported"));
            status = kExitFailed;
        }
    }
    meter.Finish();
    if (InterruptGuard::Interrupted()) {
        Fail("interrupted; what was imported before stays in the safe");
        return kExitFailed;
    }
    return status;
}

// ------------------------------------------------------------------ export

// Files and bytes below an entry, each folder counted once.
void CountEntries(const EntryPtr& start, int64_t& files, int64_t& bytes)
{
    std::vector<EntryPtr> pending{start};
    std::unordered_set<int32_t> seen;
    while (!pending.empty()) {
        EntryPtr e = pending.back();
        pending.pop_back();
        if (DirPtr folder = AsFolder(e)) {
            if (!seen.insert(folder->GetId()).second) continue;
            folder->EnsureChildrenLoaded(folder);
            for (const EntryPtr& child : folder->GetChildren()) pending.push_back(child);
        } else if (e->GetSize() > 0) {
            ++files;
            bytes += e->GetSize();
        } else {
            ++files;
        }
    }
}

bool IsFolderOnDisk(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ExistsOnDisk(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Writes a safe folder's content into an existing disk folder: files of the
// same names are replaced, folders of the same names merged in turn.
bool Run::MergeFolder(const DirPtr& folder, const std::string& target)
{
    bool ok = true;
    std::vector<std::pair<DirPtr, std::string>> pending{{folder, target}};
    std::unordered_set<int32_t> seen;
    while (!pending.empty() && !InterruptGuard::Interrupted()) {
        auto [dir, diskPath] = pending.back();
        pending.pop_back();
        if (!seen.insert(dir->GetId()).second) continue;
        for (const EntryPtr& child : Ordered(dir)) {
            std::string childPath;
            if (!IsValidEntryName(child->GetName()) ||
                !JoinPath(diskPath, Utf16ToUtf8(child->GetName()), childPath)) {
                Fail(diskPath + "/" + Utf16ToUtf8(child->GetName()), ManagerErrorText(ErrBadChildPath));
                ok = false;
                continue;
            }
            size_t failuresBefore = m_mgr.GetFailures().size();
            m_mgr.SetErrorCode(0);
            bool done;
            if (DirPtr sub = AsFolder(child)) {
                if (IsFolderOnDisk(childPath)) {
                    pending.push_back({sub, childPath});
                    continue;
                }
                if (ExistsOnDisk(childPath)) {
                    Fail(childPath, "exists and is not a folder");
                    ok = false;
                    continue;
                }
                done = m_mgr.ExportFolder(sub, childPath);
            } else {
                if (IsFolderOnDisk(childPath)) {
                    Fail(childPath, "is a folder");
                    ok = false;
                    continue;
                }
                done = m_mgr.ExportFile(AsFile(child), childPath, true);
            }
            if (!ReportFailures(failuresBefore)) ok = false;
            if (!done && m_mgr.GetErrorCode() != ErrCancelled) {
                Fail(childPath, ExportReason(m_mgr.GetErrorCode()));
                ok = false;
            }
        }
    }
    return ok;
}

// Exports one entry into the disk folder `folder` under the entry's name,
// settling a clash by the conflict mode.
bool Run::ExportInto(const EntryPtr& entry, const std::string& folder, const std::string& entryPath)
{
    std::string name = Utf16ToUtf8(entry->GetName()), target;
    if (!IsValidEntryName(entry->GetName()) || !JoinPath(folder, name, target)) {
        Fail(entryPath, ManagerErrorText(ErrBadChildPath));
        return false;
    }
    ConflictMode mode = Mode();
    if (ExistsOnDisk(target)) {
        if (mode == ConflictFail) {
            Fail(target, ManagerErrorText(ErrTargetExists));
            return false;
        }
        if (mode == ConflictRename) {
            std::string candidate;
            for (int32_t counter = 1;; ++counter) {
                if (counter == INT32_MAX || !MakeNumberedName(name, counter, candidate) ||
                    !JoinPath(folder, candidate, target)) {
                    Fail(entryPath, "no free name to write it under");
                    return false;
                }
                if (!ExistsOnDisk(target)) break;
            }
        } else if (DirPtr sub = AsFolder(entry)) {
            if (!IsFolderOnDisk(target)) {
                Fail(target, "exists and is not a folder");
                return false;
            }
            return MergeFolder(sub, target);
        } else if (IsFolderOnDisk(target)) {
            Fail(target, "is a folder");
            return false;
        }
    }
    size_t failuresBefore = m_mgr.GetFailures().size();
    m_mgr.SetErrorCode(0);
    bool done = entry->IsFolder() ? m_mgr.ExportFolder(AsFolder(entry), target)
                                  : m_mgr.ExportFile(AsFile(entry), target, true);
    bool ok = ReportFailures(failuresBefore);
    if (!done && m_mgr.GetErrorCode() != ErrCancelled) Fail(target, ExportReason(m_mgr.GetErrorCode()));
    return ok && done;
}

int Run::Export()
{
    if (!OpenSafe()) return kExitFailed;
    const std::string& folder = *m_inv.to;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        Fail(folder, errno == ENOENT ? "no such folder" : ErrnoText(errno));
        return kExitFailed;
    }
    if (!S_ISDIR(st.st_mode)) {
        Fail(folder, "not a folder");
        return kExitFailed;
    }
    int status = kExitOk;
    // What to write: "/" stands for everything in the root.
    std::vector<std::pair<EntryPtr, std::string>> items;
    for (size_t i = 1; i < m_inv.operands.size(); ++i) {
        EntryPtr e = Resolve(m_inv.operands[i]);
        if (!e) {
            status = kExitFailed;
            continue;
        }
        std::string path = Normal(m_inv.operands[i]);
        if (e == m_mgr.GetRoot()) {
            for (const EntryPtr& child : Ordered(AsFolder(e))) items.push_back({child, ChildPath("/", child->GetName())});
        } else {
            items.push_back({e, path});
        }
    }

    InterruptGuard interrupt;
    ProgressMeter meter("exporting");
    if (meter.Enabled()) {
        int64_t files = 0, bytes = 0;
        for (const auto& item : items) CountEntries(item.first, files, bytes);
        meter.SetTotals(files, bytes);
    }
    m_mgr.ResetProgress();
    m_mgr.ClearFailures();
    m_mgr.SetProgressCallback([&meter](const ProgressInfo& info) { return meter.Update(info); });
    for (const auto& item : items) {
        if (InterruptGuard::Interrupted()) break;
        if (!ExportInto(item.first, folder, item.second)) status = kExitFailed;
    }
    meter.Finish();
    if (InterruptGuard::Interrupted()) {
        Fail("interrupted; what was written before stays on disk");
        return kExitFailed;
    }
    return status;
}

// ------------------------------------------------------------------ cat

int Run::Cat()
{
    if (!OpenSafe()) return kExitFailed;
    const std::string& path = m_inv.operands[1];
    EntryPtr e = Resolve(path);
    if (!e) return kExitFailed;
    FilePtr file = AsFile(e);
    if (!file) {
        Fail(path, "is a folder");
        return kExitFailed;
    }
    int32_t size = file->GetSize();
    if (size <= 0) return FinishOut() ? kExitOk : kExitFailed;

    if (size <= kCatInMemory) {
        // The content is read whole; the stored length must agree with the
        // file's size, or the bytes would not all come from the safe.
        if (m_mgr.ReadFileDataLength(file->GetId()) != size) {
            Fail(path, "the content is missing or damaged (see zelbrin-cli check)");
            return kExitFailed;
        }
        std::vector<unsigned char> buffer(static_cast<size_t>(size));
        int n = size;
        m_mgr.SetErrorCode(0);
        bool ok = m_mgr.ReadFileData(file, buffer.data(), n);
        if (!ok) {
            std::fill(buffer.begin(), buffer.end(), 0);
            Fail(path, Reason(m_mgr, "the content cannot be read"));
            return kExitFailed;
        }
        bool written = WriteOut(buffer.data(), buffer.size());
        std::fill(buffer.begin(), buffer.end(), 0);
        bool flushed = FinishOut();
        return written && flushed ? kExitOk : kExitFailed;
    }

    // A large file goes through a folder only this user can enter; the file
    // is unlinked as soon as it is open, so nothing stays behind.
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelbrin-cat-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        Fail(path, "no temporary folder: " + ErrnoText(errno));
        return kExitFailed;
    }
    std::string temp = folder + "/content";
    m_mgr.SetErrorCode(0);
    bool exported = m_mgr.ExportFile(file, temp, false);
    UniqueFd fd(exported ? ::open(temp.c_str(), O_RDONLY | O_CLOEXEC) : -1);
    ::unlink(temp.c_str());
    ::rmdir(folder.c_str());
    if (!fd.IsOpen()) {
        Fail(path, Reason(m_mgr, "the content cannot be read"));
        return kExitFailed;
    }
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    for (;;) {
        ssize_t n = ReadSome(fd.Get(), buffer.data(), buffer.size());
        if (n < 0) {
            Fail(path, "the content cannot be read: " + ErrnoText(errno));
            ok = false;
            break;
        }
        if (n == 0) break;
        if (!WriteOut(buffer.data(), static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    fd.Close();
    std::fill(buffer.begin(), buffer.end(), 0);
    bool flushed = FinishOut();
    return ok && flushed ? kExitOk : kExitFailed;
}

// ------------------------------------------------------------------ mkdir, mv, rm

int Run::MakeFolder()
{
    if (!OpenSafe()) return kExitFailed;
    int status = kExitOk;
    for (size_t i = 1; i < m_inv.operands.size(); ++i) {
        const std::string& path = m_inv.operands[i];
        std::vector<std::string> pieces = Pieces(path);
        if (pieces.empty()) {
            Fail(path, ManagerErrorText(ErrNameExists));
            status = kExitFailed;
            continue;
        }
        std::string parentPath;
        for (size_t k = 0; k + 1 < pieces.size(); ++k) parentPath += "/" + pieces[k];
        EntryPtr parentEntry = Resolve(parentPath.empty() ? "/" : parentPath, false);
        DirPtr parent = AsFolder(parentEntry);
        if (!parent) {
            Fail(path, parentEntry ? "its parent is not a folder" : "no such folder to hold it");
            status = kExitFailed;
            continue;
        }
        m_mgr.SetErrorCode(0);
        if (!m_mgr.CreateFolder(parent, Utf8ToUtf16(pieces.back()))) {
            Fail(path, Reason(m_mgr, "the folder could not be made"));
            status = kExitFailed;
        }
    }
    return status;
}

int Run::Move()
{
    if (!OpenSafe()) return kExitFailed;
    const std::string& from = m_inv.operands[1];
    const std::string& to = m_inv.operands[2];
    EntryPtr entry = Resolve(from);
    if (!entry) return kExitFailed;
    if (entry == m_mgr.GetRoot()) {
        Fail(from, "the root folder cannot be moved");
        return kExitFailed;
    }
    DirPtr newParent;
    std::u16string newName;
    EntryPtr existing = Resolve(to, false);
    if (existing && existing->IsFolder()) {
        // An existing folder: the entry moves into it under its own name.
        newParent = AsFolder(existing);
        newName = entry->GetName();
    } else if (existing) {
        Fail(to, ManagerErrorText(ErrNameExists));
        return kExitFailed;
    } else {
        std::vector<std::string> pieces = Pieces(to);
        if (pieces.empty()) {
            newParent = m_mgr.GetRoot();
            newName = entry->GetName();
        } else {
            std::string parentPath;
            for (size_t k = 0; k + 1 < pieces.size(); ++k) parentPath += "/" + pieces[k];
            EntryPtr parentEntry = Resolve(parentPath.empty() ? "/" : parentPath, false);
            newParent = AsFolder(parentEntry);
            if (!newParent) {
                Fail(to, parentEntry ? "its parent is not a folder" : "no such folder to hold it");
                return kExitFailed;
            }
            newName = Utf8ToUtf16(pieces.back());
        }
    }
    if (entry->IsFolder() && (newParent->GetId() == entry->GetId() || HasAncestor(entry, false, newParent))) {
        Fail(from, "a folder cannot move into itself or below itself");
        return kExitFailed;
    }
    m_mgr.SetErrorCode(0);
    if (!m_mgr.MoveEntry(entry, newParent, newName)) {
        Fail(from, Reason(m_mgr, "could not be moved"));
        return kExitFailed;
    }
    return kExitOk;
}

int Run::Remove()
{
    if (!OpenSafe()) return kExitFailed;
    int status = kExitOk;
    for (size_t i = 1; i < m_inv.operands.size(); ++i) {
        const std::string& path = m_inv.operands[i];
        EntryPtr e = Resolve(path);
        if (!e) {
            status = kExitFailed;
            continue;
        }
        bool ok;
        m_mgr.SetErrorCode(0);
        if (e == m_mgr.GetRoot()) {
            Fail(path, "the root folder cannot be removed");
            status = kExitFailed;
            continue;
        } else if (DirPtr folder = AsFolder(e)) {
            if (!m_inv.recursive) {
                Fail(path, "is a folder (use -r to remove it with everything in it)");
                status = kExitFailed;
                continue;
            }
            ok = m_mgr.RemoveFolder(folder);
        } else {
            ok = m_mgr.RemoveFile(AsFile(e));
        }
        if (!ok) {
            Fail(path, Reason(m_mgr, "could not be removed"));
            status = kExitFailed;
        }
    }
    return status;
}

// ------------------------------------------------------------------ passwd, check

int Run::ChangePassword()
{
    if (!OpenSafe()) return kExitFailed;
    Secret newPassword;
    PasswordSource source{m_inv.newPasswordFile, "--new-password-file", "ZELBRIN_NEW_PASSWORD",
                          "New password for " + m_safe + ": ", true, true};
    std::string error;
    if (!GetPassword(source, newPassword, error)) {
        Fail(error);
        return kExitFailed;
    }
    InterruptGuard interrupt;
    m_mgr.ResetProgress();
    m_mgr.SetProgressCallback([](const ProgressInfo&) { return !InterruptGuard::Interrupted(); });
    m_mgr.SetErrorCode(0);
    if (!m_mgr.ChangePassword(newPassword.Data(), newPassword.Size())) {
        Fail(m_safe, std::string("the password was not changed: ") + Reason(m_mgr, "the safe could not be written"));
        return kExitFailed;
    }
    return kExitOk;
}

int Run::Check()
{
    if (!SafeFileExists()) return kExitFailed;
    Secret password;
    if (!GetSafePassword(password, false)) return kExitFailed;
    SafeCheckReport report = CheckSafe(m_safe, password.Data(), password.Size());
    password.Wipe();
    for (const std::string& problem : report.problems) WriteOut(Printable(problem) + "\n");
    bool flushed = FinishOut();
    if (report.error == ErrWrongPassword) {
        Fail("wrong password for " + Printable(m_safe));
        return kExitFailed;
    }
    if (!report.problems.empty()) {
        Fail(m_safe, std::to_string(report.problems.size()) +
                         (report.problems.size() == 1 ? " problem found" : " problems found"));
        return kExitFailed;
    }
    if (report.error != 0) {
        Fail(m_safe, ManagerErrorText(report.error));
        return kExitFailed;
    }
    WriteOut(Printable(m_safe) + ": no problems found\n");
    return FinishOut() && flushed ? kExitOk : kExitFailed;
}

}  // namespace

// ------------------------------------------------------------------ shared

void Fail(const std::string& what, const std::string& why)
{
    std::string line = "zelbrin-cli: " + Printable(what);
    if (!why.empty()) line += ": " + why;
    line += "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

std::string Printable(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

int Main(int argc, char** argv)
{
    // A reader that goes away shows as a write error, not a killed process.
    signal(SIGPIPE, SIG_IGN);
    try {
        Invocation inv;
        std::string error;
        if (!ParseArguments(argc, argv, inv, error)) {
            Fail(error);
            return kExitUsage;
        }
        if (inv.version) {
            WriteOut(std::string("zelbrin-cli ") + ZELBRIN_VERSION_TEXT + "\n");
            return FinishOut() ? kExitOk : kExitFailed;
        }
        if (inv.help) {
            WriteOut(HelpText(inv.command));
            return FinishOut() ? kExitOk : kExitFailed;
        }
        Run run(inv);
        return run.Execute();
    } catch (const std::bad_alloc&) {
        Fail("out of memory");
    } catch (const CppSQLite3Exception& e) {
        Fail(ErrorDetail(e));
    } catch (const std::exception& e) {
        Fail(e.what());
    } catch (...) {
        Fail("unexpected failure");
    }
    return kExitFailed;
}

}  // namespace zelbrin::cli
