/*
 * Exercises the SQLite wrapper against a real database file: connections, statements, queries,
 * transactions and incremental blobs. Errors reach the caller as CppSQLite3Exception, carrying
 * either an engine code or the wrapper's own code 1000, while transaction calls report refusal by
 * returning false. A query already stands on its first row when it is returned, so callers test
 * AtEnd before reading and call Next after each row.
 */
#include "db/CppSQLite3.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

using zelbrin::test::TempDir;

namespace {

// Gives each test its own database file with one table. db is declared after dir and is therefore
// destroyed first, while the directory still exists.
struct DbFixture : ::testing::Test {
    TempDir dir;
    CppSQLite3DB db;
    void SetUp() override
    {
        db.Open((dir / "t.db").c_str());
        db.Execute("CREATE TABLE t (a INTEGER, b BLOB, c TEXT);");
    }
};

// Returns the exception by value so that a test can check its code and text afterwards. If nothing
// is thrown, the failure is recorded and a placeholder with code -1 lets the test run on.
// Exceptions of other types pass through.
template <class F>
CppSQLite3Exception Catch(F f)
{
    try {
        f();
    } catch (const CppSQLite3Exception& e) {
        return e;
    }
    ADD_FAILURE() << "no exception";
    return CppSQLite3Exception(-1, "none");
}

}  // namespace

TEST(SQLiteWrapper, CodeNames)
{
    // Probes both sides of the named codes: 25 has a name and 26 has none, 101 has one and 102 has
    // none.
    struct {
        int code;
        const char* name;
    } table[] = {{0, "SQLITE_OK"},        {1, "SQLITE_ERROR"},     {5, "SQLITE_BUSY"},      {13, "SQLITE_FULL"},
                 {25, "SQLITE_RANGE"},    {26, "UNKNOWN_ERROR"},   {99, "UNKNOWN_ERROR"},   {100, "SQLITE_ROW"},
                 {101, "SQLITE_DONE"},    {102, "UNKNOWN_ERROR"},  {1000, "CPPSQLITE_ERROR"}, {1001, "UNKNOWN_ERROR"},
                 {-1, "UNKNOWN_ERROR"}};
    for (auto& c : table) EXPECT_STREQ(ErrorCodeName(c.code), c.name) << c.code;
    CppSQLite3Exception e(26, "file is not a database");
    EXPECT_STREQ(e.Message(), "UNKNOWN_ERROR[26]: file is not a database");
    // Catch hands exceptions back by value, so the message has to survive copying.
    CppSQLite3Exception copy(e);
    EXPECT_STREQ(copy.Message(), e.Message());
    EXPECT_EQ(copy.Code(), 26);
}

TEST(SQLiteWrapper, NeverOpenedConnection)
{
    CppSQLite3DB closed;
    for (auto e : {Catch([&] { closed.Execute("SELECT 1;"); }), Catch([&] { closed.Query("SELECT 1;"); }),
                   Catch([&] { closed.Prepare("SELECT 1;"); })}) {
        EXPECT_EQ(e.Code(), 1000);
        EXPECT_STREQ(e.Message(), "CPPSQLITE_ERROR[1000]: Database not open");
    }
    closed.Close();  // harmless
}

TEST_F(DbFixture, PrepareOfMissingTableHasEmptyDetail)
{
    // A failed prepare gives the code with nothing after the colon, unlike a failed step, whose
    // message carries the engine's text, as FailingStepThrowsEngineCode checks.
    auto e = Catch([&] { db.Prepare("SELECT * FROM nowhere;"); });
    EXPECT_EQ(e.Code(), 1);
    EXPECT_STREQ(e.Message(), "SQLITE_ERROR[1]: ");
}

TEST_F(DbFixture, QueryOverEmptyTableIsAtEnd)
{
    CppSQLite3Query q = db.Query("SELECT a FROM t;");
    EXPECT_TRUE(q.AtEnd());
    // The column count comes from the statement, so it is known even without a row.
    EXPECT_EQ(q.ColumnCount(), 1);
}

