/*
 * Wraps SQLite connections, statements, result rows, blobs and transactions in objects that
 * release what they hold and turn engine errors into CppSQLite3Exception; transactions report by
 * bool instead. Prepare takes an idle compiled statement from the connection's cache or compiles
 * one, and finalizing the statement gives it back. A query either owns its compiled statement,
 * when the connection made it, or borrows that of a CppSQLite3Statement, which then has to outlive
 * it. Statements refer to the cache weakly, so the connection may be closed before them.
 */
#include "db/CppSQLite3.h"

#include "db/ZeroTailVfs.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace {

const char* const kDatabaseNotOpen = "Database not open";
const char* const kNullVM = "Null Virtual Machine pointer";
const char* const kBadField = "Invalid field index requested";

// Formats twice: the first pass only measures, the second writes into a buffer of that size. `fmt`
// has to take a string, an int and a string in this order. The caller releases the result with
// free; it is null when memory runs out.
char* FormatMessage(const char* fmt, const char* a, int code, const char* b)
{
    int n = std::snprintf(nullptr, 0, fmt, a, code, b);
    if (n < 0) n = 0;
    char* out = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
    if (out) std::snprintf(out, static_cast<size_t>(n) + 1, fmt, a, code, b);
    return out;
}

// A malloc copy including the closing NUL; null for null input or when memory runs out.
char* Duplicate(const char* s)
{
    if (!s) return nullptr;
    size_t n = std::strlen(s);
    char* out = static_cast<char*>(std::malloc(n + 1));
    if (out) std::memcpy(out, s, n + 1);
    return out;
}

}  // namespace

// Matches primary codes only: an extended one such as 517 (SQLITE_BUSY_SNAPSHOT) ends in the
// default. The names are literals, so nobody frees them.
const char* ErrorCodeName(int code)
{
    switch (code) {
    case SQLITE_OK: return "SQLITE_OK";
    case SQLITE_ERROR: return "SQLITE_ERROR";
    case SQLITE_INTERNAL: return "SQLITE_INTERNAL";
    case SQLITE_PERM: return "SQLITE_PERM";
    case SQLITE_ABORT: return "SQLITE_ABORT";
    case SQLITE_BUSY: return "SQLITE_BUSY";
    case SQLITE_LOCKED: return "SQLITE_LOCKED";
    case SQLITE_NOMEM: return "SQLITE_NOMEM";
    case SQLITE_READONLY: return "SQLITE_READONLY";
    case SQLITE_INTERRUPT: return "SQLITE_INTERRUPT";
    case SQLITE_IOERR: return "SQLITE_IOERR";
    case SQLITE_CORRUPT: return "SQLITE_CORRUPT";
    case SQLITE_NOTFOUND: return "SQLITE_NOTFOUND";
    case SQLITE_FULL: return "SQLITE_FULL";
    case SQLITE_CANTOPEN: return "SQLITE_CANTOPEN";
    case SQLITE_PROTOCOL: return "SQLITE_PROTOCOL";
    case SQLITE_EMPTY: return "SQLITE_EMPTY";
    case SQLITE_SCHEMA: return "SQLITE_SCHEMA";
    case SQLITE_TOOBIG: return "SQLITE_TOOBIG";
    case SQLITE_CONSTRAINT: return "SQLITE_CONSTRAINT";
    case SQLITE_MISMATCH: return "SQLITE_MISMATCH";
    case SQLITE_MISUSE: return "SQLITE_MISUSE";
    case SQLITE_NOLFS: return "SQLITE_NOLFS";
    case SQLITE_AUTH: return "SQLITE_AUTH";
    case SQLITE_FORMAT: return "SQLITE_FORMAT";
    case SQLITE_RANGE: return "SQLITE_RANGE";
    case SQLITE_ROW: return "SQLITE_ROW";
    case SQLITE_DONE: return "SQLITE_DONE";
    case CPPSQLITE_ERROR: return "CPPSQLITE_ERROR";
    default: return "UNKNOWN_ERROR";
    }
}

