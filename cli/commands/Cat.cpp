// zelbrin-cli cat: a file's content on standard output.
#include "cli/Command.h"

#include "util/PosixFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace zelbrin::cli {

namespace {

// Files up to this size are read into memory; larger ones pass through a
// private temporary folder so memory stays bounded.
constexpr int kCatInMemory = 64 << 20;

}  // namespace

int RunCat(Context& ctx)
{
    if (!ctx.OpenSafe()) return kExitFailed;
    const std::string& path = ctx.inv.operands[1];
    EntryPtr e = ctx.Resolve(path);
    if (!e) return kExitFailed;
    FilePtr file = AsFile(e);
    if (!file) {
        Fail(path, "is a folder");
        return kExitFailed;
    }
    int32_t size = file->GetSize();
    if (size <= 0) return FinishOut() ? kExitOk : kExitFailed;

    if (size <= kCatInMemory) {
        // The content is read whole; the stored length must agree with the
        // file's size, or the bytes would not all come from the safe.
        if (ctx.mgr.ReadFileDataLength(file->GetId()) != size) {
            Fail(path, "the content is missing or damaged (see zelbrin-cli check)");
            return kExitFailed;
        }
        std::vector<unsigned char> buffer(static_cast<size_t>(size));
        int n = size;
        ctx.mgr.SetErrorCode(0);
        bool ok = ctx.mgr.ReadFileData(file, buffer.data(), n);
        if (!ok) {
            std::fill(buffer.begin(), buffer.end(), 0);
            Fail(path, ctx.Reason("the content cannot be read"));
            return kExitFailed;
        }
        bool written = WriteOut(buffer.data(), buffer.size());
        std::fill(buffer.begin(), buffer.end(), 0);
        bool flushed = FinishOut();
        return written && flushed ? kExitOk : kExitFailed;
    }

    // A large file goes through a folder only this user can enter; the file
    // is unlinked as soon as it is open, so nothing stays behind.
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelbrin-cat-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        Fail(path, "no temporary folder: " + ErrnoText(errno));
        return kExitFailed;
    }
    std::string temp = folder + "/content";
    ctx.mgr.SetErrorCode(0);
    bool exported = ctx.mgr.ExportFile(file, temp, false);
    UniqueFd fd(exported ? ::open(temp.c_str(), O_RDONLY | O_CLOEXEC) : -1);
    ::unlink(temp.c_str());
    ::rmdir(folder.c_str());
    if (!fd.IsOpen()) {
        Fail(path, ctx.Reason("the content cannot be read"));
        return kExitFailed;
    }
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    for (;;) {
        ssize_t n = ReadSome(fd.Get(), buffer.data(), buffer.size());
        if (n < 0) {
            Fail(path, "the content cannot be read: " + ErrnoText(errno));
            ok = false;
            break;
        }
        if (n == 0) break;
        if (!WriteOut(buffer.data(), static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    fd.Close();
    std::fill(buffer.begin(), buffer.end(), 0);
    bool flushed = FinishOut();
    return ok && flushed ? kExitOk : kExitFailed;
}

}  // namespace zelbrin::cli
