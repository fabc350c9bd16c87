// What the program ships beside its code, compiled in: the icons installed
// for the file association and where an installed build keeps its files.
#pragma once

namespace zelbrin {

// SVG text of the program's icon and of the safe files' icon.
extern const char kProgramIconSvg[];
extern const char kSafeIconSvg[];

// The folder of an installed build's shipped files (zelbrin.conf, the help
// page, the icon): relative to the program's folder, and the configured
// install path.
extern const char kDataRelative[];
extern const char kDataInstalled[];

}  // namespace zelbrin
