// The tool over hostile safes: walks that a damaged safe could make endless
// or exponential end quickly with the damage named.
#include "CliFixture.h"
#include "support/SafeSnapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace zelbrin;
using namespace zelbrin::test;

// Rows sharing an id show the same children wherever they appear: n levels
// of two folders of one id each would unfold into 2^n paths.
TEST_F(CliTest, SharedFolderIdsAreWalkedOnce)
{
    const int levels = 22;
    {
        CDBEntryManager mgr;
        mgr.SetPassword(Bytes(password), int(password.size()));
        ASSERT_TRUE(mgr.OpenDatabase(safe));
        std::vector<SampleRow> rows;
        for (int k = 0; k < levels; ++k) {
            int32_t parent = k == 0 ? 0 : 1000 + k - 1;
            rows.push_back({1000 + k, parent, true, u"a", ""});
            rows.push_back({1000 + k, parent, true, u"b", ""});
        }
        rows.push_back({5000, 1000 + levels - 1, false, u"leaf", "bottom"});
        InsertRows(mgr, password, rows);
    }
    CliOptions quick;
    quick.timeoutSeconds = 30;

    CliResult ls = Z({"ls", safe, "-R"}, quick);
    EXPECT_EQ(ls.status, 1);
    EXPECT_EQ(std::count(ls.out.begin(), ls.out.end(), '\n'), 2 * levels + 1);
    EXPECT_EQ(std::count(ls.err.begin(), ls.err.end(), '\n'), levels);
    EXPECT_NE(ls.err.find("zelbrin-cli: /b: the folder was listed before"), std::string::npos) << ls.err;

    std::string out = dir / "out";
    std::filesystem::create_directory(out);
    CliResult exported = Z({"export", safe, "/", "--to", out}, quick);
    EXPECT_NE(exported.status, -1) << "the export did not end";
    size_t written = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(out);
         it != std::filesystem::recursive_directory_iterator(); ++it)
        ++written;
    // "/" exports the root's two folders one by one; each walk is linear.
    EXPECT_LE(written, size_t(2 * (2 * levels + 2)));
}

// A folder storing two entries of one name (another program can write such
// rows): the export's clash rule holds for the second one as for anything
// already on disk, at the top and inside folders, so nothing is silently
// replaced.
TEST_F(CliTest, ExportAppliesTheClashRuleToANameStoredTwice)
{
    {
        CDBEntryManager mgr;
        mgr.SetPassword(Bytes(password), int(password.size()));
        ASSERT_TRUE(mgr.OpenDatabase(safe));
        InsertRows(mgr, password,
                   {{10, 0, true, u"d", ""},
                    {11, 10, false, u"a", "first"},
                    {12, 10, false, u"a", "second"},
                    {13, 10, true, u"s", ""},
                    {14, 10, true, u"s", ""},
                    {15, 13, false, u"in1", "one"},
                    {16, 14, false, u"in2", "two"}});
    }
    struct Case {
        std::vector<std::string> mode;
        int status;
        std::set<std::string> errors;                // the failed items
        std::map<std::string, std::string> written;  // every file written below out/d
    };
    const Case cases[] = {
        {{}, 1, {"d/a", "d/s"}, {{"a", "first"}, {"s/in1", "one"}}},
        {{"--on-conflict", "fail"}, 1, {"d/a", "d/s"}, {{"a", "first"}, {"s/in1", "one"}}},
        {{"--on-conflict", "rename"},
         0,
         {},
         {{"a", "first"}, {"a (1)", "second"}, {"s/in1", "one"}, {"s (1)/in2", "two"}}},
        {{"--on-conflict", "overwrite"}, 0, {}, {{"a", "second"}, {"s/in1", "one"}, {"s/in2", "two"}}},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode.empty() ? "default" : c.mode[1]);
        const std::filesystem::path out = dir / ("out" + std::to_string(run++));
        std::filesystem::create_directory(out);
        std::vector<std::string> args{"export", safe, "/d", "--to", out.string()};
        args.insert(args.end(), c.mode.begin(), c.mode.end());
        CliResult r = Z(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        std::set<std::string> expectedErr, err;
        for (const std::string& e : c.errors)
            expectedErr.insert("zelbrin-cli: " + (out / e).string() +
                               ": another entry of the same name in its folder was written there first");
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);) err.insert(line);
        EXPECT_EQ(err, expectedErr);
        std::map<std::string, std::string> written;
        for (const auto& item : std::filesystem::recursive_directory_iterator(out / "d")) {
            if (!item.is_regular_file()) continue;
            std::ifstream in(item.path(), std::ios::binary);
            written[std::filesystem::relative(item.path(), out / "d").string()] = std::string(
                std::istreambuf_iterator<char>(in), {});
        }
        EXPECT_EQ(written, c.written);
    }
}
