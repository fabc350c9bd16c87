#include "dialogs/AboutBox.h"

#include <wx/arrstr.h>
#include <wx/generic/aboutdlgg.h>

#ifndef ZELBRIN_VERSION_TEXT
#define ZELBRIN_VERSION_TEXT ""
#endif
#ifndef ZELBRIN_BUILD_YEAR
#define ZELBRIN_BUILD_YEAR ""
#endif

bool ParseFileVersion(const wxString& text, wxString& out)
{
    const wxArrayString parts = wxSplit(text, '.', '\0');
    if (parts.size() != 4) return false;
    unsigned long numbers[4];
    for (size_t i = 0; i < 4; ++i) {
        const wxString& part = parts[i];
        if (part.empty() || part.length() > 5 || part.find_first_not_of(wxT("0123456789")) != wxString::npos)
            return false;
        if (!part.ToULong(&numbers[i]) || numbers[i] > 0xFFFF) return false;
    }
    out = wxString::Format(wxT("%lu.%lu.%lu.%lu"), numbers[0], numbers[1], numbers[2], numbers[3]);
    return true;
}

bool GetFileVersionText(wxString& out)
{
    return ParseFileVersion(wxT(ZELBRIN_VERSION_TEXT), out);
}

wxAboutDialogInfo MakeAboutInfo(const std::function<bool(wxString&)>& versionText)
{
    wxAboutDialogInfo info;
    info.SetName(wxT("Zelbrin"));
    // Only facts of this build: the project has no web page or address of
    // its own to name.
    const wxString year = wxT(ZELBRIN_BUILD_YEAR);
    info.SetCopyright(year.empty() ? wxString(wxT("(C) Orvanta")) : wxT("(C) ") + year + wxT(" Orvanta"));
    wxString version;
    if (versionText && versionText(version)) info.SetVersion(version);
    info.AddDeveloper(wxT("The Zelbrin developers"));
    info.SetDescription(wxT("\nZBN is freeware for keeping your private files in an encrypted safe.\n\n"));
    return info;
}

void ShowAboutBox()
{
    // The toolkit's about boxes are modeless on GTK and would return at once;
    // its generic box is shown modally here instead.
    wxGenericAboutDialog box(MakeAboutInfo());
    box.ShowModal();
}
