#include "app/ZBRApp.h"

#include "app/ZBRMainFrame.h"
#include "util/LockedMemory.h"

bool ZBRApp::OnInit()
{
    // The password and key never end up in a core file.
    zelbrin::KeepOutOfCoreFiles();
    // The file-type keywords are handled by main before the toolkit starts.
    const wxArrayString args = argv.GetArguments();
    auto* frame = new ZBRMainFrame(nullptr, "Zelbrin", wxSize(800, 600), args);
    SetTopWindow(frame);
    frame->Show(true);
    return true;
}
