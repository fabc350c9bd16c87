// Registry-style keys over the settings files (see SettingsStore.h).
#include "util/SettingsStore.h"

namespace zelbrin {

namespace {

// The empty path is the root itself, which exists even in an empty store.
bool KeyExists(const SettingsKeys& keys, const std::string& path) { return path.empty() || keys.count(path) != 0; }

}  // namespace

// Keeps the path, not the loaded keys: the other methods load the store again, so they see changes
// made since and can find the key gone. Closing first leaves the object closed when the open
// fails.
long RegKey::OpenKey(const std::string& path)
{
    CloseKey();
    if (!IsValidKeyPath(path)) return RegInvalidParameter;
    SettingsKeys keys;
    if (!LoadSettings(m_root, keys)) return RegAccessDenied;
    if (!KeyExists(keys, path)) return RegNotFound;
    m_open = true;
    m_access = kKeyAllAccess;
    m_path = path;
    return RegOk;
}

long RegKey::CreateKey(const std::string& path)
{
    long result = OpenKey(path);
    if (result != RegNotFound) return result;
    result = ModifySettings(m_root, [&](SettingsKeys& keys, bool& changed) {
        // Checked again under the lock, since another process may have created the key after
        // OpenKey looked.
        if (!KeyExists(keys, path)) {
            AddKey(keys, path);
            changed = true;
        }
        return RegOk;
    });
    if (result != RegOk) return result;
    m_open = true;
    m_access = kKeyAllAccess;
    m_path = path;
    return RegOk;
}

long RegKey::QueryValue(const char* name, std::vector<unsigned char>& data, uint32_t& type) const
{
    data.clear();
    type = RegNone;
    if (!m_open) return RegInvalidHandle;
    SettingsKeys keys;
    if (!LoadSettings(m_root, keys)) return RegAccessDenied;
    auto key = keys.find(m_path);
    if (key == keys.end()) return RegNotFound;
    auto value = key->second.find(name ? name : "");
    if (value == key->second.end()) return RegNotFound;
    data.assign(value->second.data.begin(), value->second.data.end());
    type = value->second.type;
    return RegOk;
}

long RegKey::SetValue(const char* name, uint32_t type, const std::string& text)
{
    if (!m_open) return RegInvalidHandle;
    if (type != RegSz && type != RegExpandSz) return RegInvalidParameter;
    return ModifySettings(m_root, [&](SettingsKeys& keys, bool& changed) {
        // A key deleted since it was opened is reported, not brought back by the operator[] below.
        if (!KeyExists(keys, m_path)) return RegNotFound;
        SettingsValue value{static_cast<RegType>(type), text};
        auto [slot, added] = keys[m_path].try_emplace(name ? name : "", value);
        // try_emplace leaves an existing value alone, so it can be compared here before it is
        // overwritten. An equal type and text leave `changed` false, and the file is not
        // rewritten.
        changed = added || !(slot->second == value);
        slot->second = std::move(value);
        return RegOk;
    });
}

long RegKey::DeleteValue(const char* name)
{
    if (!m_open) return RegInvalidHandle;
    return ModifySettings(m_root, [&](SettingsKeys& keys, bool& changed) {
        auto key = keys.find(m_path);
        if (key == keys.end() || key->second.erase(name ? name : "") == 0) return RegNotFound;
        changed = true;
        return RegOk;
    });
}

long RegKey::EnumSubkeys(std::vector<std::string>& names) const
{
    names.clear();
    if (!m_open) return RegInvalidHandle;
    SettingsKeys keys;
    if (!LoadSettings(m_root, keys)) return RegAccessDenied;
    if (!KeyExists(keys, m_path)) return RegNotFound;
    std::string prefix = m_path.empty() ? "" : m_path + "\\";
    // Relies on the sorted order, which keeps keys with the same prefix together. For "Software",
    // the key "Software\orvanta" gives "orvanta", while "Software\orvanta\Zelbrin" is passed over
    // because a further separator follows.
    for (auto it = keys.lower_bound(prefix); it != keys.end(); ++it) {
        if (it->first.compare(0, prefix.size(), prefix) != 0) break;
        std::string rest = it->first.substr(prefix.size());
        if (!rest.empty() && rest.find('\\') == std::string::npos) names.push_back(rest);
    }
    return RegOk;
}

bool RegKey::DeleteKeyTree()
{
    if (!m_open || m_path.empty()) return false;
    return ModifySettings(m_root, [&](SettingsKeys& keys, bool& changed) {
        auto key = keys.find(m_path);
        if (key == keys.end()) return RegNotFound;
        keys.erase(key);
        // The separator keeps "zbn" from taking "zbn2" along. A new search is needed because a key
        // such as "zbn-x" sorts between "zbn" and "zbn\shell".
        std::string prefix = m_path + "\\";
        for (auto it = keys.lower_bound(prefix); it != keys.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
            it = keys.erase(it);
        changed = true;
        return RegOk;
    }) == RegOk;
}

// The root stays set, so the object can open another path afterwards.
void RegKey::CloseKey()
{
    m_open = false;
    m_access = 0;
    m_path.clear();
}

}  // namespace zelbrin
