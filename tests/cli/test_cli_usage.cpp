// Command line, help and usage errors.
#include "CliFixture.h"

using namespace zelbrin::test;

// Both tests here call RunCli directly, with no fixture and so no safe: the tool has to answer
// these command lines from the arguments alone.
TEST(CliUsage, VersionAndHelp)
{
    CliResult version = RunCli({"--version"});
    EXPECT_EQ(version.status, 0);
    // Compared whole, so an extra line or a missing newline fails too.
    EXPECT_EQ(version.out, std::string("zelbrin-cli ") + ZELBRIN_VERSION_TEXT + "\n");

    CliResult help = RunCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means
    // "starts with"; anything else gives npos.
    EXPECT_EQ(help.out.rfind("Usage: zelbrin-cli COMMAND SAFE", 0), 0u) << help.out;
    for (const char* command : {"create", "ls", "import", "export", "cat", "mkdir", "mv", "rm", "passwd", "check"}) {
        SCOPED_TRACE(command);
        // The two spaces before and one after tie the match to an entry in the command list: "  rm
        // " is not found inside a longer word.
        EXPECT_NE(help.out.find(std::string("  ") + command + " "), std::string::npos);
        // A command's help wins over whatever else is on the line, and needs no safe.
        CliResult own = RunCli({command, "--bogus", "--help"});
        EXPECT_EQ(own.status, 0);
        EXPECT_EQ(own.out.rfind(std::string("Usage: zelbrin-cli ") + command + " ", 0), 0u) << own.out;
    }
}

// No s.zbn is created, so each message must come from checking the arguments, before a missing
// safe could be reported.
TEST(CliUsage, UsageErrorsExitWithTwoAndOneLine)
{
    struct Case {
        std::vector<std::string> args;
        // Without the "zelbrin-cli: " prefix and the final newline, which the comparison below
        // adds.
        const char* message;
    };
    const Case cases[] = {
        {{}, "no command given (see zelbrin-cli --help)"},
        {{"frob", "s.zbn"}, "unknown command frob (see zelbrin-cli --help)"},
        {{"--frob"}, "unknown option --frob (see zelbrin-cli --help)"},
        {{"ls"}, "ls: no safe given (see zelbrin-cli ls --help)"},
        {{"ls", "s.zbn", "-x"}, "ls: unknown option -x (see zelbrin-cli ls --help)"},
        {{"ls", "s.zbn", "-r"}, "ls: unknown option -r (see zelbrin-cli ls --help)"},
        {{"rm", "s.zbn", "/a", "-l"}, "rm: unknown option -l (see zelbrin-cli rm --help)"},
        {{"ls", "s.zbn", "/a", "/b"}, "ls: too many operands (see zelbrin-cli ls --help)"},
        {{"cat", "s.zbn"}, "cat: missing operand (see zelbrin-cli cat --help)"},
        {{"mv", "s.zbn", "/a"}, "mv: missing operand (see zelbrin-cli mv --help)"},
        {{"import", "s.zbn", "x", "--on-conflict", "merge"},
         "import: --on-conflict takes overwrite, rename or fail, not merge"},
        {{"import", "s.zbn", "x", "--to"}, "import: --to needs a value (see zelbrin-cli import --help)"},
        {{"import", "s.zbn", "x", "--to", "/a", "--to=/b"}, "import: --to is given twice"},
        {{"export", "s.zbn", "/a"}, "export: --to DIR is needed (see zelbrin-cli export --help)"},
        {{"ls", "s.zbn", "--to", "/a"}, "ls: unknown option --to (see zelbrin-cli ls --help)"},
        {{"create", "s.zbn", "--new-password-file", "f"},
         "create: unknown option --new-password-file (see zelbrin-cli create --help)"},
        {{"ls", "s.zbn", "--password=hunter2"},
         "ls: passwords are never taken on the command line; use --password-file FILE or the environment"},
        {{"ls", "s.zbn", "--password-file="}, "ls: an empty file name was given for a password file"},
    };
    for (const Case& c : cases) {
        std::string line;
        // Names the failing case by its arguments; for the first case, which has none, it stays
        // empty.
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        CliResult r = RunCli(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // Equality over all of stderr is what holds the output to one line.
        EXPECT_EQ(r.err, std::string("zelbrin-cli: ") + c.message + "\n");
        // EXPECT_EQ does not stop the test, so an echoed password is reported on its own even when
        // the message above already differs.
        EXPECT_EQ(r.err.find("hunter2"), std::string::npos);
    }
}
