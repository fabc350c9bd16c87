// The dialogs' own message boxes go through one replaceable function, so that
// tests can record them instead of blocking on a modal box.
#pragma once

#include <functional>

#include <wx/string.h>

class wxWindow;

using MessageHook = std::function<int(const wxString& text, const wxString& caption, long style, wxWindow* parent)>;

// Shows a message box, unless a hook is set, and returns its answer as
// wxMessageBox does (wxOK, wxYES, wxNO or wxCANCEL). The box is wide enough to
// show its whole title and is centred on `parent` (the screen when null).
int ShowMessage(const wxString& text, const wxString& caption, long style, wxWindow* parent);

// Replaces the message box by `hook`; an empty hook restores the box.
// Returns the hook that was set before.
MessageHook SetMessageHook(MessageHook hook);
