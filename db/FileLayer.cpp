/*
 * Forwards the calls the engine makes on a layered file to the file underneath. Each function here
 * unwraps the LayerFile it is handed and makes the same call on `below`, passing that file as the
 * first argument and returning its result unchanged. PassThroughMethods puts these functions into
 * a table, and MethodsVersion tells a layer which table version the file below can back.
 */
#include "db/FileLayer.h"

namespace {

// The cast holds only because `base` is the first member of LayerFile, so a layer's own file
// struct has to start with a LayerFile.
sqlite3_file* Below(sqlite3_file* f) { return reinterpret_cast<LayerFile*>(f)->below; }

// Closes the file below but does not free its memory; a layer that allocated it has to set its own
// xClose.
int xClose(sqlite3_file* f) { return Below(f)->pMethods->xClose(Below(f)); }
int xRead(sqlite3_file* f, void* p, int n, sqlite3_int64 off) { return Below(f)->pMethods->xRead(Below(f), p, n, off); }
int xWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 off)
{
    return Below(f)->pMethods->xWrite(Below(f), p, n, off);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) { return Below(f)->pMethods->xTruncate(Below(f), size); }
int xSync(sqlite3_file* f, int flags) { return Below(f)->pMethods->xSync(Below(f), flags); }
int xFileSize(sqlite3_file* f, sqlite3_int64* size) { return Below(f)->pMethods->xFileSize(Below(f), size); }
int xLock(sqlite3_file* f, int level) { return Below(f)->pMethods->xLock(Below(f), level); }
int xUnlock(sqlite3_file* f, int level) { return Below(f)->pMethods->xUnlock(Below(f), level); }
int xCheckReservedLock(sqlite3_file* f, int* out) { return Below(f)->pMethods->xCheckReservedLock(Below(f), out); }
int xFileControl(sqlite3_file* f, int op, void* arg) { return Below(f)->pMethods->xFileControl(Below(f), op, arg); }
int xSectorSize(sqlite3_file* f) { return Below(f)->pMethods->xSectorSize(Below(f)); }
int xDeviceCharacteristics(sqlite3_file* f) { return Below(f)->pMethods->xDeviceCharacteristics(Below(f)); }
int xShmMap(sqlite3_file* f, int pg, int sz, int extend, void volatile** pp)
{
    return Below(f)->pMethods->xShmMap(Below(f), pg, sz, extend, pp);
}
int xShmLock(sqlite3_file* f, int offset, int n, int flags)
{
    return Below(f)->pMethods->xShmLock(Below(f), offset, n, flags);
}
void xShmBarrier(sqlite3_file* f) { Below(f)->pMethods->xShmBarrier(Below(f)); }
int xShmUnmap(sqlite3_file* f, int del) { return Below(f)->pMethods->xShmUnmap(Below(f), del); }
int xFetch(sqlite3_file* f, sqlite3_int64 off, int n, void** pp)
{
    return Below(f)->pMethods->xFetch(Below(f), off, n, pp);
}
int xUnfetch(sqlite3_file* f, sqlite3_int64 off, void* p) { return Below(f)->pMethods->xUnfetch(Below(f), off, p); }

}  // namespace

// Clamped so that the result minus one can index a three-entry table: 0 gives 1, 4 gives 3.
// `below` must be open, with its pMethods set.
int MethodsVersion(const sqlite3_file* below)
{
    const int v = below->pMethods->iVersion;
    return v < 1 ? 1 : v > 3 ? 3 : v;
}

sqlite3_io_methods PassThroughMethods(int version)
{
    // Zeroed first, so the slots beyond `version` stay null.
    sqlite3_io_methods m{};
    m.iVersion = version;
    m.xClose = xClose;
    m.xRead = xRead;
    m.xWrite = xWrite;
    m.xTruncate = xTruncate;
    m.xSync = xSync;
    m.xFileSize = xFileSize;
    m.xLock = xLock;
    m.xUnlock = xUnlock;
    m.xCheckReservedLock = xCheckReservedLock;
    m.xFileControl = xFileControl;
    m.xSectorSize = xSectorSize;
    m.xDeviceCharacteristics = xDeviceCharacteristics;
    // A version 1 table ends before the shared-memory calls, so forwarding them would read past
    // what the file below provides.
    if (version >= 2) {
        m.xShmMap = xShmMap;
        m.xShmLock = xShmLock;
        m.xShmBarrier = xShmBarrier;
        m.xShmUnmap = xShmUnmap;
    }
    // Likewise, the memory-mapping calls exist only from version 3 on.
    if (version >= 3) {
        m.xFetch = xFetch;
        m.xUnfetch = xUnfetch;
    }
    return m;
}
