// zelbrin-cli import: disk files and folders into the safe.
#include "cli/Command.h"

#include "cli/Progress.h"
#include "util/PathUtil.h"
#include "util/TextConv.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>

namespace zelbrin::cli {

namespace {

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

}  // namespace

int RunImport(Context& ctx)
{
    ConflictMode mode = ctx.Mode();
    if (!ctx.OpenSafe()) return kExitFailed;
    std::string toText = ctx.inv.to.value_or("/");
    DirPtr target = ctx.ResolveFolder(toText);
    if (!target) return kExitFailed;
    std::string base = Normal(toText);

    InterruptGuard interrupt;
    ProgressMeter meter("importing");
    if (meter.Enabled()) {
        int64_t files = 0, bytes = 0;
        for (size_t i = 1; i < ctx.inv.operands.size(); ++i) CountDisk(ctx.inv.operands[i], files, bytes);
        meter.SetTotals(files, bytes);
    }
    ctx.mgr.ResetProgress();
    ctx.mgr.ClearFailures();
    ctx.mgr.SetProgressCallback([&meter](const ProgressInfo& info) { return meter.Update(info); });

    int status = kExitOk;
    for (size_t i = 1; i < ctx.inv.operands.size() && !InterruptGuard::Interrupted(); ++i) {
        const std::string& source = ctx.inv.operands[i];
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
        size_t failuresBefore = ctx.mgr.GetFailures().size();
        ctx.mgr.SetErrorCode(0);
        bool ok = S_ISDIR(st.st_mode) ? ctx.mgr.ImportFolder(target, source, name, mode) != nullptr
                                      : ctx.mgr.ImportFile(target, source, name, mode) != nullptr;
        if (!ctx.ReportFailures(failuresBefore, FailureReason)) status = kExitFailed;
        int code = ctx.mgr.GetErrorCode();
        if (!ok && code != ErrCancelled) {
            // A clash, or the entry gone, is the entry's; another program's
            // password or lock is the safe's; anything else is the source's.
            const std::string& what = code == ErrNameExists || code == ErrEntryGone ? entryPath
                                      : code == ErrPasswordChanged || code == ErrBusy ? ctx.safe
                                                                                      : source;
            Fail(what, ctx.Reason("could not be imported"));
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

}  // namespace zelbrin::cli
