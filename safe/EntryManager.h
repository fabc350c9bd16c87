// The entry manager: the one object through which the program works on a
// safe. CEntryManager is the interface; CDBEntryManager implements it over an
// SQLite safe file with the AES cryptor.
//
// Error policy: operations report failure by false or an empty handle plus an
// error code kept by the manager (never cleared, only set). Only LoadChildren
// lets CppSQLite3Exception out, to the entry tree.
#pragma once

#include "crypto/Cryptor.h"
#include "db/CppSQLite3.h"
#include "safe/Entry.h"
#include "safe/RowIndex.h"
#include "safe/StoredBuffer.h"
#include "util/LockedMemory.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <chrono>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <utility>

namespace zelbrin {

class FileReadAhead;
struct NameTable;

enum ManagerError {
    ErrCreateFailed = 1,
    ErrOpenFailed = 2,
    ErrWrongPassword = 3,
    ErrNameExists = 4,
    ErrSourceMissing = 5,
    ErrDatabase = 6,
    ErrTargetExists = 7,
    ErrCreateDirFailed = 8,
    ErrTargetDirExists = 9,
    ErrBadChildPath = 10,
    // Refusals this build makes where the original stored damage or cut data.
    ErrSourceUnreadable = 11,  // exists but cannot be read, or is not a regular file
    ErrSourceTooLarge = 12,    // content beyond what one stored buffer can hold (UpdateFileData)
    ErrBadName = 13,           // empty, too long, or not one plain path component
    ErrBadPassword = 14,       // empty or longer than kMaxPasswordBytes
    ErrCancelled = 15,         // stopped by the progress callback
    ErrWriteFailed = 16,       // a disk file could not be written completely
    ErrMoveIntoItself = 17,    // a folder cannot move into itself or below itself
    ErrNotOpen = 18,           // no safe is open, or the entry is not of the open safe
    // Another program changed the safe under this one.
    ErrPasswordChanged = 19,   // its password: nothing more is read or written with the old key
    ErrEntryGone = 20,         // the entry is no longer in the safe (removed, or moved out of sight)
    ErrBusy = 21,              // another program kept the safe locked past the wait
    ErrNoSpace = 22,           // the safe's file system has too little free space for the import
};

// A short user-facing text for an error code ("" for 0 and unknown codes).
const char* ManagerErrorText(int code);

enum ConflictMode {
    ConflictFail = 0,
    ConflictOverwrite = 1,
    ConflictRename = 2,
};

constexpr int kMaxPasswordBytes = 1024;

// Progress of long imports, exports and password changes, reported on the
// calling thread while content moves (after each chunk of at most
// kContentChunk bytes) and after each file. Counts run up across calls until
// ResetProgress. Returning false asks the running operation to stop at the
// next file boundary: the file in progress is rolled back (import) or its
// temporary file removed (export), files done before stay, and the operation
// fails with ErrCancelled. A password change is rolled back whole.
struct ProgressInfo {
    int64_t filesDone = 0;
    int64_t bytesDone = 0;
    std::string currentPath;   // the disk path being read or written
    int64_t currentSize = 0;   // content size of the file in progress
    int64_t currentDone = 0;   // its bytes moved so far
};
using ProgressCallback = std::function<bool(const ProgressInfo&)>;

// Content moves between disk and safe in chunks of this many bytes, so memory
// stays bounded whatever a file's size.
constexpr int kContentChunk = 1 << 20;
// Largest content kept in one stored buffer: the buffer and its row must fit
// the engine's BLOB limit of 1,000,000,000 bytes. Larger files are stored in
// several blocks (safe/ContentBlocks.h).
constexpr int64_t kMaxContentBytes = 999999920;

// A batch of changes (CDBEntryManager::BeginBatch) is committed once it has
// been pending this long, or holds this much content.
constexpr std::chrono::milliseconds kBatchTime{500};
constexpr int64_t kBatchBytes = int64_t(64) << 20;

// An item of a folder import or export that was skipped or failed.
struct ItemFailure {
    std::string path;  // disk path of the item
    int error = 0;     // a ManagerError
};

class CEntryManager {
public:
    CEntryManager();
    virtual ~CEntryManager();
    CEntryManager(const CEntryManager&) = delete;
    CEntryManager& operator=(const CEntryManager&) = delete;

