/*
 * Loads, saves and updates a remembered password across two stores, the keyring and the settings
 * form. Loading reports which store answered as the keeper, and saving takes a keeper to decide
 * where to write. Both stores share one "remember" flag and one last path in the settings, and a
 * keyring that fails leads to the settings form.
 */
#include "dialogs/RememberedPassword.h"

#include "util/Keyring.h"
#include "util/LockedMemory.h"
#include "util/Settings.h"

namespace zelbrin {
namespace {

const char* const kLastPath = "last_path";
const char* const kRememberPassword = "rem_pass";
const char* const kPassword = "password";

std::string ReadPlain(const char* name)
{
    // The read's result is dropped, so callers see a missing value and an empty one alike.
    std::string text;
    ReadRegString(RegRoot::CurrentUser, SettingsKeyPath, name, false, nullptr, 0, text);
    return text;
}

void WritePlain(const char* name, const std::string& text)
{
    WriteRegString(RegRoot::CurrentUser, SettingsKeyPath, name, text, false, false, nullptr, 0);
}

const unsigned char* KeyBytes(const std::string& key) { return reinterpret_cast<const unsigned char*>(key.data()); }

// The settings form's password; false without the key or a stored one.
bool ReadSettingsPassword(std::string& password)
{
    std::string key;
    return RememberedPasswordKey(key) && ReadRegString(RegRoot::CurrentUser, SettingsKeyPath, kPassword, true,
                                                       KeyBytes(key), static_cast<int>(key.size()), password);
}

// Keeps `password` in the settings form; an older one is removed when it
// cannot be, so it is never offered again.
void WriteSettingsPassword(const std::string& password)
{
    std::string key;
    if (!RememberedPasswordKey(key) || !WriteRegString(RegRoot::CurrentUser, SettingsKeyPath, kPassword, password,
                                                       false, true, KeyBytes(key), static_cast<int>(key.size())))
        DeleteSettingValue(kPassword);
}

}  // namespace

RememberedPassword LoadRememberedPassword(const std::string& safePath)
{
    RememberedPassword r;
    const bool rememberSet = !ReadPlain(kRememberPassword).empty();
    if (ReadPreferences().useKeyring) {
        const KeyringResult found = KeyringLookup(safePath, r.password);
        // Unavailable falls through to the settings form below, with keeper still at its default,
        // Settings.
        if (found != KeyringResult::Unavailable) {
            r.keeper = PasswordKeeper::Keyring;
            r.canRemember = true;
            r.remember = found == KeyringResult::Done;
            if (found == KeyringResult::NotFound && rememberSet) {
                // Offered from the settings form; the open moves it here.
                ReadSettingsPassword(r.password);
                // Set even if the read above failed: the stored choice stands, with an empty
                // password.
                r.remember = true;
            }
            return r;
        }
    }
    std::string key;
    r.canRemember = RememberedPasswordKey(key);
    r.remember = rememberSet;
    if (r.canRemember && rememberSet) ReadSettingsPassword(r.password);
    return r;
}

void SaveRememberedPassword(PasswordKeeper keeper, const std::string& safePath, const std::string& password,
                            bool remember)
{
    WritePlain(kLastPath, safePath);
    if (!remember) {
        if (keeper == PasswordKeeper::Keyring) KeyringClear(safePath);
        DeleteSettingValue(kRememberPassword);
        DeleteSettingValue(kPassword);
        return;
    }
    // Readers only test this value for being non-empty, so any other text would count as set too.
    WritePlain(kRememberPassword, "r");
    // If the store fails, the password goes to the settings form. A later load that gets NotFound
    // from the keyring then sees the flag set and offers it from there.
    if (keeper == PasswordKeeper::Keyring && KeyringStore(safePath, password) == KeyringResult::Done) {
        // Removed only once the keyring holds the password, so a failed store does not lose it.
        DeleteSettingValue(kPassword);
        return;
    }
    WriteSettingsPassword(password);
}

void UpdateRememberedPassword(const std::string& safePath, const std::string& password)
{
    if (ReadPreferences().useKeyring) {
        std::string old;
        const KeyringResult found = KeyringLookup(safePath, old);
        // The lookup is made for its result alone, so the old plaintext is wiped at once.
        WipeMemory(old.data(), old.size());
        const bool rememberSet = !ReadPlain(kRememberPassword).empty();
        // NotFound with the flag set means the choice to remember stands without a keyring item,
        // so the new password is stored as one.
        if (found == KeyringResult::Done || (found == KeyringResult::NotFound && rememberSet)) {
            if (KeyringStore(safePath, password) == KeyringResult::Done) {
                WritePlain(kLastPath, safePath);
                DeleteSettingValue(kPassword);
                return;
            }
            // Never leave the old password there to be offered.
            KeyringClear(safePath);
        } else if (found == KeyringResult::NotFound) {
            // Nothing is remembered for this safe, so the new password is not stored and only the
            // last path changes.
            WritePlain(kLastPath, safePath);
            return;
        }
    }
    // Reached with the keyring switched off, unavailable or failing to store. The password comes
    // first here, unlike in the functions above, and both are strings, so a swap would still
    // compile.
    UpdateRememberedSafe(password, safePath);
}

}  // namespace zelbrin
