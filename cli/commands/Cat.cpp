// zelbrin-cli cat: a file's content on standard output.
#include "cli/Command.h"

namespace zelbrin::cli {

int RunCat(Context& ctx)
{
    if (!ctx.OpenSafe()) return kExitFailed;
    const std::string& path = ctx.inv.operands[1];
    FilePtr file = ctx.ResolveFile(path);
    if (!file) return kExitFailed;
    // The decrypted chunks go straight out: no plaintext is ever kept in a
    // file, and damaged content is refused before its first byte.
    ctx.mgr.SetErrorCode(0);
    bool read = ctx.mgr.ReadFileContent(
        file, [](const unsigned char* data, size_t size) { return WriteOut(data, size) ? 0 : int(ErrWriteFailed); },
        true);
    bool flushed = FinishOut();
    if (read) return flushed ? kExitOk : kExitFailed;
    int error = ctx.mgr.GetErrorCode();
    if (error == ErrWriteFailed) {
        // FinishOut has said why (or the reader went away).
    } else if (error == ErrDatabase) {
        Fail(path, "the content is missing or damaged (see zelbrin-cli check)");
    } else {
        Fail(path, ctx.Reason("the content cannot be read"));
    }
    return kExitFailed;
}

}  // namespace zelbrin::cli
