#include "app/ZBRApp.h"

#include "util/DesktopIntegration.h"
#include "util/Settings.h"
#include "util/SettingsStore.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

wxIMPLEMENT_APP_NO_MAIN(ZBRApp);

namespace {

// Full path of the running program file; empty when it cannot be read.
std::string ProgramPath()
{
    std::vector<char> buffer(10240);
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
}

// "reg_file_type" and "unreg_file_type": the file association alone, without
// the toolkit, so an installer or a session without a display can run them.
// 0 on success; 1 with one line on standard error on failure.
int RunFileTypeKeyword(const std::string& keyword)
{
    const bool reg = keyword == "reg_file_type";
    const std::string dataHome = zelbrin::XdgDataHome();
    const std::string configHome = zelbrin::XdgConfigHome();
    if (dataHome.empty() || configHome.empty()) {
        std::fprintf(stderr, "zelbrin: %s failed: no home folder to keep the association in\n", keyword.c_str());
        return 1;
    }
    bool ok;
    if (reg) {
        ok = zelbrin::RegisterFileType(ProgramPath());
    } else {
        // Its result only says whether the classes key was there; done means
        // that nothing of the association is left.
        zelbrin::UnregisterFileType();
        ok = zelbrin::RemoveDesktopAssociation();
    }
    if (ok) return 0;
    std::fprintf(stderr, "zelbrin: %s failed: the association could not be %s in %s and %s/mimeapps.list\n",
                 keyword.c_str(), reg ? "written" : "removed", dataHome.c_str(), configHome.c_str());
    return 1;
}

// The text of --help, with where this program finds its help page.
std::string HelpText()
{
    const std::string helpPage = zelbrin::FindShippedFile("help.html");
    return "Usage: zelbrin [SAFE]\n"
           "       zelbrin reg_file_type | unreg_file_type\n"
           "       zelbrin --help | --version\n"
           "\n"
           "Keeps files in an encrypted safe (.zbn): opens the window and asks for the\n"
           "safe to open and its password, SAFE filled in when given.\n"
           "\n"
           "  reg_file_type     open .zbn files with this program for the current user\n"
           "                    (the desktop entry, MIME type and icons under\n"
           "                    $XDG_DATA_HOME, the default in $XDG_CONFIG_HOME/mimeapps.list)\n"
           "  unreg_file_type   remove that association again\n"
           "  --help            show this help\n"
           "  --version         show the version\n"
           "\n"
           "Exit status: 0 success, 1 the association could not be changed.\n"
           "Help page: " +
           (helpPage.empty() ? std::string("not installed") : helpPage) + "\n";
}

}  // namespace

int main(int argc, char** argv)
{
    // What needs no window is done before the toolkit starts, so it works
    // without a display.
    if (argc == 2) {
        const std::string word = argv[1];
        if (word == "reg_file_type" || word == "unreg_file_type") return RunFileTypeKeyword(word);
        if (word == "--version") {
            std::printf("zelbrin %s\n", ZELBRIN_VERSION_TEXT);
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
        }
        if (word == "--help") {
            std::fputs(HelpText().c_str(), stdout);
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
        }
    }
    return wxEntry(argc, argv);
}
