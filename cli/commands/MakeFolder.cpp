// zelbrin-cli mkdir: new folders.
#include "cli/Command.h"

#include "util/TextConv.h"

namespace zelbrin::cli {

// Makes the folders in the order given and carries on after a failure, so one bad path does not
// keep the rest from being made. The exit status remembers that something failed.
int RunMakeFolder(Context& ctx)
{
    if (!ctx.OpenSafe()) return kExitFailed;
    int status = kExitOk;
    for (size_t i = 1; i < ctx.inv.operands.size(); ++i) {
        const std::string& path = ctx.inv.operands[i];
        std::vector<std::string> pieces = EntryPathPieces(path);
        // A path without pieces names the root, which exists already.
        if (pieces.empty()) {
            Fail(path, ManagerErrorText(ErrNameExists));
            status = kExitFailed;
            continue;
        }
        DirPtr parent = ctx.ResolveParent(path, pieces);
        if (!parent) {
            status = kExitFailed;
            continue;
        }
        ctx.mgr.SetErrorCode(0);
        if (!ctx.mgr.CreateFolder(parent, Utf8ToUtf16(pieces.back()))) {
            Fail(path, ctx.Reason("the folder could not be made"));
            status = kExitFailed;
        }
    }
    return status;
}

}  // namespace zelbrin::cli
