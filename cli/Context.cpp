// What every command of zelbrin-cli shares: opening the safe, resolving
// entry paths, reporting failures and writing to standard output.
#include "cli/Command.h"

#include "util/TextConv.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace zelbrin::cli {

// ------------------------------------------------------------------ the safe

bool Context::SafeFileExists()
{
    struct stat st {};
    if (::stat(safe.c_str(), &st) != 0) {
        Fail(safe, errno == ENOENT ? "no such file" : ErrnoText(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        Fail(safe, "is a folder, not a safe");
        return false;
    }
    // A FIFO or a device would block the engine's open or read for ever.
    if (!S_ISREG(st.st_mode)) {
        Fail(safe, "is not a regular file, not a safe");
        return false;
    }
    return true;
}

bool Context::GetSafePassword(Secret& out, bool isNew)
{
    PasswordSource source{inv.passwordFile, "--password-file", "ZELBRIN_PASSWORD",
                          (isNew ? "New password for " : "Password for ") + safe + ": ", isNew, isNew};
    std::string error;
    if (GetPassword(source, out, error)) return true;
    Fail(error);
    return false;
}

bool Context::OpenSafe()
{
    // The file is checked before the password is asked for, so a mistyped name fails at once
    // without a prompt.
    if (!SafeFileExists()) return false;
    Secret password;
    if (!GetSafePassword(password, false)) return false;
    return OpenSafeWith(password);
}

bool Context::OpenSafeWith(Secret& password)
{
    // The manager is given the password before the buffer is wiped. The caller's Secret is used up
    // either way, so another try needs a new one.
    mgr.SetPassword(password.Data(), password.Size());
    password.Wipe();
    // Clears a code left by an earlier call, which could otherwise be taken below for the reason
    // of this failure.
    mgr.SetErrorCode(0);
    if (mgr.OpenDatabase(safe)) return true;
    if (mgr.GetErrorCode() == ErrWrongPassword)
        Fail("wrong password for " + Printable(safe));
    else
        Fail(safe, ManagerErrorText(ErrOpenFailed));
    return false;
}

// ------------------------------------------------------------------ entries

namespace {

std::string ResolveReason(int code)
{
    if (code == ErrDatabase) return "a folder on the way cannot be read (see zelbrin-cli check)";
    return FailureReason(code);
}

}  // namespace

EntryPtr Context::Resolve(const std::string& path, bool report)
{
    Resolved r = ResolveEntryPath(mgr, path);
    if (!r.entry && report) Fail(path, ResolveReason(r.error));
    return r.entry;
}

DirPtr Context::ResolveFolder(const std::string& path)
{
    Resolved r = ResolveEntryPath(mgr, path, true);
    if (!r.entry) Fail(path, ResolveReason(r.error));
    return AsFolder(r.entry);
}

FilePtr Context::ResolveFile(const std::string& path)
{
    EntryPtr e = Resolve(path);
    FilePtr file = AsFile(e);
    // Resolve has already reported a missing entry, so this speaks only when there is an entry of
    // the wrong kind, and each failure gives one message.
    if (e && !file) Fail(path, "is a folder");
    return file;
}

DirPtr Context::ResolveParent(const std::string& path, const std::vector<std::string>& pieces)
{
    std::string parentPath;
    // Joins all pieces but the last: docs, a, b.txt give "/docs/a". A single piece leaves the path
    // empty, which stands for the root below. Resolve stays silent so that the message can name
    // the whole path the user gave.
    for (size_t k = 0; k + 1 < pieces.size(); ++k) parentPath += "/" + pieces[k];
    EntryPtr parentEntry = Resolve(parentPath.empty() ? "/" : parentPath, false);
    DirPtr parent = AsFolder(parentEntry);
    if (!parent) Fail(path, parentEntry ? "its parent is not a folder" : "no such folder to hold it");
    return parent;
}

ConflictMode Context::Mode() const
{
    // An option that was not given compares unequal to any text, so it falls through to
    // ConflictFail, as "fail" does.
    if (inv.onConflict == "overwrite") return ConflictOverwrite;
    if (inv.onConflict == "rename") return ConflictRename;
    return ConflictFail;
}

// ------------------------------------------------------------------ failures

bool Context::ReportFailures(const TransferResult& result, std::string (*reason)(int code))
{
    for (const TransferFailure& f : result.failures) Fail(f.path, (reason ? reason : FailureReason)(f.error));
    return result.failures.empty();
}

std::string Context::Reason(const char* fallback) const { return ErrorText(mgr.GetErrorCode(), fallback); }

std::string ErrorText(int code, const char* fallback)
{
    const char* text = TransferErrorText(code);
    return text && *text ? text : fallback;
}

std::string FailureReason(int code) { return ErrorText(code, "failed"); }

std::string ErrnoText(int error) { return std::strerror(error); }

void Fail(const std::string& what, const std::string& why)
{
    std::string line = "zelbrin-cli: " + Printable(what);
    if (!why.empty()) line += ": " + why;
    line += "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

namespace {

// Bytes from 0x80 up are not control characters here, so UTF-8 names pass unchanged.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The first control character of `text` at or after `from`, or npos. Eight
// bytes are looked at a time: ls -R of a deep tree prints gigabytes of paths.
size_t FindControl(const std::string& text, size_t from)
{
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    size_t i = from;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        uint64_t del = w ^ (kOnes * 0x7f);
        // Tests eight bytes at once for one below 0x20 or equal to 0x7f; such a byte leaves its
        // high bit set. For 0x0a, 0x0a - 0x20 wraps to 0xea, and 0xea & ~0x0a is 0xe0: a hit. For
        // "A", 0x41 - 0x20 is 0x21: none. This tells only that the block holds one, so the byte
        // loop below finds the place, and also covers a tail shorter than eight bytes.
        if ((((w - kOnes * 0x20) & ~w) | ((del - kOnes) & ~del)) & kHighs) break;
    }
    for (; i < text.size(); ++i)
        if (IsControl(static_cast<unsigned char>(text[i]))) return i;
    return std::string::npos;
}

}  // namespace

std::string Printable(const std::string& text)
{
    size_t at = FindControl(text, 0);
    if (at == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + 16);
    // Start of the text not yet copied. For "a", newline, "b" the loop copies "a", adds \x0a and
    // sets run to 2; the final append brings "b".
    size_t run = 0;
    for (; at != std::string::npos; at = FindControl(text, run)) {
        out.append(text, run, at - run);
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[at]));
        out += escape;
        run = at + 1;
    }
    out.append(text, run, std::string::npos);
    return out;
}

// ------------------------------------------------------------------ output

bool WriteOut(const void* data, size_t size) { return size == 0 || std::fwrite(data, 1, size, stdout) == size; }

bool WriteOut(const std::string& text) { return WriteOut(text.data(), text.size()); }

bool FinishOut()
{
    // The error mark also catches a write that failed earlier, even when this last flush succeeds.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    // Saved first, because the output calls inside Fail may change errno.
    int error = errno;
    if (error != EPIPE) Fail("standard output", ErrnoText(error));
    return false;
}

}  // namespace zelbrin::cli
