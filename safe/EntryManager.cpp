// Entry manager: the safe's tables and statements, creating, opening and
// closing a safe, loading the entry tree and making entry ids.
#include "safe/EntryManager.h"

#include "safe/OpsSupport.h"
#include "safe/SafeFormat.h"
#include "util/PosixFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace zelbrin {

const char* ManagerErrorText(int code)
{
    switch (code) {
    case ErrCreateFailed: return "the safe could not be created";
    case ErrOpenFailed: return "the file is not a safe or cannot be opened";
    case ErrWrongPassword: return "wrong password";
    case ErrNameExists: return "an entry of that name exists";
    case ErrSourceMissing: return "no such file or folder";
    case ErrDatabase: return "the safe could not be written";
    case ErrTargetExists: return "the target exists";
    case ErrCreateDirFailed: return "the target folder cannot be made";
    case ErrTargetDirExists: return "the target folder exists";
    case ErrBadChildPath: return "a name cannot be used as a file name";
    case ErrSourceUnreadable: return "cannot read the file";
    case ErrSourceTooLarge: return "file too large";
    case ErrBadName: return "invalid name";
    case ErrBadPassword: return "the password must have 1 to 1024 bytes";
    case ErrCancelled: return "cancelled";
    case ErrWriteFailed: return "the file could not be written";
    case ErrMoveIntoItself: return "a folder cannot be moved into itself";
    case ErrNotOpen: return "no safe is open";
    case ErrPasswordChanged: return "the password of this safe was changed by another program";
    case ErrEntryGone: return "no longer in the safe: another program removed or moved it";
    case ErrBusy: return "another program is using the safe; try again later";
    case ErrNoSpace: return "not enough free space on the safe's disk";
    default: return "";
    }
}

// ---------------------------------------------------------------- CEntryManager

CEntryManager::CEntryManager() = default;

CEntryManager::~CEntryManager() = default;

int CEntryManager::GetErrorCode() const { return m_errorCode; }

void CEntryManager::SetErrorCode(int code) { m_errorCode = code; }

void CEntryManager::SetPassword(const unsigned char* password, int length)
{
    WipeMemory(m_password, kMaxPasswordBytes);
    if (!password || length < 1 || length > kMaxPasswordBytes) {
        // Never cut a password: a refused one leaves none, so opening fails.
        m_passwordLength = 0;
        return;
    }
    std::memcpy(m_password, password, static_cast<size_t>(length));
    m_passwordLength = length;
}

void CEntryManager::CloseDatabase()
{
    m_root.reset();
    m_path.clear();
}

bool CEntryManager::ChangePassword(const unsigned char*, int) { return false; }

void CEntryManager::ReleaseEntry(EntryPtr) {}

bool CEntryManager::IsIdTaken(int32_t) { return false; }

namespace {

// Words are fetched from the system's random source 64 at a time: a folder
// import of small files asked it once per file. A forked child must not
// hand out the words its parent will, so a fork empties every thread's store.
std::atomic<unsigned> g_forks{0};

// A word from the system's random source; false when it gives none.
bool RandomWord(uint32_t& out)
{
    static std::once_flag once;
    std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, [] { ++g_forks; }); });
    thread_local uint32_t words[64];
    thread_local size_t left = 0;
    thread_local unsigned forks = 0;
    if (forks != g_forks.load()) {
        forks = g_forks.load();
        left = 0;
    }
    while (left == 0) {
        ssize_t n = ::getrandom(words, sizeof words, 0);
        if (n >= static_cast<ssize_t>(sizeof(uint32_t))) left = static_cast<size_t>(n) / sizeof(uint32_t);
        else if (n < 0 && errno != EINTR) return false;
    }
    out = words[--left];
    words[left] = 0;
    return true;
}

}  // namespace

