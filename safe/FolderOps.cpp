// Folders and entries as wholes: creating folders, importing and exporting
// folder trees, moving, renaming and removing entries. Each change runs in
// its own exclusive transaction; the tree changes only after the commit.
#include "safe/EntryManager.h"
#include "safe/ExportWriter.h"

#include "safe/OpsSupport.h"
#include "safe/ReadAhead.h"
#include "safe/SafeFormat.h"
#include "util/PathUtil.h"
#include "util/TextConv.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zelbrin {

using ops::OpFailure;

// ---------------------------------------------------------------- CreateFolder

DirPtr CDBEntryManager::CreateFolder(DirPtr parent, const std::u16string& name)
{
    // Checked on the tree as it is, and again on the file once the write
    // holds the lock.
    auto check = [&]() -> int {
        if (int error = PrepareNewChild(parent, name)) return error;
        return parent->ContainsName(name) ? ErrNameExists : 0;
    };
    unsigned char encryptedName[kNameBufferSize];
    int nameSize = 0;
    int error = check();
    if (!error && !EncryptName(name, encryptedName, nameSize)) error = ErrBadName;
    if (error) {
        SetErrorCode(error);
        return nullptr;
    }
    const int64_t now = ops::Now();
    int32_t id = 0;
    // Its one write comes last.
    error = RunWrite(
        [&] {
            if (int e = check()) throw OpFailure{e};
            id = GenerateEntryId(parent);
            if (id == 0) throw OpFailure{ErrDatabase};
            InsertFolderRow(id, parent->GetId(), encryptedName, nameSize, now);
        },
        true, BatchUndo::NothingWrittenBeforeFailure);
    if (error) {
        SetErrorCode(error);
        return nullptr;
    }
    auto folder = std::make_shared<CDirEntry>(this, parent, id, name, now);
    parent->AddChild(folder);
    if (int lost = CommitBatchIfDue("")) {
        SetErrorCode(lost);
        return nullptr;
    }
    try {
        folder->EnsureChildrenLoaded(folder);  // finds nothing; marks it loaded
    } catch (const CppSQLite3Exception&) {
        // Left unloaded; it loads when first needed.
    }
    return folder;
}

// ---------------------------------------------------------------- ImportFolder

DirPtr CDBEntryManager::ImportTarget(const DirPtr& parent, const std::u16string& name, ConflictMode mode)
{
    if (int error = PrepareNewChild(parent, name)) {
        SetErrorCode(error);
        return nullptr;
    }
    EntryPtr existing = parent->FindChildByName(name);
    if (!existing) return CreateFolder(parent, name);
    if (mode == ConflictOverwrite) {
        // Merged into an existing folder; never stored below a file.
        if (existing->IsFolder()) return AsFolder(existing);
        SetErrorCode(ErrNameExists);
        return nullptr;
    }
    if (mode == ConflictRename) {
        std::u16string numbered;
        if (int error = ops::FreeNumberedName(parent, name, numbered)) {
            SetErrorCode(error);
            return nullptr;
        }
        return CreateFolder(parent, numbered);
    }
    SetErrorCode(ErrNameExists);
    return nullptr;
}

namespace {

struct DiskItem {
    std::string name;
    bool isFolder;     // a real folder, not a link to one
    bool linkToFolder; // a symbolic link whose target is a folder
    bool regular;      // a regular file, not a link to one
};

// Lists a folder's items (without "." and ".."), in the order the file
// system gives them. `follow` allows the folder itself to be reached through
// a link (the folder the user chose); below it, links are never followed.
// Returns false with errno set when the folder cannot be read.
bool ListFolder(const std::string& path, bool follow, struct stat& self, std::vector<DiskItem>& items)
{
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    UniqueFd fd(::open(path.c_str(), flags));
    if (!fd.IsOpen() || ::fstat(fd.Get(), &self) != 0) return false;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd.Get()), &::closedir);
    if (!dir) return false;
    fd.Release();  // the stream owns it now
    DIR* d = dir.get();
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        DiskItem item{name, false, false, e->d_type == DT_REG};
        // The listing's own type spares a stat per file where the file
        // system gives one; what it leaves unknown is asked.
        if (e->d_type == DT_DIR) {
            item.isFolder = true;
        } else if (e->d_type == DT_LNK) {
            if (::fstatat(::dirfd(d), e->d_name, &st, 0) == 0) item.linkToFolder = S_ISDIR(st.st_mode);
        } else if (e->d_type == DT_UNKNOWN && ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            item.isFolder = S_ISDIR(st.st_mode);
            item.regular = S_ISREG(st.st_mode);
            if (S_ISLNK(st.st_mode) && ::fstatat(::dirfd(d), e->d_name, &st, 0) == 0)
                item.linkToFolder = S_ISDIR(st.st_mode);
        }
        items.push_back(std::move(item));
        errno = 0;
    }
    int error = errno;
    dir.reset();
    errno = error;
    return error == 0;
}