    virtual int GetErrorCode() const;
    virtual void SetErrorCode(int code);
    virtual bool CreateDatabase(const std::string& path, const unsigned char* password, int length) = 0;
    // Copies the password (1 to 1024 bytes; anything else leaves no password).
    virtual void SetPassword(const unsigned char* password, int length);
    virtual bool OpenDatabase(const std::string& path) = 0;
    virtual bool IsOpen() const = 0;
    virtual void CloseDatabase();
    virtual bool CheckPassword(const unsigned char* password, int length) = 0;
    virtual bool ChangePassword(const unsigned char* password, int length);
    // A new id, drawn from the system's random source, free in the whole
    // safe (IsIdTaken) and never 0; 0 when none can be had.
    virtual int32_t GenerateEntryId(const DirPtr& folder);
    virtual void LoadChildren(const DirPtr& folder) = 0;
    virtual void ReleaseEntry(EntryPtr entry);
    virtual bool MoveEntry(EntryPtr entry, DirPtr newParent, const std::u16string& newName) = 0;
    virtual bool ExportFile(FilePtr file, const std::string& targetPath, bool overwrite) = 0;
    virtual bool ExportFolder(DirPtr folder, const std::string& targetPath) = 0;
    virtual bool RemoveFile(FilePtr file) = 0;
    virtual bool RemoveFolder(DirPtr folder) = 0;
    virtual FilePtr ImportFile(DirPtr parent, const std::string& sourcePath, const std::u16string& name,
                               ConflictMode mode) = 0;
    virtual bool UpdateFileData(FilePtr file, const unsigned char* content, int length) = 0;
    virtual DirPtr CreateFolder(DirPtr parent, const std::u16string& name) = 0;
    virtual DirPtr ImportFolder(DirPtr parent, const std::string& sourcePath, const std::u16string& name,
                                ConflictMode mode) = 0;

    // Path of the open safe (UTF-8); empty while none is open.
    const std::string& GetPath() const { return m_path; }

protected:
    // Whether a row of the safe uses `id`; throws when that cannot be known.
    virtual bool IsIdTaken(int32_t id);

    DirPtr m_root;
    std::string m_path;
    int m_errorCode = 0;
    // The password lives in locked pages, wiped when the manager goes.
    Locked<std::array<unsigned char, kMaxPasswordBytes>> m_passwordStore;
    unsigned char* const m_password = m_passwordStore->data();
    int m_passwordLength = 0;
};

class CDBEntryManager : public CEntryManager {
public:
    CDBEntryManager();
    ~CDBEntryManager() override;

    bool CreateDatabase(const std::string& path, const unsigned char* password, int length) override;
    void SetPassword(const unsigned char* password, int length) override;
    bool OpenDatabase(const std::string& path) override;
    bool IsOpen() const override { return m_open; }
    void CloseDatabase() override;
    bool CheckPassword(const unsigned char* password, int length) override;
    bool ChangePassword(const unsigned char* password, int length) override;
    void LoadChildren(const DirPtr& folder) override;

