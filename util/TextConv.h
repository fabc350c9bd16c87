// Conversions between UTF-8 (paths, passwords, terminal text) and UTF-16
// code units (entry names), and hexadecimal text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelbrin {

// Decodes the UTF-8 sequence at the start of the n (> 0) bytes at `s`.
// Returns its length (1..4) with its code point in `cp`, or 0 when it is not
// well formed (a stray byte, cut short, overlong, a surrogate, past U+10FFFF).
size_t DecodeUtf8(const unsigned char* s, size_t n, uint32_t& cp);

// True when the whole text is well-formed UTF-8 (as DecodeUtf8 sees it).
bool IsValidUtf8(std::string_view text);

// UTF-8 to UTF-16. A byte that is not part of valid UTF-8 becomes the lone
// surrogate U+DC80..U+DCFF, so any Linux file name survives a round trip.
std::u16string Utf8ToUtf16(const std::string& text);

// UTF-16 to UTF-8. Lone surrogates U+DC80..U+DCFF give back their byte;
// other unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text);

// Two upper-case hexadecimal digits per byte.
std::string HexEncode(const unsigned char* bytes, size_t count);
// Decodes pairs of hexadecimal digits (either case); false, `out` unchanged,
// for a text that is not an even number of hexadecimal digits.
bool HexDecode(const std::string& text, std::vector<unsigned char>& out);
// The value of one hexadecimal digit (either case); -1 for any other byte.
int HexDigitValue(char c);

}  // namespace zelbrin