int32_t CEntryManager::GenerateEntryId(const DirPtr&)
{
    // Ids from 1 to 99,999,999. A time-seeded generator would give two
    // programs started in the same second the same ids.
    constexpr uint32_t kIds = 99999999;
    try {
        uint32_t r = 0;
        for (int tries = 0; tries < 64; ++tries) {
            if (!RandomWord(r)) return 0;
            int32_t candidate = static_cast<int32_t>(r % kIds + 1);
            if (!IsIdTaken(candidate)) return candidate;
        }
        // Nearly every id is taken: each is tried once from a random start.
        if (!RandomWord(r)) return 0;
        for (uint32_t k = 0; k < kIds; ++k) {
            int32_t candidate = static_cast<int32_t>((r + k) % kIds + 1);
            if (!IsIdTaken(candidate)) return candidate;
        }
    } catch (...) {
    }
    return 0;
}

// ---------------------------------------------------------------- CDBEntryManager

CDBEntryManager::CDBEntryManager() = default;

CDBEntryManager::~CDBEntryManager() = default;

void CDBEntryManager::SetPassword(const unsigned char* password, int length)
{
    CEntryManager::SetPassword(password, length);
    KeyFromPassword(m_cryptor, m_password, m_passwordLength);
    Sha1Digest(m_password, static_cast<size_t>(m_passwordLength), m_passDigest);
}

bool CDBEntryManager::CreateDatabase(const std::string& path, const unsigned char* password, int length)
{
    if (m_open) {
        SetErrorCode(ErrCreateFailed);
        return false;
    }
    if (!password || length < 1 || length > kMaxPasswordBytes) {
        SetErrorCode(ErrBadPassword);
        return false;
    }
    if (path.empty() || path.find('\0') != std::string::npos) {
        SetErrorCode(ErrCreateFailed);
        return false;
    }
    // A new safe is its owner's alone whatever the umask: anyone who reads
    // it can guess at its password check offline. A file that is there
    // keeps its permissions.
    if (UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)); fd.IsOpen())
        ::fchmod(fd.Get(), 0600);
    // An empty file (with no journal of its own) has nothing a crash could
    // lose: its tables are made with the undo record in memory instead of
    // a journal file, which saves three of the four syncs of making a safe.
    // A failure still rolls back; a crash leaves no safe either way.
    struct stat st {};
    const bool empty = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
                       ::access((path + "-journal").c_str(), F_OK) != 0;
    bool ok = false;
    try {
        m_db.Open(path.c_str());
        if (empty) m_db.Execute("PRAGMA journal_mode = MEMORY;");
        // Set before the first table, so it applies to a new file only.
        m_db.Execute(sql::kNewSafePageSize);
        CppSQLite3Transaction transaction(m_db);
        if (!transaction.Begin()) {
            SetErrorCode(ErrCreateFailed);
        } else {
            const char* const drops[] = {sql::kDropVersion, sql::kDropPassCheck, sql::kDropDir, sql::kDropData};
            auto dropIfThere = [&](int i) {
                try {
                    m_db.Execute(drops[i]);
                } catch (const CppSQLite3Exception&) {
                }
            };
            dropIfThere(0);
            m_db.Execute(sql::kCreateVersion);
            m_db.Execute(sql::kInsertTag);
            dropIfThere(1);
            m_db.Execute(sql::kCreatePassCheck);
            unsigned char digest[kSha1Size];
            Sha1Digest(password, static_cast<size_t>(length), digest);
            WritePassCheck(digest);
            dropIfThere(2);
            m_db.Execute(sql::kCreateDir);
            dropIfThere(3);
            m_db.Execute(sql::kCreateData);
            ok = transaction.Commit();
            if (!ok) SetErrorCode(ErrCreateFailed);
        }
    } catch (const CppSQLite3Exception&) {
        SetErrorCode(ErrCreateFailed);
        ok = false;
    }
    // The new safe is not open; do not keep its file busy.
    ForgetStatements();
    m_db.Close();
    return ok;
}