int SourceError(int error) { return error == ENOENT ? ErrSourceMissing : ErrSourceUnreadable; }

}  // namespace

DirPtr CDBEntryManager::ImportFolder(DirPtr parent, const std::string& sourcePath, const std::u16string& name,
                                     ConflictMode mode)
{
    m_cancelled = false;
    if (!parent || !parent->IsFolder() || !IsLive(parent)) {
        SetErrorCode(NotLiveError(parent));
        return nullptr;
    }
    // Items commit in batches; a stop commits what is done before it ends.
    BatchScope batch(*this);
    DirPtr top = ImportTarget(parent, name, mode);
    if (!top) return nullptr;

    // The walk keeps its own stack of folders instead of recursing, so a disk
    // tree thousands of levels deep cannot exhaust the call stack. Folder
    // links are not followed, and a folder met again on the current path
    // (a bind mount of an ancestor) is skipped, so the walk always ends.
    struct Frame {
        DirPtr target;
        std::string path;
        std::vector<DiskItem> items;
        size_t next = 0;
        size_t queued = 0;  // items before this one were given to the read-ahead
        dev_t dev = 0;
        ino_t ino = 0;
    };
    std::vector<Frame> stack;
    // A folder's files are taken before its subfolders, so the files read
    // ahead are the very next ones the walk stores.
    FileReadAhead readAhead(kContentChunk);
    m_readAhead = &readAhead;
    struct Forget {
        FileReadAhead*& ahead;
        ~Forget() { ahead = nullptr; }
    } forget{m_readAhead};
    // The read-ahead is given a folder's files a thousand or so at a time,
    // so a folder of a million files does not queue them all at once.
    constexpr size_t kQueueAhead = 1024;
    auto queueFiles = [&](Frame& frame) {
        if (frame.queued > frame.next + kQueueAhead / 2) return;
        std::vector<FileReadAhead::Listed> files;
        for (; frame.queued < frame.items.size() && files.size() < kQueueAhead; ++frame.queued) {
            const DiskItem& item = frame.items[frame.queued];
            if (item.isFolder || item.linkToFolder) continue;
            files.push_back({item.name, item.regular});
        }
        readAhead.Add(frame.path, files);
    };
    auto enter = [&](const DirPtr& target, const std::string& path, bool follow) {
        Frame frame{target, path, {}, 0, 0, 0};
        struct stat self {};
        if (!ListFolder(path, follow, self, frame.items)) {
            int error = SourceError(errno);
            SetErrorCode(error);
            NoteFailure(path, error);
            return;
        }
        for (const Frame& f : stack) {
            if (f.dev == self.st_dev && f.ino == self.st_ino) {
                SetErrorCode(ErrSourceUnreadable);
                NoteFailure(path, ErrSourceUnreadable);
                return;
            }
        }
        frame.dev = self.st_dev;
        frame.ino = self.st_ino;
        std::erase_if(frame.items, [&](const DiskItem& item) { return IsOwnFile(self, item.name); });
        std::stable_partition(frame.items.begin(), frame.items.end(),
                              [](const DiskItem& item) { return !item.isFolder; });
        stack.push_back(std::move(frame));
    };

    // Another program may change the safe between two items: an item whose
    // folder left the safe is not stored (the folder's items are reported
    // once), and the walk ends when the top folder left, or the password
    // changed, or the safe stays locked.
    int stop = 0;
    auto ends = [&](int error) {
        if (error == ErrPasswordChanged || error == ErrBusy) stop = error;
        return stop != 0;
    };
    enter(top, sourcePath, true);
    while (!stack.empty() && !m_cancelled && !stop) {
        Frame& frame = stack.back();
        if (frame.next == frame.items.size()) {
            stack.pop_back();
            continue;
        }
        if (!IsLive(frame.target)) {
            if (!IsLive(top)) {
                stop = NotLiveError(top);
                break;
            }
            SetErrorCode(NotLiveError(frame.target));
            NoteFailure(frame.path, GetErrorCode());
            stack.pop_back();
            continue;
        }
        queueFiles(frame);
        DiskItem item = frame.items[frame.next++];
        DirPtr target = frame.target;
        std::string childPath;
        JoinPath(frame.path, item.name, childPath);
        std::u16string childName = Utf8ToUtf16(item.name);
        // An item failed because its folder left is reported with the folder.
        auto failed = [&] { return GetErrorCode() == ErrEntryGone && !IsLive(target); };
        if (item.isFolder) {
            DirPtr sub = ImportTarget(target, childName, mode);
            if (sub)
                enter(sub, childPath, false);
            else if (!ends(GetErrorCode()) && !failed())
                NoteFailure(childPath, GetErrorCode());
        } else if (item.linkToFolder) {
            SetErrorCode(ErrSourceUnreadable);
            NoteFailure(childPath, ErrSourceUnreadable);
        } else {
            // Files and links to files; anything else is refused unopened.
            // A stored file reports its own progress; a failed one is
            // reported here, so a stop request is heard either way.
            if (!DoImportFile(target, childPath, childName, mode) && GetErrorCode() != ErrCancelled &&
                !ends(GetErrorCode()) && !failed()) {
                NoteFailure(childPath, GetErrorCode());
                ReportProgress();
            }
        }
    }
    int lost = batch.End();
    if (stop || m_cancelled) {
        SetErrorCode(stop ? stop : ErrCancelled);
        return nullptr;
    }
    if (lost && !IsLive(top)) {
        SetErrorCode(lost);
        return nullptr;
    }
    return top;
}

