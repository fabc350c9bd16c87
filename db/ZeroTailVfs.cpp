#include "db/ZeroTailVfs.h"

#include "db/FileLayer.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace {

constexpr const char* kName = "zelbrin-zero-tail";
// A write past the end whose bytes after its first kMaxHead are zeros is
// held in memory, up to kMaxPending of them (about 1 MiB): a new overflow
// page is a 4-byte link and zeros, and one is filled right after. Written
// through, their first bytes would be scattered single pages that the
// system then writes back as scattered extents.
constexpr int kMaxHead = 16;
constexpr size_t kMaxPending = 1 << 14;

// A write held back: `head` bytes as written, then zeros up to `size`.
struct Pending {
    int size = 0;
    int head = 0;
    unsigned char bytes[kMaxHead] = {};
};

struct File : LayerFile {
    bool mainDb = false;
    int lock = SQLITE_LOCK_NONE;
    int64_t physical = -1;  // the file's size as the system has it; -1 when not known
    int64_t logical = -1;   // its size as written, what is held back included
    std::map<int64_t, Pending> pending;
};

File& Of(sqlite3_file* f) { return *reinterpret_cast<File*>(f); }

bool Handled(const File& f) { return f.mainDb && f.lock >= SQLITE_LOCK_RESERVED; }

// The system's size of the file, asked once while the lock is held.
int Physical(File& f, int64_t& out)
{
    if (f.physical < 0) {
        sqlite3_int64 size = 0;
        if (int rc = f.below->pMethods->xFileSize(f.below, &size)) return rc;
        f.physical = size;
        f.logical = std::max<int64_t>(f.logical, size);
    }
    out = f.physical;
    return SQLITE_OK;
}

int WriteBelow(File& f, const unsigned char* p, int n, int64_t off)
{
    int rc = f.below->pMethods->xWrite(f.below, p, n, off);
    if (rc != SQLITE_OK)
        f.physical = -1;
    else if (f.physical >= 0)
        f.physical = std::max<int64_t>(f.physical, off + n);
    return rc;
}

// The first held-back write that ends after `off`.
std::map<int64_t, Pending>::iterator FirstAfter(File& f, int64_t off)
{
    auto it = f.pending.upper_bound(off);
    if (it != f.pending.begin() && std::prev(it)->first + std::prev(it)->second.size > off) --it;
    return it;
}

// Writes what is held back through and grows the file to its size as
// written (the system fills it with zeros); nothing is held back after.
int Settle(File& f)
{
    for (auto it = f.pending.begin(); it != f.pending.end(); it = f.pending.erase(it))
        if (it->second.head > 0)
            if (int rc = WriteBelow(f, it->second.bytes, it->second.head, it->first)) return rc;
    if (f.physical < 0 || f.logical <= f.physical) return SQLITE_OK;
    int rc = f.below->pMethods->xTruncate(f.below, f.logical);
    f.physical = rc == SQLITE_OK ? f.logical : -1;
    return rc;
}

void Forget(File& f)
{
    f.physical = -1;
    f.logical = -1;
    f.pending.clear();
}

// Whether `p` holds only zeros after its first kMaxHead bytes; `head` is
// then its length up to its last byte that is not zero.
bool ZeroTail(const unsigned char* p, int n, int& head)
{
    static const unsigned char kZeros[1 << 16] = {};
    if (n > kMaxHead && p[n - 1] != 0) return false;
    for (int at = kMaxHead; at < n; at += int(sizeof kZeros))
        if (std::memcmp(p + at, kZeros, std::min<size_t>(sizeof kZeros, size_t(n - at))) != 0) return false;
    head = std::min(n, kMaxHead);
    while (head > 0 && p[head - 1] == 0) --head;
    return true;
}

int xClose(sqlite3_file* f)
{
    File& file = Of(f);
    int rc = Handled(file) ? Settle(file) : SQLITE_OK;
    int rc2 = file.below->pMethods->xClose(file.below);
    sqlite3_free(file.below);
    file.~File();
    return rc ? rc : rc2;
}

