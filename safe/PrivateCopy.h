// Decrypted copies of stored files for other applications, kept in a private
// folder of the user's runtime directory (a memory file system on current
// desktops) and overwritten and removed when done. The window and
// zelbrin-cli both open files through this.
#pragma once

#include "safe/EntryManager.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelbrin {

// The user's runtime directory ($XDG_RUNTIME_DIR) when it is an absolute
// path to a folder of this user's that no one else may enter; else "".
std::string RuntimeFolder();

// The command that opens `path` with the desktop's default application for
// its type: xdg-open, or the program $ZELBRIN_OPEN_WITH names (for tests and
// for users who want another opener).
std::vector<std::string> OpenCommand(const std::string& path);

// What a copy looked like when written or last stored back.
struct CopyStamp {
    int64_t size = -1;
    int64_t mtimeNs = 0;
    ino_t inode = 0;
    bool operator==(const CopyStamp&) const = default;
};

// One stored file copied out.
struct PrivateCopy {
    FilePtr entry;     // the file it came from (the new entry once stored back)
    std::string path;  // the copy, under the file's own name
    CopyStamp stamp;
};

// A folder "zelbrin-XXXXXX" (0700) in the runtime directory, with a marker
// naming this process, holding one subfolder per copy. Everything in it is
// overwritten and removed, the folder too, on destruction.
class PrivateStaging {
public:
    // Makes the folder in `runtimeFolder`; Error() tells when it could not.
    explicit PrivateStaging(const std::string& runtimeFolder);
    ~PrivateStaging();
    PrivateStaging(const PrivateStaging&) = delete;
    PrivateStaging& operator=(const PrivateStaging&) = delete;

    // 0, or the errno that kept the folder from being made.
    int Error() const { return m_error; }
    const std::string& Folder() const { return m_folder; }

    // Decrypts `file` to a subfolder of its own under the file's name (mode
    // 0600). The copy, or null with `error` set to a manager error.
    PrivateCopy* Copy(CDBEntryManager& manager, const FilePtr& file, int& error);
    // Saves `entries` (files and folders) into one new subfolder, for a drag
    // out: the subfolder, with their paths there in `paths`. Empty with
    // `error` set when any failed; what was written is wiped then.
    std::string CopyTree(CDBEntryManager& manager, const std::vector<EntryPtr>& entries,
                         std::vector<std::string>& paths, int& error);
    // The copies of Copy, in order.
    const std::vector<std::unique_ptr<PrivateCopy>>& Copies() const { return m_copies; }

    // Whether the copy at its path differs from its stamp (size, time or
    // file): the application saved it. A copy that is gone has not changed.
    static bool Changed(const PrivateCopy& copy);
    // Takes the copy as it is now as seen, so the same change is not offered
    // again.
    static void MarkSeen(PrivateCopy& copy);
    // Stores the copy's content as the file's content, in one transaction
    // (ReplaceFileContent); 0, or the manager error (nothing stored).
    static int StoreBack(CDBEntryManager& manager, PrivateCopy& copy);

    // Removes "zelbrin-*" folders of this user in `runtimeFolder` whose
    // marker names a process that no longer runs, wiping their files; how
    // many went.
    static int RemoveStale(const std::string& runtimeFolder);

private:
    std::string NewSubfolder();

    std::string m_folder;
    int m_error = 0;
    unsigned m_next = 0;
    std::vector<std::unique_ptr<PrivateCopy>> m_copies;
};

// Overwrites each regular file below `folder` with zeros and removes all of
// it, `folder` too; links are removed, never followed. False when something
// could not be removed.
bool WipeFolder(const std::string& folder);

}  // namespace zelbrin
