// Pieces shared by the entry operations' sources; not part of the manager's
// interface.
#pragma once

#include "db/CppSQLite3.h"
#include "safe/Entry.h"
#include "safe/EntryManager.h"
#include "util/PathUtil.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace zelbrin::ops {

// Thrown inside an operation to end it with a manager error code; the
// operation's transaction rolls back as it passes.
struct OpFailure {
    int code;
};

// Runs `work` and returns the manager error that ended it: 0 when it returns,
// ErrDatabase for a CppSQLite3Exception, an OpFailure's own code.
template <typename Work>
int ErrorOf(Work&& work)
{
    try {
        work();
    } catch (const CppSQLite3Exception&) {
        return ErrDatabase;
    } catch (const OpFailure& failure) {
        return failure.code;
    }
    return 0;
}

// Runs `work` in an exclusive transaction of `db` and commits it; throws
// OpFailure{ErrDatabase} when the begin or the commit fails. Whatever `work`
// throws rolls the transaction back as it passes.
template <typename Work>
void InExclusive(CppSQLite3DB& db, Work&& work)
{
    CppSQLite3Transaction transaction(db);
    if (!transaction.Begin()) throw OpFailure{ErrDatabase};
    work();
    if (!transaction.Commit()) throw OpFailure{ErrDatabase};
}

// InExclusive, returning 0 or the error code as ErrorOf does; on an error
// nothing is committed.
template <typename Work>
int RunExclusive(CppSQLite3DB& db, Work&& work)
{
    return ErrorOf([&] { InExclusive(db, work); });
}

inline int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Zeroes a buffer of plaintext when it goes out of scope, also when an
// exception passes.
class WipeOnExit {
public:
    explicit WipeOnExit(std::vector<unsigned char>& buffer) : m_buffer(buffer) {}
    ~WipeOnExit() { std::fill(m_buffer.begin(), m_buffer.end(), static_cast<unsigned char>(0)); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::vector<unsigned char>& m_buffer;
};

// A rowid read from an integer column. The wrapper reads integers as 32-bit;
// the decimal text carries all 64 bits.
inline int64_t RowIdColumn(const CppSQLite3Query& q, int column)
{
    return std::strtoll(q.TextColumn(column, "0"), nullptr, 10);
}

// The first "name (n)" / "name (n).ext" that `folder` does not hold. Returns
// 0, or ErrNameExists when the name cannot be numbered (only dots) and
// ErrBadName when the numbered name would be too long.
int FreeNumberedName(const DirPtr& folder, const std::u16string& name, std::u16string& out);

// Checks an opened encrypted buffer and returns its plaintext length; throws
// OpFailure{ErrDatabase} when the buffer is not of the format's size for its
// length.
uint32_t StoredLength(CppSQLite3Blob& blob);

}  // namespace zelbrin::ops