int xRead(sqlite3_file* f, void* p, int n, sqlite3_int64 off)
{
    File& file = Of(f);
    auto* out = static_cast<unsigned char*>(p);
    auto it = Handled(file) ? FirstAfter(file, off) : file.pending.end();
    const bool inPending = it != file.pending.end() && it->first < off + n;
    // A read of what is held back (a page read back to follow its link)
    // needs no call below.
    if (inPending && it->first <= off && off + n <= it->first + it->second.size) {
        std::memset(out, 0, static_cast<size_t>(n));
        const int64_t from = off - it->first;
        if (from < it->second.head)
            std::memcpy(out, it->second.bytes + from,
                        static_cast<size_t>(std::min<int64_t>(it->second.head - from, n)));
        return SQLITE_OK;
    }
    int rc = file.below->pMethods->xRead(file.below, p, n, off);
    // Short only by what is left out: the buffer below is zero-filled.
    if (rc == SQLITE_IOERR_SHORT_READ && Handled(file) && off + n <= file.logical) rc = SQLITE_OK;
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
    for (; inPending && it != file.pending.end() && it->first < off + n; ++it) {
        const int64_t from = std::max<int64_t>(off, it->first);
        const int64_t to = std::min<int64_t>(off + n, it->first + it->second.head);
        if (from < to)
            std::memcpy(out + (from - off), it->second.bytes + (from - it->first), static_cast<size_t>(to - from));
    }
    return rc;
}

int xWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 off)
{
    File& file = Of(f);
    const auto* bytes = static_cast<const unsigned char*>(p);
    if (!Handled(file)) return file.below->pMethods->xWrite(file.below, p, n, off);
    int64_t physical = 0;
    if (int rc = Physical(file, physical)) return rc;
    // What is held back of this range is replaced; bytes of it the write
    // does not cover are written through first.
    for (auto it = FirstAfter(file, off); it != file.pending.end() && it->first < off + n;
         it = file.pending.erase(it)) {
        const Pending& held = it->second;
        if (held.head > 0 && (it->first < off || it->first + held.head > off + n))
            if (int rc = WriteBelow(file, held.bytes, held.head, it->first)) return rc;
    }
    file.logical = std::max<int64_t>(file.logical, off + n);
    // Past the end of the file the system gives zeros already.
    int head = 0;
    if (off >= physical && file.pending.size() < kMaxPending && ZeroTail(bytes, n, head)) {
        Pending& held = file.pending[off];
        held.size = n;
        held.head = head;
        std::memcpy(held.bytes, bytes, static_cast<size_t>(head));
        return SQLITE_OK;
    }
    return WriteBelow(file, bytes, n, off);
}

int xTruncate(sqlite3_file* f, sqlite3_int64 size)
{
    File& file = Of(f);
    if (!Handled(file)) return file.below->pMethods->xTruncate(file.below, size);
    // What is held back past the new end is cut off with it.
    file.pending.erase(file.pending.lower_bound(size), file.pending.end());
    int rc = Settle(file);
    if (rc == SQLITE_OK) rc = file.below->pMethods->xTruncate(file.below, size);
    file.physical = rc == SQLITE_OK ? size : -1;
    if (rc == SQLITE_OK) file.logical = size;
    return rc;
}

int xSync(sqlite3_file* f, int flags)
{
    File& file = Of(f);
    if (Handled(file))
        if (int rc = Settle(file)) return rc;
    return file.below->pMethods->xSync(file.below, flags);
}

int xFileSize(sqlite3_file* f, sqlite3_int64* size)
{
    File& file = Of(f);
    int rc = file.below->pMethods->xFileSize(file.below, size);
    if (rc == SQLITE_OK && Handled(file)) {
        file.physical = *size;
        *size = std::max<sqlite3_int64>(*size, file.logical);
    }
    return rc;
}

int xLock(sqlite3_file* f, int level)
{
    File& file = Of(f);
    int rc = file.below->pMethods->xLock(file.below, level);
    if (rc == SQLITE_OK && level > file.lock) {
        if (file.lock < SQLITE_LOCK_RESERVED && level >= SQLITE_LOCK_RESERVED) Forget(file);
        file.lock = level;
    }
    return rc;
}

int xUnlock(sqlite3_file* f, int level)
{
    File& file = Of(f);
    int rc = SQLITE_OK;
    if (Handled(file) && level < SQLITE_LOCK_RESERVED) {
        rc = Settle(file);
        Forget(file);
    }
    int rc2 = file.below->pMethods->xUnlock(file.below, level);
    if (rc2 == SQLITE_OK) file.lock = std::min(file.lock, level);
    return rc ? rc : rc2;
}

int xFileControl(sqlite3_file* f, int op, void* arg)
{
    File& file = Of(f);
    // Sent before the engine syncs the file, and also where it does not.
    if (op == SQLITE_FCNTL_SYNC && Handled(file))
        if (int rc = Settle(file)) return rc;
    int rc = file.below->pMethods->xFileControl(file.below, op, arg);
    // A size hint may grow the file below.
    if (op == SQLITE_FCNTL_SIZE_HINT && Handled(file)) file.physical = -1;
    return rc;
}

