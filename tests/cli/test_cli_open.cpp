// zelbrin-cli open with a test opener (ZELBRIN_OPEN_WITH) standing for the
// desktop's application: what it is given, what is stored back, what is left.
#include "CliFixture.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace zelbrin::test {
namespace {

namespace fs = std::filesystem;

struct CliOpen : CliTest {
    TempDir runtime;
    // Kept in dir and not in runtime, so that the opener's notes never count as something left
    // behind by RuntimeLeft.
    std::string seen = dir / "seen.txt";

    void SetUp() override
    {
        CliTest::SetUp();
        // The tool refuses a runtime folder that others may enter, so the mode is set outright
        // instead of relying on how the folder was made.
        fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
        ASSERT_EQ(Z({"import", safe, Disk("notes.txt", "draft")}).status, 0);
    }
    // An opener that notes the modes of the copy and its folders and the
    // content it got, then runs `edit` on the file ("$1").
    std::string Opener(const std::string& edit, int status = 0)
    {
        std::string script = dir / "opener.sh";
        // The stream is a temporary and closes at the end of this statement, so the script is
        // complete before anything runs it. The first command writes seen with > and the second
        // adds with >>, so each run starts the notes afresh. The edit comes after both, which
        // means seen holds the content as it was handed over, not as changed.
        std::ofstream(script) << "#!/bin/sh\n"
                              << "stat -c '%a' \"$(dirname \"$(dirname \"$1\")\")\" \"$(dirname \"$1\")\" \"$1\" > "
                              << seen << "\n"
                              << "cat \"$1\" >> " << seen << "\n"
                              << edit << "\n"
                              << "exit " << status << "\n";
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }
    CliResult Open(const std::string& opener, const std::vector<std::string>& extra = {}, CliOptions options = {})
    {
        // emplace keeps a value that is already there, so a variable set by the caller wins over
        // these defaults. The options come in by value and the caller's own are not touched.
        options.env.emplace("ZELBRIN_OPEN_WITH", opener);
        options.env.emplace("XDG_RUNTIME_DIR", runtime.path().string());
        std::vector<std::string> args = {"open", safe, "/notes.txt"};
        args.insert(args.end(), extra.begin(), extra.end());
        return Z(args, options);
    }
    std::vector<std::string> RuntimeLeft()
    {
        std::vector<std::string> out;
        // Folders are listed as well as files, so even an empty folder left behind makes a test
        // fail.
        for (auto& item : fs::recursive_directory_iterator(runtime.path())) out.push_back(item.path().string());
        return out;
    }
    std::string Seen()
    {
        auto bytes = ReadFile(seen);
        return std::string(bytes.begin(), bytes.end());
    }
};

TEST_F(CliOpen, AChangedCopyIsStoredAsAnsweredAndAlwaysWiped)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
        // Each step pairs a piece of the prompt with what is typed in reply; a plain line end at
        // [y/N] counts as no.
        std::vector<TtyStep> tty;
        bool stored;
        // An empty text is found in any string, so the rows that use it check no message.
        const char* said;  // on standard error (or the terminal)
    };
    const Case cases[] = {
        {"--yes", {"--yes"}, {}, true, "the new version is stored"},
        {"--no", {"--no"}, {}, false, ""},
        {"no terminal to ask", {}, {}, false, "not stored (no terminal to ask: use --yes)"},
        {"asked on the terminal, yes",
         {},
         {{"Press Enter when you have closed it.", "\n"}, {"[y/N] ", "y\n"}},
         true,
         "the new version is stored"},
        {"asked on the terminal, no", {}, {{"Press Enter", "\n"}, {"[y/N] ", "\n"}}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier row may have stored "draft and more"; importing over it brings back "draft",
        // so the rows do not depend on their order.
        ASSERT_EQ(Z({"import", safe, Disk("notes.txt", "draft"), "--on-conflict", "overwrite"}).status, 0);
        CliOptions options;
        options.tty = c.tty;
        CliResult r = Open(Opener("printf ' and more' >> \"$1\""), c.options, options);
        EXPECT_EQ(r.status, 0) << r.err << r.tty;
        // The modes are those of the outer folder, the inner folder and the copy, one a line,
        // followed by the content. Nobody but the owner can reach the plaintext while the opener
        // has it.
        EXPECT_EQ(Seen(), "700\n700\n600\ndraft");
        EXPECT_EQ(Content("/notes.txt"), c.stored ? "draft and more" : "draft");
        EXPECT_NE((r.err + r.tty).find(c.said), std::string::npos) << r.err << r.tty;
        EXPECT_TRUE(RuntimeLeft().empty());
    }
}

TEST_F(CliOpen, FailuresSayWhyAndLeaveNothing)
{
    EXPECT_OK(Open(Opener(":")));  // unchanged: nothing to store, nothing asked
    // This opener changes the copy before it ends with status 3. Even with --yes the change is
    // dropped, which the check for "draft" further down confirms.
    const std::string failing = Opener("printf x >> \"$1\"", 3);
    EXPECT_FAILS(Open(failing, {"--yes"}), "/notes.txt: " + failing + " failed; the copy is removed");
    CliOptions noRuntime;
    // An empty value is treated as if the variable were not set: the tool refuses instead of
    // falling back to another folder.
    noRuntime.env.emplace("XDG_RUNTIME_DIR", "");
    noRuntime.env.emplace("ZELBRIN_PASSWORD", password);
    EXPECT_FAILS(RunCli({"open", safe, "/notes.txt"}, noRuntime),
                 "/notes.txt: no private runtime folder ($XDG_RUNTIME_DIR is not set, or others may enter it), so "
                 "no copy is made; use cat or export instead");
    EXPECT_EQ(Z({"open", safe, "/notes.txt", "--yes", "--no"}).status, 2);
    EXPECT_EQ(Content("/notes.txt"), "draft");
    EXPECT_TRUE(RuntimeLeft().empty());
}

TEST_F(CliOpen, CopiesLeftByAKilledRunAreRemovedByTheNextOpen)
{
    // A child that has ended and been waited for supplies a process number that belonged to a real
    // process but no longer runs. _exit keeps the child from running the test program's own exit
    // handlers.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const fs::path left = runtime.path() / "zelbrin-left01";
    fs::create_directories(left / "1");
    fs::permissions(left, fs::perms::owner_all, fs::perm_options::replace);
    // The owner file names the ended process, which marks the folder as abandoned. The next open
    // must remove it whole, with the plaintext in the folder below, although that open makes and
    // wipes a copy of its own.
    std::ofstream(left / ".owner") << child << "\n";
    std::ofstream(left / "1" / "notes.txt") << "plaintext";
    EXPECT_OK(Open(Opener(":")));
    EXPECT_TRUE(RuntimeLeft().empty());
}

}  // namespace
}  // namespace zelbrin::test
