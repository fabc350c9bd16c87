// Command line and help texts of zelbrin-cli.
#include "cli/Cli.h"

#include <cstring>

namespace zelbrin::cli {
namespace {

struct CommandSpec {
    const char* name;
    int minOperands;  // SAFE included
    int maxOperands;  // -1: any number
    const char* flags;    // short flags the command takes
    bool takesTo;
    bool takesConflict;
    bool takesForce;
    bool takesNewPasswordFile;
    const char* help;
};

const CommandSpec kCommands[] = {
    {"create", 1, 1, "", false, false, true, false,
     "Usage: zelbrin-cli create SAFE [--force] [--password-file FILE]\n"
     "\n"
     "Makes SAFE a new, empty safe. The password is asked twice on the terminal\n"
     "unless --password-file or ZELBRIN_PASSWORD gives it.\n"
     "An existing file is refused unless --force is given: a SQLite database then\n"
     "gets new safe tables (the old entries are gone), any other file is replaced.\n"},
    {"ls", 1, 2, "lR", false, false, false, false,
     "Usage: zelbrin-cli ls SAFE [PATH] [-R] [-l] [--password-file FILE]\n"
     "\n"
     "Lists the folder PATH (default \"/\"), one entry per line: folders first, then\n"
     "files, each in stored order. Names are printed as UTF-8; a control character\n"
     "in a name is shown as \\xHH.\n"
     "  -l   type (d folder, f file), size in bytes, modify time as\n"
     "       YYYY-MM-DD HH:MM:SS in UTC, then the name\n"
     "  -R   the whole tree below PATH, each entry by its full path\n"},
    {"import", 2, -1, "", true, true, false, false,
     "Usage: zelbrin-cli import SAFE DISKPATH... [--to PATH] [--on-conflict MODE]\n"
     "                          [--password-file FILE]\n"
     "\n"
     "Stores disk files and folders (a folder with everything in it) in the safe\n"
     "folder PATH (default \"/\").\n"
     "  --on-conflict fail       refuse a name the folder already holds (default)\n"
     "  --on-conflict overwrite  replace that entry (folders are merged)\n"
     "  --on-conflict rename     store under a numbered name: a (1).txt, a (2).txt\n"},
    {"export", 2, -1, "", true, true, false, false,
     "Usage: zelbrin-cli export SAFE PATH... --to DIR [--on-conflict MODE]\n"
     "                          [--password-file FILE]\n"
     "\n"
     "Writes safe files and folders (a folder with everything in it) into the disk\n"
     "folder DIR. PATH \"/\" writes everything the safe holds.\n"
     "  --on-conflict fail       refuse a name DIR already holds (default)\n"
     "  --on-conflict overwrite  replace files of that name (folders are merged)\n"
     "  --on-conflict rename     write under a numbered name: a (1).txt, a (2).txt\n"},
    {"cat", 2, 2, "", false, false, false, false,
     "Usage: zelbrin-cli cat SAFE PATH [--password-file FILE]\n"
     "\n"
     "Writes the content of the file PATH to standard output.\n"},
    {"mkdir", 2, -1, "", false, false, false, false,
     "Usage: zelbrin-cli mkdir SAFE PATH... [--password-file FILE]\n"
     "\n"
     "Makes the folder PATH; the folder that holds it must exist.\n"},
    {"mv", 3, 3, "", false, false, false, false,
     "Usage: zelbrin-cli mv SAFE PATH NEWPATH [--password-file FILE]\n"
     "\n"
     "Renames and/or moves the entry PATH. When NEWPATH is an existing folder the\n"
     "entry moves into it under its own name; otherwise NEWPATH is the entry's new\n"
     "path. An existing entry is never replaced.\n"},
    {"rm", 2, -1, "rR", false, false, false, false,
     "Usage: zelbrin-cli rm SAFE PATH... [-r] [--password-file FILE]\n"
     "\n"
     "Removes entries from the safe. A folder, with everything in it, needs -r.\n"},
    {"passwd", 1, 1, "", false, false, false, true,
     "Usage: zelbrin-cli passwd SAFE [--password-file FILE] [--new-password-file FILE]\n"
     "\n"
     "Gives the safe a new password, re-encrypting every name and every content.\n"
     "The new password comes from --new-password-file FILE, else from\n"
     "ZELBRIN_NEW_PASSWORD, else it is asked twice on the terminal.\n"},
    {"check", 1, 1, "", false, false, false, false,
     "Usage: zelbrin-cli check SAFE [--password-file FILE]\n"
     "\n"
     "Verifies the safe without changing it: the database's integrity, the format\n"
     "tag and the password, that every name and content decrypts, that every\n"
     "entry's folder leads to the root, and that files and content rows match.\n"
     "Prints each problem found; the exit status is 0 only when there is none.\n"},
};

const char* const kGeneralHelp =
    "Usage: zelbrin-cli COMMAND SAFE [ARGS] [OPTIONS]\n"
    "\n"
    "Works on a Zelbrin safe (.zbn) from a terminal or a script. Entry paths inside\n"
    "the safe are written with \"/\" from the root: \"/\", \"/docs\", \"/docs/a.txt\".\n"
    "\n"
    "Commands:\n"
    "  create SAFE [--force]                  make a new safe\n"
    "  ls SAFE [PATH] [-R] [-l]               list a folder\n"
    "  import SAFE DISKPATH... [--to PATH] [--on-conflict overwrite|rename|fail]\n"
    "                                         store disk files and folders\n"
    "  export SAFE PATH... --to DIR [--on-conflict overwrite|rename|fail]\n"
    "                                         write files and folders to disk\n"
    "  cat SAFE PATH                          write a file's content to standard output\n"
    "  mkdir SAFE PATH...                     make folders\n"
    "  mv SAFE PATH NEWPATH                   rename and/or move an entry\n"
    "  rm SAFE PATH... [-r]                   remove entries (a folder needs -r)\n"
    "  passwd SAFE                            change the password\n"
    "  check SAFE                             verify the safe without changing it\n"
    "\n"
    "Passwords are never given on the command line. They come from the first line\n"
    "of --password-file FILE, else from the environment variable ZELBRIN_PASSWORD,\n"
    "else they are asked on the terminal without echo (twice for create).\n"
    "\n"
    "Options:\n"
    "  --password-file FILE   read the safe's password from FILE\n"
    "  --help                 show this help; COMMAND --help shows the command's\n"
    "  --version              show the version\n"
    "\n"
    "Exit status: 0 success, 1 the operation failed, 2 wrong usage.\n";

const CommandSpec* FindCommand(const std::string& name)
{
    for (const CommandSpec& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

// Splits "--name=value"; false when there is no "=".
bool SplitLong(const std::string& arg, std::string& name, std::string& value)
{
    size_t eq = arg.find('=');
    if (eq == std::string::npos) return false;
    name = arg.substr(0, eq);
    value = arg.substr(eq + 1);
    return true;
}

}  // namespace

bool IsCommand(const std::string& command) { return FindCommand(command) != nullptr; }

std::string HelpText(const std::string& command)
{
    if (command.empty()) return kGeneralHelp;
    const CommandSpec* spec = FindCommand(command);
    return spec ? spec->help : "";
}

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
    const CommandSpec* spec = FindCommand(args[0]);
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
            inv.help = true;
            return true;
        }

