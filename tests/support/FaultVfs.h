// A test VFS over SQLite's default one that counts writes, syncs and
// truncates of every file the engine opens, and can make the Nth of a kind
// (or every one from the Nth on) fail with a chosen result code, as a full
// or failing disk would.
//
// While a FaultVfsScope lives, the shim is the engine's default VFS, so every
// connection opened in that time goes through it. Not thread-safe; one scope
// at a time.
#pragma once

#include <cstdint>

namespace zelbrin::test {

enum class FaultOp { Write, Sync, Truncate };

struct FaultCounts {
    int64_t writes = 0;
    int64_t syncs = 0;
    int64_t truncates = 0;

    int64_t Of(FaultOp op) const { return op == FaultOp::Write ? writes : op == FaultOp::Sync ? syncs : truncates; }
};

class FaultVfsScope {
public:
    // Registers the shim as the default VFS; the previous default comes back
    // when the scope ends.
    FaultVfsScope();
    ~FaultVfsScope();
    FaultVfsScope(const FaultVfsScope&) = delete;
    FaultVfsScope& operator=(const FaultVfsScope&) = delete;

    // The nth (from 1, counted from now) operation of the kind fails with
    // `rc` (an SQLite result code such as SQLITE_FULL or SQLITE_IOERR);
    // with `sticky` every later one of that kind fails too, until Disarm.
    // Faults of different kinds can be armed together.
    void Arm(FaultOp op, int64_t nth, int rc, bool sticky);
    // Removes every armed fault.
    void Disarm();
    // Whether an armed fault has fired since the last Arm.
    bool Fired() const;
    // Operations seen since the scope began or the last ResetCounts.
    FaultCounts Counts() const;
    void ResetCounts();
};

}  // namespace zelbrin::test
