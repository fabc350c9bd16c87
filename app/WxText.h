// Conversions between the toolkit's strings and the safe store's texts:
// entry names are UTF-16 code units, paths and passwords UTF-8 bytes.
#pragma once

#include "util/TextConv.h"

#include <wx/string.h>

#include <string>

namespace zelbrin {

// UTF-16 code units to toolkit text. Surrogate pairs become one character; a
// lone surrogate is kept as it is, so FromWx gives the same units back.
inline wxString ToWx(const std::u16string& units)
{
    wxString out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        out += wxUniChar(static_cast<wxUint32>(c));
    }
    return out;
}

inline std::u16string FromWx(const wxString& text)
{
    std::u16string out;
    out.reserve(text.length());
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        wxUint32 c = static_cast<wxUint32>((*it).GetValue());
        if (c >= 0x10000 && c <= 0x10FFFF) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

// Disk paths: UTF-8 bytes; bytes that are not UTF-8 survive the round trip.
inline wxString PathToWx(const std::string& path) { return ToWx(Utf8ToUtf16(path)); }
inline std::string PathFromWx(const wxString& path) { return Utf16ToUtf8(FromWx(path)); }

// The password bytes handed to the safe store: the UTF-8 bytes of the typed
// text, without a terminator (empty for empty text).
inline std::string ToAnsi(const wxString& text) { return Utf16ToUtf8(FromWx(text)); }

}  // namespace zelbrin
