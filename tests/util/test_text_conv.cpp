/*
 * Checks that converting between UTF-8 and UTF-16 loses nothing, in both directions for valid text
 * and from bytes and back for input that is not valid UTF-8.
 */
#include "util/TextConv.h"

#include <gtest/gtest.h>

using namespace zelbrin;

TEST(TextConv, ValidTextRoundTrips)
{
    struct {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"plain.txt", u"plain.txt"},
        {"caf\xc3\xa9", u"caf\u00e9"},
        {"\xe4\xb8\xad\xe6\x96\x87", u"\u4e2d\u6587"},
        {"\xf0\x9f\x98\x80", u"\U0001F600"},
        {"back\\slash", u"back\\slash"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
    }
}

TEST(TextConv, InvalidBytesSurviveARoundTrip)
{
    // In order: bytes that never occur in UTF-8, a lone continuation byte, an overlong form, an
    // encoded surrogate, a cut-off sequence and a value above U+10FFFF.
    for (std::string raw : {std::string("\xff\xfe"), std::string("a\x80z"), std::string("\xc0\xaf"),
                            std::string("\xed\xa0\x80"), std::string("\xe4\xb8"), std::string("\xf4\x90\x80\x80")}) {
        std::u16string wide = Utf8ToUtf16(raw);
        EXPECT_EQ(Utf16ToUtf8(wide), raw);
    }
    // Unpaired surrogates that did not come from a byte become U+FFFD.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}
