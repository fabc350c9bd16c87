/*
 * Collects the path, the password and the connect choice for a new safe in a chain of five pages.
 * CreatePages builds and links the pages. On a forward move OnPageChanging runs the check that
 * belongs to the page being left and vetoes the move when it fails. Only OnFinished copies the
 * controls into the result fields, so a cancelled run leaves those fields as they were. The safe
 * probe has to be set before the path page is left, because without it an existing file is
 * refused.
 */
#include "dialogs/CreateZBRWzd.h"
#include "dialogs/DialogLayout.h"
#include "util/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/checkbox.h>
#include <wx/filepicker.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dialogs/MessageHook.h"

namespace {

// A failed stat counts as "nothing there", whatever the cause: a missing file, a folder that may
// not be searched or a link whose target is gone. CheckPath then goes on to CanCreateFile, whose
// exclusive open fails in the last two cases, so they end in an error message and not in a new
// file.
bool PathExists(const wxString& path)
{
    struct stat st;
    return ::stat(path.utf8_str(), &st) == 0;
}

bool IsFolder(const wxString& path)
{
    struct stat st;
    return ::stat(path.utf8_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void Tell(const wxString& text, const wxString& caption = wxT("Message"))
{
    ShowMessage(text, caption, wxOK | wxCENTRE, nullptr);
}

}  // namespace

wxBEGIN_EVENT_TABLE(CreateZBRWzd, wxWizard)
    EVT_WIZARD_PAGE_CHANGING(wxID_ANY, CreateZBRWzd::OnPageChanging)
    EVT_WIZARD_PAGE_CHANGED(wxID_ANY, CreateZBRWzd::OnPageChanged)
    EVT_WIZARD_CANCEL(wxID_ANY, CreateZBRWzd::OnCancel)
    EVT_WIZARD_FINISHED(wxID_ANY, CreateZBRWzd::OnFinished)
wxEND_EVENT_TABLE()

CreateZBRWzd::CreateZBRWzd(wxWindow* parent)
    : wxWizard(parent, wxID_ANY, wxT("Zelbrin Database Creating Wizard"), wxBitmapBundle(), wxDefaultPosition,
               wxDEFAULT_DIALOG_STYLE)
{
    CreatePages();
    // The pages are narrow; the window manager would cut the title.
    SetPageSize(wxSize(TitleRoom(this, GetTitle()) - 2 * 5, 0));
}

void CreateZBRWzd::CreatePages()
{
    const int border = 5;

    m_introPage = new wxWizardPageSimple(this);
    new wxStaticText(m_introPage, wxID_ANY, wxT("This wizard will guide you to create\n a new Zelbrin database.\n"),
                     wxPoint(5, 5));

    m_pathPage = new wxWizardPageSimple(this);
    auto* pathSizer = new wxFlexGridSizer(1, 2, 0, 0);
    // Column 1 holds the picker, so extra width goes to the path and not to its label.
    pathSizer->AddGrowableCol(1);
    pathSizer->Add(new wxStaticText(m_pathPage, wxID_ANY, _("Path: ")), 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    // The save style accepts a file that does not exist yet. The text control lets the user type
    // anything, relative paths included, which is why CheckPath tests the text again.
    m_pathPicker = new wxFilePickerCtrl(m_pathPage, wxID_ANY, wxEmptyString, wxT("Select a file"), wxT("*.zbn"),
                                        wxDefaultPosition, wxSize(200, -1),
                                        wxFLP_SAVE | wxFLP_USE_TEXTCTRL);
    // Left to itself the chooser would open on the recent files.
    m_pathPicker->SetInitialDirectory(wxString::FromUTF8(zelbrin::ChooserStartFolder()));
    pathSizer->Add(m_pathPicker, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, border);
    m_pathPage->SetSizer(pathSizer);

    m_passwordPage = new wxWizardPageSimple(this);
    auto* passwordSizer = new wxFlexGridSizer(2, 2, 0, 0);
    passwordSizer->AddGrowableCol(1);
    passwordSizer->Add(new wxStaticText(m_passwordPage, wxID_ANY, _("Password: ")), 0,
                       wxALIGN_CENTER_VERTICAL | wxALL, border);
    m_passwordText = new wxTextCtrl(m_passwordPage, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(200, -1),
                                    wxTE_PASSWORD);
    passwordSizer->Add(m_passwordText, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, border);
    passwordSizer->Add(new wxStaticText(m_passwordPage, wxID_ANY, _("Retype: ")), 0,
                       wxALIGN_CENTER_VERTICAL | wxALL, border);
    m_retypeText = new wxTextCtrl(m_passwordPage, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(200, -1),
                                  wxTE_PASSWORD);
    passwordSizer->Add(m_retypeText, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, border);
    m_passwordPage->SetSizer(passwordSizer);

    m_connectPage = new wxWizardPageSimple(this);
    m_connectBox = new wxCheckBox(m_connectPage, wxID_ANY, wxT("Connect to the new safe after created.\n"),
                                  wxPoint(5, 5));
    m_connectBox->SetValue(false);

    m_finishPage = new wxWizardPageSimple(this);
    new wxStaticText(m_finishPage, wxID_ANY, wxT("Press finish to start creating the data base\n"), wxPoint(5, 5));

    // Chain links both ways, so Back works too. The order here is also the order of the checks:
    // the path is settled before the password page appears.
    wxWizardPageSimple::Chain(m_introPage, m_pathPage);
    wxWizardPageSimple::Chain(m_pathPage, m_passwordPage);
    wxWizardPageSimple::Chain(m_passwordPage, m_connectPage);
    wxWizardPageSimple::Chain(m_connectPage, m_finishPage);

    // Size the wizard for the largest page of the chain.
    GetPageAreaSizer()->Add(m_introPage);
}

wxWizardPage* CreateZBRWzd::GetFirstPage() const
{
    return m_introPage;
}

bool CreateZBRWzd::CanCreateFile(const wxString& path)
{
    if (path.empty() || PathExists(path)) return false;
    const wxScopedCharBuffer name = path.utf8_str();
    // O_EXCL makes the open fail when a file has appeared since the test above, and also when the
    // name is a dangling link. The unlink below is therefore reached only after this call has made
    // the file itself.
    int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(name);
    return true;
}

bool CreateZBRWzd::CheckPath()
{
    const wxString path = m_pathPicker->GetPath();
    if (path.empty()) {
        Tell(wxT("Path cannot be empty."));
        return false;
    }
    if (!path.StartsWith(wxT("/"))) {
        Tell(wxT("You must input an absolute file path."));
        return false;
    }
    // A free path needs no question, only proof that a file can be made. For /tmp/none/a.zbn with
    // no folder /tmp/none, stat fails, the probe's open fails too, and the user stays on this page
    // with an error.
    if (!PathExists(path)) {
        if (CanCreateFile(path)) return true;
        Tell(wxT("File cannot be created."), wxT("Error"));
        return false;
    }
    // Creating over a file wipes it: only a safe may be replaced, and only
    // when the user says so.
    if (IsFolder(path)) {
        Tell(path + wxT(" is a folder.\nType the path of a file for the new safe."));
        return false;
    }
    // The empty test must come first, since calling an empty std::function throws. With no probe
    // set the file counts as "not a safe" and is kept.
    if (!m_isSafe || !m_isSafe(path)) {
        Tell(wxT("The file ") + path + wxT(" is not a safe. It is left as it is.\nChoose another path."));
        return false;
    }
    // Only an explicit Yes lets the page go. wxNO_DEFAULT makes No the default button, so a hasty
    // Enter does not agree to the loss.
    return ShowMessage(wxT("A safe already exists at ") + path + wxT("\nReplace it? Everything in it will be lost."),
                       wxT("Confirm"), wxYES_NO | wxNO_DEFAULT | wxICON_WARNING | wxCENTRE, this) == wxYES;
}

bool CreateZBRWzd::CheckPassword()
{
    const wxString password = m_passwordText->GetValue();
    const wxString retype = m_retypeText->GetValue();
    // Tested before the comparison, so "abc" with an empty retype reports the unfilled field and
    // not a mismatch. Two empty fields would otherwise compare equal and pass.
    if (password.empty() || retype.empty()) {
        Tell(wxT("Both of password and retype should be filled."));
        return false;
    }
    if (password != retype) {
        Tell(wxT("password and retype are not matched."));
        return false;
    }
    return true;
}

void CreateZBRWzd::OnPageChanging(wxWizardEvent& event)
{
    // The direction is true for a forward move. Going back is not checked, so a user with an empty
    // or mismatched password can still return to correct the path.
    if (!event.GetDirection()) return;
    const wxWizardPage* page = event.GetPage();
    bool ok = true;
    if (page == m_pathPage)
        ok = CheckPath();
    else if (page == m_passwordPage)
        ok = CheckPassword();
    if (!ok) event.Veto();
}

void CreateZBRWzd::OnPageChanged(wxWizardEvent& event)
{
    event.Skip();
}

void CreateZBRWzd::OnCancel(wxWizardEvent& event)
{
    event.Skip();
}

// The controls are read here and not when they were checked. That holds because a user who goes
// back and edits a field has to pass the same check again on the way forward to the last page.
void CreateZBRWzd::OnFinished(wxWizardEvent& WXUNUSED(event))
{
    m_path = m_pathPicker->GetPath();
    m_password = m_passwordText->GetValue();
    m_connect = m_connectBox->GetValue();
}
