// Where passwords come from, what is refused, and the terminal prompt.
#include "CliFixture.h"

using namespace zelbrin;
using namespace zelbrin::test;

namespace {

// Opens the safe through the manager and not through the tool, so a mistake the tool made alike
// when creating and when reading would still show up here.
bool OpensWith(const std::string& safe, const std::string& password)
{
    CDBEntryManager mgr;
    mgr.SetPassword(Bytes(password), int(password.size()));
    return mgr.OpenDatabase(safe);
}

CliOptions Env(const std::string& name, const std::string& value)
{
    CliOptions options;
    options.env[name] = value;
    return options;
}

}  // namespace

TEST(CliPassword, FileComesBeforeEnvironmentAndLosesItsLineEnd)
{
    TempDir dir;
    std::string safe = dir / "s.zbn", pw = dir / "pw";
    // Only the first line is the password, without its \r\n; the second line must be ignored. The
    // two letters outside ASCII take two bytes each, so a change of encoding on the way would
    // alter the key and fail the checks below.
    WriteFile(pw, "p\xc3\xa4ss w\xc3\xb6rd\r\nsecond line\n");
    EXPECT_OK(RunCli({"create", safe, "--password-file", pw}, Env("ZELBRIN_PASSWORD", "from env")));
    // The bytes are the UTF-8 text, as the window makes them.
    EXPECT_TRUE(OpensWith(safe, "p\xc3\xa4ss w\xc3\xb6rd"));
    // Both sources were given when the safe was made; this shows that the environment's password
    // was passed over.
    EXPECT_FALSE(OpensWith(safe, "from env"));

    // The same bytes from the environment open the safe too, so both sources lead to the same
    // password.
    EXPECT_OK(RunCli({"ls", safe}, Env("ZELBRIN_PASSWORD", "p\xc3\xa4ss w\xc3\xb6rd")));
    WriteFile(pw, "p\xc3\xa4ss w\xc3\xb6rd");  // no line end at all
    EXPECT_OK(RunCli({"ls", safe, "--password-file", pw}));
    WriteFile(pw, "p\xc3\xa4ss w\xc3\xb6rd\n");
    EXPECT_OK(RunCli({"ls", safe, "--password-file=" + pw}));

    // The longest password there may be.
    std::string longest(1024, 'x');
    // The file has 1025 bytes, but the line end is not counted, which leaves exactly the 1024
    // allowed.
    WriteFile(pw, longest + "\n");
    std::string safe2 = dir / "long.zbn";
    EXPECT_OK(RunCli({"create", safe2, "--password-file", pw}));
    EXPECT_TRUE(OpensWith(safe2, longest));
}

TEST(CliPassword, RefusedPasswordsMakeNoSafe)
{
    TempDir dir;
    std::string safe = dir / "s.zbn", pw = dir / "pw";
    // One message covers both ends of the range, so the rows with an empty password expect it too.
    const std::string tooLong = "the password must have 1 to 1024 bytes";
    struct Case {
        const char* what;
        const char* fileContent;  // null: no file written
        std::vector<std::string> extra;
        CliOptions options;
        std::string message;
    };
    // An empty file and a file with just a line end both give a password of 0 bytes. An empty
    // environment variable counts as a password that was given and is refused, not as a missing
    // one. The bytes ff and fe cannot occur in UTF-8.
    const Case cases[] = {
        {"empty file", "", {"--password-file", pw}, {}, tooLong},
        {"empty line", "\n", {"--password-file", pw}, {}, tooLong},
        {"line too long", nullptr, {"--password-file", pw}, {}, tooLong},
        {"empty environment", nullptr, {}, Env("ZELBRIN_PASSWORD", ""), tooLong},
        {"missing file", nullptr, {"--password-file", dir / "none"}, {},
         "password file " + (dir / "none") + ": No such file or directory"},
        {"no source, no terminal", nullptr, {}, {},
         "no password given: use --password-file FILE or ZELBRIN_PASSWORD (there is no terminal to ask on)"},
        {"not UTF-8", "\xff\xfe\n", {"--password-file", pw}, {}, "the new password is not UTF-8 text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts without a password file, so none can pass or fail on what the row before
        // it wrote. Removing a file that is not there is no error.
        std::filesystem::remove(pw);
        if (c.fileContent) WriteFile(pw, c.fileContent);
        // This content is built here because the table holds plain literals: 1025 bytes before the
        // line end, one more than allowed.
        if (std::string(c.what) == "line too long") WriteFile(pw, std::string(1025, 'x') + "\n");
        std::vector<std::string> args{"create", safe};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        EXPECT_FAILS(RunCli(args, c.options), c.message);
        // The password has to be judged before anything is written, or a refused create would
        // leave a file that blocks the next try.
        EXPECT_FALSE(std::filesystem::exists(safe));
    }
}

TEST(CliPassword, WrongPasswordIsOneClearLine)
{
    TempDir dir;
    std::string safe = dir / "s.zbn";
    ASSERT_EQ(RunCli({"create", safe}, Env("ZELBRIN_PASSWORD", "right")).status, 0);
    auto before = ReadFile(safe);
    for (const char* command : {"ls", "check"}) {
        SCOPED_TRACE(command);
        CliResult r = RunCli({command, safe}, Env("ZELBRIN_PASSWORD", "wrong"));
        EXPECT_FAILS(r, "wrong password for " + safe);
        EXPECT_EQ(r.out, "");
    }
    // Same first 16 bytes, so the same key: still the wrong password.
    ASSERT_EQ(RunCli({"create", safe, "--force"}, Env("ZELBRIN_PASSWORD", "0123456789abcdef-one")).status, 0);
    EXPECT_FAILS(RunCli({"ls", safe}, Env("ZELBRIN_PASSWORD", "0123456789abcdef-two")), "wrong password for " + safe);
}

TEST(CliPassword, TerminalPromptDoesNotEcho)
{
    TempDir dir;
    std::string safe = dir / "s.zbn";
    CliOptions twice;
    twice.tty = {{"New password for " + safe + ": ", "typed secret\n"}, {"Repeat the password: ", "typed secret\n"}};
    CliResult created = RunCli({"create", safe}, twice);
    // Status -2 is how the fixture says that no terminal could be set up. The test is skipped
    // then, since the runs below need one as well.
    if (created.status == -2) GTEST_SKIP() << "no pseudo-terminal here";
    EXPECT_OK(created);
    // Finding the prompt proves that the terminal's output was captured; without that, not finding
    // the secret would prove nothing.
    EXPECT_NE(created.tty.find("Repeat the password: "), std::string::npos) << created.tty;
    EXPECT_EQ(created.tty.find("typed secret"), std::string::npos) << created.tty;
    EXPECT_TRUE(OpensWith(safe, "typed secret"));

    CliOptions once;
    // An existing safe asks once. Only a new password has to be repeated, as a typing slip there
    // would lock the owner out.
    once.tty = {{"Password for " + safe + ": ", "typed secret\n"}};
    CliResult listed = RunCli({"ls", safe}, once);
    EXPECT_OK(listed);
    EXPECT_EQ(listed.tty.find("typed secret"), std::string::npos) << listed.tty;

    std::string other = dir / "other.zbn";
    CliOptions mismatch;
    mismatch.tty = {{"New password for ", "one\n"}, {"Repeat the password: ", "two\n"}};
    EXPECT_FAILS(RunCli({"create", other}, mismatch), "the passwords do not match");
    EXPECT_FALSE(std::filesystem::exists(other));
}
