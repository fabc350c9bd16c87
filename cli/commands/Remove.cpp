// zelbrin-cli rm: removing entries.
#include "cli/Command.h"

namespace zelbrin::cli {

// Handles the operands from index 1 on. A path that fails sets the status and the loop goes on, so
// the remaining paths are still tried; the result is kExitOk when none of them failed.
int RunRemove(Context& ctx)
{
    if (!ctx.OpenSafe()) return kExitFailed;
    int status = kExitOk;
    for (size_t i = 1; i < ctx.inv.operands.size(); ++i) {
        const std::string& path = ctx.inv.operands[i];
        EntryPtr e = ctx.Resolve(path);
        if (!e) {
            status = kExitFailed;
            continue;
        }
        bool ok;
        // Clears a code left by an earlier path before this one is removed.
        ctx.mgr.SetErrorCode(0);
        // Tested ahead of the folder case, so that -r does not reach the root.
        if (e == ctx.mgr.GetRoot()) {
            Fail(path, "the root folder cannot be removed");
            status = kExitFailed;
            continue;
        } else if (DirPtr folder = AsFolder(e)) {
            if (!ctx.inv.recursive) {
                Fail(path, "is a folder (use -r to remove it with everything in it)");
                status = kExitFailed;
                continue;
            }
            ok = ctx.mgr.RemoveFolder(folder);
        } else {
            ok = ctx.mgr.RemoveFile(AsFile(e));
        }
        if (!ok) {
            Fail(path, ctx.Reason("could not be removed"));
            status = kExitFailed;
        }
    }
    return status;
}

}  // namespace zelbrin::cli
