/*
 * Collects a safe's path and password, pre-filled from what was remembered. The constructor
 * creates the controls, finds them by id and loads the stored values; SetInitialPath can then
 * replace these before the dialog is shown. OnOK copies the controls into the results, runs the
 * attempt if there is one, and saves and closes only when it succeeded. Two fields tie the parts
 * together: m_keeper, set while loading, steers later lookups and the saving, and
 * m_passwordRemembered decides whether a change of path may clear the password.
 */
#include "dialogs/OpenZBRDlg.h"
#include "dialogs/DialogLayout.h"

#include <string>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filepicker.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dialogs/MessageHook.h"
#include "util/Keyring.h"
#include "util/LockedMemory.h"
#include "util/Settings.h"

namespace {

const char* const kLastPath = "last_path";

// Reads a plain value of the settings key; empty when it cannot be read.
wxString ReadSetting(const char* name)
{
    std::string text;
    zelbrin::ReadRegString(zelbrin::RegRoot::CurrentUser, zelbrin::SettingsKeyPath, name, false, nullptr, 0, text);
    return wxString::FromUTF8(text);
}

}  // namespace

wxBEGIN_EVENT_TABLE(OpenZBRDlg, wxDialog)
    EVT_BUTTON(wxID_OK, OpenZBRDlg::OnOK)
    EVT_BUTTON(wxID_CANCEL, OpenZBRDlg::OnCancel)
    EVT_FILEPICKER_CHANGED(OpenZBRDlg::ID_PATH, OpenZBRDlg::OnPathChanged)
    EVT_TEXT(OpenZBRDlg::ID_PASSWORD, OpenZBRDlg::OnPasswordEdited)
wxEND_EVENT_TABLE()

bool OpenZBRDlg::Ask(wxWindow* parent, const wxString* initialPath, wxString& path, wxString& password,
                     const Attempt& attempt)
{
    OpenZBRDlg dlg(parent, wxT("Select a file"));
    if (initialPath) dlg.SetInitialPath(*initialPath);
    dlg.SetAttempt(attempt);
    if (dlg.ShowModal() != wxID_OK) return false;
    password = dlg.GetPassword();
    path = dlg.GetPath();
    return true;
}

OpenZBRDlg::OpenZBRDlg(wxWindow* parent, const wxString& caption)
{
    Create(parent, wxID_ANY, caption, wxDefaultPosition, wxSize(310, -1), wxDEFAULT_DIALOG_STYLE);
    // The order matters: the lookups by id find only controls that exist already, and LoadSettings
    // writes through the pointers they return.
    CreateControls();
    m_pathPicker = dynamic_cast<wxFilePickerCtrl*>(FindWindow(ID_PATH));
    // Without a path in the field the chooser would open on the recent files.
    m_pathPicker->SetInitialDirectory(wxString::FromUTF8(zelbrin::ChooserStartFolder()));
    m_passwordText = dynamic_cast<wxTextCtrl*>(FindWindow(ID_PASSWORD));
    m_rememberBox = dynamic_cast<wxCheckBox*>(FindWindow(ID_REMEMBER));
    m_keptWhere = dynamic_cast<wxStaticText*>(FindWindow(ID_KEPT_WHERE));
    LoadSettings();
    FocusFirstEmptyField();
}