    // Entry operations. Each needs the open safe and entries of its live tree
    // (else ErrNotOpen, or ErrEntryGone for an entry that has left the safe);
    // names must pass IsValidEntryName (else ErrBadName). A change runs in
    // its own exclusive transaction and the tree changes only after the
    // commit. Another program may change the safe between two operations:
    // each works on the file as it is when it runs (see Reload), and fails
    // with ErrPasswordChanged when the password was changed, or with ErrBusy
    // when the safe stayed locked past the busy timeout. ImportFile refuses a source that is missing
    // (ErrSourceMissing), not a regular file or unreadable
    // (ErrSourceUnreadable), larger than the free space of the safe's file
    // system (ErrNoSpace) or that changes while read, and never replaces a
    // folder. ExportFile writes
    // a temporary file beside the target and renames it over the target only
    // when complete (ErrWriteFailed otherwise; a link at the target is
    // replaced, not followed). ImportFolder and ExportFolder go on past
    // failed items and list them in GetFailures; ImportFolder never follows
    // links to folders and never stores below a file. MoveEntry refuses to
    // move a folder into itself or below it (ErrMoveIntoItself).
    bool MoveEntry(EntryPtr entry, DirPtr newParent, const std::u16string& newName) override;
    bool ExportFile(FilePtr file, const std::string& targetPath, bool overwrite) override;
    bool ExportFolder(DirPtr folder, const std::string& targetPath) override;
    // ExportFolder merging into what is on disk: `targetPath` may be an
    // existing folder, each stored folder merges into a disk folder of its
    // name (never a link) and each file replaces a file of its name. A
    // folder whose name is taken by something else fails with
    // ErrTargetExists, a file whose name is taken by a folder with
    // ErrTargetDirExists; others go on. With `mode` ConflictFail or
    // ConflictRename (the caller made `targetPath` anew) a name met taken
    // inside is one written before by this walk (a folder storing two
    // entries of one name): the later one fails with ErrNameExists, or is
    // written under the first free "name (n)".
    bool ExportFolderInto(DirPtr folder, const std::string& targetPath, ConflictMode mode = ConflictOverwrite);
    bool RemoveFile(FilePtr file) override;
    bool RemoveFolder(DirPtr folder) override;
    FilePtr ImportFile(DirPtr parent, const std::string& sourcePath, const std::u16string& name,
                       ConflictMode mode) override;
    bool UpdateFileData(FilePtr file, const unsigned char* content, int length) override;
    DirPtr CreateFolder(DirPtr parent, const std::u16string& name) override;
    DirPtr ImportFolder(DirPtr parent, const std::string& sourcePath, const std::u16string& name,
                        ConflictMode mode) override;
    // Replaces the content of `file` by the disk file at `sourcePath`, in
    // one transaction that keeps its id, name and folder (as they are in
    // the file then: a rename by another program is followed); its date
    // becomes now. The source is taken as ImportFile takes it (same
    // refusals); a file no longer in its folder fails with ErrEntryGone.
    // The entry that stands for the file afterwards; empty with the error
    // code set.
    FilePtr ReplaceFileContent(const FilePtr& file, const std::string& sourcePath);
    // In/out size: capacity in, the file's size out. Content that is
    // damaged (see ReadFileContent) fails with ErrDatabase.
    virtual bool ReadFileData(FilePtr file, unsigned char* buffer, int& size);
    // Takes content chunk by chunk; returns 0 to go on, or the manager error
    // that ends the read.
    using ContentSink = std::function<int(const unsigned char* data, size_t size)>;
    // Decrypts a file's content into `sink` in chunks of at most
    // kContentChunk bytes, in one read of the file as it is; the chunk's
    // memory is wiped afterwards. Before the first chunk the content must be
    // whole: one row per block numbered 0 to blocks - 1 (one block when the
    // stored count is 1 or less), each buffer of the size its `len` says,
    // the lens summing to the file's size; else ErrDatabase and the sink
    // gets nothing. An empty file gives no chunk. False with the error code
    // set (the sink's error included). `readAhead`, for a caller that takes
    // the whole content: a big file is read and decrypted a few chunks ahead
    // on a second thread while the sink works (the connection is the second
    // thread's meanwhile, so the sink must not use this manager).
    bool ReadFileContent(const FilePtr& file, const ContentSink& sink, bool readAhead = false);
    // UpdateFileData rewrites the content of a file that has content, keeping
    // the stored size and the entry's in step. An empty file (no content
    // row) is refused.

    DirPtr GetRoot() const { return m_root; }

    // The names of the whole safe, read in one pass over its entries' table
    // and decrypted in memory (safe/Find.h). 0, or the error (ErrNotOpen,
    // ErrPasswordChanged, ErrBusy, ErrDatabase) with `out` empty.
    int ReadNameTable(NameTable& out);
    // Changes with every write to the safe, by this manager or another
    // program; equal stamps mean an unchanged safe. {0, 0} when none is open or
    // it cannot be read.
    std::pair<int64_t, int64_t> ChangeStamp();

    // A read transaction in step with the file: begun unless one runs (then
    // it only syncs), ended when it goes. While it lives no other program
    // can write the safe, so keep it short: loads and reads in it see one
    // state of the safe and pay for one lock. Error() is 0 or the manager
    // error that kept it from being in step (ErrPasswordChanged, ErrBusy,
    // ErrDatabase, ErrNotOpen).
    class ReadScope {
    public:
        explicit ReadScope(CDBEntryManager& manager);
        ~ReadScope();
        ReadScope(const ReadScope&) = delete;
        ReadScope& operator=(const ReadScope&) = delete;
        int Error() const { return m_error; }

    private:
        CDBEntryManager& m_manager;
        CppSQLite3Transaction m_transaction;  // ends as a rollback: it only read
        int m_error = 0;
    };

