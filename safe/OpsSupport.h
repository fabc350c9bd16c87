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
#include <sys/types.h>
#include <vector>

namespace zelbrin::ops {

// Thrown inside an operation to end it with a manager error code; the
// operation's transaction rolls back as it passes.
struct OpFailure {
    int code;
};

// The manager error for a database failure: ErrBusy when another program
// kept the safe locked past the busy timeout, else ErrDatabase.
int ErrorOfException(const CppSQLite3Exception& e);

// Runs `work` and returns the manager error that ended it: 0 when it returns,
// ErrorOfException for a CppSQLite3Exception, an OpFailure's own code.
template <typename Work>
int ErrorOf(Work&& work)
{
    try {
        work();
    } catch (const CppSQLite3Exception& e) {
        return ErrorOfException(e);
    } catch (const OpFailure& failure) {
        return failure.code;
    }
    return 0;
}

// Test hook, set by the environment only: with ZELBRIN_TEST_PAUSE_FILE=P and
// ZELBRIN_TEST_PAUSE_AT=N (default 1), the process's N-th change waits
// before it begins, holding no lock (a batch commits what it holds first).
// PauseForTestDue counts the changes and says whether this one waits;
// PauseForTest creates P.paused, then waits until P exists (at most two
// minutes). Without P neither does anything.
bool PauseForTestDue();
void PauseForTest();

inline int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Permission bits for a new exported file: 0666 less the process's umask,
// read without changing it (umask() would race with other threads).
mode_t NewFileMode();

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

// The first "name (n)" / "name (n).ext" that `folder` does not hold. Returns
// 0, or ErrNameExists when the name cannot be numbered (only dots) and
// ErrBadName when the numbered name would be too long.
int FreeNumberedName(const DirPtr& folder, const std::u16string& name, std::u16string& out);

}  // namespace zelbrin::ops
