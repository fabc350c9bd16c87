/*
 * Formats sizes and times, takes paths and names apart and puts them together, and reads, writes
 * or measures files. Paths and extensions share two templates: Pieces cuts at a separator and
 * drops empty pieces, and Joined puts the leading ones back together. Numbered names build on the
 * extension split, and the search for a free disk name builds on those. Reading and measuring by
 * path both go through OpenRegularForReading, so they refuse the same things.
 */
#include "util/PathUtil.h"

#include "util/TextConv.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zelbrin {

namespace {

// Decimal digits with a "," between groups of three ("1,005", "117,187").
std::string GroupThousands(uint64_t value)
{
    const std::string digits = std::to_string(value);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the count of digits left is a multiple of three: for 1005 that is
        // at i = 1. The test i > 0 keeps 117187 from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace

std::string FormatSize(uint64_t bytes)
{
    // Division drops the remainder, so 1500 gives "1 KB". KB runs up to 838860800 bytes, shown as
    // "819,200 KB"; one byte more gives "800 MB".
    if (bytes < 1500) return std::to_string(bytes) + " B";
    if (bytes <= 838860800u) return GroupThousands(bytes / 1024) + " KB";
    return GroupThousands(bytes / 1048576) + " MB";
}

std::string FormatDateTime(int64_t time)
{
    time_t t = static_cast<time_t>(time);
    struct tm local {};
    // A time_t narrower than 64 bits could cut the value; the comparison catches that.
    if (static_cast<int64_t>(t) != time || !localtime_r(&t, &local)) return std::string();
    char text[64];
    std::snprintf(text, sizeof text, "%d-%d-%d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min);
    return text;
}

namespace {

template <class Text>
std::vector<Text> Pieces(const Text& text, typename Text::value_type separator)
{
    std::vector<Text> pieces;
    size_t start = 0;
    // For "a//b" the ranges are 0 to 1, 2 to 2 (empty, dropped) and 3 to 4; then start is 5, past
    // the size, and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == Text::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

template <class Text>
Text Joined(const std::vector<Text>& pieces, size_t count, typename Text::value_type separator)
{
    Text out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out.push_back(separator);
        out += pieces[i];
    }
    return out;
}

}  // namespace

bool SplitPath(const std::string& path, std::string& folder, std::string& name)
{
    std::vector<std::string> pieces = Pieces(path, '/');
    folder.clear();
    name.clear();
    if (pieces.empty()) return false;
    name = pieces.back();
    folder = Joined(pieces, pieces.size() - 1, '/');
    // Pieces loses the leading slash, so it is put back here: for "/report.txt" the folder is
    // empty at this point and becomes "/".
    if (!path.empty() && path[0] == '/') folder.insert(folder.begin(), '/');
    return true;
}

bool JoinPath(const std::string& folder, const std::string& name, std::string& out)
{
    if (folder.empty() || name.empty()) return false;
    out = folder;
    if (out.back() != '/') out.push_back('/');
    // One leading slash of the name is dropped: "/data/" and "/a" give "/data/a".
    out.append(name, name[0] == '/' ? 1 : 0, std::string::npos);
    return true;
}

template <class Text>
bool SplitExtension(const Text& name, Text& base, Text& extension)
{
    std::vector<Text> pieces = Pieces(name, typename Text::value_type('.'));
    if (pieces.empty()) return false;
    if (pieces.size() == 1) {
        base = pieces[0];
        extension.clear();
    } else {
        // "a..b.txt" has the pieces a, b and txt, so the base is "a.b".
        extension = pieces.back();
        base = Joined(pieces, pieces.size() - 1, typename Text::value_type('.'));
    }
    return true;
}

template <class Text>
bool MakeNumberedName(const Text& name, int32_t counter, Text& out)
{
    Text base, extension;
    if (!SplitExtension(name, base, extension)) return false;
    // The longest case needs 15 bytes: 11 characters for the lowest int32_t, a space, two brackets
    // and the terminator.
    char number[24];
    std::snprintf(number, sizeof number, " (%d)", static_cast<int>(counter));
    Text result = base;
    for (const char* p = number; *p; ++p) result.push_back(static_cast<typename Text::value_type>(*p));
    if (!extension.empty()) {
        result.push_back(typename Text::value_type('.'));
        result += extension;
    }
    out = std::move(result);
    return true;
}

// The template bodies are in this file, so another text type needs a line here and in the header.
template bool SplitExtension(const std::string&, std::string&, std::string&);
template bool SplitExtension(const std::u16string&, std::u16string&, std::u16string&);
template bool MakeNumberedName(const std::string&, int32_t, std::string&);
template bool MakeNumberedName(const std::u16string&, int32_t, std::u16string&);

UniqueFd OpenRegularForReading(const std::string& path, struct stat* status, bool* found)
{
    struct stat local {};
    struct stat& st = status ? *status : local;
    if (found) *found = false;
    if (::stat(path.c_str(), &st) != 0) return UniqueFd();
    if (found) *found = true;
    if (!S_ISREG(st.st_mode)) return UniqueFd();
    // Non-blocking in case a FIFO has taken the path's place since stat: a plain open would wait
    // for a writer.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    // The path may have been swapped between the two calls.
    if (fd.IsOpen() && (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.Close();
    return fd;
}

int64_t WriteWholeFile(const std::string& path, const void* bytes, int64_t length)
{
    // Non-blocking open: a FIFO without a reader fails instead of hanging.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666));
    if (!fd.IsOpen()) return -1;
    size_t written = 0;
    if (bytes && length > 0) WriteFull(fd.Get(), bytes, static_cast<size_t>(length), &written);
    if (!fd.Close()) return -1;
    return static_cast<int64_t>(written);
}

int64_t ReadWholeFile(const std::string& path, void* buffer, int64_t capacity)
{
    // Opened before the arguments are checked, so a path that is no regular file gives -1 even
    // with no capacity.
    UniqueFd fd = OpenRegularForReading(path);
    if (!fd.IsOpen()) return -1;
    if (!buffer || capacity <= 0) return 0;
    return ReadFull(fd.Get(), buffer, static_cast<size_t>(capacity));
}

std::string FreeNumberedDiskName(int folderFd, const std::u16string& name)
{
    std::u16string numbered;
    struct stat st {};
    for (int32_t counter = 1; counter < INT32_MAX; ++counter) {
        if (!MakeNumberedName(name, counter, numbered)) return {};
        std::string candidate = Utf16ToUtf8(numbered);
        // Only ENOENT shows that a name is free. Without AT_SYMLINK_NOFOLLOW a link to nothing
        // would give ENOENT too. The answer holds for this moment only, so creating the file
        // without overwriting still takes O_EXCL.
        if (::fstatat(folderFd, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return candidate;
    }
    return {};
}

int64_t GetStreamSize(std::FILE* stream)
{
    if (!stream) return -1;
    off_t position = ::ftello(stream);
    if (position < 0) return -1;
    int64_t size = -1;
    if (::fseeko(stream, 0, SEEK_END) == 0) size = ::ftello(stream);
    ::fseeko(stream, position, SEEK_SET);
    return size;
}

int64_t GetFileSize(const std::string& path)
{
    struct stat st {};
    // A file that cannot be opened for reading gives -1, even where stat alone could tell its
    // size.
    return OpenRegularForReading(path, &st).IsOpen() ? static_cast<int64_t>(st.st_size) : -1;
}

}  // namespace zelbrin
