/*
 * Asks for the old password and, twice, for a new one, and hands the new one back only when all
 * checks pass. Ask runs the dialog modally; the constructor builds the controls and then looks
 * them up by id. OnOK compares the entries with the current password given by the caller and
 * either reports the first problem, leaving the dialog open, or stores the new password for Ask to
 * fetch.
 */
#include "dialogs/ChangePassDlg.h"
#include "dialogs/DialogLayout.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dialogs/MessageHook.h"

wxBEGIN_EVENT_TABLE(ChangePassDlg, wxDialog)
    EVT_BUTTON(wxID_OK, ChangePassDlg::OnOK)
    EVT_BUTTON(wxID_CANCEL, ChangePassDlg::OnCancel)
wxEND_EVENT_TABLE()

bool ChangePassDlg::Ask(wxWindow* parent, const wxString& currentPassword, wxString& newPassword)
{
    ChangePassDlg dlg(parent, currentPassword);
    // On any other ending `newPassword` keeps the caller's value.
    if (dlg.ShowModal() != wxID_OK) return false;
    newPassword = dlg.GetNewPassword();
    return true;
}

ChangePassDlg::ChangePassDlg(wxWindow* parent, const wxString& currentPassword)
    : m_currentPassword(currentPassword)
{
    Create(parent, wxID_ANY, wxT("Change Password"), wxDefaultPosition, wxSize(310, -1), wxDEFAULT_DIALOG_STYLE);
    CreateControls();
    // The lookups work only after CreateControls has made the fields with these ids; OnOK uses the
    // pointers without a null check.
    m_oldPasswordText = dynamic_cast<wxTextCtrl*>(FindWindow(ID_OLD_PASSWORD));
    m_newPasswordText = dynamic_cast<wxTextCtrl*>(FindWindow(ID_NEW_PASSWORD));
    m_retypeText = dynamic_cast<wxTextCtrl*>(FindWindow(ID_RETYPE));
}

void ChangePassDlg::CreateControls()
{
    const int border = 5;

    auto* outer = new wxFlexGridSizer(2, 1, 0, 0);
    outer->AddGrowableCol(0);

    auto* fields = new wxFlexGridSizer(3, 2, 0, 0);
    fields->AddGrowableCol(1);
    // wxTRANSLATE only marks the labels for the message catalogue; wxGetTranslation in the loop
    // looks them up when the dialog is built.
    const struct {
        const char* label;
        int id;
    } rows[] = {{wxTRANSLATE("Old Password: "), ID_OLD_PASSWORD},
                  {wxTRANSLATE("New Password: "), ID_NEW_PASSWORD},
                  {wxTRANSLATE("Re Type: "), ID_RETYPE}};
    for (const auto& row : rows) {
        fields->Add(new wxStaticText(this, wxID_STATIC, wxGetTranslation(row.label)), 0,
                    wxALIGN_CENTER_VERTICAL | wxALL, border);
        fields->Add(new wxTextCtrl(this, row.id, wxEmptyString, wxDefaultPosition, wxSize(180, -1), wxTE_PASSWORD),
                    0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    }
    outer->Add(fields, 0, wxEXPAND | wxLEFT | wxTOP, border);

    AddOkCancelRow(this, outer, border);

    SetSizer(outer);
    // Fits the window to its contents and makes that its minimum size, so centring has to come
    // after it.
    outer->SetSizeHints(this);
    Centre(wxBOTH);
}

void ChangePassDlg::OnOK(wxCommandEvent& event)
{
    const wxString oldPassword = m_oldPasswordText->GetValue();
    const wxString newPassword = m_newPasswordText->GetValue();
    const wxString retype = m_retypeText->GetValue();
    // The first failing test wins: with a wrong old password and an empty new one, only the old
    // password is reported. The comparisons are exact, case included.
    const char* problem = nullptr;
    if (oldPassword != m_currentPassword)
        problem = "Wrong old password.";
    else if (newPassword.empty())
        problem = "The new password cannot be empty.";
    else if (newPassword == m_currentPassword)
        problem = "You must provide a different password.";
    else if (newPassword != retype)
        problem = "Passwords don't match.";
    if (problem) {
        ShowMessage(problem, wxT("Change Password"), wxOK | wxCENTRE, this);
        // Without Skip the event ends here, so the dialog stays open with the entries as typed.
        return;
    }
    m_newPassword = newPassword;
    // Passes the click on to wxDialog's own handling, which ends the modal loop with wxID_OK.
    event.Skip();
}

void ChangePassDlg::OnCancel(wxCommandEvent& event)
{
    // Nothing to undo, as m_newPassword is set only in OnOK; the default handling closes the
    // dialog.
    event.Skip();
}