    // Whether `name` in the disk folder `folder` is the open safe's file or
    // one of the engine's files beside it (its journal): an import of the
    // folder leaves them out, as an archiver leaves out the archive.
    bool IsOwnFile(const struct stat& folder, const std::string& name) const;

    // Whether another program has committed a change to the safe since this
    // manager last brought itself in step with it. One cheap query that never
    // waits: while another program holds the safe locked the answer is false
    // (the next operation waits, and sees the change).
    bool ChangedByOthers();
    // Brings the loaded part of the tree in step with the safe as it is now.
    // Entries still stored keep their objects, and take the name, time and
    // size stored now; an entry moved to another loaded folder moves there;
    // entries no longer stored, or moved into a folder not loaded, leave the
    // tree; new rows join their loaded folders. Every operation does this
    // itself first. Returns false with ErrPasswordChanged, ErrBusy or
    // ErrDatabase (the tree then stays as it was).
    bool Reload();
    // The folders whose children a reload changed, each once, since the last
    // call; folders released since are left out.
    std::vector<DirPtr> TakeChangedFolders();

    // Changes committed together, for imports of many items. From
    // BeginBatch to the matching EndBatch (batches nest; the outermost
    // counts) each change still runs on the file as it is inside the
    // exclusive transaction, and one that fails undoes only itself; what is
    // pending is committed once about kBatchTime of work or kBatchBytes of
    // content has gathered, and at the end, so another program waits about
    // that long at most and a crash loses at most that much. A commit that
    // fails loses what was pending: each file of it is noted in GetFailures
    // with the error, leaves the files-done count, and the tree follows the
    // file again. EndBatch returns 0 or that error. BatchScope ends the
    // batch it began when it goes, unless End did.
    void BeginBatch();
    int EndBatch();
    // How much a batch gathers before it commits (kBatchTime, kBatchBytes
    // unless set): less for a safe other programs use busily.
    void SetBatchLimits(std::chrono::milliseconds time, int64_t bytes)
    {
        m_batch.time = time;
        m_batch.bytes = bytes;
    }
    class BatchScope {
    public:
        explicit BatchScope(CDBEntryManager& manager) : m_manager(manager) { m_manager.BeginBatch(); }
        ~BatchScope();
        BatchScope(const BatchScope&) = delete;
        BatchScope& operator=(const BatchScope&) = delete;
        int End();

    private:
        CDBEntryManager& m_manager;
        bool m_ended = false;
    };
    void SetProgressCallback(ProgressCallback callback) { m_progress = std::move(callback); }
    void ResetProgress() { m_progressInfo = ProgressInfo(); m_cancelled = false; }
    const ProgressInfo& GetProgress() const { return m_progressInfo; }

    // Items ImportFolder and ExportFolder skipped or could not move, in the
    // order met; they pile up across calls until ClearFailures.
    const std::vector<ItemFailure>& GetFailures() const { return m_failures; }
    void ClearFailures() { m_failures.clear(); }

    // How long a statement waits for another process's lock (60000 ms).
    void SetBusyTimeout(int ms) { m_db.SetBusyTimeout(ms); }

    // Statement routines; each lets CppSQLite3Exception out. Those that
    // change rows keep the row index current, and address rows by rowid
    // when the index is built and the file sound; the caller has brought
    // the manager in step with the file (every operation does).
    void WritePassCheck(const unsigned char digest[kSha1Size]);
    int ReadPassCheck(unsigned char buffer[kMaxPasswordBytes]);
    bool VersionMatches();
    void InsertFolderRow(int32_t id, int32_t parentId, const unsigned char* name, int nameSize, int64_t modifyDate);
    // A file of one block. With size > 0 and no content, the data row gets
    // a zero-filled buffer of EncryptedSize(contentLength) bytes for the
    // caller to fill.
    void InsertFileRows(int32_t id, int32_t parentId, const unsigned char* name, int nameSize, int64_t modifyDate,
                        int64_t size, const unsigned char* content, int contentLength);
    // The entry row of a file alone; its blocks are the caller's to add.
    void InsertFileRow(int32_t id, int32_t parentId, const unsigned char* name, int nameSize, int64_t modifyDate,
                       int64_t size, int64_t blocks);
    // A content row of `length` plaintext bytes for block `block`, holding
    // a zero-filled buffer of EncryptedSize(length) bytes for the caller to
    // fill; returns its rowid.
    int64_t InsertContentBlock(int32_t id, int64_t block, int64_t length);
    void DeleteFileRows(int32_t id);
    void DeleteFolderRows(int32_t id);
    void UpdateEntryRow(int32_t id, int32_t parentId, const unsigned char* name, int nameSize, int64_t modifyDate);
    void WriteFileData(int32_t fileId, int32_t block, const unsigned char* content, int length,
                       const CryptoppAESCryptor& cryptor);
    CppSQLite3Query SelectChildren(int32_t parentId);
    int ReadFileDataLength(int32_t fileId);
    // Rowid of a file's content row (block 0); -1 when it has none. Read
    // from the row index, so the manager must be in step with the file.
    int64_t ContentRowId(int32_t fileId);
    // The file's content row (block 0) with the given columns; at its end
    // when there is none. The query borrows `st`.
    CppSQLite3Query SelectContentRow(CppSQLite3Statement& st, const char* columns, int32_t fileId);
    int ReadFileDataBlock(int32_t fileId, unsigned char* destination, int capacity,
                          const CryptoppAESCryptor& cryptor);

protected:
    bool IsIdTaken(int32_t id) override;