int xFetch(sqlite3_file* f, sqlite3_int64 off, int n, void** pp)
{
    // A mapped page would lack what is held back of it: the engine reads
    // such a page instead.
    File& file = Of(f);
    if (Handled(file)) {
        auto it = FirstAfter(file, off);
        if (it != file.pending.end() && it->first < off + n) {
            *pp = nullptr;
            return SQLITE_OK;
        }
    }
    return file.below->pMethods->xFetch(file.below, off, n, pp);
}

// One method table per version of the file below's table.
sqlite3_io_methods MakeMethods(int version)
{
    sqlite3_io_methods m = PassThroughMethods(version);
    m.xClose = xClose;
    m.xRead = xRead;
    m.xWrite = xWrite;
    m.xTruncate = xTruncate;
    m.xSync = xSync;
    m.xFileSize = xFileSize;
    m.xLock = xLock;
    m.xUnlock = xUnlock;
    m.xFileControl = xFileControl;
    if (version >= 3) m.xFetch = xFetch;
    return m;
}

const sqlite3_io_methods kMethods[3] = {MakeMethods(1), MakeMethods(2), MakeMethods(3)};

// The file layer everything goes to: the default one at the time of the call.
sqlite3_vfs* Default() { return sqlite3_vfs_find(nullptr); }

int xOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags)
{
    f->pMethods = nullptr;
    sqlite3_vfs* vfs = Default();
    auto* below = static_cast<sqlite3_file*>(sqlite3_malloc(vfs->szOsFile));
    if (!below) return SQLITE_NOMEM;
    std::memset(below, 0, static_cast<size_t>(vfs->szOsFile));
    int rc = vfs->xOpen(vfs, name, below, flags, outFlags);
    if (rc != SQLITE_OK || !below->pMethods) {
        if (below->pMethods) below->pMethods->xClose(below);
        sqlite3_free(below);
        return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
    }
    File* file = new (f) File();
    file->below = below;
    file->mainDb = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    file->base.pMethods = &kMethods[MethodsVersion(below) - 1];
    return SQLITE_OK;
}

int xDelete(sqlite3_vfs*, const char* name, int syncDir) { return Default()->xDelete(Default(), name, syncDir); }
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out)
{
    return Default()->xAccess(Default(), name, flags, out);
}
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out)
{
    return Default()->xFullPathname(Default(), name, n, out);
}
void* xDlOpen(sqlite3_vfs*, const char* name) { return Default()->xDlOpen(Default(), name); }
void xDlError(sqlite3_vfs*, int n, char* msg) { Default()->xDlError(Default(), n, msg); }
void (*xDlSym(sqlite3_vfs*, void* h, const char* sym))(void) { return Default()->xDlSym(Default(), h, sym); }
void xDlClose(sqlite3_vfs*, void* h) { Default()->xDlClose(Default(), h); }
int xRandomness(sqlite3_vfs*, int n, char* out) { return Default()->xRandomness(Default(), n, out); }
int xSleep(sqlite3_vfs*, int us) { return Default()->xSleep(Default(), us); }
int xCurrentTime(sqlite3_vfs*, double* t) { return Default()->xCurrentTime(Default(), t); }
int xGetLastError(sqlite3_vfs*, int n, char* out) { return Default()->xGetLastError(Default(), n, out); }
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t)
{
    sqlite3_vfs* vfs = Default();
    if (vfs->iVersion >= 2 && vfs->xCurrentTimeInt64) return vfs->xCurrentTimeInt64(vfs, t);
    double days = 0;
    int rc = vfs->xCurrentTime(vfs, &days);
    *t = static_cast<sqlite3_int64>(days * 86400000.0);
    return rc;
}

}  // namespace

const char* ZeroTailVfsName()
{
    static std::once_flag once;
    std::call_once(once, [] {
        static sqlite3_vfs vfs{};
        sqlite3_vfs* base = Default();
        vfs.iVersion = 2;
        vfs.szOsFile = static_cast<int>(sizeof(File));
        vfs.mxPathname = base ? base->mxPathname : 512;
        vfs.zName = kName;
        vfs.xOpen = xOpen;
        vfs.xDelete = xDelete;
        vfs.xAccess = xAccess;
        vfs.xFullPathname = xFullPathname;
        vfs.xDlOpen = xDlOpen;
        vfs.xDlError = xDlError;
        vfs.xDlSym = xDlSym;
        vfs.xDlClose = xDlClose;
        vfs.xRandomness = xRandomness;
        vfs.xSleep = xSleep;
        vfs.xCurrentTime = xCurrentTime;
        vfs.xGetLastError = xGetLastError;
        vfs.xCurrentTimeInt64 = xCurrentTimeInt64;
        sqlite3_vfs_register(&vfs, 0);
    });
    return kName;
}
