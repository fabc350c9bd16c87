// zelbrin-cli export: safe files and folders onto the disk.
#include "cli/Command.h"

#include "cli/Progress.h"

#include <sys/stat.h>

#include <cerrno>

namespace zelbrin::cli {

namespace {

// The reason of an export's failure: a database failure while exporting is
// a read, not a write.
std::string ExportReason(int code)
{
    if (code == ErrDatabase) return "the content cannot be read from the safe (see zelbrin-cli check)";
    return ErrorText(code, "could not be written");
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
    std::vector<EntryPtr> entries;
    for (size_t i = 1; i < ctx.inv.operands.size(); ++i) {
        EntryPtr e = ctx.Resolve(ctx.inv.operands[i]);
        if (!e) {
            status = kExitFailed;
        } else if (e == ctx.mgr.GetRoot()) {
            for (const EntryPtr& child : FoldersFirst(AsFolder(e))) entries.push_back(child);
        } else {
            entries.push_back(e);
        }
    }

    InterruptGuard interrupt;
    ProgressMeter meter("exporting");
    TransferOptions options = meter.Options(
        ctx.Mode(), [&](int64_t& files, int64_t& bytes) { CountEntries(entries, files, bytes); });
    TransferResult result = ExportEntries(ctx.mgr, entries, folder, options);
    meter.Finish();
    if (!ctx.ReportFailures(result, ExportReason)) status = kExitFailed;
    if (InterruptGuard::Interrupted()) {
        Fail("interrupted; what was written before stays on disk");
        return kExitFailed;
    }
    return status;
}

}  // namespace zelbrin::cli
