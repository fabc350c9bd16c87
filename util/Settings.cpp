/*
 * Reads and writes the per-user settings and the file-type keys as string values, opening a fresh
 * RegKey for each access so that no store state is carried between calls. Recent safes, the
 * chooser folder and the preferences are stored as plain text, while the remembered password goes
 * through UTF-16, a cipher keyed from the configuration file and hexadecimal digits. Setting a
 * safe's password stores its path first, then looks whether remembering is on, fetches the key and
 * stores the password, or deletes the old one. The one shared variable is the flag that limits a
 * warning to once per process.
 */
#include "util/Settings.h"

#include "crypto/Cryptor.h"
#include "resources/Resources.h"
#include "util/DesktopIntegration.h"
#include "util/SettingsStore.h"
#include "util/TextConv.h"

#include <cryptopp/secblock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace zelbrin {

const char* const SettingsKeyPath = "Software\\orvanta\\Zelbrin";

namespace {

constexpr const char* kConfigName = "zelbrin.conf";
constexpr const char* kKeySetting = "remembered_password_key";
constexpr size_t kRememberedKeyLength = 13;
// Room of the stored form: the encrypted buffer of at most 1016 UTF-16 units,
// and the decrypted text.
constexpr int kEncryptedRoom = 2048;
constexpr int kDecryptedRoom = 4096;

// Set by the first lookup that finds no configuration file, atomically so that two threads cannot
// both print the warning. Warnings about a file that is there but unusable are not limited this
// way.
std::atomic<bool> g_warnedNoConfig{false};

// Takes blanks off both ends, and a carriage return too, so a line ending in CRLF reads like one
// ending in LF. Text of blanks alone gives an empty string.
std::string Trimmed(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// Where zelbrin.conf may be, in order: $ZELBRIN_CONFIG alone when set; else
// where the program's shipped files are.
std::vector<std::string> ConfigCandidates()
{
    // A variable set to the empty string counts as unset. A path given here has no fallback: when
    // nothing is there, the shipped places are not tried.
    const char* chosen = std::getenv("ZELBRIN_CONFIG");
    if (chosen && *chosen) return {chosen};
    return ShippedFileCandidates(kConfigName);
}

// The stored form of a remembered password: its UTF-16LE units encrypted
// into an encrypted buffer, as hexadecimal digits. False when the text has
// more than 1016 units or there is no key.
bool EncryptStoredForm(const std::string& text, const unsigned char* key, int keyLength, std::string& stored)
{
    if (!key || keyLength <= 0) return false;
    std::u16string units = Utf8ToUtf16(text);
    // Two bytes a unit: 1024 units make 2048 bytes and pass, 1025 do not and skip EncryptText
    // through the && below. Nearer the limit EncryptText's own result decides.
    bool fits = units.size() * 2 <= static_cast<size_t>(kEncryptedRoom);
    CryptoppAESCryptor cryptor;
    KeyFromPassword(cryptor, key, keyLength);
    CryptoPP::SecByteBlock encrypted(kEncryptedRoom);
    int size = 0;
    bool ok = fits && EncryptText(cryptor, units, encrypted.data(), kEncryptedRoom, size);
    std::fill(units.begin(), units.end(), u'\0');
    if (!ok) return false;
    stored = HexEncode(encrypted.data(), static_cast<size_t>(size));
    return true;
}

// Reverses EncryptStoredForm. False for text that is not an encrypted buffer
// in hexadecimal digits of at most 2048 bytes, or when there is no key.
bool DecryptStoredForm(const std::string& stored, const unsigned char* key, int keyLength, std::string& text)
{
    if (!key || keyLength <= 0) return false;
    std::vector<unsigned char> encrypted;
    if (!HexDecode(stored, encrypted) || encrypted.size() > static_cast<size_t>(kEncryptedRoom)) return false;
    CryptoppAESCryptor cryptor;
    KeyFromPassword(cryptor, key, keyLength);
    std::u16string units;
    if (!DecryptText(cryptor, encrypted.data(), static_cast<int>(encrypted.size()), kDecryptedRoom, units))
        return false;
    text = Utf16ToUtf8(units);
    std::fill(units.begin(), units.end(), u'\0');
    return true;
}

}  // namespace

bool ReadRegString(RegRoot root, const std::string& keyPath, const char* valueName, bool decrypt,
                   const unsigned char* key, int keyLength, std::string& out)
{
    RegKey reg(root);
    if (reg.OpenKey(keyPath) != RegOk) return false;
    std::vector<unsigned char> data;
    uint32_t type = RegNone;
    if (reg.QueryValue(valueName, data, type) != RegOk) return false;
    reg.CloseKey();
    // Any kind reads as text, up to its first NUL.
    std::string text(data.begin(), std::find(data.begin(), data.end(), 0));
    if (!decrypt) {
        out = std::move(text);
        return true;
    }
    std::string plain;
    if (!DecryptStoredForm(text, key, keyLength, plain)) return false;
    out = std::move(plain);
    return true;
}

bool WriteRegString(RegRoot root, const std::string& keyPath, const char* valueName, const std::string& text,
                    bool expandable, bool encrypt, const unsigned char* key, int keyLength)
{
    std::string stored;
    // Encryption comes before the store is touched: without a key, or with too long a text, no
    // settings key is created and the old value stays.
    if (encrypt && !EncryptStoredForm(text, key, keyLength, stored)) return false;
    RegKey reg(root);
    if (reg.OpenKey(keyPath) != RegOk && reg.CreateKey(keyPath) != RegOk) return false;
    return reg.SetValue(valueName, expandable ? RegExpandSz : RegSz, encrypt ? stored : text) == RegOk;
}

bool DeleteSettingValue(const char* valueName)
{
    RegKey reg(RegRoot::CurrentUser);
    if (reg.OpenKey(SettingsKeyPath) != RegOk) return false;
    return reg.DeleteValue(valueName) == RegOk;
}

bool DeleteClassesKey(const std::string& keyPath)
{
    // An empty path would name the whole classes root.
    if (keyPath.empty()) return false;
    RegKey reg(RegRoot::ClassesRoot);
    if (reg.OpenKey(keyPath) != RegOk) return false;
    return reg.DeleteKeyTree();
}

std::vector<std::string> ShippedFileCandidates(const std::string& name)
{
    std::vector<std::string> candidates;
    char exe[PATH_MAX];
    // readlink adds no terminating NUL, so the string is built from the count it returns.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string self(exe, static_cast<size_t>(n));
        std::string folder = self.substr(0, self.find_last_of('/'));
        candidates.push_back(folder + "/" + name);
        candidates.push_back((std::filesystem::path(folder) / kDataRelative / name).lexically_normal().string());
    }
    candidates.push_back(std::string(kDataInstalled) + "/" + name);
    return candidates;
}

