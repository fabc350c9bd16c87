/*
 * Puts a thin SQLite VFS in front of the default one so that tests can count and fail disk
 * operations. The scope's constructor fills the file-wide state g and registers the shim; xOpen
 * then pairs each file with the real one behind it. Writes, truncates and syncs go through Hit,
 * which counts them and either returns a fault's code or lets the call reach the real file. Arm
 * and Disarm only edit g, so they also affect files already open.
 */
#include "support/FaultVfs.h"

#include "db/FileLayer.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace zelbrin::test {

namespace {

struct Fault {
    FaultOp op = FaultOp::Write;
    int64_t nth = 0;   // count of `op` at which to fail
    int64_t base = 0;  // count of `op` when armed
    int rc = SQLITE_IOERR;
    bool sticky = false;
};

struct State {
    sqlite3_vfs* real = nullptr;
    // SQLite keeps the pointer it is given on registration, so this struct has to stay at one
    // address; the static storage of g provides that.
    sqlite3_vfs shim{};
    FaultCounts counts;
    std::vector<Fault> faults;
    bool fired = false;
};

State g;
bool g_active = false;

// The file below is allocated right after this struct.
struct ShimFile : LayerFile {};

sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f)->below; }

// Counts one operation of a kind; the result code to fail it with, or
// SQLITE_OK to let it through.
int Hit(FaultOp op)
{
    int64_t& n = op == FaultOp::Write ? g.counts.writes : op == FaultOp::Sync ? g.counts.syncs : g.counts.truncates;
    ++n;
    for (const Fault& f : g.faults) {
        if (f.op != op) continue;
        // Operations since arming, this one included. Armed with nth 2 after 5 writes, base is 5:
        // write 6 gives k = 1 and passes, write 7 gives k = 2 and fails, and write 8 fails only
        // when sticky.
        int64_t k = n - f.base;
        if (k == f.nth || (f.sticky && k > f.nth)) {
            g.fired = true;
            // A plain SQLITE_IOERR is narrowed to the extended code of the operation; other codes
            // such as SQLITE_FULL go back unchanged.
            if (f.rc != SQLITE_IOERR) return f.rc;
            return op == FaultOp::Write ? SQLITE_IOERR_WRITE
                   : op == FaultOp::Sync ? SQLITE_IOERR_FSYNC
                                         : SQLITE_IOERR_TRUNCATE;
        }
    }
    return SQLITE_OK;
}

int xWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 off)
{
    if (int rc = Hit(FaultOp::Write)) return rc;
    return Real(f)->pMethods->xWrite(Real(f), p, n, off);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size)
{
    if (int rc = Hit(FaultOp::Truncate)) return rc;
    return Real(f)->pMethods->xTruncate(Real(f), size);
}
int xSync(sqlite3_file* f, int flags)
{
    if (int rc = Hit(FaultOp::Sync)) return rc;
    return Real(f)->pMethods->xSync(Real(f), flags);
}
// One method table per version of the real file's table.
sqlite3_io_methods MakeMethods(int version)
{
    sqlite3_io_methods m = PassThroughMethods(version);
    m.xWrite = xWrite;
    m.xTruncate = xTruncate;
    m.xSync = xSync;
    return m;
}

const sqlite3_io_methods kMethods[3] = {MakeMethods(1), MakeMethods(2), MakeMethods(3)};

int xOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags)
{
    ShimFile* s = reinterpret_cast<ShimFile*>(f);
    s->below = reinterpret_cast<sqlite3_file*>(s + 1);
    s->below->pMethods = nullptr;
    s->base.pMethods = nullptr;
    int rc = g.real->xOpen(g.real, name, s->below, flags, outFlags);
    // SQLite calls xClose whenever pMethods is set, even after a failed open, so the shim shows a
    // table exactly when the real file has one. The versions have to match, because SQLite reads
    // iVersion to decide which later methods exist; version 2 picks kMethods[1].
    if (s->below->pMethods) s->base.pMethods = &kMethods[MethodsVersion(s->below) - 1];
    return rc;
}

