// Import of disk paths and export of entries, with one clash rule for both
// programs.
#include "safe/Transfer.h"

#include "util/PathUtil.h"
#include "util/TextConv.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <set>

namespace zelbrin {

namespace {

bool DiskItem(const std::string& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }

bool IsDiskFolder(const std::string& path)
{
    struct stat st {};
    return DiskItem(path, st) && S_ISDIR(st.st_mode);
}

bool OnDisk(const std::string& path)
{
    struct stat st {};
    return DiskItem(path, st);
}

// One transfer's hold on the manager: its progress callback and counts, and
// the failures it reads after each call. Stops are remembered here, since
// the manager forgets a stop asked for after a file's last chunk.
class Session {
public:
    Session(CDBEntryManager& mgr, const TransferOptions& options) : m_mgr(mgr), m_options(options)
    {
        m_mgr.ResetProgress();
        m_mgr.ClearFailures();
        if (m_options.progress) m_mgr.SetProgressCallback([this](const ProgressInfo& info) { return Report(info); });
    }
    ~Session()
    {
        if (m_options.progress) m_mgr.SetProgressCallback(nullptr);
        m_mgr.ClearFailures();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Asks whether to go on, between items (never before the first: a stop
    // always comes after something was tried).
    bool GoOn() { return !m_stopped && (!m_options.progress || Report(m_mgr.GetProgress())); }
    bool Stopped() const { return m_stopped; }

    // Settles the clash rule, asking when there is something to ask about;
    // nothing when the user declined.
    std::optional<ConflictMode> Mode(const std::vector<std::u16string>& clashes) const
    {
        if (clashes.empty() || !m_options.askOnClash) return m_options.mode;
        return m_options.askOnClash(clashes);
    }

    // Runs one manager call (its error code cleared first) and adds what it
    // noted: the items inside a folder walk, then the call's own failure
    // under `path` unless it was a stop.
    template <class Call>
    bool Run(TransferResult& result, const std::string& path, Call call)
    {
        m_mgr.SetErrorCode(0);
        m_mgr.ClearFailures();
        bool ok = call();
        for (const ItemFailure& f : m_mgr.GetFailures())
            if (f.error != ErrCancelled) result.failures.push_back({f.path, f.error});
        m_mgr.ClearFailures();
        int error = m_mgr.GetErrorCode();
        if (error == ErrCancelled) m_stopped = true;
        if (!ok && error != ErrCancelled) result.failures.push_back({path, error ? error : ErrDatabase});
        return ok;
    }

private:
    bool Report(const ProgressInfo& info)
    {
        if (m_stopped) return false;
        bool goOn = false;
        try {
            goOn = m_options.progress(info);
        } catch (...) {
            goOn = false;
        }
        if (!goOn) m_stopped = true;
        return goOn;
    }

    CDBEntryManager& m_mgr;
    const TransferOptions& m_options;
    bool m_stopped = false;
};

// The first free "name (n)" in the disk folder `folder`, as a path; empty
// when there is none.
std::string FreeDiskName(const std::string& folder, const std::u16string& name)
{
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string leaf = dir.IsOpen() ? FreeNumberedDiskName(dir.Get(), name) : std::string();
    std::string path;
    if (leaf.empty() || !JoinPath(folder, leaf, path)) return std::string();
    return path;
}

}  // namespace

// ---------------------------------------------------------------- counting

std::u16string DiskEntryName(const std::string& path)
{
    std::string folder, leaf;
    SplitPath(path, folder, leaf);
    if (leaf.empty() || leaf == "." || leaf == "..") {
        std::error_code ec;
        leaf = std::filesystem::canonical(path, ec).filename().string();
        if (ec) leaf.clear();
    }
    return Utf8ToUtf16(leaf);
}

void CountDiskPaths(const std::vector<std::string>& paths, int64_t& files, int64_t& bytes)
{
    namespace fs = std::filesystem;
    for (const std::string& path : paths) {
        std::error_code ec;
        fs::file_status status = fs::status(path, ec);
        if (ec) continue;
        if (fs::is_regular_file(status)) {
            ++files;
            uintmax_t size = fs::file_size(path, ec);
            if (!ec) bytes += static_cast<int64_t>(size);
            continue;
        }
        if (!fs::is_directory(status)) continue;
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
}

void CountEntries(const std::vector<EntryPtr>& entries, int64_t& files, int64_t& bytes)
{
    auto count = [&](const EntryPtr& e) {
        if (e->IsFolder()) return;
        ++files;
        bytes += std::max<int64_t>(0, e->GetSize());
    };
    for (const EntryPtr& entry : entries) {
        count(entry);
        if (DirPtr folder = AsFolder(entry))
            WalkEntries(folder, "/", [&](const WalkItem& item) {
                count(item.entry);
                return WalkNext::Into;
            });
    }
}

// ---------------------------------------------------------------- import

TransferResult ImportPaths(CDBEntryManager& mgr, const DirPtr& folder, const std::vector<std::string>& paths,
                           const TransferOptions& options)
{
    TransferResult result;
    if (!folder || !mgr.IsOpen()) {
        result.failures.push_back({"/", ErrNotOpen});
        return result;
    }
    try {
        folder->EnsureChildrenLoaded(folder);
    } catch (const CppSQLite3Exception&) {
        result.failures.push_back({EntryPathOf(folder), ErrDatabase});
        return result;
    }
    const std::string folderPath = EntryPathOf(folder);
    std::vector<std::u16string> names(paths.size()), clashes;
    for (size_t i = 0; i < paths.size(); ++i) {
        names[i] = DiskEntryName(paths[i]);
        if (!names[i].empty() && folder->ContainsName(names[i])) clashes.push_back(names[i]);
    }
    Session session(mgr, options);
    std::optional<ConflictMode> mode = session.Mode(clashes);
    if (!mode) {
        result.cancelled = true;
        return result;
    }

    // The items commit in batches, the last one here at the end.
    CDBEntryManager::BatchScope batch(mgr);
    for (size_t i = 0; i < paths.size() && (i == 0 || session.GoOn()); ++i) {
        const std::string& source = paths[i];
        struct stat st {};
        if (::stat(source.c_str(), &st) != 0) {
            result.failures.push_back({source, errno == ENOENT ? ErrSourceMissing : ErrSourceUnreadable});
            continue;
        }
        if (names[i].empty()) {
            result.failures.push_back({source, ErrNoDiskName});
            continue;
        }
        EntryPtr stored;
        std::set<EntryPtr> folders;  // before a folder import, to find the one it made
        if (S_ISDIR(st.st_mode))
            for (const EntryPtr& child : folder->GetChildren())
                if (child->IsFolder()) folders.insert(child);
        bool ok = session.Run(result, source, [&] {
            if (S_ISDIR(st.st_mode))
                stored = mgr.ImportFolder(folder, source, names[i], *mode);
            else
                stored = mgr.ImportFile(folder, source, names[i], *mode);
            return stored != nullptr;
        });
        // A stopped folder import keeps the folder it made or merged into.
        if (!stored && S_ISDIR(st.st_mode) && session.Stopped()) {
            for (const EntryPtr& child : folder->GetChildren())
                if (child->IsFolder() && !folders.count(child)) stored = child;
            if (!stored && *mode == ConflictOverwrite) stored = AsFolder(folder->FindChildByName(names[i]));
        }
        // A clash, or the entry gone, is the entry's; another program's
        // password or lock is the safe's; anything else is the source's.
        TransferFailure* last = result.failures.empty() ? nullptr : &result.failures.back();
        if (!ok && last && last->path == source) {
            if (last->error == ErrNameExists || last->error == ErrEntryGone)
                last->path = ChildEntryPath(folderPath, names[i]);
            else if (last->error == ErrPasswordChanged || last->error == ErrBusy)
                last->path = mgr.GetPath();
        }
        if (stored) result.stored.push_back(stored);
    }
    // A last commit that failed lost its files (noted each) and took them
    // out of the tree.
    if (!session.Run(result, mgr.GetPath(), [&] { return batch.End() == 0; })) {
        std::vector<EntryPtr> kept;
        for (const EntryPtr& entry : result.stored) {
            DirPtr parent = entry->GetParent();
            if (parent && parent->FindChildByName(entry->GetName()) == entry) kept.push_back(entry);
        }
        result.stored = std::move(kept);
    }
    result.cancelled = session.Stopped();
    result.filesDone = mgr.GetProgress().filesDone;
    return result;
}

// ---------------------------------------------------------------- export

namespace {

// Writes a stored folder into the disk folder `target`, made here when it is
// not there; an existing one (when merging) keeps its other items.
void ExportFolderInto(CDBEntryManager& mgr, Session& session, const DirPtr& folder, const std::string& target,
                      ConflictMode mode, TransferResult& result)
{
    size_t before = result.failures.size();
    session.Run(result, target, [&] { return mgr.ExportFolderInto(folder, target, mode); });
    // The manager's words for a clash, as a merge says them.
    for (size_t i = before; i < result.failures.size(); ++i) {
        int& error = result.failures[i].error;
        if (error == ErrTargetExists)
            error = ErrTargetNotFolder;
        else if (error == ErrTargetDirExists)
            error = ErrTargetIsFolder;
        else if (error == ErrBadName)
            error = ErrBadChildPath;
        else if (error == ErrNameExists)
            error = ErrNameTwice;
    }
}

}  // namespace

TransferResult ExportEntries(CDBEntryManager& mgr, const std::vector<EntryPtr>& entries, const std::string& folder,
                             const TransferOptions& options)
{
    TransferResult result;
    std::vector<std::string> targets(entries.size());
    std::vector<std::u16string> clashes;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::u16string& name = entries[i]->GetName();
        std::string target;
        if (!IsValidEntryName(name) || !JoinPath(folder, Utf16ToUtf8(name), target)) continue;
        targets[i] = target;
        if (OnDisk(target)) clashes.push_back(name);
    }
    Session session(mgr, options);
    std::optional<ConflictMode> mode = session.Mode(clashes);
    if (!mode) {
        result.cancelled = true;
        return result;
    }

    for (size_t i = 0; i < entries.size() && (i == 0 || session.GoOn()); ++i) {
        const EntryPtr& entry = entries[i];
        std::string target = targets[i];
        if (target.empty()) {
            result.failures.push_back({EntryPathOf(entry), ErrBadChildPath});
            continue;
        }
        struct stat st {};
        if (DiskItem(target, st)) {
            if (*mode == ConflictFail) {
                result.failures.push_back({target, ErrTargetExists});
                continue;
            }
            if (*mode == ConflictRename) {
                target = FreeDiskName(folder, entry->GetName());
                if (target.empty()) {
                    result.failures.push_back({EntryPathOf(entry), ErrNoFreeName});
                    continue;
                }
            } else if (entry->IsFolder() && !S_ISDIR(st.st_mode)) {
                result.failures.push_back({target, ErrTargetNotFolder});
                continue;
            } else if (!entry->IsFolder() && S_ISDIR(st.st_mode)) {
                result.failures.push_back({target, ErrTargetIsFolder});
                continue;
            }
        }
        bool whole;
        if (DirPtr sub = AsFolder(entry)) {
            size_t before = result.failures.size();
            ExportFolderInto(mgr, session, sub, target, *mode, result);
            whole = result.failures.size() == before && !session.Stopped();
        } else {
            whole = session.Run(result, target, [&] { return mgr.ExportFile(AsFile(entry), target, true); });
        }
        if (whole) result.written.push_back(target);
    }
    result.cancelled = session.Stopped();
    result.filesDone = mgr.GetProgress().filesDone;
    return result;
}

}  // namespace zelbrin
