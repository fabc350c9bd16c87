// Layout pieces shared by the program's dialogs.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/intl.h>
#include <wx/sizer.h>

// Adds the dialog's bottom row to `outer`: "OK" (the default button) and
// "Cancel", aligned right, `border` pixels apart and from the edges.
inline void AddOkCancelRow(wxDialog* dialog, wxSizer* outer, int border)
{
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* ok = new wxButton(dialog, wxID_OK, _("OK"));
    ok->SetDefault();
    buttons->Add(ok, 0, wxALIGN_CENTER | wxLEFT, border);
    buttons->Add(new wxButton(dialog, wxID_CANCEL, _("Cancel")), 0, wxALIGN_CENTER | wxLEFT, border);
    outer->Add(buttons, 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT | wxBOTTOM, border);
}
