// zelbrin-cli create: a new safe, empty or holding the disk paths given.
#include "cli/Command.h"

#include "util/PathUtil.h"
#include "util/PosixFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace zelbrin::cli {

namespace {

// A new safe in a temporary file beside `path`, renamed over it once made,
// so a failure leaves the old file as it was.
bool ReplaceFileWithSafe(Context& ctx, const std::string& path, const Secret& password)
{
    struct stat old {};
    if (::stat(path.c_str(), &old) != 0) {
        Fail(path, "cannot be replaced");
        return false;
    }
    AtomicFile file;
    if (!file.Create(path, old.st_mode & 07777)) {
        Fail(path, "cannot be replaced: " + ErrnoText(errno));
        return false;
    }
    // The engine writes the new safe by its path (and syncs it itself).
    file.CloseFd();
    ctx.mgr.SetErrorCode(0);
    if (!ctx.mgr.CreateDatabase(file.TempPath(), password.Data(), password.Size())) {
        file.Discard();
        Fail(path, ctx.Reason(ManagerErrorText(ErrCreateFailed)));
        return false;
    }
    if (!file.Commit(false, true)) {
        Fail(path, "cannot be replaced: " + ErrnoText(errno));
        return false;
    }
    return true;
}

// Stores the disk paths given after SAFE in the new safe, which is opened
// with the password it was made with; the exit status.
int Fill(Context& ctx, Secret& password)
{
    if (ctx.inv.operands.size() < 2) return kExitOk;
    if (!ctx.OpenSafeWith(password)) return kExitFailed;
    std::vector<std::string> sources(ctx.inv.operands.begin() + 1, ctx.inv.operands.end());
    return ImportInto(ctx, "/", sources, ConflictFail);
}

}  // namespace

int RunCreate(Context& ctx)
{
    struct stat st {};
    bool exists = ::lstat(ctx.safe.c_str(), &st) == 0;
    std::string target = ctx.safe;
    if (exists) {
        std::error_code ec;
        std::filesystem::path real = std::filesystem::canonical(ctx.safe, ec);
        if (!ec) target = real.string();
        if (std::filesystem::is_directory(target, ec)) {
            Fail(ctx.safe, "is a folder");
            return kExitFailed;
        }
        // A FIFO or a device would block the probe below for ever, and is
        // nothing a safe may replace.
        if (!std::filesystem::is_regular_file(target, ec)) {
            Fail(ctx.safe, "is not a regular file");
            return kExitFailed;
        }
        if (!ctx.inv.force) {
            Fail(ctx.safe, "the file exists (use --force to replace it)");
            return kExitFailed;
        }
    } else {
        std::string folder, name;
        SplitPath(ctx.safe, folder, name);
        struct stat parent {};
        if (!folder.empty() && (::stat(folder.c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode))) {
            Fail(ctx.safe, "no such folder");
            return kExitFailed;
        }
    }
    Secret password;
    if (!ctx.GetSafePassword(password, true)) return kExitFailed;

    if (!exists) {
        ctx.mgr.SetErrorCode(0);
        if (ctx.mgr.CreateDatabase(ctx.safe, password.Data(), password.Size())) return Fill(ctx, password);
        ::unlink(ctx.safe.c_str());  // the engine made the file; do not leave it half made
        Fail(ctx.safe, ctx.Reason(ManagerErrorText(ErrCreateFailed)));
        return kExitFailed;
    }
    // A database gets new safe tables in place (other tables stay); any other
    // file cannot hold tables and is replaced whole. A database that is busy
    // is left alone.
    bool database = false;
    try {
        CppSQLite3DB probe;
        probe.OpenReadOnly(target.c_str());
        probe.Query("SELECT count(*) FROM sqlite_master;");
        database = true;
    } catch (const CppSQLite3Exception& e) {
        if (e.Code() == 5 /* SQLITE_BUSY */ || e.Code() == 6 /* SQLITE_LOCKED */) {
            Fail(ctx.safe, "the file is in use");
            return kExitFailed;
        }
    }
    if (!database) return ReplaceFileWithSafe(ctx, target, password) ? Fill(ctx, password) : kExitFailed;
    ctx.mgr.SetErrorCode(0);
    if (ctx.mgr.CreateDatabase(target, password.Data(), password.Size())) return Fill(ctx, password);
    Fail(ctx.safe, ctx.Reason(ManagerErrorText(ErrCreateFailed)));
    return kExitFailed;
}

}  // namespace zelbrin::cli