bool CDBEntryManager::OpenDatabase(const std::string& path)
{
    if (m_open) return false;
    if (m_passwordLength < 1) {
        SetErrorCode(ErrBadPassword);
        return false;
    }
    if (path.empty() || path.find('\0') != std::string::npos) {
        SetErrorCode(ErrOpenFailed);
        return false;
    }
    bool passed = false;
    ForgetStatements();
    try {
        // Never create a missing file: a failed open leaves the disk as it was.
        m_db.Open(path.c_str(), false);
        // A damaged page is refused when it is read, instead of being read
        // from whatever memory lies beyond it (the same file could show
        // different entries in different sessions).
        m_db.Execute("PRAGMA cell_size_check = ON;");
        // A view or trigger on the safe's tables would run the file author's
        // SQL inside our statements (an endless view hangs the open, a
        // trigger changes rows behind our back); a safe never has one.
        CppSQLite3Query foreign = m_db.Query(
            "SELECT count(*) FROM sqlite_master WHERE type IN ('view', 'trigger') AND "
            "lower(tbl_name) IN ('version_tbl', 'pass_chk_tbl', 'dir_tbl', 'data_tbl');");
        if (foreign.IntColumn(0) != 0) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Views or triggers on the safe");
        foreign.Finalize();
        passed = VersionMatches() && CheckPassword(m_password, m_passwordLength);
        if (passed) m_dataVersion = DataVersion();
    } catch (const CppSQLite3Exception&) {
        SetErrorCode(ErrOpenFailed);
        passed = false;
    }
    if (!passed) {
        ForgetStatements();
        m_db.Close();
        return false;
    }
    m_open = true;
    m_path = path;
    // Where the safe's own files are, so an import of that folder leaves
    // them out.
    std::string folder;
    if (!SplitPath(m_db.FileName(), folder, m_ownLeaf) ||
        ::stat(folder.empty() ? "/" : folder.c_str(), &m_ownFolder) != 0)
        m_ownFolder = {};
    m_index.Clear();
    m_keyStale = false;
    m_treeStale = false;
    m_changedFolders.clear();
    NewTreeGeneration();
    m_root = std::make_shared<CDirEntry>(this, nullptr, 0, u"ZBK_ROOT", 0);
    return true;
}

void CDBEntryManager::CloseDatabase()
{
    m_batch.transaction.reset();  // a batch still pending is rolled back
    if (m_open) {
        ForgetStatements();
        m_db.Close();
        m_open = false;
    }
    m_index.Clear();
    m_changedFolders.clear();
    NewTreeGeneration();
    CEntryManager::CloseDatabase();
}

bool CDBEntryManager::IsOwnFile(const struct stat& folder, const std::string& name) const
{
    if (!m_open || m_ownFolder.st_ino == 0 || folder.st_dev != m_ownFolder.st_dev ||
        folder.st_ino != m_ownFolder.st_ino || name.compare(0, m_ownLeaf.size(), m_ownLeaf) != 0)
        return false;
    const std::string rest = name.substr(m_ownLeaf.size());
    return rest.empty() || rest == "-journal" || rest == "-wal" || rest == "-shm";
}

bool CDBEntryManager::CheckPassword(const unsigned char*, int)
{
    if (PassCheckIsOurs()) return true;
    SetErrorCode(ErrWrongPassword);
    return false;
}

bool CDBEntryManager::EncryptName(const std::u16string& name, unsigned char* out, int& outSize) const
{
    if (name.size() > static_cast<size_t>(kMaxNameUnits)) return false;
    return EncryptText(m_cryptor, name, out, kNameBufferSize, outSize);
}

void CDBEntryManager::LoadChildren(const DirPtr& folder)
{
    if (!folder) return;
    // Entries of a closed safe must never load from, or write to, the next
    // one. A folder that left the tree still loads what the file holds under
    // its id.
    if (!IsLive(folder) && NotLiveError(folder) != ErrEntryGone)
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Entry is not in the open safe");
    ReadScope read(*this);
    if (read.Error()) {
        SetErrorCode(read.Error());
        throw CppSQLite3Exception(read.Error() == ErrBusy ? 5 /* SQLITE_BUSY */ : CPPSQLITE_ERROR,
                                  ManagerErrorText(read.Error()));
    }
    ForEachStoredChild(folder->GetId(), [&](StoredChild& row) { folder->AddChild(MakeEntry(folder, row)); });
}

// ---------------------------------------------------------------- statement routines

void CDBEntryManager::WritePassCheck(const unsigned char digest[kSha1Size])
{
    m_db.Execute("DELETE FROM pass_chk_tbl;");
    CppSQLite3Statement st = m_db.Prepare("INSERT INTO pass_chk_tbl (pass_check) VALUES(?);");
    st.BindBlob(1, digest, kSha1Size);
    st.Execute();
}