    // Encrypts a name into a 2048-byte area; false when it does not fit.
    bool EncryptName(const std::u16string& name, unsigned char* out, int& outSize) const;

    // Whether the entry is in the live tree of the open safe: every link up to
    // the root is a current child of its parent (a removed entry is not).
    // Amortized constant for entries met one after another in a walk.
    bool IsLive(const EntryPtr& entry) const;
    // Why an entry is not live: ErrEntryGone for one of the open safe's tree
    // that has left it, else ErrNotOpen.
    int NotLiveError(const EntryPtr& entry) const;
    // Readies `parent` to take a child called `name`: 0 when it is a live
    // folder, the name is valid and its children are loaded (so clashes
    // show); else ErrNotOpen, ErrEntryGone, ErrBadName or ErrDatabase. Run
    // again inside the write transaction, on the file as it is then.
    int PrepareNewChild(const DirPtr& parent, const std::u16string& name);
    // Loads a folder's children; 0, or why they could not be loaded
    // (ErrPasswordChanged, ErrEntryGone, ErrBusy, ErrDatabase).
    int LoadChildrenOf(const DirPtr& folder);

    // In step with the file. Sync needs a running transaction: when another
    // program changed the file since the last look, it checks the stored
    // password is still this manager's (else ErrPasswordChanged, every time
    // until it is again), drops the row index and reconciles the loaded
    // tree (as Reload does); with `touchTree` false the tree is left for the
    // next Sync that may touch it (the work runs off the window's thread).
    // Returns 0 or the error; a database failure is thrown.
    int Sync(bool touchTree = true);
    // Sync in a read transaction of its own when none runs; 0 or the error.
    int Refresh();
    // Runs `work` in an exclusive transaction on the file as it is now
    // (Sync first) and commits it; 0, or the manager error that ended it,
    // nothing committed. A test hook may pause before the transaction
    // (ops::PauseForTest).
    // Inside a batch, a change that fails undoes itself alone: by a
    // savepoint of its own, or, for work whose only failures after its first
    // write are the engine's (which end the whole batch anyway), by writing
    // nothing before it fails. Such work that fails after writing loses the
    // batch instead.
    enum class BatchUndo { Savepoint, NothingWrittenBeforeFailure };
    int RunWrite(const std::function<void()>& work, bool touchTree = true, BatchUndo undo = BatchUndo::Savepoint);
    // RunWrite's work inside the batch: the batch's transaction is begun
    // (Sync first) unless it runs.
    int RunInBatch(const std::function<void()>& work, bool touchTree, BatchUndo undo);
    // After a change of the batch (a file from disk `path`, or "" for
    // another change): commits what is pending when it is due, or would be
    // with `comingBytes` more. 0, or the error of a failed commit (the
    // change is then the caller's to report; the others are noted).
    int CommitBatchIfDue(const std::string& path, int64_t comingBytes = 0);
    // Commits what the batch holds; 0 or the error (see LoseBatch).
    int CommitBatch();
    // Rolls the batch back, notes its files as failed with `error` and
    // brings the tree in step with the file.
    void LoseBatch(int error);
    // The row index, built when not yet known; throws CppSQLite3Exception.
    RowIndex& Index();
    // The stored password check is the digest of this manager's password.
    bool PassCheckIsOurs();
    int DataVersion();

