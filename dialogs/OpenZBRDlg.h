// The open-safe dialog: asks for a safe's path and password. It remembers the
// last path and, on request, the password (in the desktop's keyring, else in
// the per-user settings; a line under the box says which). With an
// attempt function it stays open until the safe opens (or the user gives up),
// and it remembers only what opened.
#pragma once

#include "dialogs/RememberedPassword.h"

#include <wx/dialog.h>

#include <functional>

class wxCheckBox;
class wxFileDirPickerEvent;
class wxFilePickerCtrl;
class wxStaticText;
class wxTextCtrl;

class OpenZBRDlg : public wxDialog {
public:
    enum { ID_PATH = 4097, ID_PASSWORD = 4098, ID_REMEMBER = 4099, ID_KEPT_WHERE = 4100 };

    // Tries to open the safe at `path` with `password`: an empty text when it
    // opened, else why not, to be shown to the user.
    using Attempt = std::function<wxString(const wxString& path, const wxString& password)>;

    // Shows the dialog modally with `initialPath` (null for none) pre-filled.
    // OK runs `attempt` (when given); a failure is shown and the dialog stays
    // for another try. True once OK succeeded, with the chosen path and
    // password in the out values; false on Cancel or close, the out values
    // untouched.
    static bool Ask(wxWindow* parent, const wxString* initialPath, wxString& path, wxString& password,
                    const Attempt& attempt = {});

    // Builds the dialog and fills it from the settings.
    OpenZBRDlg(wxWindow* parent, const wxString& caption);

    // Shows `path`, clears the password and unticks "Remember password".
    void SetInitialPath(const wxString& path);
    void SetAttempt(const Attempt& attempt) { m_attempt = attempt; }

    // The results; valid after OK.
    wxString GetPath() const { return m_path; }
    wxString GetPassword() const { return m_password; }

    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnPathChanged(wxFileDirPickerEvent& event);
    void OnPasswordEdited(wxCommandEvent& event);

private:
    void CreateControls();
    void LoadSettings();
    void SaveSettings();
    // Puts the keyboard in the password field once a path is there, else
    // in the path field.
    void FocusFirstEmptyField();
    // With the keyring in use: shows the password kept there for the path
    // in the field, ticked; without one, takes back a password it showed
    // for another path (never one the user typed).
    void ShowKeyringPassword();

    wxFilePickerCtrl* m_pathPicker = nullptr;
    wxTextCtrl* m_passwordText = nullptr;
    wxCheckBox* m_rememberBox = nullptr;
    wxStaticText* m_keptWhere = nullptr;

    wxString m_path;
    wxString m_password;
    bool m_remember = false;
    bool m_keptRemember = false;  // the stored choice while no key lets it be used
    zelbrin::PasswordKeeper m_keeper = zelbrin::PasswordKeeper::Settings;
    bool m_passwordRemembered = false;  // the field shows a remembered password, not a typed one
    Attempt m_attempt;

    wxDECLARE_EVENT_TABLE();
};