int CDBEntryManager::ReadPassCheck(unsigned char buffer[kMaxPasswordBytes])
{
    CppSQLite3Query q = m_db.Query("SELECT pass_check FROM pass_chk_tbl;");
    if (q.AtEnd()) return -1;
    int len = 0;
    const unsigned char* blob = q.BlobColumn(0, len);
    if (len >= kMaxPasswordBytes) return -1;
    if (len > 0) std::memcpy(buffer, blob, static_cast<size_t>(len));
    return len;
}

bool CDBEntryManager::VersionMatches()
{
    CppSQLite3Query q = m_db.Query("SELECT version FROM version_tbl;");
    if (q.AtEnd()) return false;
    return std::strcmp(q.TextColumn(0), kVersionTag) == 0;
}

void CDBEntryManager::InsertFolderRow(int32_t id, int32_t parentId, const unsigned char* name, int nameSize,
                                      int64_t modifyDate)
{
    CppSQLite3Statement st = m_db.Prepare(sql::kInsertFolder);
    st.BindInt(1, id);
    st.BindInt(2, parentId);
    st.BindInt(3, EntryTypeFolder);
    st.BindBlob(4, name, nameSize);
    st.BindInt(5, LowDate(modifyDate));
    st.Execute();
    m_index.Added(id, parentId, EntryTypeFolder, m_db.LastRowId());
}

namespace {

// Deletes the row of `table` at `rowid`, if any.
void DeleteRow(CppSQLite3Statement& st, int64_t rowid)
{
    if (rowid < 0) return;
    st.BindInt64(1, rowid);
    st.Execute();
}

}  // namespace

void CDBEntryManager::InsertFileRow(int32_t id, int32_t parentId, const unsigned char* name, int nameSize,
                                    int64_t modifyDate, int64_t size, int64_t blocks)
{
    CppSQLite3Statement st = m_db.Prepare(sql::kInsertFile);
    st.BindInt(1, id);
    st.BindInt(2, parentId);
    st.BindInt(3, EntryTypeFile);
    st.BindBlob(4, name, nameSize);
    st.BindInt(5, LowDate(modifyDate));
    st.BindInt64(6, size);
    st.BindInt64(7, blocks);
    st.Execute();
    m_index.Added(id, parentId, EntryTypeFile, m_db.LastRowId());
}

void CDBEntryManager::InsertFileRows(int32_t id, int32_t parentId, const unsigned char* name, int nameSize,
                                     int64_t modifyDate, int64_t size, const unsigned char* content,
                                     int contentLength)
{
    InsertFileRow(id, parentId, name, nameSize, modifyDate, size, 1);
    if (size > 0 && !content) {
        InsertContentBlock(id, 0, contentLength);
    } else if (size > 0) {
        std::vector<unsigned char> encrypted(static_cast<size_t>(contentLength) + 100);
        int encryptedSize = 0;
        if (!EncryptBuffer(m_cryptor, content, contentLength, encrypted.data(), static_cast<int>(encrypted.size()),
                           encryptedSize))
            throw CppSQLite3Exception(CPPSQLITE_ERROR, "Content cannot be encrypted");
        CppSQLite3Statement st = m_db.Prepare(sql::kInsertData);
        st.BindInt(1, id);
        st.BindInt(2, 0);
        st.BindInt(3, contentLength);
        st.BindBlob(4, encrypted.data(), encryptedSize);
        st.Execute();
        m_index.DataAdded(id, 0, m_db.LastRowId());
    }
}

int64_t CDBEntryManager::InsertContentBlock(int32_t id, int64_t block, int64_t length)
{
    // Zero-filled at its final size, filled in place afterwards through
    // incremental BLOB I/O.
    CppSQLite3Statement st = m_db.Prepare(sql::kInsertData);
    st.BindInt(1, id);
    st.BindInt64(2, block);
    st.BindInt64(3, length);
    st.BindZeroBlob(4, EncryptedSize(length));
    st.Execute();
    const int64_t rowid = m_db.LastRowId();
    m_index.DataAdded(id, block, rowid);
    return rowid;
}

