// Where zelbrin-cli takes passwords from: a file, the environment, or the
// terminal without echo. Never from the command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zelbrin::cli {

// Password bytes, wiped when destroyed.
class Secret {
public:
    Secret() = default;
    ~Secret() { Wipe(); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    void Wipe();
    std::string& Text() { return m_text; }
    const std::string& Text() const { return m_text; }
    const unsigned char* Data() const { return reinterpret_cast<const unsigned char*>(m_text.data()); }
    int Size() const { return static_cast<int>(m_text.size()); }

private:
    std::string m_text;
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
