// The application object: handles the two file-type keywords and otherwise
// opens the main window.
#pragma once

#include <wx/app.h>

class ZBRApp : public wxApp {
public:
    // False (no window, the program ends) after "reg_file_type" or
    // "unreg_file_type"; otherwise shows the main window and returns true.
    bool OnInit() override;
};
