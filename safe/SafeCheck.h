// Read-only verification of a safe file: the database's own integrity, the
// format tag and password check, and that every stored row makes sense under
// the password (names and contents decrypt, the folder tree is sound, files
// and their content rows match).
#pragma once

#include <string>
#include <vector>

namespace zelbrin {

struct SafeCheckReport {
    // 0 when the rows were checked; ErrOpenFailed when the file could not be
    // read as a safe (the problems say why); ErrWrongPassword when the
    // password does not open it; ErrBadPassword for an empty or too long one.
    int error = 0;
    // One line per problem found, in the order found.
    std::vector<std::string> problems;

    bool Clean() const { return error == 0 && problems.empty(); }
};

// Checks the safe at `path` (UTF-8) through a connection of its own that is
// opened read-only, so the file is never changed, whatever it holds. Never
// throws for anything the file holds.
SafeCheckReport CheckSafe(const std::string& path, const unsigned char* password, int length);

}  // namespace zelbrin
