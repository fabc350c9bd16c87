// The text of a settings file: parsing and formatting (see SettingsStore.h).
#include "util/SettingsStore.h"

#include "util/TextConv.h"

#include <cctype>
#include <string_view>

namespace zelbrin {

namespace {

// Writes the byte as two hexadecimal digits behind its marker: 0x07 becomes \x07 in a quoted text
// and %07 in a key header, the forms that ReadQuoted and DecodeHeaderPath read back.
void AppendEscapedByte(std::string& out, char prefix, unsigned char c)
{
    out.push_back(prefix);
    if (prefix == '\\') out.push_back('x');
    out += HexEncode(&c, 1);
}

// Appends `text` with bytes that `plain` refuses, and invalid UTF-8, escaped.
template <typename Escape>
void AppendEscaped(std::string& out, const std::string& text, Escape escape)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    // Valid non-ASCII text is copied by whole sequences, so it stays readable in the file. A byte
    // that does not decode is escaped alone and decoding resumes at the next byte, so i moves
    // forward on every pass.
    for (size_t i = 0; i < text.size();) {
        if (s[i] >= 0x80) {
            uint32_t cp = 0;
            size_t len = DecodeUtf8(s + i, text.size() - i, cp);
            if (len == 0) {
                escape(out, s[i]);
                ++i;
            } else {
                out.append(text, i, len);
                i += len;
            }
        } else {
            escape(out, s[i]);
            ++i;
        }
    }
}

void AppendQuoted(std::string& out, const std::string& text)
{
    out.push_back('"');
    AppendEscaped(out, text, [](std::string& o, unsigned char c) {
        switch (c) {
        case '\\': o += "\\\\"; break;
        case '"': o += "\\\""; break;
        case '\n': o += "\\n"; break;
        case '\r': o += "\\r"; break;
        case '\t': o += "\\t"; break;
        default:
            // Bytes from 0x80 up arrive here only when they are not part of valid UTF-8: a stray
            // 0xE9 becomes \xE9, while a well-formed accented letter never gets this far.
            if (c < 0x20 || c >= 0x7F) AppendEscapedByte(o, '\\', c);
            else o.push_back(static_cast<char>(c));
        }
    });
    out.push_back('"');
}

// The percent sign is escaped because it starts an escape here. A backslash is not, since it
// separates key names, and neither is ], because the parser takes only the last character of the
// line as the closing bracket: [a]b] reads as the path a]b.
void AppendHeaderPath(std::string& out, const std::string& path)
{
    AppendEscaped(out, path, [](std::string& o, unsigned char c) {
        if (c < 0x20 || c >= 0x7F || c == '%') AppendEscapedByte(o, '%', c);
        else o.push_back(static_cast<char>(c));
    });
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The byte of the two hexadecimal digits at text[at]; -1 when there are not two.
int HexPairAt(std::string_view text, size_t at)
{
    int hi = at < text.size() ? HexDigitValue(text[at]) : -1;
    int lo = at + 1 < text.size() ? HexDigitValue(text[at + 1]) : -1;
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// Reads a quoted string at line[pos]; pos moves past the closing quote.
bool ReadQuoted(std::string_view line, size_t& pos, std::string& out, std::string& why)
{
    out.clear();
    if (pos >= line.size() || line[pos] != '"') {
        why = "a quoted text was expected";
        return false;
    }
    for (++pos; pos < line.size(); ++pos) {
        auto c = static_cast<unsigned char>(line[pos]);
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c < 0x20 || c == 0x7F) {
            why = "a control character in a quoted text";
            return false;
        }
        if (c != '\\') {
            out.push_back(static_cast<char>(c));
            continue;
        }
        // A backslash at the very end of the line leaves the loop here and is reported as a text
        // that is not closed.
        if (++pos >= line.size()) break;
        switch (line[pos]) {
        case '\\': out.push_back('\\'); break;
        case '"': out.push_back('"'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'x': {
            int byte = HexPairAt(line, pos + 1);
            if (byte < 0) {
                why = "\\x needs two hexadecimal digits";
                return false;
            }
            out.push_back(static_cast<char>(byte));
            // Lands on the second digit; the loop's own ++pos then moves on to the next character.
            pos += 2;
            break;
        }
        default:
            why = "an unknown escape in a quoted text";
            return false;
        }
    }
    why = "a quoted text is not closed";
    return false;
}

bool DecodeHeaderPath(std::string_view text, std::string& out, std::string& why)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            why = "a control character in a key path";
            return false;
        }
        if (c != '%') {
            out.push_back(static_cast<char>(c));
            continue;
        }
        int byte = HexPairAt(text, i + 1);
        if (byte < 0) {
            why = "% in a key path needs two hexadecimal digits";
            return false;
        }
        out.push_back(static_cast<char>(byte));
        i += 2;
    }
    // The check needs the decoded path, because an escaped backslash separates names too: a%5C%5Cb
    // is refused just as a\\b is.
    if (!IsValidKeyPath(out)) {
        why = "an empty key name in a key path";
        return false;
    }
    return true;
}