// ---------------------------------------------------------------- exception

CppSQLite3Exception::CppSQLite3Exception(int code, const char* detail)
    : m_code(code), m_message(FormatMessage("%s[%d]: %s", ErrorCodeName(code), code, detail ? detail : ""))
{
}

// Each exception frees its own message, so a copy needs its own text; a shared pointer would be
// freed twice.
CppSQLite3Exception::CppSQLite3Exception(const CppSQLite3Exception& other)
    : m_code(other.m_code), m_message(Duplicate(other.m_message))
{
}

CppSQLite3Exception& CppSQLite3Exception::operator=(const CppSQLite3Exception& other)
{
    if (this != &other) {
        char* copy = Duplicate(other.m_message);
        std::free(m_message);
        m_message = copy;
        m_code = other.m_code;
    }
    return *this;
}

CppSQLite3Exception::~CppSQLite3Exception() { std::free(m_message); }

// Takes the part behind the "NAME[code]: " head: "SQLITE_BUSY[5]: database is locked" gives
// "database is locked". Without a detail the engine's text for the code stands in, except for
// CPPSQLITE_ERROR, which the engine does not know; then the whole message is returned.
std::string ErrorDetail(const CppSQLite3Exception& e)
{
    const char* m = e.Message() ? e.Message() : "";
    const char* sep = std::strstr(m, "]: ");
    // sep[3] is the first character behind "]: ", or the closing NUL when the detail is empty.
    if (sep && sep[3]) return sep + 3;
    if (e.Code() != CPPSQLITE_ERROR) return sqlite3_errstr(e.Code());
    return m;
}

// ---------------------------------------------------------------- statement cache

// Compiled statements of one connection that are not in use, by their text.
// Compiling costs far more than running the small statements of a change, so
// a change repeated for thousands of files reuses them.
struct CppSQLite3StatementCache {
    static constexpr size_t kMaxIdle = 64;

    explicit CppSQLite3StatementCache(sqlite3* connection) : db(connection) {}
    ~CppSQLite3StatementCache() { Clear(); }

    // The statement leaves the map while in use, so two users never share one: a second Take of
    // the same text finds another idle copy or returns null.
    sqlite3_stmt* Take(const char* sql)
    {
        auto found = idle.find(sql);
        if (found == idle.end()) return nullptr;
        sqlite3_stmt* vm = found->second;
        idle.erase(found);
        return vm;
    }
    // Takes `vm` back, or finalizes it when enough are kept.
    void Give(sqlite3_stmt* vm)
    {
        // Reset ends the run but keeps the bound values. They are cleared separately, so the next
        // user does not inherit them and copied blobs are not held while idle.
        sqlite3_reset(vm);
        sqlite3_clear_bindings(vm);
        if (idle.size() < kMaxIdle)
            idle.emplace(sqlite3_sql(vm), vm);
        else
            sqlite3_finalize(vm);
    }
    void Clear()
    {
        for (auto& [sql, vm] : idle) sqlite3_finalize(vm);
        idle.clear();
    }

    // Finalize compares this with the statement's own connection before giving it back.
    sqlite3* db;
    // A multimap, because statements of equal text can be in use together and all come back.
    std::unordered_multimap<std::string, sqlite3_stmt*> idle;
};

// ---------------------------------------------------------------- connection

namespace {

// Each change of a batch runs in its own savepoint, whose undo record holds
// the pages it touched that were there before (a few per small file). The
// engine keeps that record in memory up to 64 KiB only, then moves it to a
// temporary file for the rest of the change: with 32 KiB pages that meant a
// file write of every touched page for every small file imported. Up to
// 8 MiB stays in memory; a larger record still goes to a file, so memory
// stays bounded. Must run before the engine starts; when something else in
// the process started it first, the engine's default stays.
void ConfigureEngine()
{
    // sqlite3_config is not thread-safe, so first connections opened on several threads must not
    // run it at the same time.
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, 8 << 20); });
}

