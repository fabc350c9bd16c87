// Working on a safe that other programs may change at the same time: noticing
// their changes, bringing the loaded tree in step with them, and running each
// write on the file as it is when the write holds the lock.
#include "safe/EntryManager.h"

#include "safe/OpsSupport.h"
#include "safe/SafeFormat.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace zelbrin {

using ops::OpFailure;

namespace ops {

int ErrorOfException(const CppSQLite3Exception& e)
{
    // The engine's busy and locked codes (5, 6): another connection holds the
    // lock, and kept it past the busy timeout.
    return e.Code() == 5 || e.Code() == 6 ? ErrBusy : ErrDatabase;
}

namespace {

const char* PauseFile()
{
    static const char* const file = std::getenv("ZELBRIN_TEST_PAUSE_FILE");
    return file;
}

}  // namespace

bool PauseForTestDue()
{
    const char* file = PauseFile();
    static const char* const atText = std::getenv("ZELBRIN_TEST_PAUSE_AT");
    static const long at = atText ? std::atol(atText) : 1;
    static long writes = 0;
    return file && ++writes == at;
}

void PauseForTest()
{
    const char* file = PauseFile();
    if (!file) return;
    std::string paused = std::string(file) + ".paused";
    int fd = ::open(paused.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    struct stat st {};
    // Bounded, so a test that dies cannot leave the process waiting for ever.
    for (int i = 0; i < 12000 && ::stat(file, &st) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace ops

// ---------------------------------------------------------------- read scope

CDBEntryManager::ReadScope::ReadScope(CDBEntryManager& manager)
    : m_manager(manager), m_transaction(manager.m_db, false)
{
    if (!manager.m_open) {
        m_error = ErrNotOpen;
        return;
    }
    m_error = ops::ErrorOf([&] {
        if (!manager.m_db.InTransaction() && !m_transaction.Begin()) throw OpFailure{ErrDatabase};
        if (int error = manager.Sync()) throw OpFailure{error};
    });
}

CDBEntryManager::ReadScope::~ReadScope()
{
    if (m_transaction.IsActive()) m_manager.m_transactionSynced = false;
}

void CDBEntryManager::ForgetStatements()
{
    m_versionStatement = CppSQLite3Statement();
    m_childRowStatement = CppSQLite3Statement();
}

// ---------------------------------------------------------------- being in step

int CDBEntryManager::DataVersion()
{
    if (!m_versionStatement.Prepared()) m_versionStatement = m_db.Prepare("PRAGMA data_version;");
    CppSQLite3Query q = m_versionStatement.Query();
    return q.IntColumn(0);
}

bool CDBEntryManager::PassCheckIsOurs()
{
    unsigned char stored[kMaxPasswordBytes];
    return ReadPassCheck(stored) == kSha1Size && std::memcmp(stored, m_passDigest, kSha1Size) == 0;
}

int CDBEntryManager::Sync(bool touchTree)
{
    // Nothing changes under a transaction once it was in step.
    if (m_transactionSynced && m_db.InTransaction()) return 0;
    int version = DataVersion();
    if (version == m_dataVersion && !m_keyStale && !(touchTree && m_treeStale)) {
        m_transactionSynced = m_db.InTransaction() && !m_treeStale;
        return 0;
    }
    if (!PassCheckIsOurs()) {
        m_keyStale = true;
        return ErrPasswordChanged;
    }
    m_keyStale = false;
    if (version != m_dataVersion) {
        m_index.Clear();
        m_treeStale = true;
        m_dataVersion = version;
    }
    if (touchTree && m_treeStale) {
        Reconcile();
        m_treeStale = false;
    }
    m_transactionSynced = m_db.InTransaction() && !m_treeStale;
    return 0;
}

int CDBEntryManager::Refresh()
{
    if (!m_open) return ErrNotOpen;
    ReadScope read(*this);
    return read.Error();
}

int CDBEntryManager::RunWrite(const std::function<void()>& work, bool touchTree, BatchUndo undo)
{
    if (ops::PauseForTestDue()) {
        CommitBatch();
        ops::PauseForTest();
    }
    if (m_batch.depth > 0) return RunInBatch(work, touchTree, undo);
    int error = ops::ErrorOf([&] {
        CppSQLite3Transaction transaction(m_db);
        if (!transaction.Begin()) {
            int code = m_db.LastErrorCode();
            throw OpFailure{code == 5 || code == 6 ? ErrBusy : ErrDatabase};
        }
        if (int e = Sync(touchTree)) throw OpFailure{e};
        work();
        m_transactionSynced = false;
        if (!transaction.Commit()) throw OpFailure{ErrDatabase};
    });
    m_transactionSynced = false;
    // The index took note of rows as they were written; none of them stayed.
    if (error) m_index.Clear();
    return error;
}

// ---------------------------------------------------------------- batches

namespace {

// The engine's page cache while a batch runs, and otherwise (its default).
// A batch mostly appends pages, which a small cache writes out as well as
// a large one; the large one only costs the memory it first touches (a
// 256 MiB import 6% sooner, 5,000 small files 4%). Changes spread over the
// file (a password change) are faster with the large one.
constexpr const char* kBatchCache = "PRAGMA cache_size = -512;";
constexpr const char* kDefaultCache = "PRAGMA cache_size = -2000;";

// Sets the page cache if the safe is open; a failure leaves it as it was.
void SetCache(CppSQLite3DB& db, const char* pragma)
{
    if (!db.Handle()) return;
    try {
        db.Execute(pragma);
    } catch (const CppSQLite3Exception&) {
    }
}

}  // namespace

void CDBEntryManager::BeginBatch()
{
    if (m_batch.depth++ == 0) SetCache(m_db, kBatchCache);
}

int CDBEntryManager::EndBatch()
{
    if (m_batch.depth == 0 || --m_batch.depth > 0) return 0;
    const int error = CommitBatch();
    SetCache(m_db, kDefaultCache);
    return error;
}

int CDBEntryManager::RunInBatch(const std::function<void()>& work, bool touchTree, BatchUndo undo)
{
    if (!m_batch.transaction) {
        int error = ops::ErrorOf([&] {
            auto transaction = std::make_unique<CppSQLite3Transaction>(m_db);
            if (!transaction->Begin()) {
                int code = m_db.LastErrorCode();
                throw OpFailure{code == 5 || code == 6 ? ErrBusy : ErrDatabase};
            }
            // In step with the file as it is now, not as an earlier batch saw it.
            m_transactionSynced = false;
            if (int e = Sync(touchTree)) throw OpFailure{e};  // rolled back as it passes
            m_batch.transaction = std::move(transaction);
        });
        if (error) {
            m_index.Clear();
            return error;
        }
        m_batch.begun = std::chrono::steady_clock::now();
        m_batch.bytesAtBegin = m_progressInfo.bytesDone;
    }
    // A change that fails undoes itself alone. A failure of the engine ends
    // the whole batch: after an I/O error or a full disk the engine may have
    // rolled it back already, and nothing more is trusted to it.
    // A savepoint costs a copy of every page the change touches that the
    // batch had touched before: with big pages, most of a small file's cost.
    int error = 0;
    bool lost = false;
    const bool savepoint = undo == BatchUndo::Savepoint;
    const int64_t changesBefore = savepoint ? 0 : m_db.TotalChanges();
    try {
        if (savepoint) m_db.Prepare("SAVEPOINT change;").Execute();
        work();
        if (savepoint) m_db.Prepare("RELEASE change;").Execute();
    } catch (const OpFailure& failure) {
        error = failure.code;
        try {
            if (savepoint) {
                m_db.Prepare("ROLLBACK TO change;").Execute();
                m_db.Prepare("RELEASE change;").Execute();
            } else if (m_db.TotalChanges() != changesBefore) {
                lost = true;  // written before it failed: only the batch's rollback undoes it
            }
        } catch (const CppSQLite3Exception&) {
            lost = true;
        }
    } catch (const CppSQLite3Exception& e) {
        error = ops::ErrorOfException(e);
        lost = true;
    }
    if (!m_db.InTransaction()) lost = true;
    if (error) m_index.Clear();  // it took note of rows that did not stay
    if (lost) LoseBatch(error ? error : ErrDatabase);
    return error;
}

int CDBEntryManager::CommitBatchIfDue(const std::string& path, int64_t comingBytes)
{
    if (!m_batch.transaction) return 0;
    if (!path.empty()) m_batch.files.push_back(path);
    const int64_t pending = m_progressInfo.bytesDone - m_batch.bytesAtBegin;
    const bool due = std::chrono::steady_clock::now() - m_batch.begun >= m_batch.time ||
                     pending + comingBytes >= m_batch.bytes;
    if (!due) return 0;
    // The change just made is the caller's to report when the commit fails.
    if (!path.empty()) m_batch.files.pop_back();
    return CommitBatch();
}

int CDBEntryManager::CommitBatch()
{
    if (!m_batch.transaction) return 0;
    const bool committed = m_batch.transaction->Commit();
    m_transactionSynced = false;
    if (committed) {
        m_batch.transaction.reset();
        m_batch.files.clear();
        return 0;
    }
    LoseBatch(ErrDatabase);
    return ErrDatabase;
}

void CDBEntryManager::LoseBatch(int error)
{
    m_batch.transaction.reset();  // rolls back what the engine still holds
    m_transactionSynced = false;
    m_index.Clear();
    for (const std::string& path : m_batch.files) NoteFailure(path, error);
    m_progressInfo.filesDone -= static_cast<int64_t>(m_batch.files.size());
    m_batch.files.clear();
    // The tree took the lost changes in; it follows the file again.
    m_treeStale = true;
    Refresh();
}

CDBEntryManager::BatchScope::~BatchScope()
{
    if (!m_ended) m_manager.EndBatch();
}

int CDBEntryManager::BatchScope::End()
{
    if (m_ended) return 0;
    m_ended = true;
    return m_manager.EndBatch();
}

RowIndex& CDBEntryManager::Index()
{
    if (!m_index.Built()) m_index.Build(m_db);
    return m_index;
}

bool CDBEntryManager::IsIdTaken(int32_t id) { return Index().IdUsed(id); }

bool CDBEntryManager::ChangedByOthers()
{
    if (!m_open) return false;
    if (m_keyStale || m_treeStale) return true;
    int timeout = m_db.BusyTimeout();
    m_db.SetBusyTimeout(0);
    bool changed = false;
    try {
        changed = DataVersion() != m_dataVersion;
    } catch (const CppSQLite3Exception&) {
        changed = false;
    }
    m_db.SetBusyTimeout(timeout);
    return changed;
}

bool CDBEntryManager::Reload()
{
    if (int error = Refresh()) {
        SetErrorCode(error);
        return false;
    }
    return true;
}

std::vector<DirPtr> CDBEntryManager::TakeChangedFolders()
{
    std::vector<DirPtr> out;
    std::unordered_set<const CDirEntry*> seen;
    for (const auto& weak : m_changedFolders)
        if (DirPtr folder = weak.lock())
            if (seen.insert(folder.get()).second) out.push_back(folder);
    m_changedFolders.clear();
    return out;
}

// ---------------------------------------------------------------- the live tree

bool CDBEntryManager::IsLive(const EntryPtr& entry) const
{
    if (!m_open || !m_root || !entry || entry->GetManager() != this) return false;
    const uint64_t generation = TreeGeneration();
    // Up to the root, or to an entry found live before in this generation.
    for (EntryPtr e = entry; e != m_root && e->m_liveMark != generation;) {
        DirPtr parent = e->GetParent();
        if (!parent) return false;
        if (parent->FindChildById(e->GetId()) != e) {
            // A damaged safe may hold two children of one id; the index then
            // names only one of them.
            std::vector<EntryPtr> children = parent->GetChildren();
            if (std::find(children.begin(), children.end(), e) == children.end()) return false;
        }
        e = parent;
    }
    for (EntryPtr e = entry; e != m_root && e->m_liveMark != generation; e = e->GetParent())
        e->m_liveMark = generation;
    return true;
}

int CDBEntryManager::NotLiveError(const EntryPtr& entry) const
{
    if (!m_open || !m_root || !entry || entry->GetManager() != this) return ErrNotOpen;
    // Parent links are kept when an entry leaves its folder: one that leads
    // to this safe's root was of this safe.
    EntryPtr top = entry;
    while (DirPtr parent = top->GetParent()) top = parent;
    return top == m_root ? ErrEntryGone : ErrNotOpen;
}

int CDBEntryManager::LoadChildrenOf(const DirPtr& folder)
{
    try {
        folder->EnsureChildrenLoaded(folder);
    } catch (const CppSQLite3Exception& e) {
        if (m_keyStale) return ErrPasswordChanged;
        if (!IsLive(folder)) return NotLiveError(folder);
        return ops::ErrorOfException(e);
    }
    return 0;
}

// ---------------------------------------------------------------- stored children

EntryPtr CDBEntryManager::MakeEntry(const DirPtr& parent, StoredChild& row)
{
    if (row.type == EntryTypeFolder)
        return std::make_shared<CDirEntry>(this, parent, row.id, std::move(row.name), row.modifyTime);
    return std::make_shared<CFileEntry>(this, parent, row.id, std::move(row.name), row.modifyTime, row.size);
}

void CDBEntryManager::ForEachStoredChild(int32_t folderId, const std::function<void(StoredChild&)>& each)
{
    StoredChild row;
    // Columns as SelectChildren gives them.
    auto take = [&](const CppSQLite3Query& q) {
        row.id = q.IntColumn(0);
        row.type = q.IntColumn(2);
        int storedSize = 0;
        const unsigned char* stored = q.BlobColumn(3, storedSize);
        row.modifyTime = static_cast<int64_t>(q.IntColumn(4));
        row.size = q.Int64Column(5);
        // Rows that cannot be shown soundly are skipped and left in the safe:
        // an unknown type, id 0 (the root's) or the folder's own id (a row
        // that names itself as parent would nest without end), and a name
        // buffer that is malformed or holds more than 4094 bytes.
        bool known = row.type == EntryTypeFolder || row.type == EntryTypeFile;
        if (!known || row.id == 0 || row.id == folderId ||
            !DecryptText(m_cryptor, stored, storedSize, kLoadNameCapacity, row.name))
            return;
        each(row);
    };
    RowIndex& index = Index();
    std::vector<RowIndex::Child> children;
    if (index.Sound()) {
        children = index.Children(folderId);
        if (children.empty()) return;
    }
    // A damaged file, or a folder holding a large share of the rows: one
    // scan reads them faster than a look-up each.
    if (!index.Sound() || children.size() * 8 > index.RowCount()) {
        for (CppSQLite3Query q = SelectChildren(folderId); !q.AtEnd(); q.Next()) take(q);
        return;
    }
    if (!m_childRowStatement.Prepared())
        m_childRowStatement =
            m_db.Prepare("SELECT id, parent_id, type, name, modify_date, size, blocks FROM dir_tbl WHERE rowid = ?;");
    for (const RowIndex::Child& child : children) {
        m_childRowStatement.BindInt64(1, child.rowid);
        CppSQLite3Query q = m_childRowStatement.Query();
        if (!q.AtEnd()) take(q);
    }
}

void CDBEntryManager::Reconcile()
{
    NewTreeGeneration();
    // The loaded folders, each above those it holds.
    std::vector<DirPtr> loaded;
    if (m_root->IsLoaded()) loaded.push_back(m_root);
    std::unordered_set<const CDirEntry*> listed{m_root.get()};
    for (size_t i = 0; i < loaded.size(); ++i)
        for (const EntryPtr& child : loaded[i]->GetChildren())
            if (DirPtr folder = AsFolder(child))
                if (folder->IsLoaded() && listed.insert(folder.get()).second) loaded.push_back(folder);

    // First every folder lets go of the children the file no longer has
    // there; then each takes the rows it has gained, reusing the object of an
    // entry that moved in from another loaded folder (with what it holds).
    std::unordered_map<int32_t, EntryPtr> left;
    std::vector<std::pair<DirPtr, StoredChild>> gained;
    for (const DirPtr& folder : loaded) {
        std::vector<StoredChild> rows;
        ForEachStoredChild(folder->GetId(), [&](StoredChild& row) { rows.push_back(std::move(row)); });
        std::unordered_map<int32_t, size_t> byId;
        for (size_t i = 0; i < rows.size(); ++i) byId.emplace(rows[i].id, i);
        std::vector<bool> kept(rows.size(), false);
        bool changed = false;
        for (const EntryPtr& child : folder->GetChildren()) {
            auto it = byId.find(child->GetId());
            size_t i = it == byId.end() ? 0 : it->second;
            if (it == byId.end() || kept[i] || (rows[i].type == EntryTypeFolder) != child->IsFolder()) {
                folder->RemoveChild(child);
                left.emplace(child->GetId(), child);
                changed = true;
                continue;
            }
            kept[i] = true;
            StoredChild& row = rows[i];
            if (child->m_modifyTime != row.modifyTime || (!child->IsFolder() && child->m_size != row.size)) {
                child->m_modifyTime = row.modifyTime;
                if (!child->IsFolder()) child->m_size = row.size;
                changed = true;
            }
            if (child->GetName() != row.name) {
                folder->RemoveChild(child);
                child->SetName(row.name);
                folder->AddChild(child);
                changed = true;
            }
        }
        for (size_t i = 0; i < rows.size(); ++i)
            if (!kept[i]) gained.emplace_back(folder, std::move(rows[i]));
        if (changed) m_changedFolders.push_back(folder);
    }
    for (auto& [folder, row] : gained) {
        EntryPtr entry;
        auto it = left.find(row.id);
        // Never a folder into itself or below itself (a damaged writer could
        // store such parent ids).
        if (it != left.end() && (row.type == EntryTypeFolder) == it->second->IsFolder() &&
            !(it->second->IsFolder() && (it->second == folder || HasAncestor(it->second, false, folder)))) {
            entry = it->second;
            left.erase(it);
            entry->SetName(row.name);
            entry->m_modifyTime = row.modifyTime;
            if (!entry->IsFolder()) entry->m_size = row.size;
            entry->SetParent(folder);
        } else {
            entry = MakeEntry(folder, row);
        }
        folder->AddChild(entry);
        m_changedFolders.push_back(folder);
    }
}

}  // namespace zelbrin
