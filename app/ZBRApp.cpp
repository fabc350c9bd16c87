#include "app/ZBRApp.h"

#include "app/ZBRMainFrame.h"
#include "util/LockedMemory.h"
#include "util/Settings.h"

#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Full path of the running program file; empty when it cannot be read.
std::string ProgramPath()
{
    std::vector<char> buffer(10240);
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
}

}  // namespace

bool ZBRApp::OnInit()
{
    // The password and key never end up in a core file.
    zelbrin::KeepOutOfCoreFiles();
    const wxArrayString args = argv.GetArguments();
    if (args.size() == 2) {
        if (args[1] == "reg_file_type") {
            zelbrin::RegisterFileType(ProgramPath());
            return false;
        }
        if (args[1] == "unreg_file_type") {
            zelbrin::UnregisterFileType();
            return false;
        }
    }
    auto* frame = new ZBRMainFrame(nullptr, "Zelbrin", wxSize(800, 600), args);
    SetTopWindow(frame);
    frame->Show(true);
    return true;
}