TEST_F(DbFixture, BindExecuteAndReadColumns)
{
    CppSQLite3Statement st = db.Prepare("INSERT INTO t VALUES(?, ?, 'x');");
    const unsigned char blob[] = {1, 2, 3};
    // Parameters are numbered from 1, while the columns read below are numbered from 0.
    st.BindInt(1, -7);
    st.BindBlob(2, blob, 3);
    // Execute returns the number of rows changed.
    EXPECT_EQ(st.Execute(), 1);
    // The statement is reset and can run again with new bindings.
    st.BindInt(1, 8);
    // A null pointer stores NULL, which the column type of the second row confirms below.
    st.BindBlob(2, nullptr, 0);
    EXPECT_EQ(st.Execute(), 1);
    st.BindInt(1, 9);
    // A valid pointer with length 0 is the other way to pass no bytes; it must read back with
    // length 0.
    st.BindBlob(2, blob, 0);
    EXPECT_EQ(st.Execute(), 1);
    db.Execute("INSERT INTO t VALUES(NULL, NULL, NULL);");

    CppSQLite3Query q = db.Query("SELECT a, b, c FROM t ORDER BY rowid;");
    int len = -1;
    ASSERT_FALSE(q.AtEnd());
    EXPECT_EQ(q.IntColumn(0), -7);
    const unsigned char* p = q.BlobColumn(1, len);
    ASSERT_EQ(len, 3);
    EXPECT_EQ(p[2], 3);
    EXPECT_STREQ(q.TextColumn(2), "x");
    q.Next();
    EXPECT_EQ(q.ColumnType(1), SQLITE_NULL);
    q.Next();
    q.BlobColumn(1, len);
    EXPECT_EQ(len, 0);
    q.Next();
    // NULL reads as 0 unless the caller passes a default, and as an empty string for text, so
    // callers need ColumnType to tell NULL from a real zero.
    EXPECT_EQ(q.IntColumn(0), 0);
    EXPECT_EQ(q.IntColumn(0, 42), 42);
    EXPECT_STREQ(q.TextColumn(2), "");
    // Three columns make 2 the last valid index. The wrapper refuses 3 and -1 itself, hence code
    // 1000 rather than an engine code.
    auto bad = Catch([&] { q.IntColumn(3); });
    EXPECT_EQ(bad.Code(), 1000);
    EXPECT_STREQ(bad.Message(), "CPPSQLITE_ERROR[1000]: Invalid field index requested");
    EXPECT_EQ(Catch([&] { q.ColumnType(-1); }).Code(), 1000);
    q.Next();
    EXPECT_TRUE(q.AtEnd());
}

