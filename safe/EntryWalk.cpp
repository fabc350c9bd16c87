// Entry paths and the one walk over a stored subtree.
#include "safe/Transfer.h"

#include "util/TextConv.h"

#include <unordered_set>

namespace zelbrin {

// Codes outside this list, such as ErrNotOpen and ErrDatabase from ResolveEntryPath, get their
// text from ManagerErrorText.
const char* TransferErrorText(int code)
{
    switch (code) {
    case ErrNoSuchEntry: return "no such entry";
    case ErrNotAFolder: return "not a folder";
    case ErrTargetNotFolder: return "exists and is not a folder";
    case ErrTargetIsFolder: return "is a folder";
    case ErrNoFreeName: return "no free name to write it under";
    case ErrNameTwice: return "another entry of the same name in its folder was written there first";
    case ErrNoDiskName: return "cannot be imported: it has no name";
    case ErrFolderLoop: return "the folder holds itself (the safe is damaged)";
    case ErrFolderRepeated: return "the folder was met before (the safe is damaged)";
    default: return ManagerErrorText(code);
    }
}

// ---------------------------------------------------------------- entry paths

std::vector<std::string> EntryPathPieces(const std::string& path)
{
    std::vector<std::string> out;
    size_t start = 0;
    // Empty pieces are dropped, so "/a//b/" gives "a" and "b", and "" or "/" gives an empty list.
    // The last step sets start to size + 1, which ends the loop.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string NormalEntryPath(const std::string& path)
{
    std::string out;
    // Only slashes are normalised: "a//b/" becomes "/a/b", while "." and ".." stay as ordinary
    // names.
    for (const std::string& piece : EntryPathPieces(path)) out += "/" + piece;
    return out.empty() ? "/" : out;
}

std::string ChildEntryPath(const std::string& folder, const std::u16string& name)
{
    // The root already ends in a slash, so it is left out here to avoid "//name".
    return (folder == "/" ? "" : folder) + "/" + Utf16ToUtf8(name);
}

std::string EntryPathOf(const EntryPtr& entry)
{
    std::vector<std::u16string> names;
    // Climbs from the entry and stops at the one without a parent, so the root's own name is never
    // part of the path. A null entry gives "/" just as the root does.
    for (EntryPtr e = entry; e && e->GetParent(); e = e->GetParent()) names.push_back(e->GetName());
    std::string out;
    for (auto it = names.rbegin(); it != names.rend(); ++it) out += "/" + Utf16ToUtf8(*it);
    return out.empty() ? "/" : out;
}

namespace {

// Loads a folder's children; false when they cannot be read.
bool Load(const DirPtr& folder)
{
    try {
        folder->EnsureChildrenLoaded(folder);
        return true;
    } catch (const CppSQLite3Exception&) {
        return false;
    }
}

}  // namespace

Resolved ResolveEntryPath(CDBEntryManager& mgr, const std::string& path, bool wantFolder)
{
    EntryPtr current = mgr.GetRoot();
    if (!current) return {nullptr, ErrNotOpen};
    for (const std::string& piece : EntryPathPieces(path)) {
        DirPtr folder = AsFolder(current);
        // A file in the middle of a path counts as a missing entry; ErrNotAFolder is kept for a
        // last piece that was found but is not a folder.
        if (!folder) return {nullptr, ErrNoSuchEntry};
        if (!Load(folder)) return {nullptr, ErrDatabase};
        current = folder->FindChildByName(Utf8ToUtf16(piece));
        if (!current) return {nullptr, ErrNoSuchEntry};
    }
    if (wantFolder && !current->IsFolder()) return {nullptr, ErrNotAFolder};
    return {current, 0};
}

std::vector<EntryPtr> FoldersFirst(const DirPtr& folder)
{
    std::vector<EntryPtr> out;
    if (!folder) return out;
    // Called directly, not through Load, so a database exception reaches the caller. WalkEntries
    // runs Load on the folder first.
    folder->EnsureChildrenLoaded(folder);
    for (const EntryPtr& e : folder->GetChildren())
        if (e->IsFolder()) out.push_back(e);
    for (const EntryPtr& e : folder->GetChildren())
        if (!e->IsFolder()) out.push_back(e);
    return out;
}

// ---------------------------------------------------------------- the walk

bool WalkEntries(const DirPtr& start, const std::string& startPath,
                 const std::function<WalkNext(const WalkItem&)>& visit)
{
    // An explicit stack, not recursion, so a deep tree cannot exhaust the
    // call stack. `open` holds the folders on the current path, `entered`
    // every folder entered so far. The path is kept once and cut back as
    // the walk goes up, so memory follows the depth, not the sum of the
    // paths of a deep chain.
    struct Frame {
        // A copy of the child list, so a visit that changes the folder does not shift `next`.
        std::vector<EntryPtr> items;
        size_t next;
        size_t pathLength;
        int32_t id;
    };
    // The start folder itself is never visited. False here looks the same to the caller as a visit
    // that answered Stop.
    if (!start || !Load(start)) return false;
    std::vector<Frame> stack;
    std::unordered_set<int32_t> open{start->GetId()}, entered{start->GetId()};
    std::string path = NormalEntryPath(startPath);
    if (path == "/") path.clear();
    stack.push_back({FoldersFirst(start), 0, path.size(), start->GetId()});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.items.size()) {
            // The id stays in `entered`, so meeting this folder again later is reported as
            // repeated, not as a loop.
            open.erase(top.id);
            stack.pop_back();
            continue;
        }
        WalkItem item;
        // `top` must not be used after the push below, which may move the stack's frames.
        item.entry = top.items[top.next++];
        // Cuts off what the previous item left: with "/a" open, pathLength is 2, so "/a/b/c"
        // shrinks to "/a" and then grows to "/a/d".
        path.resize(top.pathLength);
        path += '/';
        path += Utf16ToUtf8(item.entry->GetName());
        item.depth = static_cast<int>(stack.size());
        DirPtr sub = AsFolder(item.entry);
        if (sub) {
            // The loop test comes first because open folders are in `entered` too. Loading before
            // the visit lets the visitor see a folder that cannot be read.
            if (open.count(sub->GetId()))
                item.problem = ErrFolderLoop;
            else if (entered.count(sub->GetId()))
                item.problem = ErrFolderRepeated;
            else if (!Load(sub))
                item.problem = ErrDatabase;
        }
        // Lent to the visit, not copied.
        item.path.swap(path);
        WalkNext next = visit(item);
        path.swap(item.path);
        if (next == WalkNext::Stop) return false;
        // A folder with a problem is still visited but not entered, which is what ends a loop. One
        // passed over is not added to `entered`, so meeting it again is no problem.
        if (!sub || item.problem || next == WalkNext::Over) continue;
        open.insert(sub->GetId());
        entered.insert(sub->GetId());
        std::vector<EntryPtr> items = FoldersFirst(sub);
        stack.push_back({std::move(items), 0, path.size(), sub->GetId()});
    }
    // True means the walk reached its end, even if some items carried a problem.
    return true;
}

}  // namespace zelbrin
