// What the program ships beside its code, compiled in: the icons installed
// for the file association and where an installed build keeps zelbrin.conf.
#pragma once

namespace zelbrin {

// SVG text of the program's icon and of the safe files' icon.
extern const char kProgramIconSvg[];
extern const char kSafeIconSvg[];

// zelbrin.conf of an installed build: relative to the program's folder, and
// the configured install path.
extern const char kConfigRelative[];
extern const char kConfigInstalled[];

}  // namespace zelbrin
