// Looks at a safe file without opening it in the window: on a connection of
// its own, closed again at once.
#pragma once

#include "safe/EntryManager.h"

#include <string>

namespace zelbrin {

// Opens the safe at `path` (UTF-8) with `password` and closes it: 0 when it
// opens, else why not (ErrWrongPassword, ErrOpenFailed, ErrBadPassword).
// Nothing in the file changes. A lock held by another process is waited for
// `busyTimeoutMs` at most.
inline int ProbeSafe(const std::string& path, const std::string& password, int busyTimeoutMs = 60000)
{
    CDBEntryManager probe;
    probe.SetBusyTimeout(busyTimeoutMs);
    probe.SetPassword(reinterpret_cast<const unsigned char*>(password.data()), static_cast<int>(password.size()));
    if (!probe.OpenDatabase(path)) return probe.GetErrorCode() ? probe.GetErrorCode() : ErrOpenFailed;
    probe.CloseDatabase();
    return 0;
}

// Whether the file at `path` is a safe: any password tells, since a safe
// opens with it or calls it wrong.
inline bool IsSafeFile(const std::string& path)
{
    const int error = ProbeSafe(path, "?", 2000);
    return error == 0 || error == ErrWrongPassword;
}

}  // namespace zelbrin
