// zelbrin-cli find: what it prints, how it quotes, and its exit status.
#include "CliFixture.h"

using namespace zelbrin;
using namespace zelbrin::test;

namespace {

TEST_F(CliTest, FindPrintsMatchingPaths)
{
    // The capitals in Photos and beach.JPG and the tab in one name are there for the table below,
    // which expects matching to ignore case and output to be quoted.
    Disk("src/Photos/beach.JPG", "1");
    Disk("src/Photos/2024/party.jpg", "2");
    Disk("src/Documents/photo-list.txt", "3");
    Disk("src/Documents/tab\tname.jpg", "4");
    Disk("src/readme", "5");
    ASSERT_EQ(Z({"import", safe, dir / "src/Photos", dir / "src/Documents", dir / "src/readme"}).status, 0);

    struct Case {
        std::vector<std::string> args;  // after "find SAFE"
        int status;
        std::string out;
    };
    // A pattern is held against an entry's own name, not its path: photo finds the folder /Photos
    // but not /Photos/beach.JPG inside it. It need not cover the whole name, so p?rty finds
    // party.jpg. Documents is printed before Photos although it was imported after it.
    const Case cases[] = {
        {{"photo"}, 0, "/Documents/photo-list.txt\n/Photos\n"},
        {{"*.jpg"}, 0, "/Documents/tab\\x09name.jpg\n/Photos/2024/party.jpg\n/Photos/beach.JPG\n"},
        {{"*.jpg", "/Photos"}, 0, "/Photos/2024/party.jpg\n/Photos/beach.JPG\n"},
        {{"*.jpg", "Photos/2024/"}, 0, "/Photos/2024/party.jpg\n"},
        {{"PHOTO", "--type", "d"}, 0, "/Photos\n"},
        {{"photo", "--type=f"}, 0, "/Documents/photo-list.txt\n"},
        {{"p?rty"}, 0, "/Photos/2024/party.jpg\n"},
        {{"2024", "/", "--type", "d"}, 0, "/Photos/2024\n"},
        {{"*"}, 0,
         "/Documents\n/Documents/photo-list.txt\n/Documents/tab\\x09name.jpg\n/Photos\n/Photos/2024\n"
         "/Photos/2024/party.jpg\n/Photos/beach.JPG\n/readme\n"},
        {{"nothing"}, 1, ""},
        {{"readme", "/Photos"}, 1, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"find", safe};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CliResult r = Z(args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[0];
        // Finding nothing gives status 1 but no message, so the empty standard error is what sets
        // it apart from a failure.
        EXPECT_EQ(r.err, "") << c.args[0];
    }
}

TEST_F(CliTest, FindRefusesWhatItCannotSearch)
{
    Disk("a.txt", "a");
    ASSERT_EQ(Z({"import", safe, dir / "a.txt"}).status, 0);
    EXPECT_FAILS(Z({"find", safe, "a", "/nope"}), "/nope: no such entry");
    // The entry /a.txt would match the pattern, but the place to search must be a folder.
    EXPECT_FAILS(Z({"find", safe, "a", "/a.txt"}), "/a.txt: not a folder");
    CliResult usage = Z({"find", safe, "a", "--type", "x"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("--type takes f (files) or d (folders)"), std::string::npos) << usage.err;
    // A missing pattern is a usage error, status 2, like the bad --type value above; a wrong
    // password, below, gives 1.
    EXPECT_EQ(Z({"find", safe}).status, 2);
    CliOptions wrong;
    wrong.env.emplace("ZELBRIN_PASSWORD", "wrong");
    CliResult r = RunCli({"find", safe, "a"}, wrong);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
}

}  // namespace
