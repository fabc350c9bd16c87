// Moving files and folders between the disk and an open safe, for the window
// and the command-line tool alike: entry paths, one walk over a stored
// subtree, import of disk paths and export of entries.
//
// Each call returns what it did and every item that failed with its reason;
// it reads the manager's error code and failure list only for the call it
// makes. Asking the user, showing progress and stopping stay with the caller,
// as the callbacks of TransferOptions.
#pragma once

#include "safe/EntryManager.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelbrin {

// Reasons only a transfer gives, beside the ManagerError codes; TransferErrorText
// has the words for both.
enum TransferError {
    ErrNoSuchEntry = 101,      // no entry at that path
    ErrNotAFolder = 102,       // the entry at that path is a file
    ErrTargetNotFolder = 103,  // a folder would merge into a disk item that is no folder
    ErrTargetIsFolder = 104,   // a file would replace a disk folder
    ErrNoFreeName = 105,       // every numbered name is taken
    ErrNoDiskName = 106,       // a disk path without a last piece to name its entry
    ErrFolderLoop = 107,       // a stored folder holds itself (a damaged safe)
    ErrFolderRepeated = 108,   // a stored folder's id was met before (a damaged safe)
    ErrNameTwice = 109,        // export: an entry of the same name in the folder was written first
};

// A short user-facing text for a ManagerError or TransferError code ("" for
// 0 and unknown codes).
const char* TransferErrorText(int code);

// ---------------------------------------------------------------- entry paths

// Entry paths are names from the root joined by "/"; empty pieces are
// ignored, so "", "/" and "//" all name the root.
std::vector<std::string> EntryPathPieces(const std::string& path);
// The "/a/b" form of a path ("/" for the root).
std::string NormalEntryPath(const std::string& path);
// The path of a child called `name` of the folder at `folder`.
std::string ChildEntryPath(const std::string& folder, const std::u16string& name);
// The path of an entry of the tree, from its parents.
std::string EntryPathOf(const EntryPtr& entry);

struct Resolved {
    EntryPtr entry;  // empty on failure
    int error = 0;   // ErrNoSuchEntry, ErrNotAFolder (wantFolder), ErrDatabase or ErrNotOpen
};
// The entry at `path` in the open safe, loading folders on the way. With
// `wantFolder` a file there is refused (ErrNotAFolder). Names match exactly.
Resolved ResolveEntryPath(CDBEntryManager& mgr, const std::string& path, bool wantFolder = false);

// A folder's children, folders first, then files, each in stored order.
// Loads them when needed, letting the database layer's exception out.
std::vector<EntryPtr> FoldersFirst(const DirPtr& folder);

// ---------------------------------------------------------------- the walk

// One entry met by WalkEntries.
struct WalkItem {
    EntryPtr entry;
    std::string path;  // its entry path, below the start's path
    int depth = 1;     // 1 for the start's children
    // For a folder: 0 when its children follow, else why they do not
    // (ErrDatabase: they cannot be loaded; ErrFolderLoop, ErrFolderRepeated).
    int problem = 0;
};

// What the visitor wants next.
enum class WalkNext { Into, Over, Stop };

// Visits everything below `start` depth first, each folder before what it
// holds, folders before files. `startPath` is the start's entry path. A
// folder is entered once: one met again inside itself, or whose id was met
// before (rows sharing an id show the same children, and n levels of two
// would unfold into 2^n), is visited with its problem set and not entered,
// so the walk always ends and its work follows what is stored. Returning
// Over skips a folder's children; Stop ends the walk. Returns false when
// the visitor stopped it, or when the start's children cannot be loaded.
bool WalkEntries(const DirPtr& start, const std::string& startPath,
                 const std::function<WalkNext(const WalkItem&)>& visit);

// ---------------------------------------------------------------- transfers

struct TransferOptions {
    // How a clash with an entry (import) or a disk item (export) of the same
    // name is settled: fail it, number the new name, or overwrite (a file
    // replaces a file; a folder merges into a folder of its name, whose
    // items of the same names are replaced in turn and whose others stay).
    ConflictMode mode = ConflictFail;
    // When set, it is asked once, before anything moves, with the names
    // that clash; it returns the mode to use, or nothing to do nothing.
    std::function<std::optional<ConflictMode>(const std::vector<std::u16string>& names)> askOnClash;
    // Progress as content moves and after each item; false stops the
    // transfer at the next file boundary (what is done before stays).
    ProgressCallback progress;
};

// One item that failed, in the order met.
struct TransferFailure {
    std::string path;  // the disk path, or the entry path when the entry is at fault
    int error = 0;     // a ManagerError or TransferError
};

struct TransferResult {
    // Import: each top-level entry stored or merged into; a stopped folder
    // import lists the folder it made or merged into, with what it kept.
    std::vector<EntryPtr> stored;
    std::vector<std::string> written;  // export: the disk path of each top-level entry written
    std::vector<TransferFailure> failures;
    int64_t filesDone = 0;   // files moved whole
    bool cancelled = false;  // the user said no to the clash question, or stopped it
    bool Ok() const { return failures.empty() && !cancelled; }
};

// The name a disk path comes in under: its last piece, or for "." and ".."
// the real folder's name; empty when there is none.
std::u16string DiskEntryName(const std::string& path);

// Files and content bytes below disk paths (links to folders not followed)
// and below entries, for a progress bar's scale.
void CountDiskPaths(const std::vector<std::string>& paths, int64_t& files, int64_t& bytes);
void CountEntries(const std::vector<EntryPtr>& entries, int64_t& files, int64_t& bytes);

// Stores each disk path into `folder` under its DiskEntryName: a folder with
// everything in it, anything else as one file. Goes on past failed items.
TransferResult ImportPaths(CDBEntryManager& mgr, const DirPtr& folder, const std::vector<std::string>& paths,
                           const TransferOptions& options);

// Writes each entry into the existing disk folder `folder` under its own
// name, a folder with everything in it. A stored name that cannot be one
// file name there is refused (ErrBadChildPath). The clash rule holds inside
// folders too: a second stored entry of one name in a folder fails
// (ErrNameTwice) or is renamed unless overwriting. Goes on past failed items.
TransferResult ExportEntries(CDBEntryManager& mgr, const std::vector<EntryPtr>& entries, const std::string& folder,
                             const TransferOptions& options);

}  // namespace zelbrin
