// Remembered passwords in the desktop's Secret Service keyring (libsecret):
// one item per safe path, with the attributes application ("zelbrin") and
// path. Only the window links this; the store and zelbrin-cli never do.
//
// Every call gives up after kKeyringTimeout, so a service that does not
// answer never freezes the caller; none asks to unlock a locked keyring
// (its prompt would not outlive the limit). A missing service is a result,
// never an exception. None of these throws.
#pragma once

#include <chrono>
#include <string>

namespace zelbrin {

constexpr std::chrono::milliseconds kKeyringTimeout{3000};

enum class KeyringResult {
    Done,         // stored, found or removed
    NotFound,     // the service answered: no item for that path
    Unavailable,  // no session bus, no service, locked, it failed or did not answer in time
};

// Stores `password` as the item of `safePath`, replacing the one there.
KeyringResult KeyringStore(const std::string& safePath, const std::string& password);

// Reads the item of `safePath` into `password` (Done); on any other result
// `password` is left as it was. The caller wipes it when done with it.
KeyringResult KeyringLookup(const std::string& safePath, std::string& password);

// Removes the item of `safePath`: Done when one was removed, NotFound when
// there was none.
KeyringResult KeyringClear(const std::string& safePath);

// The label the keyring's own tools show for the item of `safePath`.
std::string KeyringItemLabel(const std::string& safePath);

}  // namespace zelbrin
