// zelbrin-cli mv: renaming and moving an entry.
#include "cli/Command.h"

#include "util/TextConv.h"

namespace zelbrin::cli {

// Works out a new parent and a new name, then hands both to the manager in one call, so renaming
// and moving are the same operation. With /a/x as the source, a target /b/y that is a folder gives
// /b/y/x, while a missing /b/y makes the entry y inside /b. An existing file is not overwritten.
int RunMove(Context& ctx)
{
    if (!ctx.OpenSafe()) return kExitFailed;
    const std::string& from = ctx.inv.operands[1];
    const std::string& to = ctx.inv.operands[2];
    EntryPtr entry = ctx.Resolve(from);
    if (!entry) return kExitFailed;
    if (entry == ctx.mgr.GetRoot()) {
        Fail(from, "the root folder cannot be moved");
        return kExitFailed;
    }
    DirPtr newParent;
    std::u16string newName;
    EntryPtr existing = ctx.Resolve(to, false);
    if (existing && existing->IsFolder()) {
        // An existing folder: the entry moves into it under its own name.
        newParent = AsFolder(existing);
        newName = entry->GetName();
    } else if (existing) {
        Fail(to, ManagerErrorText(ErrNameExists));
        return kExitFailed;
    } else {
        std::vector<std::string> pieces = EntryPathPieces(to);
        if (pieces.empty()) {
            newParent = ctx.mgr.GetRoot();
            newName = entry->GetName();
        } else {
            newParent = ctx.ResolveParent(to, pieces);
            if (!newParent) return kExitFailed;
            newName = Utf8ToUtf16(pieces.back());
        }
    }
    // Without this test a folder could end up inside its own subtree, cut off from the root.
    // Moving /a to /a is caught by the id comparison, since the existing target becomes the new
    // parent.
    if (entry->IsFolder() && (newParent->GetId() == entry->GetId() || HasAncestor(entry, false, newParent))) {
        Fail(from, "a folder cannot move into itself or below itself");
        return kExitFailed;
    }
    ctx.mgr.SetErrorCode(0);
    if (!ctx.mgr.MoveEntry(entry, newParent, newName)) {
        Fail(from, ctx.Reason("could not be moved"));
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace zelbrin::cli
