// zelbrin-cli ls: a folder's entries, or the whole tree below it.
#include "cli/Command.h"

#include "util/TextConv.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace zelbrin::cli {

namespace {

// Prints a single entry, or a folder's entries one level deep or as a whole tree, with every line
// going through PrintEntry. A failed write sets ctx.outputFailed, after which nothing more is
// printed and the walk stops. Damage found on the way is reported but does not end the listing; it
// only turns the exit status into a failed one.
void PrintEntry(Context& ctx, const EntryPtr& e, const std::string& shown)
{
    std::string line;
    if (ctx.inv.longFormat) {
        time_t t = static_cast<time_t>(e->GetModifyTime());
        struct tm tm {};
        // This text stays when gmtime_r cannot represent the time. Times are shown in UTC.
        char when[32] = "0000-00-00 00:00:00";
        if (gmtime_r(&t, &tm)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
        char head[64];
        // Sizes are padded to ten columns, so 1536 gets six spaces in front; a longer number
        // widens the line and is not cut.
        std::snprintf(head, sizeof head, "%c %10lld %s ", e->IsFolder() ? 'd' : 'f', static_cast<long long>(e->GetSize()),
                      when);
        line = head;
    }
    if (!ctx.outputFailed && !(WriteOut(line) && WriteOut(Printable(shown)) && WriteOut("\n", 1)))
        ctx.outputFailed = true;
}

// Why a folder of a damaged safe is not listed further.
std::string WalkReason(int problem)
{
    switch (problem) {
    case ErrFolderLoop: return "the folder holds itself (the safe is damaged; see zelbrin-cli check)";
    case ErrFolderRepeated: return "the folder was listed before (the safe is damaged; see zelbrin-cli check)";
    default: return "the folder cannot be read (see zelbrin-cli check)";
    }
}

}  // namespace

int RunList(Context& ctx)
{
    if (!ctx.OpenSafe()) return kExitFailed;
    std::string path = ctx.inv.operands.size() > 1 ? ctx.inv.operands[1] : "/";
    EntryPtr start = ctx.Resolve(path);
    if (!start) return kExitFailed;
    int status = kExitOk;
    DirPtr folder = AsFolder(start);
    if (!folder) {
        // AsFolder gave null, so the start is a file. A recursive listing shows it by path, as it
        // does for entries in a tree.
        PrintEntry(ctx, start, ctx.inv.recursive ? NormalEntryPath(path) : Utf16ToUtf8(start->GetName()));
    } else if (!ctx.inv.recursive) {
        for (const EntryPtr& e : FoldersFirst(folder)) PrintEntry(ctx, e, Utf16ToUtf8(e->GetName()));
    } else {
        // Each folder is followed by what it holds.
        FoldersFirst(folder);  // an unreadable start fails the command
        WalkEntries(folder, path, [&](const WalkItem& item) {
            PrintEntry(ctx, item.entry, item.path);
            // The entry's own line is already printed here, so a damaged folder still shows up in
            // the list.
            if (item.problem) {
                Fail(item.path, WalkReason(item.problem));
                status = kExitFailed;
            }
            return ctx.outputFailed ? WalkNext::Stop : WalkNext::Into;
        });
    }
    if (!FinishOut() || ctx.outputFailed) return kExitFailed;
    return status;
}

}  // namespace zelbrin::cli
