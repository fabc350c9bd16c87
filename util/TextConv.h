// Conversions between UTF-8 (paths, passwords, terminal text) and UTF-16
// code units (entry names).
#pragma once

#include <string>

namespace zelbrin {

// UTF-8 to UTF-16. A byte that is not part of valid UTF-8 becomes the lone
// surrogate U+DC80..U+DCFF, so any Linux file name survives a round trip.
std::u16string Utf8ToUtf16(const std::string& text);

// UTF-16 to UTF-8. Lone surrogates U+DC80..U+DCFF give back their byte;
// other unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text);

}  // namespace zelbrin