// ---------------------------------------------------------------- ExportFolder

bool CDBEntryManager::ExportFolder(DirPtr folder, const std::string& targetPath)
{
    return DoExportFolder(folder, targetPath, false, ConflictOverwrite);
}

bool CDBEntryManager::ExportFolderInto(DirPtr folder, const std::string& targetPath, ConflictMode mode)
{
    return DoExportFolder(folder, targetPath, true, mode);
}

bool CDBEntryManager::DoExportFolder(const DirPtr& folder, const std::string& targetPath, bool merge, ConflictMode mode)
{
    m_cancelled = false;
    if (!folder || !folder->IsFolder() || !IsLive(folder)) {
        SetErrorCode(NotLiveError(folder));
        return false;
    }
    struct stat st {};
    const bool there = !targetPath.empty() && ::lstat(targetPath.c_str(), &st) == 0;
    if (targetPath.empty() || (there && !merge)) {
        SetErrorCode(ErrTargetDirExists);
        return false;
    }
    if (there && !S_ISDIR(st.st_mode)) {
        SetErrorCode(ErrTargetExists);
        return false;
    }
    if (!there && ::mkdir(targetPath.c_str(), 0777) != 0) {
        SetErrorCode(ErrCreateDirFailed);
        return false;
    }
    // Shared with the files of this folder still waiting to be written.
    auto current = std::make_shared<const UniqueFd>(
        ::open(targetPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (current->Get() < 0 || ::fstat(current->Get(), &st) != 0) {
        SetErrorCode(ErrCreateDirFailed);
        return false;
    }
    const mode_t newMode = ops::NewFileMode();

    // An explicit stack, not recursion. A damaged safe can store parent ids
    // that form a cycle, or rows that share an id, so that every folder of
    // that id shows the same children (n levels of two unfold into 2^n
    // paths). A folder whose id was entered before is skipped, so the walk
    // ends and its work follows what is stored.
    // One folder is open at a time, whatever the depth: the walk goes down
    // by name and back up by "..", which must be the folder it came from.
    // The disk path is kept once, cut back as the walk goes up, so memory
    // follows the depth, not the sum of the paths.
    struct Frame {
        std::vector<EntryPtr> children;
        size_t pathLength;
        dev_t dev;
        ino_t ino;
        bool made;  // by this export: only its own files can take a name there
        size_t next = 0;
    };
    std::vector<Frame> stack;
    std::unordered_set<int32_t> entered;
    std::string path = targetPath;
    // The walk ends when the password changed or the safe stays locked, or
    // when it cannot find its way back up.
    int stop = 0;
    auto ends = [&](int error) {
        if (error == ErrPasswordChanged || error == ErrBusy) stop = error;
        return stop != 0;
    };
    auto enter = [&](const DirPtr& dir, const struct stat& self, bool made) {
        if (!entered.insert(dir->GetId()).second) {
            SetErrorCode(ErrBadChildPath);
            NoteFailure(path, ErrBadChildPath);
            return false;
        }
        if (int error = LoadChildrenOf(dir)) {
            SetErrorCode(error);
            if (!ends(error)) NoteFailure(path, error);
            return false;
        }
        stack.push_back(Frame{dir->GetChildren(), path.size(), self.st_dev, self.st_ino, made});
        return true;
    };

    // Files are read in batches, each in one read transaction: a few hundred
    // files or a twentieth of a second, then other programs may write.
    constexpr auto kBatchTime = std::chrono::milliseconds(50);
    std::unique_ptr<ReadScope> batch;
    int batchFiles = 0;
    auto batchStart = std::chrono::steady_clock::now();
    auto endBatch = [&] {
        batch.reset();
        batchFiles = 0;
    };

    // Exports a file to `name` in the folder `dirFd`, shown as `shown`. True
    // when that is settled either way; false only when, not to overwrite, it
    // found the name taken.
    auto exportFile = [&](const EntryPtr& child, int dirFd, const std::string& name, const std::string& shown,
                          bool overwrite) {
        if (DoExportFile(AsFile(child), dirFd, name, shown, overwrite, newMode)) return true;
        const int error = GetErrorCode();
        if (!overwrite && error == ErrTargetExists) return false;
        if (error != ErrCancelled && !ends(error)) {
            NoteFailure(shown, error);
            ReportProgress();
        }
        return true;
    };
    auto fail = [&](const std::string& shown, int error) {
        SetErrorCode(error);
        NoteFailure(shown, error);
    };
    // The conflict mode applied to `name` in `dirFd`: false when it fails
    // (reported). Otherwise `name` and `shown` are where to write, and
    // `taken` says whether something is there (`there` describes it).
    auto applyMode = [&](const EntryPtr& child, int dirFd, std::string& name, std::string& shown, bool& taken,
                         struct stat& there) {
        taken = ::fstatat(dirFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
        if (taken && mode == ConflictFail) {
            fail(shown, ErrNameExists);
            return false;
        }
        if (taken && mode == ConflictRename) {
            const std::string renamed = FreeNumberedDiskName(dirFd, child->GetName());
            if (renamed.empty()) {
                fail(shown, ErrNameExists);
                return false;
            }
            shown.resize(shown.size() - name.size());
            shown += renamed;
            name = renamed;
            taken = false;
        }
        return true;
    };
    // Settles a file whose name `name` in `dirFd` was found taken.
    auto settleTakenFile = [&](const EntryPtr& child, int dirFd, std::string name, std::string shown) {
        struct stat there {};
        bool taken = false;
        if (!applyMode(child, dirFd, name, shown, taken, there)) return;
        if (taken && S_ISDIR(there.st_mode)) return fail(shown, ErrTargetDirExists);
        exportFile(child, dirFd, name, shown, true);
    };

    // In a folder this export made, small files are read and decrypted here
    // and written on a second thread. Anything else done there under the
    // name of a file still queued waits until that file is written, so names
    // are taken in the order of the walk.
    ExportWriter writer;
    std::vector<ExportWriter::File> written;
    std::multiset<std::pair<const UniqueFd*, std::string>> queued;
    auto settleWritten = [&](bool all) {
        writer.Collect(written, all);
        for (ExportWriter::File& file : written) {
            queued.erase(queued.find({file.folder.get(), file.leaf}));
            if (file.outcome == ExportWriter::Outcome::Written) {
                m_progressInfo.bytesDone += file.entry->GetSize();
                ++m_progressInfo.filesDone;
                ReportProgress();
            } else if (file.outcome == ExportWriter::Outcome::Failed) {
                fail(file.shownPath, ErrWriteFailed);
                ReportProgress();
            } else if (!m_cancelled && !stop) {
                settleTakenFile(file.entry, file.folder->Get(), file.leaf, file.shownPath);
            }
        }
        written.clear();
    };
    // Reads the small file `child` and queues it for `name` in the current
    // folder; one that cannot be read is reported instead.
    auto queueFile = [&](const EntryPtr& child, const std::string& name) {
        const FilePtr file = AsFile(child);
        ExportWriter::File out{current, name, path, child, newMode, {}, ExportWriter::Outcome::Waiting};
        ops::WipeOnExit wipe(out.content);
        out.content.reserve(static_cast<size_t>(file->GetSize()));
        m_progressInfo.currentPath = path;
        m_progressInfo.currentSize = file->GetSize();
        m_progressInfo.currentDone = 0;
        auto keep = [&](const unsigned char* data, size_t n) {
            out.content.insert(out.content.end(), data, data + n);
            return 0;
        };
        int error = ops::ErrorOf([&] { StreamLiveContent(file, keep, false); });
        if (error) {
            SetErrorCode(error);
            if (!ends(error)) {
                NoteFailure(path, error);
                ReportProgress();
            }
            return;
        }
        // Said as the file is taken up, as when it is written here.
        if (!ReportProgress()) return;
        queued.insert({current.get(), name});
        writer.Add(std::move(out));
    };
    auto settleQueued = [&](const std::string& name) {
        if (queued.count({current.get(), name})) settleWritten(true);
    };

    enter(folder, st, !there);
    while (!stack.empty() && !m_cancelled && !stop) {
        if (batch && (++batchFiles >= 256 || std::chrono::steady_clock::now() - batchStart > kBatchTime))
            endBatch();
        if (!batch) {
            batch = std::make_unique<ReadScope>(*this);
            batchStart = std::chrono::steady_clock::now();
        }
        Frame& frame = stack.back();
        path.resize(frame.pathLength);
        if (frame.next == frame.children.size()) {
            stack.pop_back();
            if (stack.empty()) break;
            UniqueFd up(::openat(current->Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (up.Get() < 0 || ::fstat(up.Get(), &st) != 0 || st.st_dev != stack.back().dev ||
                st.st_ino != stack.back().ino) {
                // Moved away under the walk: nothing more is written anywhere.
                path.resize(stack.back().pathLength);
                SetErrorCode(ErrWriteFailed);
                NoteFailure(path, ErrWriteFailed);
                stop = ErrWriteFailed;
                break;
            }
            current = std::make_shared<const UniqueFd>(up.Release());
            continue;
        }
        EntryPtr child = frame.children[frame.next++];
        std::string name = Utf16ToUtf8(child->GetName());
        path += "/";
        path += name;
        // A stored name must be one plain path component: never "..", never
        // a path, so nothing lands outside the chosen folder.
        if (!IsValidEntryName(child->GetName())) {
            SetErrorCode(ErrBadName);
            NoteFailure(path, ErrBadName);
            continue;
        }
        // A file is first written to its name as a new file; what to do
        // about a name taken is settled only when it turns out to be.
        if (!child->IsFolder()) {
            // A size below zero is damage, which the file's own export names.
            if (frame.made && child->GetSize() >= 0 && child->GetSize() <= kContentChunk) {
                queueFile(child, name);
                settleWritten(false);
                continue;
            }
            settleQueued(name);
            if (!exportFile(child, current->Get(), name, path, false))
                settleTakenFile(child, current->Get(), name, path);
            continue;
        }
        settleQueued(name);
        bool taken = false;
        if (!applyMode(child, current->Get(), name, path, taken, st)) continue;
        // Only a real folder is merged into; a link is never followed.
        if (taken && (!merge || !S_ISDIR(st.st_mode))) {
            fail(path, merge ? ErrTargetExists : ErrTargetDirExists);
            continue;
        }
        UniqueFd down;
        if (taken || ::mkdirat(current->Get(), name.c_str(), 0777) == 0)
            down.Reset(::openat(current->Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (down.Get() < 0 || ::fstat(down.Get(), &st) != 0) {
            fail(path, ErrCreateDirFailed);
            continue;
        }
        if (enter(AsFolder(child), st, !taken)) current = std::make_shared<const UniqueFd>(down.Release());
    }
    // What is queued is written, unless the export stops.
    if (stop || m_cancelled) writer.DropWaiting();
    settleWritten(true);
    endBatch();
    if (stop || m_cancelled) {
        SetErrorCode(stop ? stop : ErrCancelled);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- MoveEntry

bool CDBEntryManager::MoveEntry(EntryPtr entry, DirPtr newParent, const std::u16string& newName)
{
    if (!entry || entry == m_root || !newParent || !newParent->IsFolder() || !m_open) {
        SetErrorCode(ErrNotOpen);
        return false;
    }
    // Checked on the tree as it is, and again on the file once the write
    // holds the lock.
    auto check = [&]() -> int {
        if (int error = Refresh()) return error;
        if (!IsLive(entry)) return NotLiveError(entry);
        if (!IsLive(newParent)) return NotLiveError(newParent);
        if (!IsValidEntryName(newName)) return ErrBadName;
        if (entry->IsFolder() && (newParent->GetId() == entry->GetId() || HasAncestor(entry, false, newParent)))
            return ErrMoveIntoItself;
        if (int error = LoadChildrenOf(newParent)) return error;
        // The entry's own current name in its own folder counts as taken.
        return newParent->ContainsName(newName) ? ErrNameExists : 0;
    };
    unsigned char encryptedName[kNameBufferSize];
    int nameSize = 0;
    int error = check();
    if (!error && !EncryptName(newName, encryptedName, nameSize)) error = ErrBadName;
    const int64_t now = ops::Now();
    if (!error) error = RunWrite([&] {
        if (int e = check()) throw OpFailure{e};
        UpdateEntryRow(entry->GetId(), newParent->GetId(), encryptedName, nameSize, now);
    });
    if (error) {
        SetErrorCode(error);
        return false;
    }
    DirPtr oldParent = entry->GetParent();
    oldParent->RemoveChild(entry);
    entry->SetName(newName);
    newParent->AddChild(entry);
    entry->SetParent(newParent);
    return true;
}

// ---------------------------------------------------------------- removal

bool CDBEntryManager::RemoveEntryRows(const EntryPtr& entry)
{
    auto check = [&]() -> int {
        if (int error = Refresh()) return error;
        return IsLive(entry) ? 0 : NotLiveError(entry);
    };
    int error = check();
    if (!error) error = RunWrite([&] {
        if (int e = check()) throw OpFailure{e};
        if (entry->IsFolder())
            DeleteFolderRows(entry->GetId());
        else
            DeleteFileRows(entry->GetId());
    });
    if (error) {
        SetErrorCode(error);
        return false;
    }
    entry->GetParent()->RemoveChild(entry);
    return true;
}

bool CDBEntryManager::RemoveFile(FilePtr file)
{
    if (!file || file->IsFolder() || !m_open) {
        SetErrorCode(ErrNotOpen);
        return false;
    }
    return RemoveEntryRows(file);
}

bool CDBEntryManager::RemoveFolder(DirPtr folder)
{
    if (!folder || folder == m_root || !m_open) {
        SetErrorCode(ErrNotOpen);
        return false;
    }
    return RemoveEntryRows(folder);
}

}  // namespace zelbrin