// A new connection to `path` opened with `flags`; throws CppSQLite3Exception
// when it cannot be made. Every connection overwrites what it deletes (names
// and content of removed entries, old pages), whatever the engine's build
// chose as its default, and writes through the layer that holds back the
// zeros of pages made past the end of the file.
sqlite3* Connect(const char* path, int flags)
{
    // Has to come before the open, which starts the engine.
    ConfigureEngine();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path, &db, flags, ZeroTailVfsName());
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA secure_delete = ON;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        // The exception copies the message while the connection still exists. A failed open
        // usually leaves a handle that needs closing too; closing null does nothing.
        CppSQLite3Exception e(rc, db ? sqlite3_errmsg(db) : "");
        sqlite3_close(db);
        throw e;
    }
    return db;
}

}  // namespace

CppSQLite3DB::CppSQLite3DB() = default;

CppSQLite3DB::~CppSQLite3DB() { Close(); }

// The old connection goes first, so when Connect throws the object is left closed. Without
// `create` a missing file is an error.
void CppSQLite3DB::Open(const char* path, bool create)
{
    Close();
    m_db = Connect(path, SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0));
    // The engine keeps the timeout per connection, so the remembered value is applied to each new
    // one.
    sqlite3_busy_timeout(m_db, m_busyTimeoutMs);
    // Compiled statements belong to one connection, so every open starts with an empty cache.
    m_cache = std::make_shared<CppSQLite3StatementCache>(m_db);
}

void CppSQLite3DB::OpenReadOnly(const char* path)
{
    Close();
    m_db = Connect(path, SQLITE_OPEN_READONLY);
    sqlite3_busy_timeout(m_db, m_busyTimeoutMs);
    m_cache = std::make_shared<CppSQLite3StatementCache>(m_db);
}

void CppSQLite3DB::Close()
{
    m_cache.reset();  // finalizes what it keeps; statements in use finalize themselves
    if (m_db) {
        // Statements left unfinalized by a caller would make a plain close
        // fail; the v2 close defers until they are gone.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

// Also works while closed: the value is kept and the next open applies it.
void CppSQLite3DB::SetBusyTimeout(int ms)
{
    m_busyTimeoutMs = ms;
    if (m_db) sqlite3_busy_timeout(m_db, ms);
}

// Empty when closed, and also for a database that has no file, such as one in memory.
std::string CppSQLite3DB::FileName() const
{
    const char* name = m_db ? sqlite3_db_filename(m_db, "main") : nullptr;
    return name ? name : "";
}

int64_t CppSQLite3DB::LastRowId() const
{
    CheckDB();
    return sqlite3_last_insert_rowid(m_db);
}

// Counts from the opening of the connection, so the difference of two calls gives the rows changed
// between them.
int64_t CppSQLite3DB::TotalChanges() const
{
    CheckDB();
    return sqlite3_total_changes64(m_db);
}

// The engine turns autocommit off between BEGIN and the end of the transaction. Asking it also
// notices a transaction that it rolled back by itself.
bool CppSQLite3DB::InTransaction() const { return m_db && !sqlite3_get_autocommit(m_db); }

int CppSQLite3DB::LastErrorCode() const { return m_db ? sqlite3_errcode(m_db) : SQLITE_MISUSE; }

void CppSQLite3DB::CheckDB() const
{
    if (!m_db) throw CppSQLite3Exception(CPPSQLITE_ERROR, kDatabaseNotOpen);
}

// Runs every statement in `sql`. The count returned is that of the latest INSERT, UPDATE or DELETE
// on the connection, so after a text without one it still tells of an earlier change.
int CppSQLite3DB::Execute(const char* sql)
{
    CheckDB();
    char* err = nullptr;
    int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        // Copies the engine's text before it is freed.
        CppSQLite3Exception e(rc, err);
        sqlite3_free(err);
        throw e;
    }
    return sqlite3_changes(m_db);
}

CppSQLite3Statement CppSQLite3DB::Prepare(const char* sql)
{
    CheckDB();
    // A cached statement arrives reset and without bound values, as Give left it.
    sqlite3_stmt* vm = m_cache ? m_cache->Take(sql) : nullptr;
    if (!vm) {
        // The persistent flag tells the engine that the statement will be kept for long, so it
        // spares its small pool of fast memory.
        int rc = sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &vm, nullptr);
        if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "");
    }
    // Text of several statements, or of none, is not kept: it is not what
    // the statement runs.
    std::weak_ptr<CppSQLite3StatementCache> cache;
    // For "A; B" the engine compiles and reports just "A;", so the comparison fails, the weak
    // pointer stays empty and Finalize destroys the statement instead of caching it.
    if (vm && std::strcmp(sqlite3_sql(vm), sql) == 0) cache = m_cache;
    return CppSQLite3Statement(m_db, vm, std::move(cache));
}