void OpenZBRDlg::CreateControls()
{
    const int border = 5;

    auto* outer = new wxFlexGridSizer(3, 0, 0, 0);
    outer->AddGrowableCol(0);

    // Three rows and no fixed column count: the six items below make two columns, labels in column
    // 0 and fields in column 1, which grows. A seventh item would make three columns and shift the
    // others, so add items in pairs and raise the row count with them.
    auto* fields = new wxFlexGridSizer(3, 0, 0, 0);
    fields->AddGrowableCol(1);
    fields->Add(new wxStaticText(this, wxID_STATIC, _("Path: ")), 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    fields->Add(new wxFilePickerCtrl(this, ID_PATH, wxEmptyString, wxT("Select a file"), kSafeWildcard,
                                     wxDefaultPosition, wxSize(200, -1),
                                     wxFLP_OPEN | wxFLP_FILE_MUST_EXIST | wxFLP_USE_TEXTCTRL),
                0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, border);
    fields->Add(new wxStaticText(this, wxID_STATIC, _("Password: ")), 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    fields->Add(new wxTextCtrl(this, ID_PASSWORD, wxEmptyString, wxDefaultPosition, wxSize(130, -1), wxTE_PASSWORD),
                0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    // Fills the label cell of the third row, so that the check box lands under the fields.
    fields->Add(20, 20, 0, wxALIGN_CENTER | wxALL, border);
    auto* remember = new wxCheckBox(this, ID_REMEMBER, _("Remember password"));
    remember->SetValue(false);
    auto* rememberColumn = new wxBoxSizer(wxVERTICAL);
    rememberColumn->Add(remember, 0);
    // Stays empty until LoadSettings knows the keeper, and for good when no password can be
    // remembered.
    auto* keptWhere = new wxStaticText(this, ID_KEPT_WHERE, wxEmptyString);
    keptWhere->SetFont(keptWhere->GetFont().Smaller());
    rememberColumn->Add(keptWhere, 0, wxTOP, 2);
    fields->Add(rememberColumn, 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    outer->Add(fields, 0, wxEXPAND | wxLEFT | wxTOP, border);

    AddOkCancelRow(this, outer, border);

    SetSizer(outer);
    outer->SetSizeHints(this);
    SetSize(400, 153);
    Centre(wxBOTH);
}

void OpenZBRDlg::SetInitialPath(const wxString& path)
{
    m_pathPicker->SetPath(path);
    // The password loaded so far belongs to the last path, not to this one. It goes before the
    // keyring is asked, so that a failed lookup cannot leave it beside the new path.
    m_passwordText->ChangeValue(wxEmptyString);
    m_rememberBox->SetValue(false);
    m_passwordRemembered = false;
    ShowKeyringPassword();
    FocusFirstEmptyField();
}

// Typed into the path field, a password would replace the path (and be
// remembered as the next one).
void OpenZBRDlg::FocusFirstEmptyField()
{
    if (m_pathPicker->GetPath().empty()) {
        m_pathPicker->GetTextCtrl()->SetFocus();
        return;
    }
    m_passwordText->SetFocus();
    // With the text selected, the first key typed replaces a filled-in password instead of adding
    // to it.
    m_passwordText->SelectAll();
}

void OpenZBRDlg::LoadSettings()
{
    const wxString lastPath = ReadSetting(kLastPath);
    m_pathPicker->SetPath(lastPath);
    zelbrin::RememberedPassword remembered = zelbrin::LoadRememberedPassword(lastPath.utf8_string());
    // Set before the early return below, because SaveSettings passes the keeper on even when the
    // box is disabled.
    m_keeper = remembered.keeper;
    // Without the keyring or the installed key no password is ever
    // remembered or read back: the box says so instead of promising it.
    // The stored choice is kept for when the key is there again.
    if (!remembered.canRemember) {
        m_keptRemember = remembered.remember;
        m_rememberBox->SetValue(false);
        m_rememberBox->Disable();
        m_rememberBox->SetToolTip(
            _("No password can be remembered: zelbrin.conf, which holds the key to keep it "
              "with, is not installed."));
        return;
    }
    const wxString where = m_keeper == zelbrin::PasswordKeeper::Keyring ? _("Kept in the desktop keyring")
                                                                        : _("Kept in Zelbrin's settings");
    m_keptWhere->SetLabel(where);
    m_rememberBox->SetToolTip(where);
    m_rememberBox->SetValue(remembered.remember);
    // ChangeValue, unlike SetValue, sends no text event, so OnPasswordEdited does not run and
    // mistake this password for a typed one.
    m_passwordText->ChangeValue(wxString::FromUTF8(remembered.password));
    m_passwordRemembered = !remembered.password.empty();
    // The wipe comes last, since the field and the flag above are both filled from this buffer.
    zelbrin::WipeMemory(remembered.password.data(), remembered.password.size());
}

void OpenZBRDlg::ShowKeyringPassword()
{
    // Under the other keeper a change of path leaves the password and the box alone.
    if (m_keeper != zelbrin::PasswordKeeper::Keyring) return;
    std::string password;
    // A hit replaces whatever the field holds, typed text included. Any result other than Done is
    // treated as no password for this path.
    if (zelbrin::KeyringLookup(m_pathPicker->GetPath().utf8_string(), password) == zelbrin::KeyringResult::Done) {
        m_passwordText->ChangeValue(wxString::FromUTF8(password));
        m_rememberBox->SetValue(true);
        m_passwordRemembered = true;
    } else if (m_passwordRemembered) {
        // Example: path A showed its kept password and the user changes to B, which has none. The
        // flag is still set, so the field is emptied and A's password is not tried on B. Had the
        // user typed the password, the flag would be false and the text would stay.
        m_passwordText->ChangeValue(wxEmptyString);
        m_rememberBox->SetValue(false);
        m_passwordRemembered = false;
    }
    zelbrin::WipeMemory(password.data(), password.size());
}

void OpenZBRDlg::OnPathChanged(wxFileDirPickerEvent& event)
{
    event.Skip();
    ShowKeyringPassword();
}

void OpenZBRDlg::OnPasswordEdited(wxCommandEvent& event)
{
    event.Skip();
    // From the first edit the text counts as the user's own, and a path without a kept password no
    // longer clears it.
    m_passwordRemembered = false;
}

// Reads the result fields and not the controls, so OnOK must have filled them first. The choice is
// passed on even when it is false.
void OpenZBRDlg::SaveSettings()
{
    std::string password = m_password.utf8_string();
    zelbrin::SaveRememberedPassword(m_keeper, m_path.utf8_string(), password, m_remember);
    zelbrin::WipeMemory(password.data(), password.size());
}

void OpenZBRDlg::OnOK(wxCommandEvent& event)
{
    m_path = m_pathPicker->GetPath();
    m_password = m_passwordText->GetValue();
    // A disabled box always shows unticked, so its value says nothing about the stored choice.
    // With a stored true and no key, the box reads false but true is saved again.
    m_remember = m_rememberBox->IsEnabled() ? m_rememberBox->GetValue() : m_keptRemember;
    // Without an attempt function OK accepts the fields as they are, even empty ones.
    if (m_attempt) {
        const wxString failure = m_attempt(m_path, m_password);
        if (!failure.empty()) {
            // Nothing is remembered of a failed try; the user tries again here.
            ShowMessage(failure, wxT("Open ZB"), wxOK | wxCENTRE | wxICON_ERROR, this);
            // The return below leaves out Skip, so the toolkit's own OK handling does not run and
            // the dialog stays open. The next OK overwrites the results of this try.
            m_passwordText->SetFocus();
            m_passwordText->SelectAll();
            return;
        }
    }
    SaveSettings();
    // Hands the click on to wxDialog, which ends the modal loop with wxID_OK; Ask waits for that
    // value.
    event.Skip();
}

void OpenZBRDlg::OnCancel(wxCommandEvent& event)
{
    // The toolkit closes the dialog with wxID_CANCEL. Nothing is saved on this way out, not even
    // the path.
    event.Skip();
}
