// The program's about box.
#pragma once

#include <functional>

#include <wx/aboutdlg.h>
#include <wx/string.h>

// The program's version compiled in at build time as four numbers joined by
// dots ("0.9.0.1"); false when the build has no valid four-number version.
bool GetFileVersionText(wxString& out);

// Checks a version text of four numbers of 16 bits each joined by dots and
// puts it into `out` in canonical form; false, `out` untouched, otherwise.
bool ParseFileVersion(const wxString& text, wxString& out);

// The information the about box shows. `versionText` supplies the version;
// when it fails, no version is set.
wxAboutDialogInfo MakeAboutInfo(const std::function<bool(wxString&)>& versionText = GetFileVersionText);

// Shows the about box modally and returns when the user closes it.
void ShowAboutBox();
