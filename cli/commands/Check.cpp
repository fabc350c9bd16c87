// zelbrin-cli check: verifying a safe without changing it.
#include "cli/Command.h"

#include "safe/SafeCheck.h"

namespace zelbrin::cli {

namespace {

// Checks a safe through CheckSafe, without opening it in the manager. Problems go to standard
// output one per line, the verdict on a failure goes through Fail, and success needs an empty
// report as well as output that was written.
const char* const kNotAuthenticity =
    "structure and decryption verified; authenticity cannot be (the format has no integrity tag)\n";

}  // namespace

int RunCheck(Context& ctx)
{
    if (!ctx.SafeFileExists()) return kExitFailed;
    Secret password;
    if (!ctx.GetSafePassword(password, false)) return kExitFailed;
    SafeCheckReport report = CheckSafe(ctx.safe, password.Data(), password.Size());
    // The password is not needed past this point, so it does not stay in memory while the report
    // is printed.
    password.Wipe();
    for (const std::string& problem : report.problems) WriteOut(Printable(problem) + "\n");
    bool flushed = FinishOut();
    if (report.error == ErrWrongPassword) {
        Fail("wrong password for " + Printable(ctx.safe));
        return kExitFailed;
    }
    // Problems come before the general error: a report with both is summed up by its count.
    if (!report.problems.empty()) {
        Fail(ctx.safe, std::to_string(report.problems.size()) +
                           (report.problems.size() == 1 ? " problem found" : " problems found"));
        return kExitFailed;
    }
    if (report.error != 0) {
        Fail(ctx.safe, ManagerErrorText(report.error));
        return kExitFailed;
    }
    // The first line stays as scripts know it.
    WriteOut(Printable(ctx.safe) + ": no problems found\n" + kNotAuthenticity);
    // FinishOut() stands first so that it runs even when the earlier flush failed.
    return FinishOut() && flushed ? kExitOk : kExitFailed;
}

}  // namespace zelbrin::cli
