// The open-safe dialog: asks for a safe's path and password. It remembers the
// last path and, on request, the password in the per-user settings; it opens
// nothing and checks nothing.
#pragma once

#include <wx/dialog.h>

class wxCheckBox;
class wxFilePickerCtrl;
class wxTextCtrl;

class OpenZBRDlg : public wxDialog {
public:
    enum { ID_PATH = 4097, ID_PASSWORD = 4098, ID_REMEMBER = 4099 };

    // Shows the dialog modally with `initialPath` (null for none) pre-filled.
    // True on OK, with the chosen path and password in the out values; false
    // on Cancel or close, the out values untouched.
    static bool Ask(wxWindow* parent, const wxString* initialPath, wxString& path, wxString& password);

    // Builds the dialog and fills it from the settings.
    OpenZBRDlg(wxWindow* parent, const wxString& caption);

    // Shows `path`, clears the password and unticks "Remember password".
    void SetInitialPath(const wxString& path);

    // The results; valid after OK.
    wxString GetPath() const { return m_path; }
    wxString GetPassword() const { return m_password; }

    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);

private:
    void CreateControls();
    void LoadSettings();
    void SaveSettings();

    wxFilePickerCtrl* m_pathPicker = nullptr;
    wxTextCtrl* m_passwordText = nullptr;
    wxCheckBox* m_rememberBox = nullptr;

    wxString m_path;
    wxString m_password;
    wxString m_remember;

    wxDECLARE_EVENT_TABLE();
};