// Takes the first step itself, so the result already stands on its first row or at the end. The
// statement bypasses the cache and belongs to the returned query.
CppSQLite3Query CppSQLite3DB::Query(const char* sql)
{
    CheckDB();
    sqlite3_stmt* vm = nullptr;
    int rc = sqlite3_prepare_v2(m_db, sql, -1, &vm, nullptr);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "");
    // A blank text or a mere comment compiles without error to a null statement.
    if (!vm) throw CppSQLite3Exception(CPPSQLITE_ERROR, kNullVM);
    rc = sqlite3_step(vm);
    if (rc == SQLITE_DONE) return CppSQLite3Query(m_db, vm, true, true);
    if (rc == SQLITE_ROW) return CppSQLite3Query(m_db, vm, false, true);
    // Finalizing returns the error of the failed step.
    rc = sqlite3_finalize(vm);
    throw CppSQLite3Exception(rc, sqlite3_errmsg(m_db));
}

// ---------------------------------------------------------------- statement

CppSQLite3Statement::CppSQLite3Statement() = default;

CppSQLite3Statement::CppSQLite3Statement(sqlite3* db, sqlite3_stmt* vm,
                                         std::weak_ptr<CppSQLite3StatementCache> cache)
    : m_db(db), m_vm(vm), m_cache(std::move(cache))
{
}

CppSQLite3Statement::CppSQLite3Statement(CppSQLite3Statement&& other) noexcept
    : m_db(other.m_db), m_vm(other.m_vm), m_cache(std::move(other.m_cache))
{
    // Leaves one owner: the moved-from object has nothing to finalize, and CheckVM throws if it is
    // used.
    other.m_vm = nullptr;
}

CppSQLite3Statement& CppSQLite3Statement::operator=(CppSQLite3Statement&& other) noexcept
{
    if (this != &other) {
        // The operator is noexcept, so an exception leaving Finalize would end the program.
        try {
            Finalize();
        } catch (...) {
        }
        m_db = other.m_db;
        m_vm = other.m_vm;
        m_cache = std::move(other.m_cache);
        other.m_vm = nullptr;
    }
    return *this;
}

CppSQLite3Statement::~CppSQLite3Statement()
{
    try {
        Finalize();
    } catch (...) {
    }
}

void CppSQLite3Statement::CheckDB() const
{
    if (!m_db) throw CppSQLite3Exception(CPPSQLITE_ERROR, kDatabaseNotOpen);
}

void CppSQLite3Statement::CheckVM() const
{
    if (!m_vm) throw CppSQLite3Exception(CPPSQLITE_ERROR, kNullVM);
}

// Parameters count from 1. Bind before the first step or after a reset: the engine refuses changes
// to a running statement. Values stay bound across Execute calls until they are replaced.
void CppSQLite3Statement::BindInt(int param, int value)
{
    CheckVM();
    int rc = sqlite3_bind_int(m_vm, param, value);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding int param");
}