int xDelete(sqlite3_vfs*, const char* name, int syncDir) { return g.real->xDelete(g.real, name, syncDir); }
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) { return g.real->xAccess(g.real, name, flags, out); }
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out)
{
    return g.real->xFullPathname(g.real, name, n, out);
}
void* xDlOpen(sqlite3_vfs*, const char* name) { return g.real->xDlOpen(g.real, name); }
void xDlError(sqlite3_vfs*, int n, char* msg) { g.real->xDlError(g.real, n, msg); }
void (*xDlSym(sqlite3_vfs*, void* h, const char* sym))(void) { return g.real->xDlSym(g.real, h, sym); }
void xDlClose(sqlite3_vfs*, void* h) { g.real->xDlClose(g.real, h); }
int xRandomness(sqlite3_vfs*, int n, char* out) { return g.real->xRandomness(g.real, n, out); }
int xSleep(sqlite3_vfs*, int us) { return g.real->xSleep(g.real, us); }
int xCurrentTime(sqlite3_vfs*, double* t) { return g.real->xCurrentTime(g.real, t); }
int xGetLastError(sqlite3_vfs*, int n, char* out) { return g.real->xGetLastError(g.real, n, out); }
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) { return g.real->xCurrentTimeInt64(g.real, t); }

}  // namespace

FaultVfsScope::FaultVfsScope()
{
    if (g_active) throw std::logic_error("one FaultVfsScope at a time");
    sqlite3_vfs* real = g.real ? g.real : sqlite3_vfs_find(nullptr);
    // The reset wipes counts and faults left by an earlier scope, and g.real with them, which is
    // why it was copied to a local first.
    g = State();
    g.real = real;
    if (!g.real) throw std::runtime_error("no default VFS");
    sqlite3_vfs& v = g.shim;
    v.iVersion = 2;
    // SQLite allocates this many bytes per file, so the sum has to cover both objects, or the real
    // VFS would write past the end of the block.
    v.szOsFile = static_cast<int>(sizeof(ShimFile)) + g.real->szOsFile;
    v.mxPathname = g.real->mxPathname;
    v.zName = "zelbrin-fault";
    v.xOpen = xOpen;
    v.xDelete = xDelete;
    v.xAccess = xAccess;
    v.xFullPathname = xFullPathname;
    v.xDlOpen = xDlOpen;
    v.xDlError = xDlError;
    v.xDlSym = xDlSym;
    v.xDlClose = xDlClose;
    v.xRandomness = xRandomness;
    v.xSleep = xSleep;
    v.xCurrentTime = xCurrentTime;
    v.xGetLastError = xGetLastError;
    // When this is null, SQLite falls back to xCurrentTime.
    v.xCurrentTimeInt64 = g.real->iVersion >= 2 && g.real->xCurrentTimeInt64 ? xCurrentTimeInt64 : nullptr;
    if (sqlite3_vfs_register(&v, 1) != SQLITE_OK) throw std::runtime_error("cannot register the fault VFS");
    g_active = true;
}

FaultVfsScope::~FaultVfsScope()
{
    // Connections still open on the shim keep working: it stays in memory
    // and forwards to the real VFS, disarmed.
    sqlite3_vfs_unregister(&g.shim);
    sqlite3_vfs_register(g.real, 1);
    g.faults.clear();
    g_active = false;
}

void FaultVfsScope::Arm(FaultOp op, int64_t nth, int rc, bool sticky)
{
    g.faults.push_back(Fault{op, nth, g.counts.Of(op), rc, sticky});
    g.fired = false;
}

// Leaves the fired flag and the counts as they are, so both can still be checked after disarming.
void FaultVfsScope::Disarm() { g.faults.clear(); }

bool FaultVfsScope::Fired() const { return g.fired; }

FaultCounts FaultVfsScope::Counts() const { return g.counts; }

void FaultVfsScope::ResetCounts() { g.counts = FaultCounts(); }

}  // namespace zelbrin::test