void CDBEntryManager::DeleteLaterBlocks(int32_t id)
{
    if (m_index.Sound()) {
        if (m_index.LaterBlocks(id).empty()) return;
        CppSQLite3Statement data = m_db.Prepare("DELETE FROM data_tbl WHERE rowid = ?;");
        for (const RowIndex::Block& block : m_index.LaterBlocks(id)) DeleteRow(data, block.rowid);
    } else {
        CppSQLite3Statement st = m_db.Prepare("DELETE FROM data_tbl WHERE file_id = ? AND data_id IS NOT 0;");
        st.BindInt(1, id);
        st.Execute();
    }
    m_index.LaterBlocksRemoved(id);
}

void CDBEntryManager::DeleteFileRows(int32_t id)
{
    if (m_index.Sound()) {
        DeleteLaterBlocks(id);
        CppSQLite3Statement data = m_db.Prepare("DELETE FROM data_tbl WHERE rowid = ?;");
        DeleteRow(data, m_index.DataRow(id));
        CppSQLite3Statement dir = m_db.Prepare("DELETE FROM dir_tbl WHERE rowid = ?;");
        DeleteRow(dir, m_index.DirRow(id));
    } else {
        CppSQLite3Statement st = m_db.Prepare("DELETE FROM data_tbl WHERE file_id = ?;");
        st.BindInt(1, id);
        st.Execute();
        st = m_db.Prepare("DELETE FROM dir_tbl WHERE id = ?;");
        st.BindInt(1, id);
        st.Execute();
    }
    m_index.Removed(id);
}

void CDBEntryManager::DeleteFolderRows(int32_t id)
{
    // Walks the stored subtree breadth first with a visited set, so parent
    // ids that form a cycle in a damaged safe cannot make it endless, and a
    // deep tree cannot exhaust the stack. Rows below go before their folder.
    // Id 0 is the root's: a damaged row that names it is never followed.
    std::vector<int32_t> folders{id};
    std::vector<int32_t> files;
    std::unordered_set<int32_t> seen{id, 0};
    if (m_index.Sound()) {
        for (size_t i = 0; i < folders.size(); ++i)
            for (const RowIndex::Child& child : m_index.Children(folders[i])) {
                int type = m_index.Type(child.id);
                if (type == EntryTypeFolder && seen.insert(child.id).second)
                    folders.push_back(child.id);
                else if (type == EntryTypeFile)
                    files.push_back(child.id);
            }
        CppSQLite3Statement data = m_db.Prepare("DELETE FROM data_tbl WHERE rowid = ?;");
        CppSQLite3Statement dir = m_db.Prepare("DELETE FROM dir_tbl WHERE rowid = ?;");
        for (int32_t file : files) {
            DeleteLaterBlocks(file);
            DeleteRow(data, m_index.DataRow(file));
            DeleteRow(dir, m_index.DirRow(file));
        }
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) DeleteRow(dir, m_index.DirRow(*it));
    } else {
        CppSQLite3Statement select = m_db.Prepare("SELECT id, type FROM dir_tbl WHERE parent_id = ?;");
        for (size_t i = 0; i < folders.size(); ++i) {
            select.BindInt(1, folders[i]);
            CppSQLite3Query q = select.Query();
            while (!q.AtEnd()) {
                int32_t child = q.IntColumn(0);
                if (q.ColumnType(1) != 5 /* NULL */) {
                    int type = q.IntColumn(1);
                    if (type == EntryTypeFolder && seen.insert(child).second)
                        folders.push_back(child);
                    else if (type == EntryTypeFile && child != 0)
                        files.push_back(child);
                }
                q.Next();
            }
        }
        for (int32_t file : files) DeleteFileRows(file);
        CppSQLite3Statement del = m_db.Prepare("DELETE FROM dir_tbl WHERE id = ?;");
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
            del.BindInt(1, *it);
            del.Execute();
        }
    }
    for (int32_t file : files) m_index.Removed(file);
    for (int32_t folder : folders) m_index.Removed(folder);
}

