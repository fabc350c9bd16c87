// The command line of zelbrin-cli, read against the command table.
#include "cli/Command.h"

#include <cstring>

namespace zelbrin::cli {
namespace {

// Splits "--name=value"; false when there is no "=".
bool SplitLong(const std::string& arg, std::string& name, std::string& value)
{
    // The split is at the first "=", so a value may hold more of them: "--to=a=b" gives "--to" and
    // "a=b", and "--to=" gives an empty value yet still counts as a split. On false both outputs
    // stay untouched, which the caller relies on.
    size_t eq = arg.find('=');
    if (eq == std::string::npos) return false;
    name = arg.substr(0, eq);
    value = arg.substr(eq + 1);
    return true;
}

}  // namespace

// Expects a fresh `inv`: operands are appended, and an option already holding a value counts as
// given twice. Fields are filled while reading, so after false `inv` may be half set. Checks that
// need the whole line, such as operand counts, come after the loop.
bool ParseArguments(int argc, char** argv, Invocation& inv, std::string& error)
{
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    if (args.empty()) {
        error = "no command given (see zelbrin-cli --help)";
        return false;
    }
    // --help and --version stand alone in front of any command.
    if (args[0] == "--help" || args[0] == "-h") {
        inv.help = true;
        return true;
    }
    if (args[0] == "--version") {
        inv.version = true;
        return true;
    }
    const Command* spec = FindCommand(args[0]);
    if (!spec) {
        error = args[0].size() > 0 && args[0][0] == '-' ? "unknown option " + args[0] + " (see zelbrin-cli --help)"
                                                        : "unknown command " + args[0] + " (see zelbrin-cli --help)";
        return false;
    }
    inv.command = spec->name;
    const std::string prefix = inv.command + ": ";
    const std::string seeHelp = " (see zelbrin-cli " + inv.command + " --help)";

    // A command's --help wins over anything else on the line.
    for (size_t i = 1; i < args.size() && args[i] != "--"; ++i)
        if (args[i] == "--help" || args[i] == "-h") {
            // Returns before operands are counted, so "ls --help" works without a SAFE. The scan
            // stops at "--", which leaves "rm SAFE -- --help" naming an entry.
            inv.help = true;
            return true;
        }

    bool optionsEnded = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty argument are operands too, and options may stand between or
        // after operands.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            inv.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Short flags can be joined: "-lR" sets longFormat at k = 1 and recursive at k = 2.
        if (arg[1] != '-') {
            for (size_t k = 1; k < arg.size(); ++k) {
                char f = arg[k];
                if (!std::strchr(spec->flags, f)) {
                    error = prefix + "unknown option -" + std::string(1, f) + seeHelp;
                    return false;
                }
                // Any accepted letter but l means recursive, so a new flag letter in the table
                // needs a branch of its own here.
                if (f == 'l')
                    inv.longFormat = true;
                else
                    inv.recursive = true;  // -R, -r
            }
            continue;
        }
        std::string name = arg, value;
        bool inlineValue = SplitLong(arg, name, value);
        // Stays null unless this command takes the option, so one that belongs to another command
        // ends as unknown below. --password-file has no option bit because every command takes it.
        std::optional<std::string>* slot = nullptr;
        if (name == "--to" && (spec->options & (kOptTo | kOptToNeeded)))
            slot = &inv.to;
        else if (name == "--on-conflict" && (spec->options & kOptConflict))
            slot = &inv.onConflict;
        else if (name == "--type" && (spec->options & kOptType))
            slot = &inv.type;
        else if (name == "--password-file")
            slot = &inv.passwordFile;
        else if (name == "--new-password-file" && (spec->options & kOptNewPasswordFile))
            slot = &inv.newPasswordFile;
        if (slot) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    error = prefix + name + " needs a value" + seeHelp;
                    return false;
                }
                // The next argument is taken whatever it looks like, even "-x" or "--", and the
                // extra ++i keeps it from being read again as an option or operand.
                value = args[++i];
            }
            if (slot->has_value()) {
                error = prefix + name + " is given twice";
                return false;
            }
            *slot = value;
            continue;
        }
        // Switches take no value: "--force=1" skips this branch and is refused as unknown.
        if (!inlineValue && ((name == "--force" && (spec->options & kOptForce)) ||
                             (name == "--recursive" && std::strchr(spec->flags, 'R')) ||
                             (name == "--long" && std::strchr(spec->flags, 'l')))) {
            if (name == "--force") inv.force = true;
            if (name == "--recursive") inv.recursive = true;
            if (name == "--long") inv.longFormat = true;
            continue;
        }
        if (!inlineValue && (name == "--yes" || name == "--no") && (spec->options & kOptAnswer)) {
            // Repeating the same answer is harmless; only a differing one is an error.
            if (inv.storeBack && *inv.storeBack != (name == "--yes")) {
                error = prefix + "--yes and --no exclude each other";
                return false;
            }
            inv.storeBack = name == "--yes";
            continue;
        }
        // `name` was already cut at "=", so for "--password=abc" the message does not repeat the
        // password.
        if (name == "--password" || name == "--new-password") {
            error = prefix + "passwords are never taken on the command line; use " + name +
                    "-file FILE or the environment";
            return false;
        }
        error = prefix + "unknown option " + name + seeHelp;
        return false;
    }

    // SAFE counts as an operand: cat needs two, so "cat SAFE" fails as a missing operand.
    int count = static_cast<int>(inv.operands.size());
    if (count < spec->minOperands) {
        error = prefix + (count == 0 ? std::string("no safe given") : std::string("missing operand")) + seeHelp;
        return false;
    }
    if (spec->maxOperands >= 0 && count > spec->maxOperands) {
        error = prefix + "too many operands" + seeHelp;
        return false;
    }
    if (inv.onConflict && *inv.onConflict != "fail" && *inv.onConflict != "overwrite" &&
        *inv.onConflict != "rename") {
        error = prefix + "--on-conflict takes overwrite, rename or fail, not " + *inv.onConflict;
        return false;
    }
    if (inv.type && *inv.type != "f" && *inv.type != "d") {
        error = prefix + "--type takes f (files) or d (folders), not " + *inv.type;
        return false;
    }
    if ((spec->options & kOptToNeeded) && !inv.to) {
        error = prefix + "--to DIR is needed" + seeHelp;
        return false;
    }
    // Catches "--password-file=", as a script with an unset variable would pass it, before any
    // file is opened.
    for (const auto* file : {&inv.passwordFile, &inv.newPasswordFile})
        if (file->has_value() && (*file)->empty()) {
            error = prefix + "an empty file name was given for a password file";
            return false;
        }
    return true;
}

}  // namespace zelbrin::cli
