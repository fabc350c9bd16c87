// The settings store behind util/Settings.h: registry-like keys with string
// values, kept in one small text file per root. Three parts: the text format
// (SettingsText.cpp), the files (SettingsFile.cpp) and the keys
// (SettingsKeys.cpp).
//
// Per-user root: $XDG_CONFIG_HOME/zelbrin/settings (default ~/.config).
// Classes root:  $XDG_DATA_HOME/zelbrin/classes (default ~/.local/share).
// Both folders have mode 0700 and the files mode 0600. Every change rereads
// the file, applies the change and replaces the file atomically (temporary
// file, then rename) under a lock on the folder; nothing is cached. A file
// that cannot be parsed is renamed to "<name>.corrupt-<time>" with a warning
// on standard error, and then reads as empty.
//
// File format (UTF-8 text, one item per line; blank lines and lines starting
// with '#' or ';' are ignored):
//
//   [Software\orvanta\Zelbrin]
//   "first_time" = REG_SZ "no"
//   "" = REG_EXPAND_SZ "/usr/bin/zelbrin,1"
//
// A header names a key by its full path ("[]" is the root itself); bytes below
// 0x20, 0x7F, '%' and bytes that are not valid UTF-8 are written as %HH there.
// Value names and data are quoted with the escapes \\ \" \n \r \t \xHH. The
// empty name is the key's default value. Parents of a listed key exist too.
#pragma once

#include "util/Settings.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zelbrin {

// Value kinds, numbered as the registry numbers them.
enum RegType : uint32_t { RegNone = 0, RegSz = 1, RegExpandSz = 2 };

// Results of the key operations, numbered as the registry's error codes.
enum RegResult : long {
    RegOk = 0,
    RegNotFound = 2,        // no such key or value
    RegAccessDenied = 5,    // the store cannot be read, or its folder cannot be made or locked
    RegInvalidHandle = 6,   // the RegKey holds no open key
    RegWriteFault = 29,     // the new file could not be written
    RegInvalidParameter = 87,
};

// The access every key is opened with.
constexpr uint32_t kKeyAllAccess = 0xF003F;

struct SettingsValue {
    RegType type = RegSz;
    std::string data;

    bool operator==(const SettingsValue&) const = default;
};

// Values of one key by name ("" is the default value).
using SettingsValues = std::map<std::string, SettingsValue>;
// Every key by its full path. The parents of every key are present; the root
// ("") is present only when it holds values.
using SettingsKeys = std::map<std::string, SettingsValues>;

// ---- the text format

// True for "" (the root) and for names joined by single "\" with no name empty.
bool IsValidKeyPath(const std::string& path);

// Adds the key at `path` (valid) with its missing parents.
void AddKey(SettingsKeys& keys, const std::string& path);

// Parses the text of a settings file into `keys` (replaced). False, with a
// line number and reason in `error` when given, for any text that does not
// follow the format; `keys` is then unspecified.
bool ParseSettingsText(const std::string& text, SettingsKeys& keys, std::string* error = nullptr);

// The text of a settings file holding `keys`; parses back to the same keys.
std::string FormatSettingsText(const SettingsKeys& keys);

// ---- the files

// The XDG base folders ($XDG_CONFIG_HOME, $XDG_DATA_HOME when set to an
// absolute path, else ~/.config and ~/.local/share). Empty when no home
// folder can be found.
std::string XdgConfigHome();
std::string XdgDataHome();

// The file behind a root; empty when no home folder can be found.
std::string SettingsFilePath(RegRoot root);

// Loads the current contents of a root's file. An absent file (or folder)
// gives no keys; a corrupt one is moved aside and gives no keys. False only
// when the file exists but cannot be read.
bool LoadSettings(RegRoot root, SettingsKeys& keys);

// Rereads a root's file under its folder's lock, applies `change` to its
// keys (which sets its flag when it changed them) and writes the result when
// it did. RegAccessDenied when the file cannot be read or the folder cannot
// be made or locked, RegWriteFault when the file cannot be written, else
// what `change` returned.
long ModifySettings(RegRoot root, const std::function<long(SettingsKeys&, bool&)>& change);

// Reads a whole regular file of at most 16 MiB without blocking; false when
// it is absent, larger or cannot be read.
bool ReadWholeFile(const std::string& path, std::string& data);

// ---- the keys

// Holder of one open key of a root. Nothing of the store is kept: every
// member rereads the file, so a key deleted by someone else after OpenKey
// makes the later calls fail with RegNotFound.
class RegKey {
public:
    explicit RegKey(RegRoot root) : m_root(root) {}
    ~RegKey() { CloseKey(); }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    // Opens an existing key ("" is the root). RegNotFound when it is absent.
    long OpenKey(const std::string& path);
    // Opens the key, creating it with any missing parents first.
    long CreateKey(const std::string& path);
    // The value's data (its text, no terminator) and type; on failure the
    // data is emptied and the type set to RegNone. A null name is the default.
    long QueryValue(const char* name, std::vector<unsigned char>& data, uint32_t& type) const;
    // Stores a value of type RegSz or RegExpandSz.
    long SetValue(const char* name, uint32_t type, const std::string& text);
    // Removes one value; RegNotFound when it is absent.
    long DeleteValue(const char* name);
    // Names of the direct subkeys, sorted.
    long EnumSubkeys(std::vector<std::string>& names) const;
    // Deletes the open key with all its subkeys in one change. False when
    // nothing was deleted (the root itself is never deleted).
    bool DeleteKeyTree();
    void CloseKey();

    bool IsOpen() const { return m_open; }
    RegRoot Root() const { return m_root; }
    uint32_t Access() const { return m_access; }
    const std::string& Path() const { return m_path; }

private:
    RegRoot m_root;
    bool m_open = false;
    uint32_t m_access = 0;
    std::string m_path;
};

}  // namespace zelbrin