void CDBEntryManager::UpdateEntryRow(int32_t id, int32_t parentId, const unsigned char* name, int nameSize,
                                     int64_t modifyDate)
{
    // The row is named by its rowid where that is known, else by its id.
    const bool byRow = m_index.Sound();
    CppSQLite3Statement st;
    int next = 2;
    if (!name) {
        st = m_db.Prepare(byRow ? "UPDATE dir_tbl SET parent_id = ? WHERE rowid = ?;" : sql::kUpdateParent);
        st.BindInt(1, parentId);
    } else if (modifyDate <= 0) {
        st = m_db.Prepare(byRow ? "UPDATE dir_tbl SET parent_id = ?, name = ? WHERE rowid = ?;"
                                : sql::kUpdateParentName);
        st.BindInt(1, parentId);
        st.BindBlob(2, name, nameSize);
        next = 3;
    } else {
        st = m_db.Prepare(byRow ? "UPDATE dir_tbl SET parent_id = ?, name = ?, modify_date = ? WHERE rowid = ?;"
                                : sql::kUpdateParentNameDate);
        st.BindInt(1, parentId);
        st.BindBlob(2, name, nameSize);
        st.BindInt(3, LowDate(modifyDate));
        next = 4;
    }
    if (byRow) {
        int64_t rowid = m_index.DirRow(id);
        if (rowid < 0) return;
        st.BindInt64(next, rowid);
    } else {
        st.BindInt(next, id);
    }
    st.Execute();
    m_index.Moved(id, parentId);
}

void CDBEntryManager::WriteFileData(int32_t fileId, int32_t block, const unsigned char* content, int length,
                                    const CryptoppAESCryptor& cryptor)
{
    if (!content || length <= 0) return;
    std::vector<unsigned char> encrypted(static_cast<size_t>(length) + 100);
    int encryptedSize = 0;
    if (!EncryptBuffer(cryptor, content, length, encrypted.data(), static_cast<int>(encrypted.size()), encryptedSize))
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Content cannot be encrypted");
    CppSQLite3Statement st = m_db.Prepare(sql::kUpdateData);
    st.BindInt(1, length);
    st.BindBlob(2, encrypted.data(), encryptedSize);
    st.BindInt(3, fileId);
    st.BindInt(4, block);
    st.Execute();
}

CppSQLite3Query CDBEntryManager::SelectChildren(int32_t parentId)
{
    char text[160];
    std::snprintf(text, sizeof text,
                  "SELECT id, parent_id, type, name, modify_date, size, blocks FROM dir_tbl WHERE parent_id = %d;",
                  static_cast<int>(parentId));
    return m_db.Query(text);
}

CppSQLite3Query CDBEntryManager::SelectContentRow(CppSQLite3Statement& st, const char* columns, int32_t fileId)
{
    // The row the index names, when it still is this file's block 0; else
    // the scan finds it, or finds there is none.
    int64_t rowid = m_index.Sound() ? m_index.DataRow(fileId) : -1;
    if (rowid >= 0) {
        st = m_db.Prepare((std::string("SELECT ") + columns +
                           " FROM data_tbl WHERE rowid = ? AND file_id = ? AND data_id = 0;").c_str());
        st.BindInt64(1, rowid);
        st.BindInt(2, fileId);
        CppSQLite3Query q = st.Query();
        if (!q.AtEnd()) return q;
    }
    st = m_db.Prepare((std::string("SELECT ") + columns + " FROM data_tbl WHERE file_id = ? AND data_id = ?;").c_str());
    st.BindInt(1, fileId);
    st.BindInt(2, 0);
    return st.Query();
}

int CDBEntryManager::ReadFileDataLength(int32_t fileId)
{
    CppSQLite3Statement st;
    CppSQLite3Query q = SelectContentRow(st, "len", fileId);
    if (q.AtEnd()) return -1;
    return q.IntColumn(0);
}

int CDBEntryManager::ReadFileDataBlock(int32_t fileId, unsigned char* destination, int capacity,
                                       const CryptoppAESCryptor& cryptor)
{
    CppSQLite3Statement st;
    CppSQLite3Query q = SelectContentRow(st, "len, data", fileId);
    if (q.AtEnd()) return 0;
    int storedSize = 0;
    const unsigned char* stored = q.BlobColumn(1, storedSize);
    if (capacity < storedSize) return 0;
    int length = 0;
    if (!DecryptBuffer(cryptor, stored, storedSize, destination, capacity, length)) return 0;
    return length;
}

}  // namespace zelbrin
