// zelbrin-cli export: safe files and folders onto the disk.
#include "cli/Command.h"

#include "cli/Progress.h"
#include "util/PathUtil.h"
#include "util/TextConv.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <unordered_set>

namespace zelbrin::cli {

namespace {

// The reason of an export's failure: the manager's, except that a database
// failure while exporting is a read, not a write.
std::string ExportReason(int code)
{
    if (code == ErrDatabase) return "the content cannot be read from the safe (see zelbrin-cli check)";
    return ErrorText(code, "could not be written");
}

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
bool MergeFolder(Context& ctx, const DirPtr& folder, const std::string& target)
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
            if (!IsValidEntryName(child->GetName()) || !JoinPath(diskPath, Utf16ToUtf8(child->GetName()), childPath)) {
                Fail(diskPath + "/" + Utf16ToUtf8(child->GetName()), ManagerErrorText(ErrBadChildPath));
                ok = false;
                continue;
            }
            size_t failuresBefore = ctx.mgr.GetFailures().size();
            ctx.mgr.SetErrorCode(0);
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
                done = ctx.mgr.ExportFolder(sub, childPath);
            } else {
                if (IsFolderOnDisk(childPath)) {
                    Fail(childPath, "is a folder");
                    ok = false;
                    continue;
                }
                done = ctx.mgr.ExportFile(AsFile(child), childPath, true);
            }
            if (!ctx.ReportFailures(failuresBefore, ExportReason)) ok = false;
            if (!done && ctx.mgr.GetErrorCode() != ErrCancelled) {
                Fail(childPath, ExportReason(ctx.mgr.GetErrorCode()));
                ok = false;
            }
        }
    }
    return ok;
}

// Exports one entry into the disk folder `folder` under the entry's name,
// settling a clash by the conflict mode.
bool ExportInto(Context& ctx, const EntryPtr& entry, const std::string& folder, const std::string& entryPath)
{
    std::string name = Utf16ToUtf8(entry->GetName()), target;
    if (!IsValidEntryName(entry->GetName()) || !JoinPath(folder, name, target)) {
        Fail(entryPath, ManagerErrorText(ErrBadChildPath));
        return false;
    }
    ConflictMode mode = ctx.Mode();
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
            return MergeFolder(ctx, sub, target);
        } else if (IsFolderOnDisk(target)) {
            Fail(target, "is a folder");
            return false;
        }
    }
    size_t failuresBefore = ctx.mgr.GetFailures().size();
    ctx.mgr.SetErrorCode(0);
    bool done = entry->IsFolder() ? ctx.mgr.ExportFolder(AsFolder(entry), target)
                                  : ctx.mgr.ExportFile(AsFile(entry), target, true);
    bool ok = ctx.ReportFailures(failuresBefore, ExportReason);
    if (!done && ctx.mgr.GetErrorCode() != ErrCancelled) Fail(target, ExportReason(ctx.mgr.GetErrorCode()));
    return ok && done;
}

}  // namespace

int RunExport(Context& ctx)
{
    if (!ctx.OpenSafe()) return kExitFailed;
    const std::string& folder = *ctx.inv.to;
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
    for (size_t i = 1; i < ctx.inv.operands.size(); ++i) {
        EntryPtr e = ctx.Resolve(ctx.inv.operands[i]);
        if (!e) {
            status = kExitFailed;
            continue;
        }
        std::string path = Normal(ctx.inv.operands[i]);
        if (e == ctx.mgr.GetRoot()) {
            for (const EntryPtr& child : Ordered(AsFolder(e)))
                items.push_back({child, ChildPath("/", child->GetName())});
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
    ctx.mgr.ResetProgress();
    ctx.mgr.ClearFailures();
    ctx.mgr.SetProgressCallback([&meter](const ProgressInfo& info) { return meter.Update(info); });
    for (const auto& item : items) {
        if (InterruptGuard::Interrupted()) break;
        if (!ExportInto(ctx, item.first, folder, item.second)) status = kExitFailed;
    }
    meter.Finish();
    if (InterruptGuard::Interrupted()) {
        Fail("interrupted; what was written before stays on disk");
        return kExitFailed;
    }
    return status;
}

}  // namespace zelbrin::cli
