// The dialogs' own message boxes go through one replaceable function, so that
// tests can record them instead of blocking on a modal box.
#pragma once

#include <functional>

#include <wx/string.h>

class wxWindow;

using MessageHook = std::function<int(const wxString& text, const wxString& caption, long style, wxWindow* parent)>;

// Shows a message box (wxMessageBox unless a hook is set) and returns its answer.
int ShowMessage(const wxString& text, const wxString& caption, long style, wxWindow* parent);

// Replaces the message box by `hook`; an empty hook restores wxMessageBox.
// Returns the hook that was set before.
MessageHook SetMessageHook(MessageHook hook);