void CppSQLite3Statement::BindInt64(int param, int64_t value)
{
    CheckVM();
    int rc = sqlite3_bind_int64(m_vm, param, static_cast<sqlite3_int64>(value));
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding int64 param");
}

// A null pointer stores NULL, while a valid pointer with length 0 stores an empty blob.
// SQLITE_TRANSIENT makes the engine copy the bytes, so the caller may release them at once.
void CppSQLite3Statement::BindBlob(int param, const unsigned char* blob, int len)
{
    CheckVM();
    int rc = blob ? sqlite3_bind_blob(m_vm, param, blob, len, SQLITE_TRANSIENT) : sqlite3_bind_null(m_vm, param);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding blob param");
}

// Reserves `len` zero bytes without a buffer of that size; a CppSQLite3Blob can then fill them in
// pieces. A negative length becomes a huge unsigned one, which the engine refuses as too big.
void CppSQLite3Statement::BindZeroBlob(int param, int64_t len)
{
    CheckVM();
    int rc = sqlite3_bind_zeroblob64(m_vm, param, static_cast<sqlite3_uint64>(len));
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding blob param");
}

// For statements that return no rows; a row ends in an exception. The statement is reset on each
// path past the checks, so it can be bound and executed again.
int CppSQLite3Statement::Execute()
{
    CheckDB();
    CheckVM();
    int rc = sqlite3_step(m_vm);
    if (rc == SQLITE_DONE) {
        int changes = sqlite3_changes(m_db);
        rc = sqlite3_reset(m_vm);
        if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(m_db));
        return changes;
    }
    // Reset repeats the error code of the failed step.
    rc = sqlite3_reset(m_vm);
    throw CppSQLite3Exception(rc, sqlite3_errmsg(m_db));
}

// The result shares this compiled statement, so executing or finalizing the statement while
// reading the rows would disturb them.
CppSQLite3Query CppSQLite3Statement::Query()
{
    CheckDB();
    CheckVM();
    int rc = sqlite3_step(m_vm);
    if (rc == SQLITE_DONE) return CppSQLite3Query(m_db, m_vm, true, false);
    if (rc == SQLITE_ROW) return CppSQLite3Query(m_db, m_vm, false, false);
    rc = sqlite3_reset(m_vm);
    throw CppSQLite3Exception(rc, sqlite3_errmsg(m_db));
}

void CppSQLite3Statement::Finalize()
{
    // The lock gives null when the connection has dropped its cache or the text was not cacheable;
    // the statement is then destroyed below.
    std::shared_ptr<CppSQLite3StatementCache> cache = m_cache.lock();
    m_cache.reset();
    if (m_vm && cache && cache->db == m_db) {
        cache->Give(m_vm);
        m_vm = nullptr;
    }
    if (m_vm) {
        // Finalize reports the error of the last run, yet the statement is gone either way. The
        // pointer is cleared before the throw so that the destructor does not finalize it again.
        int rc = sqlite3_finalize(m_vm);
        m_vm = nullptr;
        if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(m_db));
    }
}

// ---------------------------------------------------------------- query

CppSQLite3Query::CppSQLite3Query() = default;

CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* vm, bool atEnd, bool ownVM)
    : m_db(db), m_vm(vm), m_atEnd(atEnd), m_columnCount(vm ? sqlite3_column_count(vm) : 0), m_ownVM(ownVM)
{
}

CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : m_db(other.m_db), m_vm(other.m_vm), m_atEnd(other.m_atEnd), m_columnCount(other.m_columnCount),
      m_ownVM(other.m_ownVM)
{
    // The moved-from query counts as finished and owns nothing, so a loop over it stops and the
    // statement is released once.
    other.m_vm = nullptr;
    other.m_atEnd = true;
    other.m_columnCount = 0;
}

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept
{
    if (this != &other) {
        try {
            Finalize();
        } catch (...) {
        }
        m_db = other.m_db;
        m_vm = other.m_vm;
        m_atEnd = other.m_atEnd;
        m_columnCount = other.m_columnCount;
        m_ownVM = other.m_ownVM;
        other.m_vm = nullptr;
        other.m_atEnd = true;
        other.m_columnCount = 0;
    }
    return *this;
}