TEST_F(DbFixture, StatementsMoveAndLeaveSourceEmpty)
{
    CppSQLite3Statement a = db.Prepare("INSERT INTO t (a) VALUES(1);");
    CppSQLite3Statement b = std::move(a);
    EXPECT_EQ(b.Execute(), 1);
    // Using the moved-from statement is deliberate: it must throw rather than run the insert a
    // second time.
    auto e = Catch([&] { a.Execute(); });
    EXPECT_EQ(e.Code(), 1000);
    EXPECT_STREQ(e.Message(), "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
    // Taking over a new statement finalizes the held one.
    b = db.Prepare("INSERT INTO t (a) VALUES(2);");
    EXPECT_EQ(b.Execute(), 1);
    CppSQLite3Query q = db.Query("SELECT count(*) FROM t;");
    EXPECT_EQ(q.IntColumn(0), 2);
}

TEST_F(DbFixture, QueryOfBoundStatementBorrowsIt)
{
    db.Execute("INSERT INTO t (a) VALUES(1); INSERT INTO t (a) VALUES(2);");
    CppSQLite3Statement st = db.Prepare("SELECT a FROM t WHERE a >= ?;");
    for (int from : {1, 2, 3}) {
        st.BindInt(1, from);
        // The query lives only for one pass of the loop. SQLite refuses new bindings on a
        // statement that has been stepped and not reset, so the query must be gone before the next
        // BindInt.
        CppSQLite3Query q = st.Query();
        int rows = 0;
        while (!q.AtEnd()) {
            ++rows;
            q.Next();
        }
        // With rows 1 and 2, starting from 1 finds two rows, from 2 one, and from 3 none.
        EXPECT_EQ(rows, 3 - from);
    }
}

TEST_F(DbFixture, FailingStepThrowsEngineCode)
{
    db.Execute("CREATE TABLE u (x INTEGER UNIQUE);");
    db.Execute("INSERT INTO u VALUES(1);");
    // Preparing succeeds because uniqueness is checked only when the insert runs.
    CppSQLite3Statement st = db.Prepare("INSERT INTO u VALUES(1);");
    auto e = Catch([&] { st.Execute(); });
    EXPECT_EQ(e.Code(), SQLITE_CONSTRAINT);
    EXPECT_NE(std::string(e.Message()).find("UNIQUE"), std::string::npos);
    auto ex = Catch([&] { db.Execute("not sql at all"); });
    EXPECT_EQ(ex.Code(), SQLITE_ERROR);
}

TEST_F(DbFixture, TransactionSemantics)
{
    {
        CppSQLite3Transaction t(db);
        EXPECT_FALSE(t.Commit()) << "commit without begin";
        EXPECT_TRUE(t.Begin());
        EXPECT_FALSE(t.Begin()) << "second begin";
        db.Execute("INSERT INTO t (a) VALUES(1);");
        EXPECT_TRUE(t.Commit());
        EXPECT_FALSE(t.IsActive());
        EXPECT_FALSE(t.Commit());
    }
    {
        CppSQLite3Transaction t(db);
        ASSERT_TRUE(t.Begin());
        db.Execute("INSERT INTO t (a) VALUES(2);");
        // destructor rolls back
    }
    {
        CppSQLite3Transaction t(db, false);
        ASSERT_TRUE(t.Begin());
        db.Execute("INSERT INTO t (a) VALUES(3);");
        t.Rollback();
        t.Rollback();  // harmless
    }
    // Only the committed row 1 is left; rows 2 and 3 went with the destructor's rollback and the
    // explicit one.
    CppSQLite3Query q = db.Query("SELECT count(*), max(a) FROM t;");
    EXPECT_EQ(q.IntColumn(0), 1);
    EXPECT_EQ(q.IntColumn(1), 1);
}

TEST_F(DbFixture, ExclusiveTransactionKeepsOthersOutUntilBusyTimeout)
{
    CppSQLite3DB other;
    other.SetBusyTimeout(50);
    other.Open((dir / "t.db").c_str());
    CppSQLite3Transaction t(db);
    ASSERT_TRUE(t.Begin());
    // The exclusive lock shuts out even a plain read from another connection.
    auto e = Catch([&] { other.Query("SELECT count(*) FROM t;"); });
    EXPECT_EQ(e.Code(), SQLITE_BUSY);
    // Declared after its connection, so it is destroyed while that connection still exists.
    CppSQLite3Transaction t2(other);
    // A busy database makes Begin return false instead of throwing, and the same object can begin
    // later once the lock is free.
    EXPECT_FALSE(t2.Begin());
    EXPECT_TRUE(t.Commit());
    EXPECT_TRUE(t2.Begin());
}

TEST_F(DbFixture, OpenWithoutCreateRefusesMissingFile)
{
    CppSQLite3DB other;
    auto e = Catch([&] { other.Open((dir / "missing.db").c_str(), false); });
    EXPECT_EQ(e.Code(), SQLITE_CANTOPEN);
    // The refused open must not leave an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.db"));
}

TEST_F(DbFixture, IncrementalBlobReadWrite)
{
    CppSQLite3Statement st = db.Prepare("INSERT INTO t (a, b) VALUES(1, ?);");
    // Incremental writes cannot change the size of a blob, so all 10 bytes are reserved up front.
    st.BindZeroBlob(1, 10);
    st.Execute();
    int64_t row = db.LastRowId();
    {
        CppSQLite3Blob blob(db, "t", "b", row, true);
        EXPECT_EQ(blob.Size(), 10);
        // Three bytes at offset 7 end exactly at 10. Four bytes there would end at 11 and are
        // refused.
        blob.Write("abc", 3, 7);
        EXPECT_EQ(Catch([&] { blob.Write("abcd", 4, 7); }).Code(), SQLITE_ERROR);
        blob.Close();
    }
    CppSQLite3Blob reader(db, "t", "b", row, false);
    char buf[10];
    reader.Read(buf, 10, 0);
    EXPECT_EQ(buf[0], 0);
    // The buffer has no terminating NUL, so the length is given explicitly.
    EXPECT_EQ(std::string(buf + 7, 3), "abc");
}
