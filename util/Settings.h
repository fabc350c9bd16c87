// Per-user settings and the file-type association, over a small settings
// store of our own (files under the XDG config and data folders) that keeps
// registry-like keys and string values.
//
// Texts are UTF-8. Key paths are registry-style, with "\" between key names
// (for example "Software\orvanta\Zelbrin"); they name keys inside the store,
// never files. Nothing is cached between calls. None of these functions
// throws or shows anything.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zelbrin {

// The two roots: per-user settings and the file-type classes.
enum class RegRoot { CurrentUser, ClassesRoot };

// The program's settings key under the per-user root.
extern const char* const SettingsKeyPath;

// Reads a string value. With `decrypt` the value is in the stored form of a
// remembered password and is decrypted with the cipher keyed from `key`.
// True when read; on false `out` is left as it was.
bool ReadRegString(RegRoot root, const std::string& keyPath, const char* valueName, bool decrypt,
                   const unsigned char* key, int keyLength, std::string& out);

// Writes a string value (a null name is the key's default value), creating
// the key with any missing parents. `expandable` keeps the value's type as
// the expandable kind. With `encrypt` the text is stored in the remembered-
// password form keyed from `key`. True when written.
bool WriteRegString(RegRoot root, const std::string& keyPath, const char* valueName, const std::string& text,
                    bool expandable, bool encrypt, const unsigned char* key, int keyLength);

// Deletes one value of the settings key; true when it was there and is gone.
bool DeleteSettingValue(const char* valueName);

// Deletes a key under the classes root with all its subkeys; true when the
// key existed.
bool DeleteClassesKey(const std::string& keyPath);

// Where a file the program ships (zelbrin.conf, help.html, zelbrin.svg) may
// be, in order: beside the running program (the build tree), in the install
// layout relative to it, and in the configured install folder.
std::vector<std::string> ShippedFileCandidates(const std::string& name);
// The first of those that is a regular file; empty when there is none.
std::string FindShippedFile(const std::string& name);

// The remembered-password key of the installed configuration (13 printable
// ASCII characters); false when it cannot be found, in which case no
// password is ever remembered.
bool RememberedPasswordKey(std::string& key);

// After a safe's password was set: remember the path, and the password too
// when remembering is on.
void UpdateRememberedSafe(const std::string& password, const std::string& safePath);

// The safes opened last, newest first, at most kMaxRecentSafes of them.
constexpr int kMaxRecentSafes = 6;
std::vector<std::string> ReadRecentSafes();
// Puts `safePath` first among the recent safes (once). Only a safe that
// opened belongs there.
void AddRecentSafe(const std::string& safePath);
// Takes `safePath` out of the recent safes.
void RemoveRecentSafe(const std::string& safePath);

// The folder file and folder choosers open in: the one the last chooser was
// left in while it still exists, else the home folder ("/" without one).
std::string ChooserStartFolder();
// Remembers `folder` as the one the last chooser was left in.
void RememberChooserFolder(const std::string& folder);

// What Edit > Preferences sets.
struct Preferences {
    int autoLockMinutes = 10;     // idle minutes before the window locks; 0: never
    bool lockOnScreenLock = true;  // also when the desktop locks the screen or sleeps
    bool useKeyring = true;        // remembered passwords in the desktop's keyring
};
constexpr int kMaxAutoLockMinutes = 1440;
// The stored preferences; a value missing or not understood reads as its
// default.
Preferences ReadPreferences();
// Stores all three; true when written.
bool WritePreferences(const Preferences& preferences);

// Registers and unregisters the ".zbn" file type for the program at
// `programPath`, in the classes root and in the desktop's MIME and
// application databases.
bool RegisterFileType(const std::string& programPath);
bool UnregisterFileType();

}  // namespace zelbrin
