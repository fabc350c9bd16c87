// Finding entries by name: the pattern, the whole-table pass and the search
// over it, on well-formed and damaged safes.
#include "safe/Find.h"
#include "support/SafeFixture.h"
#include "support/SqlRows.h"
#include "util/TextConv.h"

#include <gtest/gtest.h>

using namespace zelbrin;
using namespace zelbrin::test;

namespace {

using Strings = std::vector<std::string>;

TEST(NamePattern, MatchesAsDocumented)
{
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"port", "Report.pdf", true},          // anywhere in the name
        {"REPORT", "report.PDF", true},        // either case
        {"", "anything", true},
        {"x", "", false},
        {"*.pdf", "a.pdf", true},
        {"*.pdf", "a.pdf.txt", true},          // still a substring search
        {"a*c", "xxabbbcxx", true},
        {"a*c", "xxcbbba", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"??", "a", false},
        {"***", "", true},
        {"a*b*c*d", "aXbXcXd", true},
        {"a*b*c*d", "aXbXcX", false},
        {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},  // backtracks only to the last star
        {"\xc3\x9c" "ber", "\xc3\xbc" "bersicht", true},           // Ü folds to ü
        {"\xd0\x9f\xd0\xa0\xd0\x98", "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", true},  // Cyrillic
        {"a?b", "a\xf0\x9f\x98\x80" "b", false},  // ? is one UTF-16 unit: a character past U+FFFF takes two
        {"a??b", "a\xf0\x9f\x98\x80" "b", true},
        {"\xf0\x9f\x98\x80", "a\xf0\x9f\x98\x80" "b", true},
        {"[a]", "[a]", true},                 // brackets are plain characters
        {"[a]", "a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NamePattern(Utf8ToUtf16(c.pattern)).Matches(Utf8ToUtf16(c.name)), c.matches)
            << c.pattern << " on " << c.name;
}

struct FindTest : SafeFixture {
    // Paths FindNames gives over the table read from the safe.
    Strings Find(const char* pattern, int32_t under = 0, FindType type = FindType::Any)
    {
        NameTable table;
        EXPECT_EQ(mgr.ReadNameTable(table), 0);
        Strings out;
        for (const FindHit& hit : FindNames(table, NamePattern(Utf8ToUtf16(pattern)), under, type))
            out.push_back(hit.path);
        return out;
    }
};

// A tree written row by row, with the damage a foreign writer could leave.
TEST_F(FindTest, WholeSafeSubtreesTypesAndDamage)
{
    {
        SqlRows rows(safePath, password);
        rows.Folder(10, 0, "Docs");
        rows.Folder(11, 10, "reports");
        rows.File(12, 11, "report-2024.pdf", "x");
        rows.File(13, 10, "notes.txt", "");
        rows.File(14, 0, "Report.txt", "y");
        rows.Folder(20, 0, "old");
        rows.File(21, 20, "report-1999.pdf", "z");
        rows.File(30, 999, "report-orphan", "o");   // its folder is missing
        rows.Folder(40, 41, "loop-a");               // two folders holding each other
        rows.Folder(41, 40, "loop-b");
        rows.File(42, 40, "report-in-loop", "l");
        rows.File(50, 50, "report-self", "s");       // its own folder
        ASSERT_TRUE(rows.Commit());
    }
    AddRow(60, 0, 777, U("report-unknown-type"));
    ASSERT_TRUE(Open(password));

    EXPECT_EQ(Find("report"), (Strings{"/Docs/reports", "/Docs/reports/report-2024.pdf", "/Report.txt",
                                       "/old/report-1999.pdf"}));
    EXPECT_EQ(Find("report", 0, FindType::Files),
              (Strings{"/Docs/reports/report-2024.pdf", "/Report.txt", "/old/report-1999.pdf"}));
    EXPECT_EQ(Find("report", 0, FindType::Folders), (Strings{"/Docs/reports"}));
    // Below a folder: its descendants, not the folder itself.
    EXPECT_EQ(Find("*", 10), (Strings{"/Docs/notes.txt", "/Docs/reports", "/Docs/reports/report-2024.pdf"}));
    EXPECT_EQ(Find("docs", 10), Strings{});
    EXPECT_EQ(Find("*.pdf", 20), (Strings{"/old/report-1999.pdf"}));
    EXPECT_EQ(Find("nothing"), Strings{});

    // The chain of ids leads a found entry back through its folders.
    NameTable table;
    ASSERT_EQ(mgr.ReadNameTable(table), 0);
    std::vector<FindHit> hits = FindNames(table, NamePattern(u"2024"), 0, FindType::Any);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(IdChainOf(table, hits[0].row), (std::vector<int32_t>{10, 11, 12}));
    for (uint32_t i = 0; i < table.rows.size(); ++i) {
        if (table.rows[i].name == u"report-in-loop") {
            EXPECT_TRUE(IdChainOf(table, i).empty());
        }
    }
}

TEST_F(FindTest, StopEndsTheSearchAndAClosedSafeFails)
{
    {
        SqlRows rows(safePath, password);
        for (int i = 1; i <= 5000; ++i) rows.File(i, 0, "f" + std::to_string(i), "");
        ASSERT_TRUE(rows.Commit());
    }
    NameTable table;
    ASSERT_EQ(mgr.ReadNameTable(table), 0);
    EXPECT_EQ(table.rows.size(), 5000u);
    std::atomic<bool> stop{true};
    EXPECT_LT(FindNames(table, NamePattern(u"f"), 0, FindType::Any, &stop).size(), 5000u);
    stop = false;
    EXPECT_EQ(FindNames(table, NamePattern(u"f"), 0, FindType::Any, &stop).size(), 5000u);

    mgr.CloseDatabase();
    EXPECT_EQ(mgr.ReadNameTable(table), ErrNotOpen);
    EXPECT_TRUE(table.rows.empty());
}

TEST_F(FindTest, ThePasswordChangedElsewhereIsReported)
{
    CDBEntryManager other;
    other.SetPassword(Bytes(password), int(password.size()));
    ASSERT_TRUE(other.OpenDatabase(safePath));
    ASSERT_TRUE(other.ChangePassword(Bytes(std::string("new one")), 7));
    NameTable table;
    EXPECT_EQ(mgr.ReadNameTable(table), ErrPasswordChanged);
}

TEST_F(FindTest, TheChangeStampFollowsOwnAndOtherWrites)
{
    auto first = mgr.ChangeStamp();
    EXPECT_EQ(mgr.ChangeStamp(), first);
    ASSERT_TRUE(mgr.CreateFolder(Root(), u"mine"));
    auto afterOwn = mgr.ChangeStamp();
    EXPECT_NE(afterOwn, first);

    CDBEntryManager other;
    other.SetPassword(Bytes(password), int(password.size()));
    ASSERT_TRUE(other.OpenDatabase(safePath));
    ASSERT_TRUE(other.CreateFolder(other.GetRoot(), u"theirs"));
    EXPECT_NE(mgr.ChangeStamp(), afterOwn);
    mgr.CloseDatabase();
    EXPECT_EQ(mgr.ChangeStamp(), (std::pair<int64_t, int64_t>{0, 0}));
}

}  // namespace
