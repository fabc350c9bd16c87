// zelbrin-cli find: entries of a subtree whose names match a pattern.
#include "cli/Command.h"

#include "safe/Find.h"
#include "util/TextConv.h"

namespace zelbrin::cli {

// Searches a name table read from the safe in one go, rather than walking folder by folder, and
// prints the path of each hit. With no folder operand the search starts from id 0.
int RunFind(Context& ctx)
{
    if (!ctx.OpenSafe()) return kExitFailed;
    NamePattern pattern(Utf8ToUtf16(ctx.inv.operands[1]));
    int32_t under = 0;
    if (ctx.inv.operands.size() > 2) {
        DirPtr folder = ctx.ResolveFolder(ctx.inv.operands[2]);
        if (!folder) return kExitFailed;
        under = folder->GetId();
    }
    NameTable table;
    if (int error = ctx.mgr.ReadNameTable(table)) {
        Fail(ctx.safe, ErrorText(error, "cannot be read"));
        return kExitFailed;
    }
    // No type given means both kinds, "d" means folders, and any other value means files.
    FindType type = !ctx.inv.type ? FindType::Any : *ctx.inv.type == "d" ? FindType::Folders : FindType::Files;
    std::vector<FindHit> hits = FindNames(table, pattern, under, type);
    for (const FindHit& hit : hits)
        if (!WriteOut(Printable(hit.path)) || !WriteOut("\n", 1)) {
            ctx.outputFailed = true;
            break;
        }
    if (!FinishOut() || ctx.outputFailed) return kExitFailed;
    // No match is a failed exit without a message, so scripts can test for a hit.
    return hits.empty() ? kExitFailed : kExitOk;
}

}  // namespace zelbrin::cli
