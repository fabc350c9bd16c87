// zelbrin-cli: every safe operation from a terminal and from scripts.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zelbrin::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// One run of the tool as the command line gave it.
struct Invocation {
    std::string command;                // empty with --help or --version alone
    std::vector<std::string> operands;  // SAFE first, then the command's arguments
    bool help = false;
    bool version = false;
    bool recursive = false;  // ls -R, rm -r
    bool longFormat = false;  // ls -l
    bool force = false;       // create --force
    std::optional<bool> storeBack;  // open --yes / --no
    std::optional<std::string> to;
    std::optional<std::string> onConflict;
    std::optional<std::string> type;  // find --type f|d
    std::optional<std::string> passwordFile;
    std::optional<std::string> newPasswordFile;
};

// Reads the command line. False on a usage error, with `error` holding the
// reason (one line, without the program name).
bool ParseArguments(int argc, char** argv, Invocation& inv, std::string& error);

// Help of the tool ("" command) or of one command; empty for an unknown one.
std::string HelpText(const std::string& command);

// Whether a command of that name exists.
bool IsCommand(const std::string& command);

// Runs the tool; returns the exit status. Never throws.
int Main(int argc, char** argv);

// "zelbrin-cli: what: why" (or "zelbrin-cli: what" when why is empty) on
// standard error.
void Fail(const std::string& what, const std::string& why = std::string());

// Text from a safe or the disk made safe for a terminal: control characters
// become \xHH escapes, so a name cannot move the cursor or hide a line break.
std::string Printable(const std::string& text);

}  // namespace zelbrin::cli