CppSQLite3Query::~CppSQLite3Query()
{
    try {
        Finalize();
    } catch (...) {
    }
}

void CppSQLite3Query::CheckVM() const
{
    if (!m_vm) throw CppSQLite3Exception(CPPSQLITE_ERROR, kNullVM);
}

// Columns count from 0, unlike bound parameters. The engine leaves the result of an index out of
// range undefined, hence the check before every column read.
void CppSQLite3Query::CheckField(int col) const
{
    CheckVM();
    if (col < 0 || col >= m_columnCount) throw CppSQLite3Exception(CPPSQLITE_ERROR, kBadField);
}

// Call it only before the end: the engine would start a finished statement afresh on another step.
void CppSQLite3Query::Next()
{
    CheckVM();
    int rc = sqlite3_step(m_vm);
    if (rc == SQLITE_DONE) {
        m_atEnd = true;
        return;
    }
    if (rc == SQLITE_ROW) return;
    // Both calls return the step's error. A borrowed statement is only reset, so its owner can go
    // on using it; the cleared pointer keeps Finalize from touching it again.
    rc = m_ownVM ? sqlite3_finalize(m_vm) : sqlite3_reset(m_vm);
    m_vm = nullptr;
    m_atEnd = true;
    throw CppSQLite3Exception(rc, sqlite3_errmsg(m_db));
}

int CppSQLite3Query::ColumnType(int col) const
{
    CheckField(col);
    return sqlite3_column_type(m_vm, col);
}

int CppSQLite3Query::IntColumn(int col, int nullValue) const
{
    // The engine reads NULL as 0, which could not be told from a stored 0, so the type is asked
    // first.
    if (ColumnType(col) == SQLITE_NULL) return nullValue;
    return sqlite3_column_int(m_vm, col);
}

// For values beyond 32 bits: IntColumn would return just the low 32 bits of them.
int64_t CppSQLite3Query::Int64Column(int col, int64_t nullValue) const
{
    if (ColumnType(col) == SQLITE_NULL) return nullValue;
    return sqlite3_column_int64(m_vm, col);
}

// The text belongs to the engine and lasts until the next step, reset or finalize, or a conversion
// of the column; copy it to keep it longer.
const char* CppSQLite3Query::TextColumn(int col, const char* nullValue) const
{
    if (ColumnType(col) == SQLITE_NULL) return nullValue;
    return reinterpret_cast<const char*>(sqlite3_column_text(m_vm, col));
}

const unsigned char* CppSQLite3Query::BlobColumn(int col, int& len) const
{
    CheckField(col);
    // Pointer first, then size: fetching the blob may convert the value, and the size has to be
    // that of the result. An empty blob gives a null pointer and 0, just like NULL. The pointer
    // lasts as long as one from TextColumn.
    const unsigned char* p = static_cast<const unsigned char*>(sqlite3_column_blob(m_vm, col));
    len = sqlite3_column_bytes(m_vm, col);
    return p;
}

void CppSQLite3Query::Finalize()
{
    if (m_vm && m_ownVM) {
        int rc = sqlite3_finalize(m_vm);
        m_vm = nullptr;
        if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(m_db));
    }
    // A borrowed statement goes back to its owner reset, ready to be bound
    // and run again.
    if (m_vm) sqlite3_reset(m_vm);
    m_vm = nullptr;
}

// ---------------------------------------------------------------- blob