std::string FindShippedFile(const std::string& name)
{
    for (const std::string& path : ShippedFileCandidates(name)) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    }
    return {};
}

// The first candidate that exists decides. When it cannot be read, lacks the setting or holds a
// bad value, the search ends with false, so a broken file is not hidden by a good one further down
// the list. `key` is assigned on success only.
bool RememberedPasswordKey(std::string& key)
{
    for (const std::string& path : ConfigCandidates()) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) continue;
        std::string text;
        if (!ReadWholeFile(path, text)) {
            std::fprintf(stderr, "zelbrin: warning: %s cannot be read; passwords are not remembered.\n", path.c_str());
            return false;
        }
        // `pos` is the start of the next line. A last line without a newline ends at the text's
        // size, so `pos` becomes size + 1 and the loop stops.
        for (size_t pos = 0; pos < text.size();) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            std::string line = Trimmed(text.substr(pos, end - pos));
            pos = end + 1;
            size_t eq = line.find('=');
            if (line.empty() || line[0] == '#' || eq == std::string::npos || Trimmed(line.substr(0, eq)) != kKeySetting)
                continue;
            // Split at the first '=', so the value may hold further ones, and a '#' within it is
            // part of the key rather than a comment. The 13 characters are counted after trimming:
            // spaces inside count, those at the ends do not.
            std::string value = Trimmed(line.substr(eq + 1));
            // Bytes from 0x80 up fail whether char is signed or not: as negative numbers they are
            // below 0x20, otherwise above 0x7E.
            bool printable = std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
            if (value.size() != kRememberedKeyLength || !printable) {
                std::fprintf(stderr,
                             "zelbrin: warning: %s in %s is not 13 printable ASCII characters; passwords are not "
                             "remembered.\n",
                             kKeySetting, path.c_str());
                return false;
            }
            key = value;
            return true;
        }
        std::fprintf(stderr, "zelbrin: warning: %s has no %s; passwords are not remembered.\n", path.c_str(),
                     kKeySetting);
        return false;
    }
    if (!g_warnedNoConfig.exchange(true))
        std::fprintf(stderr, "zelbrin: warning: %s was not found; passwords are not remembered.\n", kConfigName);
    return false;
}

