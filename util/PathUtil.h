// Text, path and whole-file helpers shared by the safe store and the windows.
//
// Paths are POSIX paths in UTF-8 with "/" as the only separator ("\" is an
// ordinary character of a file name). None of these functions keeps state or
// throws; the file functions report failure by -1 (or no descriptor).
#pragma once

#include "util/PosixFile.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace zelbrin {

// Size text of a byte count: "1499 B", "1 KB", "1,005 KB", "800 MB", "4,095 MB".
std::string FormatSize(uint64_t bytes);

// "%d-%d-%d %02d:%02d" of the local calendar time (e.g. "2007-3-9 08:05");
// empty when the time cannot be converted.
std::string FormatDateTime(int64_t time);

// Splits at every "/", dropping empty pieces: the last piece is the name, the
// ones before it joined with "/" the folder. An absolute path keeps its
// leading "/" ("/data/report.txt" gives "/data" and "report.txt", "/report.txt"
// gives "/" and "report.txt"). Both outputs are always set; false when there
// is no piece.
bool SplitPath(const std::string& path, std::string& folder, std::string& name);

// folder + "/" + name, with no doubled "/" at the joint. False, with `out`
// unchanged, when the folder or the name is empty. Text only; the disk is not
// consulted.
bool JoinPath(const std::string& folder, const std::string& name, std::string& out);

// Splits at every "." dropping empty pieces: the extension is the last piece,
// the base the pieces before it joined with single dots; one piece gives that
// piece and no extension. False, outputs unchanged, when there is no piece.
// Works on entry names (UTF-16) and disk names (UTF-8).
template <class Text>
bool SplitExtension(const Text& name, Text& base, Text& extension);

// One numbered candidate: "base (c)" or "base (c).ext". False, with `out`
// unchanged, when the name has no piece to number (e.g. only dots); callers
// trying counters 1, 2, 3 ... must stop then.
template <class Text>
bool MakeNumberedName(const Text& name, int32_t counter, Text& out);

extern template bool SplitExtension(const std::string&, std::string&, std::string&);
extern template bool SplitExtension(const std::u16string&, std::u16string&, std::u16string&);
extern template bool MakeNumberedName(const std::string&, int32_t, std::string&);
extern template bool MakeNumberedName(const std::u16string&, int32_t, std::u16string&);

// The first "name (n)" / "name (n).ext" that nothing in the open disk folder
// `folderFd` is called (a link counts as taken); empty when there is none.
std::string FreeNumberedDiskName(int folderFd, const std::u16string& name);

// Creates or truncates the file and writes the bytes. Returns the number of
// bytes written (short when the disk fills), 0 for a length of 0 or less, and
// -1 when the file cannot be opened or its data cannot be flushed on close.
int64_t WriteWholeFile(const std::string& path, const void* bytes, int64_t length);

// Opens a regular file (a link to one included) read-only without blocking;
// anything else (a folder, a FIFO, a device) is refused without being opened.
// Returns the descriptor (none on failure) and its file's status in
// `status`. `found`, when given, tells whether the path could be looked up at
// all.
UniqueFd OpenRegularForReading(const std::string& path, struct stat* status = nullptr, bool* found = nullptr);

// Reads up to `capacity` bytes of a regular file. Returns the count read, or
// -1 when the path is not a regular file, cannot be opened (a FIFO or a
// device is never opened for reading) or a read fails.
int64_t ReadWholeFile(const std::string& path, void* buffer, int64_t capacity);

// Size of an open stream, its position left where it was; -1 on failure.
int64_t GetStreamSize(std::FILE* stream);

// Size of a regular file; -1 when it is not one or cannot be opened.
int64_t GetFileSize(const std::string& path);

}  // namespace zelbrin
