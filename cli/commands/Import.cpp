// zelbrin-cli import: disk files and folders into the safe.
#include "cli/Command.h"

#include "cli/Progress.h"
#include "safe/Transfer.h"

namespace zelbrin::cli {

int RunImport(Context& ctx)
{
    ConflictMode mode = ctx.Mode();
    if (!ctx.OpenSafe()) return kExitFailed;
    DirPtr target = ctx.ResolveFolder(ctx.inv.to.value_or("/"));
    if (!target) return kExitFailed;
    std::vector<std::string> sources(ctx.inv.operands.begin() + 1, ctx.inv.operands.end());

    InterruptGuard interrupt;
    ProgressMeter meter("importing");
    if (meter.Enabled()) {
        int64_t files = 0, bytes = 0;
        CountDiskPaths(sources, files, bytes);
        meter.SetTotals(files, bytes);
    }
    TransferOptions options;
    options.mode = mode;
    options.progress = [&meter](const ProgressInfo& info) { return meter.Update(info); };
    TransferResult result = ImportPaths(ctx.mgr, target, sources, options);
    meter.Finish();
    ctx.ReportFailures(result);
    if (InterruptGuard::Interrupted()) {
        Fail("interrupted; what was imported before stays in the safe");
        return kExitFailed;
    }
    return result.failures.empty() ? kExitOk : kExitFailed;
}

}  // namespace zelbrin::cli
