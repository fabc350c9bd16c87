// Writes the desktop entry and the shared-mime-info package an installed
// build ships, from the texts the per-user association writes, so the two
// never differ.
//   make_desktop_files FOLDER   writes FOLDER/zelbrin.desktop and FOLDER/zelbrin.xml
#include "util/DesktopIntegration.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

bool Write(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (out) return true;
    std::fprintf(stderr, "make_desktop_files: cannot write %s\n", path.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_desktop_files FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    // An installed program is found on PATH, whatever the prefix a package
    // installs it under.
    const std::string entry = zelbrin::DesktopEntryText("zelbrin");
    if (entry.empty()) return 1;
    bool ok = Write(folder + "/" + zelbrin::kDesktopEntryName, entry);
    ok = Write(folder + "/" + zelbrin::kMimePackageName, zelbrin::MimePackageText()) && ok;
    return ok ? 0 : 1;
}
