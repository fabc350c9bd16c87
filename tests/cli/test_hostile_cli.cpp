// The tool over hostile safes: walks that a damaged safe could make endless
// or exponential end quickly with the damage named.
#include "CliFixture.h"
#include "support/SafeSnapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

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
