// The application object: opens the main window (main handles the two
// file-type keywords before the toolkit starts).
#pragma once

#include <wx/app.h>

class ZBRApp : public wxApp {
public:
    // Shows the main window and returns true.
    bool OnInit() override;
};
