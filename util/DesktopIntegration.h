// The freedesktop association of safe files (*.zbn) with the program: a
// shared-mime-info package, a desktop entry, the icons and the default
// application in mimeapps.list, all in the user's XDG folders.
#pragma once

#include <string>
#include <vector>

namespace zelbrin {

extern const char* const kSafeMimeType;      // "application/x-zelbrin-safe"
extern const char* const kDesktopEntryName;  // "zelbrin.desktop"
extern const char* const kMimePackageName;   // "zelbrin.xml"

// Quotes one argument for the Exec key of a desktop entry: double quotes,
// with " ` $ \ escaped and % doubled, then the escapes of a string value.
// False for text that is not valid UTF-8 or holds a control character other
// than newline, tab and carriage return.
bool QuoteExecArgument(const std::string& argument, std::string& out);

// The desktop entry that opens a safe with the program at `programPath`;
// empty when the path cannot be quoted.
std::string DesktopEntryText(const std::string& programPath);

// The shared-mime-info package declaring the safe type for *.zbn.
std::string MimePackageText();

// The text of a mimeapps.list with the default application of `mimeType`
// set to `desktopId`, or removed when `desktopId` is empty. Only that line of
// the [Default Applications] group changes; every other line stays as it is.
std::string SetDefaultApplication(const std::string& text, const std::string& mimeType,
                                  const std::string& desktopId);

// Runs `program` (looked up on PATH) with `arguments`, without a shell, and
// waits for it (killing it after `timeoutSeconds`). Standard output goes to
// `output` when given, else is discarded. True when it ran and exited with 0;
// false when it is missing, failed or timed out.
bool RunProgram(const std::string& program, const std::vector<std::string>& arguments, std::string* output = nullptr,
                int timeoutSeconds = 60);

// Installs the association for the program at `programPath` (an absolute
// path; one holding '%' is started through a link in the user's data folder,
// since the desktop refuses such an entry) and refreshes the MIME and desktop databases when their tools are
// present. True when every file was written.
bool InstallDesktopAssociation(const std::string& programPath);

// Removes what InstallDesktopAssociation installed. True when nothing of it
// is left.
bool RemoveDesktopAssociation();

}  // namespace zelbrin
