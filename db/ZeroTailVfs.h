// A file layer for database files that holds back the zero bytes a write
// would put past the end of the file.
//
// A zero-filled blob goes into its overflow pages as a 4-byte link and zeros,
// and a large one is filled in place right after. Without this layer each of
// its pages is written to the system as zeros, read back for its link, and
// written again with its content: every byte twice. With it such a page is
// kept in memory as its first bytes until the engine fills it, and its read
// back is answered from there.
//
// The file always reads as if every byte had been written: past the end of
// a file the system gives zeros, and what is held back is written and the
// file grown to its full size before it is synced, truncated or closed, and
// before the write lock goes. Only the main database file of a connection
// that holds at least the reserved lock is handled this way (no other
// connection writes it then); every other file, and every other call, goes
// to the default file layer as found when the file is opened.
#pragma once

// The name to open connections with; the layer is registered (not as the
// default) on the first call. Thread-safe.
const char* ZeroTailVfsName();