void UpdateRememberedSafe(const std::string& password, const std::string& safePath)
{
    WriteRegString(RegRoot::CurrentUser, SettingsKeyPath, "last_path", safePath, false, false, nullptr, 0);
    std::string remember;
    // The result need not be checked: a failed read leaves `remember` empty, the same as a value
    // that is missing or empty. Any other text, even "0", counts as on.
    ReadRegString(RegRoot::CurrentUser, SettingsKeyPath, "rem_pass", false, nullptr, 0, remember);
    if (remember.empty()) return;
    std::string key;
    // The && keeps WriteRegString from running without a key. `stored` is false for a missing key,
    // a password too long to encrypt and a failed write alike, and each of them leads to the
    // deletion below.
    bool stored = RememberedPasswordKey(key) &&
                  WriteRegString(RegRoot::CurrentUser, SettingsKeyPath, "password", password, false, true,
                                 reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
    // Never leave an outdated password to be offered for this safe.
    if (!stored) DeleteSettingValue("password");
}

namespace {

std::string RecentValueName(int index)
{
    return "recent_" + std::to_string(index + 1);
}

// Writes the list as the recent safes, dropping values left from a longer one.
void WriteRecentSafes(const std::vector<std::string>& paths)
{
    // Goes through all six slots: with two paths, recent_1 and recent_2 are written and recent_3
    // to recent_6 deleted.
    for (int i = 0; i < kMaxRecentSafes; ++i) {
        const std::string name = RecentValueName(i);
        if (i < static_cast<int>(paths.size()))
            WriteRegString(RegRoot::CurrentUser, SettingsKeyPath, name.c_str(), paths[i], false, false, nullptr, 0);
        else
            DeleteSettingValue(name.c_str());
    }
}

}  // namespace

std::vector<std::string> ReadRecentSafes()
{
    std::vector<std::string> paths;
    for (int i = 0; i < kMaxRecentSafes; ++i) {
        std::string path;
        // A missing slot is skipped rather than ending the list, so recent_3 is still read when
        // recent_2 is gone.
        if (!ReadRegString(RegRoot::CurrentUser, SettingsKeyPath, RecentValueName(i).c_str(), false, nullptr, 0, path))
            continue;
        if (!path.empty() && std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    }
    return paths;
}

void AddRecentSafe(const std::string& safePath)
{
    if (safePath.empty()) return;
    std::vector<std::string> paths = ReadRecentSafes();
    // Removing the path before inserting it moves a known safe to the front without growing the
    // list. A seventh path makes the last one, the oldest, drop out below.
    paths.erase(std::remove(paths.begin(), paths.end(), safePath), paths.end());
    paths.insert(paths.begin(), safePath);
    if (paths.size() > static_cast<size_t>(kMaxRecentSafes)) paths.resize(kMaxRecentSafes);
    WriteRecentSafes(paths);
}

void RemoveRecentSafe(const std::string& safePath)
{
    std::vector<std::string> paths = ReadRecentSafes();
    const size_t before = paths.size();
    paths.erase(std::remove(paths.begin(), paths.end(), safePath), paths.end());
    if (paths.size() != before) WriteRecentSafes(paths);
}

std::string ChooserStartFolder()
{
    std::string folder;
    struct stat info {};
    if (ReadRegString(RegRoot::CurrentUser, SettingsKeyPath, "last_folder", false, nullptr, 0, folder) &&
        !folder.empty() && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return folder;
    const char* home = std::getenv("HOME");
    return home && *home ? home : "/";
}

void RememberChooserFolder(const std::string& folder)
{
    if (!folder.empty())
        WriteRegString(RegRoot::CurrentUser, SettingsKeyPath, "last_folder", folder, false, false, nullptr, 0);
}

namespace {

// A stored whole number in [0, max], or `fallback`.
int SettingNumber(const char* name, int max, int fallback)
{
    std::string text;
    // At most nine digits: 999999999 fits an int, so std::stoi cannot throw, and a sign or a blank
    // is refused as a non-digit.
    if (!ReadRegString(RegRoot::CurrentUser, SettingsKeyPath, name, false, nullptr, 0, text) || text.empty() ||
        text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return fallback;
    const int value = std::stoi(text);
    // Too large a number is not cut down to `max`: 2000 minutes with a maximum of 1440 give the
    // fallback.
    return value <= max ? value : fallback;
}

}  // namespace

Preferences ReadPreferences()
{
    Preferences p;
    p.autoLockMinutes = SettingNumber("auto_lock_minutes", kMaxAutoLockMinutes, p.autoLockMinutes);
    p.lockOnScreenLock = SettingNumber("lock_on_screen_lock", 1, p.lockOnScreenLock ? 1 : 0) == 1;
    p.useKeyring = SettingNumber("use_keyring", 1, p.useKeyring ? 1 : 0) == 1;
    return p;
}

bool WritePreferences(const Preferences& p)
{
    auto write = [](const char* name, int value) {
        return WriteRegString(RegRoot::CurrentUser, SettingsKeyPath, name, std::to_string(value), false, false,
                              nullptr, 0);
    };
    // Clamped because ReadPreferences would take a value above the maximum as not understood: 5000
    // is stored as 1440 rather than coming back as 10. A negative number becomes 0, which turns
    // the idle lock off.
    const int minutes = std::clamp(p.autoLockMinutes, 0, kMaxAutoLockMinutes);
    return write("auto_lock_minutes", minutes) && write("lock_on_screen_lock", p.lockOnScreenLock ? 1 : 0) &&
           write("use_keyring", p.useKeyring ? 1 : 0);
}

bool RegisterFileType(const std::string& programPath)
{
    const std::string icon = programPath + ",1";
    const std::string command = programPath + " \"%1\"";
    auto write = [](const std::string& key, const std::string& text, bool expandable) {
        return WriteRegString(RegRoot::ClassesRoot, key, nullptr, text, expandable, false, nullptr, 0);
    };
    // The extension's key holds the name of the class, and the icon and the open command are
    // stored under that class. "%1" in the command stands for the file to open.
    write(".zbn", "zbn", false);
    write("zbn", "Zelbrin db", false);
    std::string key = "zbn";
    write(key + "\\DefaultIcon", icon, true);
    key += "\\shell";
    write(key, "", false);
    key += "\\Open";
    write(key, "", false);
    key += "\\command";
    bool registered = write(key, command, true);
    // Done whether or not the keys were written; the result needs the command key and this step
    // both to succeed.
    bool desktop = InstallDesktopAssociation(programPath);
    return registered && desktop;
}

bool UnregisterFileType()
{
    // Tells whether the extension's key could be deleted, so a second call in a row returns false;
    // the desktop association is removed either way.
    bool removed = DeleteClassesKey(".zbn");
    RemoveDesktopAssociation();
    return removed;
}

}  // namespace zelbrin
