// Reading and writing single values of the program's settings key as the
// dialogs store them, for tests of what they remember.
#pragma once

#include "support/TestSupport.h"
#include "util/Settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zelbrin::test {

inline std::optional<std::string> ReadPlain(const char* name)
{
    std::string text;
    if (!ReadRegString(RegRoot::CurrentUser, SettingsKeyPath, name, false, nullptr, 0, text)) return std::nullopt;
    return text;
}

inline void WritePlain(const char* name, const std::string& text)
{
    ASSERT_TRUE(WriteRegString(RegRoot::CurrentUser, SettingsKeyPath, name, text, false, false, nullptr, 0));
}

// The password remembered in the settings form (encrypted with the key of
// the installed configuration); none without that key.
inline std::optional<std::string> ReadPassword()
{
    std::string key, text;
    if (!RememberedPasswordKey(key) || !ReadRegString(RegRoot::CurrentUser, SettingsKeyPath, "password", true,
                                                      Bytes(key), static_cast<int>(key.size()), text))
        return std::nullopt;
    return text;
}

inline void WritePassword(const std::string& text)
{
    std::string key;
    ASSERT_TRUE(RememberedPasswordKey(key));
    ASSERT_TRUE(WriteRegString(RegRoot::CurrentUser, SettingsKeyPath, "password", text, false, true, Bytes(key),
                               static_cast<int>(key.size())));
}

}  // namespace zelbrin::test
