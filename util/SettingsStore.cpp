/*
 * Turns registry-style key operations into reads and rewrites of one text file per root. A reading
 * call goes from the root to a file path, loads and parses the whole file into a sorted map,
 * answers from that map and drops it. A changing call passes a callback to ModifyStore, which
 * takes the folder lock, loads the map afresh, runs the callback and writes the formatted map only
 * if something changed. RegKey therefore carries just a root, a path and an open flag between
 * calls. Sorted order matters throughout: subkeys are found by searching for the parent's path
 * followed by a backslash.
 */
#include "util/SettingsStore.h"

#include "util/TextConv.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string_view>
#include <thread>

namespace zelbrin {

namespace {

// 16 times 1,048,576, so 16,777,216 bytes. A file of exactly this size is still accepted; one byte
// more makes it TooLarge.
constexpr size_t kMaxSettingsFile = 16u << 20;
constexpr const char* kHexDigits = "0123456789ABCDEF";

}  // namespace

// The decoded code point is thrown away; callers need only the length, and take 0 to mean that no
// valid sequence starts at `s`.
size_t Utf8SequenceLength(const unsigned char* s, size_t n)
{
    uint32_t cp = 0;
    return DecodeUtf8(s, n, cp);
}

// Steps from sequence to sequence and stops at the first one that does not decode. An empty text
// is valid.
bool IsValidUtf8(const std::string& text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        size_t len = Utf8SequenceLength(s + i, text.size() - i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

namespace {

// Accepts both letter cases, although AppendEscapedByte writes upper case only, so hand-edited
// files may use either. The -1 lets callers use one negative test for a bad digit and a missing
// one.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The prefix selects the notation: byte 0x7F becomes \x7F with a backslash and %7F with a percent
// sign. Two digits are written even for small values, because both readers expect exactly two.
void AppendEscapedByte(std::string& out, char prefix, unsigned char c)
{
    out.push_back(prefix);
    if (prefix == '\\') out.push_back('x');
    out.push_back(kHexDigits[c >> 4]);
    out.push_back(kHexDigits[c & 15]);
}

// Appends `text` with bytes that `plain` refuses, and invalid UTF-8, escaped.
template <typename Escape>
void AppendEscaped(std::string& out, const std::string& text, Escape escape)
{
    // Valid multi-byte sequences are copied whole and never reach `escape`. It receives only ASCII
    // bytes and single bytes that start no valid sequence; after such a byte the scan resumes at
    // the very next one, so valid text behind it is kept readable.
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        if (s[i] >= 0x80) {
            size_t len = Utf8SequenceLength(s + i, text.size() - i);
            if (len == 0) {
                escape(out, s[i]);
                ++i;
            } else {
                out.append(text, i, len);
                i += len;
            }
        } else {
            escape(out, s[i]);
            ++i;
        }
    }
}

void AppendQuoted(std::string& out, const std::string& text)
{
    out.push_back('"');
    AppendEscaped(out, text, [](std::string& o, unsigned char c) {
        switch (c) {
        case '\\': o += "\\\\"; break;
        case '"': o += "\\\""; break;
        case '\n': o += "\\n"; break;
        case '\r': o += "\\r"; break;
        case '\t': o += "\\t"; break;
        default:
            // The upper bound catches 0x7F as well as the stray bytes from 0x80 up that
            // AppendEscaped hands over. Escaping line breaks and control characters keeps each
            // value on one line, which the line-based parser relies on.
            if (c < 0x20 || c >= 0x7F) AppendEscapedByte(o, '\\', c);
            else o.push_back(static_cast<char>(c));
        }
    });
    out.push_back('"');
}

// The percent sign must be escaped because it starts an escape: a key named 100% is written as
// 100%25. Square brackets need no escape, since the parser looks only at the first and last
// characters of the line.
void AppendHeaderPath(std::string& out, const std::string& path)
{
    AppendEscaped(out, path, [](std::string& o, unsigned char c) {
        if (c < 0x20 || c >= 0x7F || c == '%') AppendEscapedByte(o, '%', c);
        else o.push_back(static_cast<char>(c));
    });
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads a quoted string at line[pos]; pos moves past the closing quote.
bool ReadQuoted(std::string_view line, size_t& pos, std::string& out, std::string& why)
{
    out.clear();
    if (pos >= line.size() || line[pos] != '"') {
        why = "a quoted text was expected";
        return false;
    }
    // Bytes from 0x80 up are taken as they stand. On success `pos` is left just behind the closing
    // quote, so the caller can go on with the rest of the line; on failure `out` may hold part of
    // the text.
    for (++pos; pos < line.size(); ++pos) {
        auto c = static_cast<unsigned char>(line[pos]);
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c < 0x20 || c == 0x7F) {
            why = "a control character in a quoted text";
            return false;
        }
        if (c != '\\') {
            out.push_back(static_cast<char>(c));
            continue;
        }
        if (++pos >= line.size()) break;
        switch (line[pos]) {
        case '\\': out.push_back('\\'); break;
        case '"': out.push_back('"'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'x': {
            // `pos` is on the x here. For \x41 the digits give 4 * 16 + 1 = 65, the letter A;
            // `pos` then moves to the second digit and the loop's own increment steps past it. The
            // length checks keep a line that ends early from being read beyond its end.
            int hi = pos + 1 < line.size() ? HexValue(line[pos + 1]) : -1;
            int lo = pos + 2 < line.size() ? HexValue(line[pos + 2]) : -1;
            if (hi < 0 || lo < 0) {
                why = "\\x needs two hexadecimal digits";
                return false;
            }
            out.push_back(static_cast<char>(hi * 16 + lo));
            pos += 2;
            break;
        }
        default:
            why = "an unknown escape in a quoted text";
            return false;
        }
    }
    why = "a quoted text is not closed";
    return false;
}

bool DecodeHeaderPath(std::string_view text, std::string& out, std::string& why)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            why = "a control character in a key path";
            return false;
        }
        if (c != '%') {
            out.push_back(static_cast<char>(c));
            continue;
        }
        int hi = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        int lo = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
            why = "% in a key path needs two hexadecimal digits";
            return false;
        }
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    // The check runs on the decoded path, so an escaped backslash counts as a separator: A%5C
    // decodes to a path ending in a backslash and is refused.
    if (!IsValidKeyPath(out)) {
        why = "an empty key name in a key path";
        return false;
    }
    return true;
}

// Adds a key with its missing parents.
void AddKey(SettingsKeys& keys, const std::string& path)
{
    if (path.empty()) return;
    // For A\B\C this adds A, then A\B, and the last line adds the full path. try_emplace leaves
    // keys that already exist, and their values, untouched. The root is skipped because it is not
    // stored as a parent.
    for (size_t sep = path.find('\\'); sep != std::string::npos; sep = path.find('\\', sep + 1))
        keys.try_emplace(path.substr(0, sep));
    keys.try_emplace(path);
}

bool HasSubkeys(const SettingsKeys& keys, const std::string& path)
{
    // Every key other than the root lies below the root, so the root's own entry, if present, is
    // taken off the count.
    if (path.empty()) return keys.size() > (keys.count("") ? 1u : 0u);
    // The search needs the trailing backslash because a subkey need not directly follow its parent
    // in the map: A-b sorts between A and A\c, as '-' comes before the backslash.
    std::string prefix = path + "\\";
    auto it = keys.lower_bound(prefix);
    return it != keys.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

// Strips trailing slashes but keeps a lone one: /data// becomes /data, while / stays as it is.
std::string CleanFolder(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    // A relative or empty HOME is passed over in favour of the user database. If that gives no
    // absolute path either, the result is empty and callers treat the store as having no location.
    if (home && home[0] == '/') return CleanFolder(home);
    struct passwd pw;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // getpwuid_r can return 0 without finding an entry, so `found` has to be tested as well.
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return CleanFolder(found->pw_dir);
    return {};
}

std::string XdgBase(const char* variable, const char* underHome)
{
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return CleanFolder(value);
    std::string home = HomeFolder();
    // A home of / is replaced by nothing before joining, which gives /.config and not //.config.
    // An empty home stays empty, so no path is built from it.
    return home.empty() ? home : (home == "/" ? "" : home) + "/" + underHome;
}

// A bare name yields "." and a file directly under the root folder yields "/", so the result can
// always be opened as a folder.
std::string ParentFolder(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The outcomes are kept apart because LoadFile treats them differently: Absent means no keys,
// Failed stops the load, and TooLarge is handled like text that does not parse.
enum class FileRead { Ok, Absent, Failed, TooLarge };

FileRead ReadFileLimited(const std::string& path, std::string& data, size_t limit)
{
    data.clear();
    // Without blocking: a FIFO at the path would otherwise wait for a writer
    // for ever; it is refused below like anything that is not a file.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // ENOTDIR means that something along the path is not a folder, so the file cannot exist and
    // counts as absent. Other errors must not look like an empty store, or a later change would
    // write over settings it had not read.
    if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? FileRead::Absent : FileRead::Failed;
    struct stat st;
    FileRead result = FileRead::Ok;
    // The check is made on the open descriptor, so it concerns the very object that is read, even
    // if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result = FileRead::Failed;
    } else {
        char buffer[65536];
        for (;;) {
            ssize_t got = read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                result = FileRead::Failed;
                break;
            }
            if (got == 0) break;
            // Counts the bytes actually read and tests before appending, so a file that grows
            // during the read cannot push `data` past the limit.
            if (data.size() + static_cast<size_t>(got) > limit) {
                result = FileRead::TooLarge;
                break;
            }
            data.append(buffer, static_cast<size_t>(got));
        }
    }
    close(fd);
    return result;
}

// An exclusive lock on a folder, held while a change rereads and replaces
// the file; gives up after a few seconds rather than hang.
class FolderLock {
public:
    // The folder is locked and not the file, because each change replaces the file by a rename and
    // a lock on the old file would not cover the new one. Failure is not thrown: callers must ask
    // Held() before relying on the lock.
    explicit FolderLock(const std::string& folder)
    {
        m_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd < 0) return;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The non-blocking request is repeated every 10 ms until the deadline, which a blocking
        // flock would not allow. An error other than "held elsewhere" or an interrupted call gives
        // up at once.
        while (flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
                close(m_fd);
                m_fd = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~FolderLock()
    {
        // Closing the descriptor releases the lock, so it lasts exactly as long as this object.
        if (m_fd >= 0) close(m_fd);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

std::string CorruptName(const std::string& file)
{
    char stamp[32];
    std::time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string base = file + ".corrupt-" + stamp;
    std::string name = base;
    struct stat st;
    // Two corrupt files in the same second would share a stamp, so -2, -3 and so on are added
    // until a name is free. lstat also counts a dangling symbolic link as a name in use.
    for (int n = 2; lstat(name.c_str(), &st) == 0; ++n) name = base + "-" + std::to_string(n);
    return name;
}

// CorruptKept means that the bad file is still in place. LoadSettings accepts that as an empty
// store, but ModifyStore refuses it, since writing would destroy the contents that could not be
// moved aside. A file that was moved aside is reported as Absent.
enum class LoadState { Loaded, Absent, Unreadable, CorruptKept };

// Moves a corrupt file aside when it still holds `text`. True when moved,
// or when it has changed since and should be read again (`changed`).
bool MoveAside(const std::string& file, const std::string& text, FileRead how, const std::string& why, bool lockHeld,
               bool& changed)
{
    changed = false;
    std::optional<FolderLock> lock;
    // A caller that already holds the folder lock must say so: flock treats a second open of the
    // folder as a rival even within one process, so locking again would wait out the deadline and
    // fail.
    if (!lockHeld) {
        lock.emplace(ParentFolder(file));
        if (!lock->Held()) {
            std::fprintf(stderr, "zelbrin: warning: the settings file %s cannot be read (%s); it is ignored.\n",
                         file.c_str(), why.c_str());
            return false;
        }
    }
    std::string now;
    // The first read may have been made without the lock, and a writer may have put a good file in
    // place since. Reading again under the lock keeps the rename from carrying off that new file.
    // For an oversized file only the outcome is compared, not the text.
    FileRead again = ReadFileLimited(file, now, kMaxSettingsFile);
    if (again != how || (how == FileRead::Ok && now != text)) {
        changed = true;
        return true;
    }
    std::string aside = CorruptName(file);
    if (rename(file.c_str(), aside.c_str()) != 0) {
        std::fprintf(stderr, "zelbrin: warning: the settings file %s cannot be read (%s) nor moved aside; it is ignored.\n",
                     file.c_str(), why.c_str());
        return false;
    }
    std::fprintf(stderr,
                 "zelbrin: warning: the settings file %s cannot be read (%s); it was moved to %s and the settings "
                 "start empty.\n",
                 file.c_str(), why.c_str(), aside.c_str());
    return true;
}

LoadState LoadFile(const std::string& file, SettingsKeys& keys, bool lockHeld)
{
    // Another round happens only when MoveAside finds that the file has changed. If it is bad and
    // different three times running, the load ends as Unreadable instead of looping on.
    for (int attempt = 0; attempt < 3; ++attempt) {
        keys.clear();
        std::string text;
        FileRead how = ReadFileLimited(file, text, kMaxSettingsFile);
        if (how == FileRead::Absent) return LoadState::Absent;
        if (how == FileRead::Failed) return LoadState::Unreadable;
        std::string why;
        if (how == FileRead::Ok && ParseSettingsText(text, keys, &why)) return LoadState::Loaded;
        // A failed parse can leave some keys behind; they are dropped so that CorruptKept and
        // Absent both come with an empty map.
        keys.clear();
        if (how == FileRead::TooLarge) why = "larger than 16 MiB";
        bool changed = false;
        if (!MoveAside(file, text, how, why, lockHeld, changed)) return LoadState::CorruptKept;
        if (!changed) return LoadState::Absent;
    }
    return LoadState::Unreadable;
}

// Our own folder: made with mode 0700, and narrowed to it when we own it.
bool EnsureOwnFolder(const std::string& folder)
{
    if (!MakeFolders(folder, 0700)) return false;
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) return false;
    // The mask picks out the group and other bits: 0755 & 077 is 055, so that folder is narrowed,
    // while 0700 gives 0 and is left alone.
    if (st.st_uid == getuid() && (st.st_mode & 077)) chmod(folder.c_str(), 0700);
    return true;
}

// Rereads the root's file, applies `change` (which sets `changed` when it
// changed the keys) and writes the result, all under the folder's lock.
template <typename Change>
long ModifyStore(RegRoot root, Change&& change)
{
    // The folder must exist before it can be locked, and the load must come after the lock;
    // otherwise two writers could start from the same contents and the later one would undo the
    // other's change.
    std::string file = SettingsFilePath(root);
    if (file.empty()) return RegAccessDenied;
    std::string folder = ParentFolder(file);
    if (!EnsureOwnFolder(folder)) return RegAccessDenied;
    FolderLock lock(folder);
    if (!lock.Held()) return RegAccessDenied;
    SettingsKeys keys;
    LoadState state = LoadFile(file, keys, true);
    if (state == LoadState::Unreadable || state == LoadState::CorruptKept) return RegAccessDenied;
    bool changed = false;
    long result = change(keys, changed);
    // A failed callback or one that changed nothing leaves the file as it is, so any edits it made
    // to `keys` are lost unless it sets `changed` and returns RegOk.
    if (result != RegOk || !changed) return result;
    return WriteFileAtomically(file, FormatSettingsText(keys), 0600) ? RegOk : RegWriteFault;
}

// The root counts as existing even when the map has no entry for it, which is the normal state
// while it holds no values.
bool KeyExists(const SettingsKeys& keys, const std::string& path) { return path.empty() || keys.count(path) != 0; }

}  // namespace

bool IsValidKeyPath(const std::string& path)
{
    // A\B passes; a leading, trailing or doubled backslash would each stand for an empty name and
    // is refused.
    if (path.empty()) return true;
    if (path.front() == '\\' || path.back() == '\\') return false;
    return path.find("\\\\") == std::string::npos;
}

bool ParseSettingsText(const std::string& text, SettingsKeys& keys, std::string* error)
{
    keys.clear();
    SettingsValues* current = nullptr;
    std::string why;
    size_t lineNumber = 0;
    // Setting `why` is what ends the loop, so each error path only needs `continue` and
    // `lineNumber` stays on the offending line. A text ending in a line break gets one more,
    // empty, pass, which is skipped.
    for (size_t pos = 0; pos <= text.size() && why.empty();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
        while (!line.empty() && (IsBlank(line.back()) || line.back() == '\r')) line.remove_suffix(1);
        // Blanks at both ends and a carriage return at the end are gone by now, so files with CRLF
        // line ends read the same, and comment signs may be indented.
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            std::string path;
            if (line.size() < 2 || line.back() != ']') {
                why = "a key header must end with ]";
            } else if (DecodeHeaderPath(line.substr(1, line.size() - 2), path, why)) {
                AddKey(keys, path);
                // The pointer stays good while further keys are added, since std::map does not
                // move its elements. A header that appears twice reopens the same key, and a value
                // name that appears twice keeps the later value.
                current = &keys[path];
            }
            continue;
        }
        if (!current) {
            why = "a value before the first key";
            continue;
        }
        size_t at = 0;
        std::string name, data;
        if (!ReadQuoted(line, at, name, why)) continue;
        while (at < line.size() && IsBlank(line[at])) ++at;
        if (at >= line.size() || line[at] != '=') {
            why = "= was expected after the value name";
            continue;
        }
        ++at;
        while (at < line.size() && IsBlank(line[at])) ++at;
        // The kind is the run of capitals and underscores found here, so the blank between it and
        // the opening quote is optional.
        size_t word = at;
        while (at < line.size() && (std::isupper(static_cast<unsigned char>(line[at])) || line[at] == '_')) ++at;
        std::string_view kind = line.substr(word, at - word);
        RegType type;
        if (kind == "REG_SZ") {
            type = RegSz;
        } else if (kind == "REG_EXPAND_SZ") {
            type = RegExpandSz;
        } else {
            why = "the value kind must be REG_SZ or REG_EXPAND_SZ";
            continue;
        }
        while (at < line.size() && IsBlank(line[at])) ++at;
        if (!ReadQuoted(line, at, data, why)) continue;
        // Trailing blanks were trimmed earlier, so anything left over is an error; a comment
        // cannot follow a value on its line.
        if (at != line.size()) {
            why = "unexpected text after the value";
            continue;
        }
        (*current)[name] = SettingsValue{type, std::move(data)};
    }
    if (!why.empty()) {
        if (error) *error = "line " + std::to_string(lineNumber) + ": " + why;
        return false;
    }
    // A bare [] header creates an entry for the root. It is removed when it has no values, to keep
    // the rule that the root is present only when it holds some.
    auto root = keys.find("");
    if (root != keys.end() && root->second.empty()) keys.erase(root);
    return true;
}

// With an empty key A and a key A\B, only the header for A\B is written; parsing it brings A back
// through AddKey. An empty key without subkeys does get a header, as nothing else would record it.
std::string FormatSettingsText(const SettingsKeys& keys)
{
    std::string out = "# Zelbrin settings. The program replaces this file on every change.\n";
    for (const auto& [path, values] : keys) {
        // A key with subkeys and no values exists through its subkeys.
        if (values.empty() && (path.empty() || HasSubkeys(keys, path))) continue;
        out += "\n[";
        AppendHeaderPath(out, path);
        out += "]\n";
        for (const auto& [name, value] : values) {
            AppendQuoted(out, name);
            // Any type other than RegExpandSz is written as REG_SZ.
            out += value.type == RegExpandSz ? " = REG_EXPAND_SZ " : " = REG_SZ ";
            AppendQuoted(out, value.data);
            out.push_back('\n');
        }
    }
    return out;
}

std::string XdgConfigHome() { return XdgBase("XDG_CONFIG_HOME", ".config"); }

std::string XdgDataHome() { return XdgBase("XDG_DATA_HOME", ".local/share"); }

std::string SettingsFilePath(RegRoot root)
{
    std::string base = root == RegRoot::CurrentUser ? XdgConfigHome() : XdgDataHome();
    if (base.empty()) return base;
    return base + (root == RegRoot::CurrentUser ? "/zelbrin/settings" : "/zelbrin/classes");
}

bool LoadSettings(RegRoot root, SettingsKeys& keys)
{
    keys.clear();
    std::string file = SettingsFilePath(root);
    // Without a home folder a read succeeds with no keys, whereas ModifyStore answers
    // RegAccessDenied for the same root.
    if (file.empty()) return true;
    // No lock is taken for reading: files are replaced by rename, so a reader gets either the old
    // contents or the new, not a mixture.
    return LoadFile(file, keys, false) != LoadState::Unreadable;
}

bool MakeFolders(const std::string& path, unsigned mode)
{
    if (path.empty() || path[0] != '/') return false;
    struct stat st;
    // For /a/b this makes /a, then finds no further slash and makes the whole path. Each folder
    // created on the way gets `mode`, less the umask; existing ones keep theirs.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    // EEXIST is also reported when the name belongs to something other than a folder, so the end
    // result is checked separately.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteFileAtomically(const std::string& path, const std::string& data, unsigned mode)
{
    std::string folder = ParentFolder(path);
    std::string name = path.substr(path.find_last_of('/') + 1);
    // The temporary file sits in the target's own folder because rename cannot cross file systems.
    // The six X characters are replaced by mkostemp with a unique ending.
    std::string temp = folder + "/." + name + ".tmp-XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fchmod(fd, mode) == 0;
    for (size_t done = 0; ok && done < data.size();) {
        ssize_t put = write(fd, data.data() + done, data.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) ok = false;
        else done += static_cast<size_t>(put);
    }
    // The data is flushed before the rename, so that after a crash the final name does not point
    // to contents that never reached the disk.
    ok = ok && fsync(fd) == 0;
    // close comes first in the expression so that the descriptor is released even when an earlier
    // step failed.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    // Flushing the folder makes the rename itself durable. A failure here is not reported, as the
    // new file is already in place under its name.
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& data)
{
    return ReadFileLimited(path, data, kMaxSettingsFile) == FileRead::Ok;
}

long RegKey::OpenKey(const std::string& path)
{
    // Closing first means that a failed open leaves the object closed and not still on its
    // previous key.
    CloseKey();
    if (!IsValidKeyPath(path)) return RegInvalidParameter;
    SettingsKeys keys;
    if (!LoadSettings(m_root, keys)) return RegAccessDenied;
    if (!KeyExists(keys, path)) return RegNotFound;
    m_open = true;
    m_access = kKeyAllAccess;
    m_path = path;
    return RegOk;
}

long RegKey::CreateKey(const std::string& path)
{
    long result = OpenKey(path);
    if (result != RegNotFound) return result;
    result = ModifyStore(m_root, [&](SettingsKeys& keys, bool& changed) {
        // The key is looked for again under the lock, because another process may have created it
        // since OpenKey looked. In that case nothing is written and the call still succeeds.
        if (!KeyExists(keys, path)) {
            AddKey(keys, path);
            changed = true;
        }
        return RegOk;
    });
    if (result != RegOk) return result;
    m_open = true;
    m_access = kKeyAllAccess;
    m_path = path;
    return RegOk;
}

long RegKey::QueryValue(const char* name, std::vector<unsigned char>& data, uint32_t& type) const
{
    data.clear();
    type = RegNone;
    if (!m_open) return RegInvalidHandle;
    SettingsKeys keys;
    if (!LoadSettings(m_root, keys)) return RegAccessDenied;
    // The root has no entry while it holds no values, so asking it for a value gives RegNotFound
    // here.
    auto key = keys.find(m_path);
    if (key == keys.end()) return RegNotFound;
    auto value = key->second.find(name ? name : "");
    if (value == key->second.end()) return RegNotFound;
    data.assign(value->second.data.begin(), value->second.data.end());
    type = value->second.type;
    return RegOk;
}

long RegKey::SetValue(const char* name, uint32_t type, const std::string& text)
{
    if (!m_open) return RegInvalidHandle;
    if (type != RegSz && type != RegExpandSz) return RegInvalidParameter;
    return ModifyStore(m_root, [&](SettingsKeys& keys, bool& changed) {
        // A key that was deleted since it was opened is not brought back by storing a value. For
        // the root, which passes this test without an entry, keys[m_path] below creates one.
        if (!KeyExists(keys, m_path)) return RegNotFound;
        SettingsValue value{static_cast<RegType>(type), text};
        // An existing entry is left alone by try_emplace and then compared by type and data, so
        // storing an equal value does not rewrite the file.
        auto [slot, added] = keys[m_path].try_emplace(name ? name : "", value);
        changed = added || !(slot->second == value);
        slot->second = std::move(value);
        return RegOk;
    });
}

long RegKey::DeleteValue(const char* name)
{
    if (!m_open) return RegInvalidHandle;
    return ModifyStore(m_root, [&](SettingsKeys& keys, bool& changed) {
        auto key = keys.find(m_path);
        // Removing the last value leaves the key itself in the map, and it survives the rewrite
        // through its own header or those of its subkeys.
        if (key == keys.end() || key->second.erase(name ? name : "") == 0) return RegNotFound;
        changed = true;
        return RegOk;
    });
}

long RegKey::EnumSubkeys(std::vector<std::string>& names) const
{
    names.clear();
    if (!m_open) return RegInvalidHandle;
    SettingsKeys keys;
    if (!LoadSettings(m_root, keys)) return RegAccessDenied;
    if (!KeyExists(keys, m_path)) return RegNotFound;
    std::string prefix = m_path.empty() ? "" : m_path + "\\";
    for (auto it = keys.lower_bound(prefix); it != keys.end(); ++it) {
        if (it->first.compare(0, prefix.size(), prefix) != 0) break;
        std::string rest = it->first.substr(prefix.size());
        // Under A the entry A\B leaves B, which is listed, while A\B\C leaves B\C, which is deeper
        // and skipped. Grandchildren cannot hide a child, because every parent has its own entry.
        // The empty remainder is the root's own entry.
        if (!rest.empty() && rest.find('\\') == std::string::npos) names.push_back(rest);
    }
    return RegOk;
}

bool RegKey::DeleteKeyTree()
{
    if (!m_open || m_path.empty()) return false;
    return ModifyStore(m_root, [&](SettingsKeys& keys, bool& changed) {
        auto key = keys.find(m_path);
        if (key == keys.end()) return RegNotFound;
        // The key goes separately from its subkeys, since siblings such as A-b may lie between A
        // and A\c and must stay. The object remains open on the deleted path, so later calls give
        // RegNotFound until the key exists again.
        keys.erase(key);
        std::string prefix = m_path + "\\";
        for (auto it = keys.lower_bound(prefix); it != keys.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
            it = keys.erase(it);
        changed = true;
        return RegOk;
    }) == RegOk;
}

void RegKey::CloseKey()
{
    m_open = false;
    m_access = 0;
    m_path.clear();
}

}  // namespace zelbrin
