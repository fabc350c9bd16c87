// zelbrin-cli import: disk files and folders into the safe.
#include "cli/Command.h"

#include "cli/Progress.h"
#include "safe/Transfer.h"

namespace zelbrin::cli {

// Copies disk paths into one folder of a safe that the caller has already opened; both import and
// create end up here. Failures are gathered in the result and reported after the transfer, and
// either a failure or an interrupt makes the exit status a failed one.
int ImportInto(Context& ctx, const std::string& to, const std::vector<std::string>& sources, ConflictMode mode)
{
    DirPtr target = ctx.ResolveFolder(to);
    if (!target) return kExitFailed;
    InterruptGuard interrupt;
    ProgressMeter meter("importing");
    TransferOptions options = meter.Options(
        mode, [&](int64_t& files, int64_t& bytes) { CountDiskPaths(sources, files, bytes); });
    TransferResult result = ImportPaths(ctx.mgr, target, sources, options);
    // Clears the meter's line first, so the failure messages do not land on it.
    meter.Finish();
    ctx.ReportFailures(result);
    if (InterruptGuard::Interrupted()) {
        Fail("interrupted; what was imported before stays in the safe");
        return kExitFailed;
    }
    return result.failures.empty() ? kExitOk : kExitFailed;
}

int RunImport(Context& ctx)
{
    ConflictMode mode = ctx.Mode();
    if (!ctx.OpenSafe()) return kExitFailed;
    std::vector<std::string> sources(ctx.inv.operands.begin() + 1, ctx.inv.operands.end());
    return ImportInto(ctx, ctx.inv.to.value_or("/"), sources, mode);
}

}  // namespace zelbrin::cli