    bool optionsEnded = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            inv.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg[1] != '-') {
            for (size_t k = 1; k < arg.size(); ++k) {
                char f = arg[k];
                if (!std::strchr(spec->flags, f)) {
                    error = prefix + "unknown option -" + std::string(1, f) + seeHelp;
                    return false;
                }
                if (f == 'l')
                    inv.longFormat = true;
                else
                    inv.recursive = true;  // -R, -r
            }
            continue;
        }
        std::string name = arg, value;
        bool inlineValue = SplitLong(arg, name, value);
        std::optional<std::string>* slot = nullptr;
        if (name == "--to" && spec->takesTo)
            slot = &inv.to;
        else if (name == "--on-conflict" && spec->takesConflict)
            slot = &inv.onConflict;
        else if (name == "--password-file")
            slot = &inv.passwordFile;
        else if (name == "--new-password-file" && spec->takesNewPasswordFile)
            slot = &inv.newPasswordFile;
        if (slot) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    error = prefix + name + " needs a value" + seeHelp;
                    return false;
                }
                value = args[++i];
            }
            if (slot->has_value()) {
                error = prefix + name + " is given twice";
                return false;
            }
            *slot = value;
            continue;
        }
        if (!inlineValue && ((name == "--force" && spec->takesForce) ||
                             (name == "--recursive" && std::strchr(spec->flags, 'R')) ||
                             (name == "--long" && std::strchr(spec->flags, 'l')))) {
            if (name == "--force") inv.force = true;
            if (name == "--recursive") inv.recursive = true;
            if (name == "--long") inv.longFormat = true;
            continue;
        }
        if (name == "--password" || name == "--new-password") {
            error = prefix + "passwords are never taken on the command line; use " + name +
                    "-file FILE or the environment";
            return false;
        }
        error = prefix + "unknown option " + name + seeHelp;
        return false;
    }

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
    if (inv.command == "export" && !inv.to) {
        error = prefix + "--to DIR is needed" + seeHelp;
        return false;
    }
    for (const auto* file : {&inv.passwordFile, &inv.newPasswordFile})
        if (file->has_value() && (*file)->empty()) {
            error = prefix + "an empty file name was given for a password file";
            return false;
        }
    return true;
}

}  // namespace zelbrin::cli