    // One stored child row of a folder, as loading shows it.
    struct StoredChild {
        int32_t id = 0;
        int type = 0;
        std::u16string name;
        int64_t modifyTime = 0;
        int64_t size = 0;
    };
    // Calls `each` for the rows that can be shown under the folder of that
    // id, in the engine's row order: of a known type, not id 0 nor the
    // folder's own, with a name that decrypts. Throws CppSQLite3Exception.
    void ForEachStoredChild(int32_t folderId, const std::function<void(StoredChild&)>& each);
    EntryPtr MakeEntry(const DirPtr& parent, StoredChild& row);
    void Reconcile();
    // Reports m_progressInfo; false (and m_cancelled set) when asked to stop.
    bool ReportProgress();
    void NoteFailure(const std::string& path, int error);
    // The bodies of ImportFile and ExportFile, also run by the folder walks.
    // With `replaceId` that file of `parent` is replaced, whatever its name
    // (ErrEntryGone when it is not there).
    FilePtr DoImportFile(const DirPtr& parent, const std::string& sourcePath, const std::u16string& name,
                         ConflictMode mode, int32_t replaceId = 0);
    // The file goes to `leaf` in the folder `dirFd`; `shownPath` names it in
    // reports, and `newMode` gives the permissions of a file made new.
    bool DoExportFolder(const DirPtr& folder, const std::string& targetPath, bool merge, ConflictMode mode);
    bool DoExportFile(const FilePtr& file, int dirFd, const std::string& leaf, const std::string& shownPath,
                      bool overwrite, mode_t newMode);
    // The body of ReadFileContent, run inside a read: returns 0 or the
    // error; a database failure is thrown.
    int StreamContent(const FilePtr& file, const ContentSink& sink, bool readAhead);
    // StreamContent in a read of its own, of a file still in the safe as it
    // is now; throws the error (OpFailure) or the database's failure.
    void StreamLiveContent(const FilePtr& file, const ContentSink& sink, bool readAhead);
    // One stored block of a file's content.
    using ContentBlock = StoredBlock;
    // The file's content rows in block order, checked as ReadFileContent
    // says (a one-block file's buffer is left to its reader): 0, or
    // ErrDatabase for damaged content. Throws on a database failure.
    int ContentBlocks(const FilePtr& file, std::vector<ContentBlock>& blocks);
    // The rows of every block after the first of a file, by rowid or by id
    // as the index allows.
    void DeleteLaterBlocks(int32_t id);
    // The body of RemoveFile and RemoveFolder.
    bool RemoveEntryRows(const EntryPtr& entry);
    // The folder an ImportFolder of `name` fills, after settling a clash.
    DirPtr ImportTarget(const DirPtr& parent, const std::u16string& name, ConflictMode mode);

    CppSQLite3DB m_db;
    bool m_open = false;
    // The key and its schedules, in locked pages like the password.
    Locked<CryptoppAESCryptor> m_cryptorStore;
    CryptoppAESCryptor& m_cryptor = *m_cryptorStore;
    RowIndex m_index;
    int m_dataVersion = 0;          // PRAGMA data_version when last in step
    bool m_keyStale = false;        // the stored password check is another's
    bool m_treeStale = false;       // the loaded tree awaits a reconcile
    unsigned char m_passDigest[kSha1Size] = {};
    std::vector<std::weak_ptr<CDirEntry>> m_changedFolders;
    // The running transaction was brought in step: nothing can change under it.
    bool m_transactionSynced = false;
    // Statements kept prepared while the safe is open.
    CppSQLite3Statement m_versionStatement;
    CppSQLite3Statement m_childRowStatement;
    void ForgetStatements();
    ProgressCallback m_progress;
    ProgressInfo m_progressInfo;
    bool m_cancelled = false;
    FileReadAhead* m_readAhead = nullptr;  // a folder import's, while it runs
    std::vector<ItemFailure> m_failures;
    struct Batch {
        int depth = 0;
        std::unique_ptr<CppSQLite3Transaction> transaction;  // while changes are pending
        std::chrono::steady_clock::time_point begun;
        int64_t bytesAtBegin = 0;        // the progress's bytes when it began
        std::chrono::milliseconds time = kBatchTime;
        int64_t bytes = kBatchBytes;
        std::vector<std::string> files;  // disk paths of the files pending
    };
    Batch m_batch;
    // The folder holding the safe's file, and its name there.
    struct stat m_ownFolder {};
    std::string m_ownLeaf;
};

}  // namespace zelbrin
