// The commands of zelbrin-cli: one table of what each takes, its help and
// its handler (cli/Commands.cpp), and the context every handler works in.
// A new command is one entry in the table and one file in cli/commands/.
#pragma once

#include "cli/Cli.h"
#include "cli/Password.h"
#include "safe/EntryManager.h"
#include "safe/Transfer.h"

#include <span>
#include <string>
#include <vector>

namespace zelbrin::cli {

struct Context;

// Options a command takes besides --password-file and --help.
enum CommandOption : unsigned {
    kOptTo = 1,                // --to VALUE
    kOptToNeeded = 2,          // --to VALUE, which must be given
    kOptConflict = 4,          // --on-conflict MODE
    kOptForce = 8,             // --force
    kOptNewPasswordFile = 16,  // --new-password-file FILE
    kOptAnswer = 32,           // --yes, --no
    kOptType = 64,             // --type f|d
};

struct Command {
    const char* name;
    int minOperands;       // SAFE included
    int maxOperands;       // -1: any number
    const char* flags;     // short flags it takes: l (long), R and r (recursive)
    unsigned options;      // CommandOption bits
    const char* synopsis;  // what follows the name in the general help
    const char* summary;   // what it does, in the general help
    const char* help;      // zelbrin-cli COMMAND --help
    int (*run)(Context&);  // the exit status
};

// Stores the disk paths `sources` in the folder `to` of the open safe, with
// a progress meter and Ctrl-C stopping it, as `import` does; the exit status.
int ImportInto(Context& ctx, const std::string& to, const std::vector<std::string>& sources, ConflictMode mode);

// Every command, in the order of the general help.
std::span<const Command> Commands();
// The command of that name; null when there is none.
const Command* FindCommand(const std::string& name);

// What a command works with: the command line, the safe and its manager.
struct Context {
    explicit Context(const Invocation& invocation)
        : inv(invocation), safe(invocation.operands.empty() ? "" : invocation.operands[0])
    {
    }

    const Invocation& inv;
    const std::string safe;  // SAFE as given
    CDBEntryManager mgr;
    bool outputFailed = false;  // standard output failed; nothing more is written

    // Says why and returns false when SAFE is missing or a folder.
    bool SafeFileExists();
    // The safe's password (`isNew`: for a new safe); false after saying why.
    bool GetSafePassword(Secret& out, bool isNew);
    // Opens SAFE; false after saying why.
    bool OpenSafe();
    // Opens SAFE with `password`, which is wiped; false after saying why.
    bool OpenSafeWith(Secret& password);
    // The entry at a path; empty (and, with `report`, the reason said) when
    // there is none.
    EntryPtr Resolve(const std::string& path, bool report = true);
    // The folder at a path; empty after saying why when it is none.
    DirPtr ResolveFolder(const std::string& path);
    // The file at a path; empty after saying why when it is none (or a folder).
    FilePtr ResolveFile(const std::string& path);
    // The folder that is to hold a new entry at `path` (whose pieces are
    // given, at least one); empty after saying why when there is none.
    DirPtr ResolveParent(const std::string& path, const std::vector<std::string>& pieces);
    // The --on-conflict mode (fail when not given).
    ConflictMode Mode() const;
    // Says what went wrong with each item of a transfer, in the words of
    // `reason`; false when there was any.
    bool ReportFailures(const TransferResult& result, std::string (*reason)(int code) = nullptr);
    // The manager's reason for its last failure, or `fallback` when it set none.
    std::string Reason(const char* fallback) const;
};

// The text for a manager's or a transfer's error code, or `fallback`
// (FailureReason: "failed") when it has none.
std::string ErrorText(int code, const char* fallback);
std::string FailureReason(int code);
std::string ErrnoText(int error);

// Writes to standard output; false when it fails.
bool WriteOut(const void* data, size_t size);
bool WriteOut(const std::string& text);
// Flushes standard output; a failure is reported, except a reader that went
// away (a closed pipe), which just ends the output.
bool FinishOut();

}  // namespace zelbrin::cli
