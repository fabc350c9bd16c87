// The change-password dialog: asks for the old password once and the new one
// twice, and checks the old one against the password its caller hands it.
#pragma once

#include <wx/dialog.h>

class wxTextCtrl;

class ChangePassDlg : public wxDialog {
public:
    enum { ID_OLD_PASSWORD = 4097, ID_NEW_PASSWORD = 4098, ID_RETYPE = 4099 };

    // Shows the dialog modally. True when OK was accepted, with the new
    // password in `newPassword`; false on Cancel or close, `newPassword`
    // untouched.
    static bool Ask(wxWindow* parent, const wxString& currentPassword, wxString& newPassword);

    ChangePassDlg(wxWindow* parent, const wxString& currentPassword);

    // The accepted new password; empty until OK is accepted.
    wxString GetNewPassword() const { return m_newPassword; }

    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);

private:
    void CreateControls();

    wxTextCtrl* m_oldPasswordText = nullptr;
    wxTextCtrl* m_newPasswordText = nullptr;
    wxTextCtrl* m_retypeText = nullptr;

    wxString m_currentPassword;
    wxString m_newPassword;

    wxDECLARE_EVENT_TABLE();
};
