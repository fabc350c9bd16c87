// zelbrin-cli passwd: a new password for the safe.
#include "cli/Command.h"

#include "cli/Progress.h"

namespace zelbrin::cli {

// Replaces the password of a safe that has first been opened, taking the new one from a file, the
// environment or a double prompt. The change can be interrupted through the progress callback,
// which draws nothing.
int RunChangePassword(Context& ctx)
{
    if (!ctx.OpenSafe()) return kExitFailed;
    Secret newPassword;
    PasswordSource source{ctx.inv.newPasswordFile, "--new-password-file", "ZELBRIN_NEW_PASSWORD",
                          "New password for " + ctx.safe + ": ", true, true};
    std::string error;
    if (!GetPassword(source, newPassword, error)) {
        Fail(error);
        return kExitFailed;
    }
    // Made only after the prompt, so Ctrl-C while typing ends the program instead of setting the
    // flag.
    InterruptGuard interrupt;
    ctx.mgr.ResetProgress();
    ctx.mgr.SetProgressCallback([](const ProgressInfo&) { return !InterruptGuard::Interrupted(); });
    ctx.mgr.SetErrorCode(0);
    if (!ctx.mgr.ChangePassword(newPassword.Data(), newPassword.Size())) {
        Fail(ctx.safe, std::string("the password was not changed: ") + ctx.Reason("the safe could not be written"));
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace zelbrin::cli
