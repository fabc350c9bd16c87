// Everything modal the main window does goes through this seam: dialogs,
// choosers, message boxes, the progress box, the drag loop and the launch of
// documents. The program shows the real ones (RealModalUi); tests answer from
// a script. The commands' logic stays in the window.
#pragma once

#include "util/Settings.h"

#include <wx/arrstr.h>
#include <wx/dnd.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

#include <functional>
#include <memory>

class wxWindow;

namespace zelbrin {

// Owned: a message dialog with the main window as parent. Plain: the
// toolkit's simple message box without a parent.
enum class MessageKind { Owned, Plain };

// A progress box that is open while a long import or save-out runs.
class ProgressUi {
public:
    virtual ~ProgressUi() = default;
    // `permille` of the work done (-1 when the total is unknown) and a line of
    // text. False when the user asked to stop.
    virtual bool Update(int permille, const wxString& text) = 0;
};

// Tries to open the safe at `path` with `password`: an empty text when it
// opened, else why not, for the user.
using OpenAttempt = std::function<wxString(const wxString& path, const wxString& password)>;

class ModalUi {
public:
    virtual ~ModalUi() = default;

    // The button pressed (wxID_OK for an OK-only box).
    virtual int ShowMessage(const wxString& text, const wxString& caption, MessageKind kind, long style) = 0;
    // The new-safe wizard; true when finished.
    virtual bool RunCreateWizard(wxString& path, wxString& password, bool& connect) = 0;
    // The open-safe dialog, pre-filled with `initialPath` when not null. Each
    // OK runs `attempt`; a failure is shown and the user may try again. True
    // once a safe opened, false when the user gave up.
    virtual bool AskOpenSafe(const wxString* initialPath, const OpenAttempt& attempt) = 0;
    virtual bool AskChangePassword(const wxString& currentPassword, wxString& newPassword) = 0;
    // Edit > Preferences over `preferences`; true on OK, with them changed.
    virtual bool AskPreferences(zelbrin::Preferences& preferences) = 0;
    // The multi-item message box; the id of the button pressed.
    virtual int AskMultiItems(const wxString& caption, const wxString& message, const wxString& footer,
                              const wxArrayString& items, long style, const wxSize& size) = 0;
    // The file dialog with multiple selection: full paths and file names.
    virtual bool ChooseFiles(const wxString& message, wxArrayString& paths, wxArrayString& names) = 0;
    virtual bool ChooseDirectory(const wxString& message, wxString& path) = 0;
    // The text-entry box, pre-filled with `initial`.
    virtual bool GetTextFromUser(const wxString& message, const wxString& caption, const wxString& initial,
                                 wxString& text) = 0;
    virtual void ShowAbout() = 0;
    // Opens a document with the desktop's default application.
    virtual bool LaunchDocument(const wxString& path) = 0;
    // Opens a progress box with a Cancel button.
    virtual std::unique_ptr<ProgressUi> OpenProgress(const wxString& title, const wxString& message) = 0;
    // Runs the drag loop of an internal drag started on `source`; returns
    // when the drag ends.
    virtual wxDragResult RunDrag(wxDataObject& data, wxWindow* source) = 0;
};

// The real dialogs, owned by `owner` where a dialog needs a parent.
std::unique_ptr<ModalUi> MakeRealModalUi(wxWindow* owner);

}  // namespace zelbrin
