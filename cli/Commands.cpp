// The commands of zelbrin-cli in one table, the help texts, and the run of
// the tool. Every change to a safe goes through the entry manager; the tool
// itself runs no SQL.
#include "cli/Command.h"

#include "util/HeapPages.h"
#include "util/LockedMemory.h"

#include <signal.h>

#include <cstdio>
#include <new>

namespace zelbrin::cli {

// The handlers, one file each in cli/commands/.
int RunCreate(Context&);
int RunList(Context&);
int RunFind(Context&);
int RunImport(Context&);
int RunExport(Context&);
int RunCat(Context&);
int RunOpen(Context&);
int RunMakeFolder(Context&);
int RunMove(Context&);
int RunRemove(Context&);
int RunChangePassword(Context&);
int RunCheck(Context&);

namespace {

// ParseArguments checks the command line against a row before the row's handler runs, so a handler
// can rely on its operand count and on getting only options its row names. The counts include
// SAFE: find's 2 and 3 mean SAFE PATTERN with an optional PATH. A command without short flags
// needs "" there, not null, because the parser searches the string with strchr. The order of the
// rows is the order of the general help, and option bits, synopsis and help text have to be
// changed together.
const Command kCommands[] = {
    {"create", 1, -1, "", kOptForce, "SAFE [DISKPATH...] [--force]", "make a new safe",
     "Usage: zelbrin-cli create SAFE [DISKPATH...] [--force] [--password-file FILE]\n"
     "\n"
     "Makes SAFE a new safe, empty or holding the disk files and folders given,\n"
     "which are stored in its top folder as import stores them. The password is\n"
     "asked twice on the terminal unless --password-file or ZELBRIN_PASSWORD\n"
     "gives it.\n"
     "An existing file is refused unless --force is given: a SQLite database then\n"
     "gets new safe tables (the old entries are gone), any other file is replaced.\n",
     RunCreate},
    {"ls", 1, 2, "lR", 0, "SAFE [PATH] [-R] [-l]", "list a folder",
     "Usage: zelbrin-cli ls SAFE [PATH] [-R] [-l] [--password-file FILE]\n"
     "\n"
     "Lists the folder PATH (default \"/\"), one entry per line: folders first, then\n"
     "files, each in stored order. Names are printed as UTF-8; a control character\n"
     "in a name is shown as \\xHH.\n"
     "  -l   type (d folder, f file), size in bytes, modify time as\n"
     "       YYYY-MM-DD HH:MM:SS in UTC, then the name\n"
     "  -R   the whole tree below PATH, each entry by its full path\n",
     RunList},
    {"find", 2, 3, "", kOptType, "SAFE PATTERN [PATH] [--type f|d]", "find entries by name",
     "Usage: zelbrin-cli find SAFE PATTERN [PATH] [--type f|d] [--password-file FILE]\n"
     "\n"
     "Prints the path of every entry below the folder PATH (default \"/\") whose\n"
     "name holds PATTERN, one per line in path order, quoted as ls quotes names.\n"
     "Letters match in either case; in PATTERN * stands for any run of characters\n"
     "and ? for any one (quote them from the shell).\n"
     "  --type f   files only\n"
     "  --type d   folders only\n"
     "The exit status is 1 when nothing matched.\n",
     RunFind},
    {"import", 2, -1, "", kOptTo | kOptConflict, "SAFE DISKPATH... [--to PATH] [--on-conflict overwrite|rename|fail]",
     "store disk files and folders",
     "Usage: zelbrin-cli import SAFE DISKPATH... [--to PATH] [--on-conflict MODE]\n"
     "                          [--password-file FILE]\n"
     "\n"
     "Stores disk files and folders (a folder with everything in it) in the safe\n"
     "folder PATH (default \"/\").\n"
     "  --on-conflict fail       refuse a name the folder already holds (default)\n"
     "  --on-conflict overwrite  replace that entry (folders are merged)\n"
     "  --on-conflict rename     store under a numbered name: a (1).txt, a (2).txt\n",
     RunImport},
    {"export", 2, -1, "", kOptToNeeded | kOptConflict, "SAFE PATH... --to DIR [--on-conflict overwrite|rename|fail]",
     "write files and folders to disk",
     "Usage: zelbrin-cli export SAFE PATH... --to DIR [--on-conflict MODE]\n"
     "                          [--password-file FILE]\n"
     "\n"
     "Writes safe files and folders (a folder with everything in it) into the disk\n"
     "folder DIR. PATH \"/\" writes everything the safe holds.\n"
     "  --on-conflict fail       refuse a name DIR already holds (default)\n"
     "  --on-conflict overwrite  replace files of that name (folders are merged)\n"
     "  --on-conflict rename     write under a numbered name: a (1).txt, a (2).txt\n"
     "Ctrl-C (or SIGTERM, SIGHUP, SIGQUIT) stops it within a moment: the file being\n"
     "written is removed, the files written before stay.\n",
     RunExport},
    {"cat", 2, 2, "", 0, "SAFE PATH", "write a file's content to standard output",
     "Usage: zelbrin-cli cat SAFE PATH [--password-file FILE]\n"
     "\n"
     "Writes the content of the file PATH to standard output, decrypted piece by\n"
     "piece as it goes: no copy is put on disk. Content whose stored length does\n"
     "not match what is stored is refused before anything is written.\n",
     RunCat},
    {"open", 2, 2, "", kOptAnswer, "SAFE PATH [--yes|--no]", "open a file in its application, store changes back",
     "Usage: zelbrin-cli open SAFE PATH [--yes|--no] [--password-file FILE]\n"
     "\n"
     "Decrypts the file PATH into a private folder of $XDG_RUNTIME_DIR (a memory\n"
     "file system on current desktops; folder 0700, file 0600) and opens it with\n"
     "xdg-open, or with the program $ZELBRIN_OPEN_WITH names. It waits for that\n"
     "program to end; on a terminal it then waits for Enter, since xdg-open leaves\n"
     "the application running. When the file was changed it asks whether to store\n"
     "the new version in the safe (replacing the content in one step):\n"
     "  --yes   store a changed file without asking\n"
     "  --no    never store it\n"
     "Without a terminal and without --yes a change is not stored. The copy is\n"
     "then overwritten and removed. Copies left by a program that was killed are\n"
     "removed by the next open in either program. Without $XDG_RUNTIME_DIR nothing\n"
     "is copied: use cat or export instead.\n",
     RunOpen},
    {"mkdir", 2, -1, "", 0, "SAFE PATH...", "make folders",
     "Usage: zelbrin-cli mkdir SAFE PATH... [--password-file FILE]\n"
     "\n"
     "Makes the folder PATH; the folder that holds it must exist.\n",
     RunMakeFolder},
    {"mv", 3, 3, "", 0, "SAFE PATH NEWPATH", "rename and/or move an entry",
     "Usage: zelbrin-cli mv SAFE PATH NEWPATH [--password-file FILE]\n"
     "\n"
     "Renames and/or moves the entry PATH. When NEWPATH is an existing folder the\n"
     "entry moves into it under its own name; otherwise NEWPATH is the entry's new\n"
     "path. An existing entry is never replaced.\n",
     RunMove},
    {"rm", 2, -1, "rR", 0, "SAFE PATH... [-r]", "remove entries (a folder needs -r)",
     "Usage: zelbrin-cli rm SAFE PATH... [-r] [--password-file FILE]\n"
     "\n"
     "Removes entries from the safe. A folder, with everything in it, needs -r.\n",
     RunRemove},
    {"passwd", 1, 1, "", kOptNewPasswordFile, "SAFE", "change the password",
     "Usage: zelbrin-cli passwd SAFE [--password-file FILE] [--new-password-file FILE]\n"
     "\n"
     "Gives the safe a new password, re-encrypting every name and every content.\n"
     "The new password comes from --new-password-file FILE, else from\n"
     "ZELBRIN_NEW_PASSWORD, else it is asked twice on the terminal.\n",
     RunChangePassword},
    {"check", 1, 1, "", 0, "SAFE", "verify structure and decryption (not authenticity)",
     "Usage: zelbrin-cli check SAFE [--password-file FILE]\n"
     "\n"
     "Verifies the safe without changing it: the database's integrity, the format\n"
     "tag and the password, that every name and content decrypts, that every\n"
     "entry's folder leads to the root, and that files and content rows match.\n"
     "Prints each problem found; the exit status is 0 only when there is none.\n"
     "It cannot tell whether the safe is authentic: the format has no integrity\n"
     "tag, so a change made to the file by someone else goes unnoticed as long as\n"
     "what was changed still decrypts.\n",
     RunCheck},
};

// Ends with the "Commands:" heading because HelpText puts the table's rows directly after it.
const char* const kHelpHead =
    "Usage: zelbrin-cli COMMAND SAFE [ARGS] [OPTIONS]\n"
    "\n"
    "Works on a Zelbrin safe (.zbn) from a terminal or a script. Entry paths inside\n"
    "the safe are written with \"/\" from the root: \"/\", \"/docs\", \"/docs/a.txt\".\n"
    "\n"
    "Commands:\n";

// Repeats in words what kExitOk, kExitFailed and kExitUsage hold, so a change to those constants
// has to be made here as well. The leading newline sets it apart from the last command row.
const char* const kHelpTail =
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

// Where the summaries of the general help start.
constexpr size_t kSummaryColumn = 41;

}  // namespace

// The span refers to the static table, so it stays valid for the whole run and nobody has to free
// it.
std::span<const Command> Commands() { return kCommands; }

// Compares the whole name with case, so "LS" or a shortened "imp" finds nothing, and neither does
// an empty name. The pointer leads into the static table; callers may keep it but never own it.
const Command* FindCommand(const std::string& name)
{
    for (const Command& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

bool IsCommand(const std::string& command) { return FindCommand(command) != nullptr; }

// An empty command selects the general help. That is what Main passes for a bare --help, since
// ParseArguments returns before it sets inv.command. For a named command the row's help text is
// returned unchanged.
std::string HelpText(const std::string& command)
{
    if (!command.empty()) {
        const Command* c = FindCommand(command);
        return c ? c->help : "";
    }
    std::string text = kHelpHead;
    for (const Command& c : kCommands) {
        // The row is built first because its length decides the layout. "  find SAFE PATTERN
        // [PATH] [--type f|d]" is 39 characters long and gets two spaces, so its summary starts
        // after 41 characters. A row of 41 or more would touch its summary, so the summary goes on
        // the next line, indented by the same 41 spaces.
        std::string line = std::string("  ") + c.name + " " + c.synopsis;
        // A long synopsis gets its summary on a line of its own.
        if (line.size() < kSummaryColumn)
            line.resize(kSummaryColumn, ' ');
        else
            line += "\n" + std::string(kSummaryColumn, ' ');
        text += line + c.summary + "\n";
    }
    return text + kHelpTail;
}

// The process-wide setup comes first, so it is in place before a handler can read a password or
// write output. Then the line is parsed, version and help are answered without touching a safe,
// and otherwise the command's handler gives the exit status. A usage error ends with 2, and an
// exception caught below ends with 1 after a message on standard error.
int Main(int argc, char** argv)
{
    // The password and key never end up in a core file.
    KeepOutOfCoreFiles();
    // A small import or export touches a few MiB of heap once.
    ReserveHugePageHeap(16 << 20);
    // A reader that goes away shows as a write error, not a killed process.
    signal(SIGPIPE, SIG_IGN);
    try {
        Invocation inv;
        std::string error;
        if (!ParseArguments(argc, argv, inv, error)) {
            Fail(error);
            return kExitUsage;
        }
        if (inv.version) {
            // The result can be ignored here: a failed write leaves the error mark set on stdout,
            // and FinishOut checks that mark as well as its own flush.
            WriteOut(std::string("zelbrin-cli ") + ZELBRIN_VERSION_TEXT + "\n");
            return FinishOut() ? kExitOk : kExitFailed;
        }
        if (inv.help) {
            WriteOut(HelpText(inv.command));
            return FinishOut() ? kExitOk : kExitFailed;
        }
        // The context keeps a reference to `inv`, not a copy, so `inv` has to be declared before
        // it and outlive it. It also takes the first operand as the safe's path, so it is built
        // only after parsing has succeeded.
        Context ctx(inv);
        // This inner block exists so that `ctx` is still in scope in its handler and the message
        // can name the safe. Exceptions of other types pass on to the outer handlers, while a
        // database error caught here goes on to the failed status at the end.
        try {
            // The lookup cannot give null: past the version and help returns, inv.command was
            // copied from a table row by ParseArguments.
            return FindCommand(inv.command)->run(ctx);
        } catch (const CppSQLite3Exception& e) {
            // Only loading a folder lets the database's errors out of the manager.
            Fail(ctx.safe, "the safe cannot be read: " + ErrorDetail(e) + " (see zelbrin-cli check)");
        }
    } catch (const std::bad_alloc&) {
        // std::bad_alloc derives from std::exception, so its handler has to stand before that one,
        // or running out of memory would be reported with the library's what() text.
        Fail("out of memory");
    } catch (const CppSQLite3Exception& e) {
        Fail(ErrorDetail(e));
    } catch (const std::exception& e) {
        Fail(e.what());
    } catch (...) {
        Fail("unexpected failure");
    }
    // Reached only after an exception was caught and reported; every normal path has returned its
    // own status by now.
    return kExitFailed;
}

}  // namespace zelbrin::cli
