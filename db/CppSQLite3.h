// Thin object layer over the SQLite 3 C interface.
//
// Error policy: every failure of the engine or of this layer is thrown as
// CppSQLite3Exception. Only CppSQLite3Transaction turns failures into results
// (Begin/Commit give false, Rollback swallows). Destructors never throw.
// The layer never quotes SQL: callers pass fixed text, bound parameters, or
// integers formatted with "%d".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_blob;

// Code used for errors found by the layer itself.
constexpr int CPPSQLITE_ERROR = 1000;

// Name of an SQLite result code (or of CPPSQLITE_ERROR) as used in messages.
const char* ErrorCodeName(int code);

class CppSQLite3Exception {
public:
    // Message is "%s[%d]: %s" of the code's name, the code and the detail.
    CppSQLite3Exception(int code, const char* detail);
    CppSQLite3Exception(const CppSQLite3Exception& other);
    CppSQLite3Exception& operator=(const CppSQLite3Exception& other);
    virtual ~CppSQLite3Exception();

    int Code() const { return m_code; }
    const char* Message() const { return m_message; }

private:
    int m_code;
    char* m_message;
};

// The engine's words for a failure: the message without its "NAME[code]: "
// prefix, or, when the failure carries no text of its own, the engine's text
// for its code.
std::string ErrorDetail(const CppSQLite3Exception& e);

class CppSQLite3Query;
class CppSQLite3Statement;
struct CppSQLite3StatementCache;

class CppSQLite3DB {
public:
    CppSQLite3DB();
    virtual ~CppSQLite3DB();
    CppSQLite3DB(const CppSQLite3DB&) = delete;
    CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;

    // Opens the database file at a UTF-8 path, closing any held connection
    // first. With create false a missing file is an error (SQLITE_CANTOPEN)
    // instead of being created empty. Every connection has secure_delete on:
    // deleted rows are overwritten in the file.
    void Open(const char* path, bool create = true);
    // Opens an existing database file for reading only: nothing done through
    // this connection can change the file. A missing file is an error.
    void OpenReadOnly(const char* path);
    // Closes the connection if one is held; never throws.
    void Close();

    // Runs one or more statements; returns the rows changed by the last.
    int Execute(const char* sql);
    // Compiles and steps once: a query on its first row or at its end.
    CppSQLite3Query Query(const char* sql);
    // Compiles one statement, or hands out one of the same text compiled
    // earlier on this connection and given back (reset, nothing bound): a
    // statement goes back to the connection when it is destroyed.
    CppSQLite3Statement Prepare(const char* sql);

    // Busy timeout handed to the engine at Open (and at once when open).
    void SetBusyTimeout(int ms);
    int BusyTimeout() const { return m_busyTimeoutMs; }

    // Rowid of the last row inserted on this connection.
    int64_t LastRowId() const;
    // Rows this connection has inserted, changed or removed since it opened.
    int64_t TotalChanges() const;
    // Whether a transaction begun on this connection is still open.
    bool InTransaction() const;
    // The engine's result code of the last failed call on this connection.
    int LastErrorCode() const;
    // The absolute path the engine opened the main database at; empty for
    // none (a closed connection or an in-memory database).
    std::string FileName() const;

    sqlite3* Handle() const { return m_db; }

private:
    void CheckDB() const;

    sqlite3* m_db = nullptr;
    int m_busyTimeoutMs = 60000;
    // Statements given back, for this connection only; a statement that
    // outlives the connection finds it gone and is finalized.
    std::shared_ptr<CppSQLite3StatementCache> m_cache;
};

class CppSQLite3Statement {
public:
    CppSQLite3Statement();
    CppSQLite3Statement(sqlite3* db, sqlite3_stmt* vm,
                        std::weak_ptr<CppSQLite3StatementCache> cache = {});
    CppSQLite3Statement(CppSQLite3Statement&& other) noexcept;
    // Finalizes the held statement (errors swallowed) and takes the other's.
    CppSQLite3Statement& operator=(CppSQLite3Statement&& other) noexcept;
    CppSQLite3Statement(const CppSQLite3Statement&) = delete;
    CppSQLite3Statement& operator=(const CppSQLite3Statement&) = delete;
    virtual ~CppSQLite3Statement();

    void BindInt(int param, int value);
    void BindInt64(int param, int64_t value);
    // Binds a copy of the bytes; a null pointer binds NULL.
    void BindBlob(int param, const unsigned char* blob, int len);
    // Binds a zero-filled BLOB of the given length (for incremental writes).
    void BindZeroBlob(int param, int64_t len);

    bool Prepared() const { return m_vm != nullptr; }
    // Steps once to completion; returns the rows changed and resets.
    int Execute();
    // Steps once; the query borrows this statement, which must outlive it.
    CppSQLite3Query Query();
    // Lets the statement go: back to its connection's cache, or finalized.
    void Finalize();

private:
    void CheckDB() const;
    void CheckVM() const;

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_vm = nullptr;
    std::weak_ptr<CppSQLite3StatementCache> m_cache;
};

class CppSQLite3Query {
public:
    CppSQLite3Query();
    CppSQLite3Query(sqlite3* db, sqlite3_stmt* vm, bool atEnd, bool ownVM);
    CppSQLite3Query(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query(const CppSQLite3Query&) = delete;
    CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
    virtual ~CppSQLite3Query();

    bool AtEnd() const { return m_atEnd; }
    void Next();
    int ColumnCount() const { return m_columnCount; }
    int ColumnType(int col) const;
    int IntColumn(int col, int nullValue = 0) const;
    int64_t Int64Column(int col, int64_t nullValue = 0) const;
    const char* TextColumn(int col, const char* nullValue = "") const;
    // Pointer to the column's bytes, valid until the next step; len receives
    // their number.
    const unsigned char* BlobColumn(int col, int& len) const;
    void Finalize();

private:
    void CheckVM() const;
    void CheckField(int col) const;

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_vm = nullptr;
    bool m_atEnd = true;
    int m_columnCount = 0;
    bool m_ownVM = false;
};

// Scoped incremental I/O on one BLOB cell; closed on destruction.
class CppSQLite3Blob {
public:
    // Opens table.column at rowid of the main database for reading, or for
    // reading and writing. Throws on failure.
    CppSQLite3Blob(CppSQLite3DB& db, const char* table, const char* column, int64_t rowid,
                   bool writable);
    CppSQLite3Blob(const CppSQLite3Blob&) = delete;
    CppSQLite3Blob& operator=(const CppSQLite3Blob&) = delete;
    virtual ~CppSQLite3Blob();

    int Size() const;
    void Read(void* dst, int len, int offset);
    void Write(const void* src, int len, int offset);
    // Closes the handle; a failure is thrown.
    void Close();

private:
    sqlite3* m_db;
    sqlite3_blob* m_blob = nullptr;
};

class CppSQLite3Transaction {
public:
    explicit CppSQLite3Transaction(CppSQLite3DB& db, bool exclusive = true);
    CppSQLite3Transaction(const CppSQLite3Transaction&) = delete;
    CppSQLite3Transaction& operator=(const CppSQLite3Transaction&) = delete;
    // Rolls back when still active.
    virtual ~CppSQLite3Transaction();

    // False when already active or when BEGIN fails.
    bool Begin();
    // False when not active or when COMMIT fails; inactive afterwards.
    bool Commit();
    // Rolls back when active, swallowing failures.
    void Rollback();
    bool IsActive() const { return m_active; }

private:
    bool m_active = false;
    bool m_exclusive;
    CppSQLite3DB& m_db;
};