// The backslash that ends the prefix keeps a sibling such as ab from counting as a subkey of a.
// The keys are ordered, so the first one not below the prefix is a subkey if there is one, and a
// single lookup decides.
bool HasSubkeys(const SettingsKeys& keys, const std::string& path)
{
    if (path.empty()) return keys.size() > (keys.count("") ? 1u : 0u);
    std::string prefix = path + "\\";
    auto it = keys.lower_bound(prefix);
    return it != keys.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Adds the ancestors too: a\b\c gives a, a\b and a\b\c. Keys that exist keep their values, because
// try_emplace does not overwrite. The root, which is the empty path, is not added here.
void AddKey(SettingsKeys& keys, const std::string& path)
{
    if (path.empty()) return;
    for (size_t sep = path.find('\\'); sep != std::string::npos; sep = path.find('\\', sep + 1))
        keys.try_emplace(path.substr(0, sep));
    keys.try_emplace(path);
}

// The empty path is the root and is valid. In other paths a backslash at either end, or two in a
// row, would stand for an empty key name.
bool IsValidKeyPath(const std::string& path)
{
    if (path.empty()) return true;
    if (path.front() == '\\' || path.back() == '\\') return false;
    return path.find("\\\\") == std::string::npos;
}

bool ParseSettingsText(const std::string& text, SettingsKeys& keys, std::string* error)
{
    keys.clear();
    // The key that value lines go into, null until the first header. It points into the map while
    // later headers insert more keys, so the container must keep its elements in place on
    // insertion, as std::map does.
    SettingsValues* current = nullptr;
    std::string why;
    size_t lineNumber = 0;
    // A non-empty why is the error signal: each failing step sets it and continues, and the loop
    // stops with lineNumber still on the bad line. A last line without a newline sets pos to
    // text.size() + 1, which ends the loop as well.
    for (size_t pos = 0; pos <= text.size() && why.empty();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
        while (!line.empty() && (IsBlank(line.back()) || line.back() == '\r')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            std::string path;
            if (line.size() < 2 || line.back() != ']') {
                why = "a key header must end with ]";
            } else if (DecodeHeaderPath(line.substr(1, line.size() - 2), path, why)) {
                AddKey(keys, path);
                // Also creates the root for a [] header, which AddKey skips. A header that appears
                // twice goes on filling the same key.
                current = &keys[path];
            }
            continue;
        }
        if (!current) {
            why = "a value before the first key";
            continue;
        }
        size_t at = 0;
        std::string name, data;
        if (!ReadQuoted(line, at, name, why)) continue;
        while (at < line.size() && IsBlank(line[at])) ++at;
        if (at >= line.size() || line[at] != '=') {
            why = "= was expected after the value name";
            continue;
        }
        ++at;
        while (at < line.size() && IsBlank(line[at])) ++at;
        // The kind ends at the first byte that is neither an upper-case letter nor an underscore,
        // so a blank before the quoted data is optional. A lower-case kind gives an empty word and
        // is refused below.
        size_t word = at;
        while (at < line.size() && (std::isupper(static_cast<unsigned char>(line[at])) || line[at] == '_')) ++at;
        std::string_view kind = line.substr(word, at - word);
        RegType type;
        if (kind == "REG_SZ") {
            type = RegSz;
        } else if (kind == "REG_EXPAND_SZ") {
            type = RegExpandSz;
        } else {
            why = "the value kind must be REG_SZ or REG_EXPAND_SZ";
            continue;
        }
        while (at < line.size() && IsBlank(line[at])) ++at;
        if (!ReadQuoted(line, at, data, why)) continue;
        // Trailing blanks were cut off above, so whatever is left is an error, even a # comment.
        // When a name is repeated within a key, the last value wins.
        if (at != line.size()) {
            why = "unexpected text after the value";
            continue;
        }
        (*current)[name] = SettingsValue{type, std::move(data)};
    }
    // On failure, keys still holds what the lines before the bad one gave; only a true result
    // means the whole text was read.
    if (!why.empty()) {
        if (error) *error = "line " + std::to_string(lineNumber) + ": " + why;
        return false;
    }
    // A [] header without values leaves no trace, which matches FormatSettingsText: it writes no
    // header for an empty root.
    auto root = keys.find("");
    if (root != keys.end() && root->second.empty()) keys.erase(root);
    return true;
}

std::string FormatSettingsText(const SettingsKeys& keys)
{
    std::string out = "# Zelbrin settings. The program replaces this file on every change.\n";
    // Parents skipped here come back on parsing, since AddKey creates them from the subkey's
    // header. An empty key without subkeys still gets its header, or it would be lost.
    for (const auto& [path, values] : keys) {
        // A key with subkeys and no values exists through its subkeys.
        if (values.empty() && (path.empty() || HasSubkeys(keys, path))) continue;
        out += "\n[";
        AppendHeaderPath(out, path);
        out += "]\n";
        for (const auto& [name, value] : values) {
            AppendQuoted(out, name);
            out += value.type == RegExpandSz ? " = REG_EXPAND_SZ " : " = REG_SZ ";
            AppendQuoted(out, value.data);
            out.push_back('\n');
        }
    }
    return out;
}


}  // namespace zelbrin