CppSQLite3Blob::CppSQLite3Blob(CppSQLite3DB& db, const char* table, const char* column, int64_t rowid,
                               bool writable)
    : m_db(db.Handle())
{
    if (!m_db) throw CppSQLite3Exception(CPPSQLITE_ERROR, kDatabaseNotOpen);
    // The handle is tied to one row; when that row is changed by other means, the handle expires
    // and later reads and writes fail.
    int rc = sqlite3_blob_open(m_db, "main", table, column, rowid, writable ? 1 : 0, &m_blob);
    if (rc != SQLITE_OK) {
        // The message is saved before the close can replace it. The destructor does not run after
        // a throwing constructor, so the handle is closed here.
        CppSQLite3Exception e(rc, sqlite3_errmsg(m_db));
        sqlite3_blob_close(m_blob);
        m_blob = nullptr;
        throw e;
    }
}

// Drops a closing error; a writer that needs to know of one calls Close first.
CppSQLite3Blob::~CppSQLite3Blob()
{
    if (m_blob) sqlite3_blob_close(m_blob);
}

int CppSQLite3Blob::Size() const { return m_blob ? sqlite3_blob_bytes(m_blob) : 0; }

// The range has to lie within Size(); otherwise the engine reads nothing and this throws.
void CppSQLite3Blob::Read(void* dst, int len, int offset)
{
    if (!m_blob) throw CppSQLite3Exception(CPPSQLITE_ERROR, kNullVM);
    int rc = sqlite3_blob_read(m_blob, dst, len, offset);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(m_db));
}

// Overwrites bytes in place and cannot make the value longer: with a size of 100, 20 bytes at
// offset 90 are refused and none are written. The blob has to be opened as writable.
void CppSQLite3Blob::Write(const void* src, int len, int offset)
{
    if (!m_blob) throw CppSQLite3Exception(CPPSQLITE_ERROR, kNullVM);
    int rc = sqlite3_blob_write(m_blob, src, len, offset);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(m_db));
}

void CppSQLite3Blob::Close()
{
    if (m_blob) {
        int rc = sqlite3_blob_close(m_blob);
        // The handle is released even when closing reports an error, so it is forgotten before the
        // throw.
        m_blob = nullptr;
        if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(m_db));
    }
}

// ---------------------------------------------------------------- transaction

CppSQLite3Transaction::CppSQLite3Transaction(CppSQLite3DB& db, bool exclusive) : m_exclusive(exclusive), m_db(db) {}

// Leaving the scope without Commit, by return or by exception, undoes the changes.
CppSQLite3Transaction::~CppSQLite3Transaction()
{
    if (m_active) Rollback();
}

// False when this object is already active or the engine refuses, for example inside another
// transaction. The exclusive form takes its lock at once, while the plain one waits until the
// first access, so there a busy database shows only later.
bool CppSQLite3Transaction::Begin()
{
    if (m_active) return false;
    try {
        m_db.Execute(m_exclusive ? "BEGIN EXCLUSIVE TRANSACTION;" : "BEGIN TRANSACTION;");
        m_active = true;
        return true;
    } catch (const CppSQLite3Exception&) {
        return false;
    }
}

bool CppSQLite3Transaction::Commit()
{
    if (!m_active) return false;
    // Cleared before the attempt, as a failed COMMIT is rolled back right here and the destructor
    // has nothing left to undo.
    m_active = false;
    try {
        m_db.Execute("COMMIT TRANSACTION");
        return true;
    } catch (const CppSQLite3Exception&) {
        // A failed COMMIT can leave the engine inside the transaction, still
        // holding the exclusive lock; end it so the safe stays usable.
        if (m_db.Handle() && !sqlite3_get_autocommit(m_db.Handle())) {
            try {
                m_db.Execute("ROLLBACK TRANSACTION");
            } catch (const CppSQLite3Exception&) {
            }
        }
        return false;
    }
}

void CppSQLite3Transaction::Rollback()
{
    if (!m_active) return;
    m_active = false;
    // The engine may have ended the transaction itself after a serious error such as a full disk;
    // ROLLBACK then fails, and that is ignored.
    try {
        m_db.Execute("ROLLBACK TRANSACTION");
    } catch (const CppSQLite3Exception&) {
    }
}
