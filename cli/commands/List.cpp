// zelbrin-cli ls: a folder's entries, or the whole tree below it.
#include "cli/Command.h"

#include "util/TextConv.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <unordered_set>

namespace zelbrin::cli {

namespace {

void PrintEntry(Context& ctx, const EntryPtr& e, const std::string& shown)
{
    std::string line;
    if (ctx.inv.longFormat) {
        time_t t = static_cast<time_t>(e->GetModifyTime());
        struct tm tm {};
        char when[32] = "0000-00-00 00:00:00";
        if (gmtime_r(&t, &tm)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
        char head[64];
        std::snprintf(head, sizeof head, "%c %10d %s ", e->IsFolder() ? 'd' : 'f', static_cast<int>(e->GetSize()),
                      when);
        line = head;
    }
    line += Printable(shown) + "\n";
    if (!ctx.outputFailed && !WriteOut(line)) ctx.outputFailed = true;
}

}  // namespace

int RunList(Context& ctx)
{
    if (!ctx.OpenSafe()) return kExitFailed;
    std::string path = ctx.inv.operands.size() > 1 ? ctx.inv.operands[1] : "/";
    EntryPtr start = ctx.Resolve(path);
    if (!start) return kExitFailed;
    std::string base = Normal(path);
    int status = kExitOk;
    DirPtr folder = AsFolder(start);
    if (!folder) {
        PrintEntry(ctx, start, ctx.inv.recursive ? base : Utf16ToUtf8(start->GetName()));
    } else if (!ctx.inv.recursive) {
        for (const EntryPtr& e : Ordered(folder)) PrintEntry(ctx, e, Utf16ToUtf8(e->GetName()));
    } else {
        // Depth first without recursion: each folder is followed by what it
        // holds. A folder met again inside itself (a damaged safe) stops
        // there, and so does one whose id was listed before: rows sharing an
        // id show the same children, and n levels of two would print 2^n.
        struct Frame {
            std::vector<EntryPtr> items;
            size_t next;
            std::string path;
            int32_t id;
        };
        std::vector<Frame> stack;
        std::unordered_set<int32_t> open{folder->GetId()}, listed{folder->GetId()};
        stack.push_back({Ordered(folder), 0, base, folder->GetId()});
        while (!stack.empty() && !ctx.outputFailed) {
            if (stack.back().next == stack.back().items.size()) {
                open.erase(stack.back().id);
                stack.pop_back();
                continue;
            }
            EntryPtr e = stack.back().items[stack.back().next++];
            std::string shown = ChildPath(stack.back().path, e->GetName());
            PrintEntry(ctx, e, shown);
            if (DirPtr sub = AsFolder(e)) {
                if (!open.insert(sub->GetId()).second) {
                    Fail(shown, "the folder holds itself (the safe is damaged; see zelbrin-cli check)");
                    status = kExitFailed;
                    continue;
                }
                if (!listed.insert(sub->GetId()).second) {
                    open.erase(sub->GetId());
                    Fail(shown, "the folder was listed before (the safe is damaged; see zelbrin-cli check)");
                    status = kExitFailed;
                    continue;
                }
                std::vector<EntryPtr> items = Ordered(sub);
                stack.push_back({std::move(items), 0, shown, sub->GetId()});
            }
        }
    }
    if (!FinishOut() || ctx.outputFailed) return kExitFailed;
    return status;
}

}  // namespace zelbrin::cli
