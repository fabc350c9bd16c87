// Where zelbrin-cli takes passwords from: a file, the environment, or the
// terminal without echo. Never from the command line.
#pragma once

#include "safe/EntryManager.h"
#include "util/LockedMemory.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelbrin::cli {

// Password bytes (at most kMaxPasswordBytes) in locked memory, wiped when
// replaced and when destroyed.
class Secret {
public:
    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    void Wipe();
    // Takes `n` bytes; more than kMaxPasswordBytes is a programming error.
    void Assign(const char* bytes, size_t n);
    std::string_view View() const { return {m_bytes->data(), m_size}; }
    const unsigned char* Data() const { return reinterpret_cast<const unsigned char*>(m_bytes->data()); }
    int Size() const { return static_cast<int>(m_size); }

private:
    Locked<std::array<char, kMaxPasswordBytes>> m_bytes;
    size_t m_size = 0;
};

struct PasswordSource {
    std::optional<std::string> file;  // --password-file / --new-password-file
    const char* fileOption;           // its option's name, for messages
    const char* environment;          // ZELBRIN_PASSWORD / ZELBRIN_NEW_PASSWORD
    std::string prompt;               // first prompt on the terminal
    bool askTwice;                    // a new password: typed twice on the terminal
    bool isNew;                       // a new password must be valid UTF-8
};

// Takes the password from the first source that is given. The bytes are the
// UTF-8 text as typed or stored (a file's first line without its line end).
// False with a one-line reason when no password can be had, or it is empty,
// longer than 1024 bytes, or (new ones) not UTF-8 text.
bool GetPassword(const PasswordSource& source, Secret& out, std::string& error);

}  // namespace zelbrin::cli
