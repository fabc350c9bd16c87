// Where a remembered password is kept: the desktop's keyring (one item per
// safe) when Preferences allow it and a keyring service answers, else the
// settings form (the last safe's password only, encrypted with the key of
// zelbrin.conf). The open dialog, and the window after it created a safe
// or changed a password, go through these.
#pragma once

#include <string>

namespace zelbrin {

enum class PasswordKeeper { Keyring, Settings };

struct RememberedPassword {
    PasswordKeeper keeper = PasswordKeeper::Settings;
    bool remember = false;  // what "Remember password" shows (the stored choice when it cannot)
    std::string password;   // empty when none is remembered; the caller wipes it
    // False when nothing can be remembered: the settings form without the
    // key of zelbrin.conf.
    bool canRemember = false;
};

// What is remembered for `safePath`, the last safe opened. A password still
// in the settings form is offered from there while the keyring is used, so
// the next successful open moves it.
RememberedPassword LoadRememberedPassword(const std::string& safePath);

// After `safePath` opened with `password`: remembers it as the last safe
// and, with `remember`, keeps the password where `keeper` says (the
// settings form when the keyring fails now); with the keyring it leaves no
// password in the settings file. Without `remember` the safe's keyring item
// and the settings form's password are removed.
void SaveRememberedPassword(PasswordKeeper keeper, const std::string& safePath, const std::string& password,
                            bool remember);

// After the password of `safePath` was set (a new safe, a changed password):
// replaces a remembered password wherever it is kept, so no outdated one is
// offered.
void UpdateRememberedPassword(const std::string& safePath, const std::string& password);

}  // namespace zelbrin
