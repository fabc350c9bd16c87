#include <algorithm>
#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace zelbrin::test {
namespace {

std::string ReadText(const char* path)
{
    std::vector<unsigned char> bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Help > Contents opens help.html next to the program; it must be there, whole,
// and must not load anything from elsewhere.
TEST(HelpPage, LiesNextToTheProgramAndIsSelfContained)
{
    const std::string page = ReadText(ZELBRIN_HELP_SOURCE);
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(ReadText(ZELBRIN_HELP_BUILT), page);
    std::string lower = page;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* external : {"src=", "<link", "url(", "@import", "<script", "<iframe", "<object", "<embed",
                                 "href=\"http", "href=\"//", "href=\"file:"})
        EXPECT_EQ(lower.find(external), std::string::npos) << external;
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
}

}  // namespace
}  // namespace zelbrin::test
