// Layout pieces shared by the program's dialogs.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/intl.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include <algorithm>

// The open choosers' filter for safes. GTK matches patterns case-sensitively,
// so each letter of the extension is given in both cases (X.ZBN, a.Zbn).
// (Not for saving: the toolkit appends the pattern's extension to a name
// typed without one.)
inline const wxString kSafeWildcard = wxT("Zelbrin safes (*.zbn)|*.[zZ][bB][nN]");

// The width a top-level window needs for the window manager to show `title`
// whole: the text in its (often bold, a little larger) title font, and the
// manager's buttons beside it.
inline int TitleRoom(const wxWindow* window, const wxString& title)
{
    wxFont bold = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    bold.MakeBold();
    int boldWidth = 0;
    window->GetTextExtent(title, &boldWidth, nullptr, nullptr, nullptr, &bold);
    return std::max(window->GetTextExtent(title).x, boldWidth) * 5 / 4 + 120;
}

// Adds the dialog's bottom row to `outer`: "OK" (the default button) and
// "Cancel", aligned right, `border` pixels apart and from the edges.
inline void AddOkCancelRow(wxDialog* dialog, wxSizer* outer, int border)
{
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* ok = new wxButton(dialog, wxID_OK, _("OK"));
    ok->SetDefault();
    buttons->Add(ok, 0, wxALIGN_CENTER | wxLEFT, border);
    buttons->Add(new wxButton(dialog, wxID_CANCEL, _("Cancel")), 0, wxALIGN_CENTER | wxLEFT, border);
    // A vertical box sizer takes no vertical alignment (the toolkit asserts).
    int align = wxALIGN_RIGHT;
    const auto* box = dynamic_cast<wxBoxSizer*>(outer);
    if (!box || box->GetOrientation() != wxVERTICAL) align |= wxALIGN_CENTER_VERTICAL;
    outer->Add(buttons, 0, align | wxLEFT | wxRIGHT | wxBOTTOM, border);
}
