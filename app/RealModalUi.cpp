// The program's modal interactions: the real dialogs and boxes.
#include "app/ModalUi.h"
#include "app/SafeProbe.h"
#include "app/WxText.h"
#include "util/Settings.h"

#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/textdlg.h>
#include <wx/utils.h>

#ifdef ZELBRIN_HAVE_DIALOGS
#include "dialogs/AboutBox.h"
#include "dialogs/ChangePassDlg.h"
#include "dialogs/CreateZBRWzd.h"
#include "dialogs/MessageHook.h"
#include "dialogs/MultiItemsMessageBox.h"
#include "dialogs/OpenZBRDlg.h"
#include "dialogs/PreferencesDlg.h"
#endif

namespace zelbrin {
namespace {

// The box appears when the object is built and goes away with it, so the holder of the pointer
// from OpenProgress() decides how long it stays.
class RealProgress : public ProgressUi {
public:
    // The dialog lays itself out for its first message, so an empty one becomes two blank lines to
    // leave room for later text. The range of 1000 lets a permille value be used as it is.
    RealProgress(wxWindow* owner, const wxString& title, const wxString& message)
        : m_dialog(title, message.empty() ? wxString(" \n ") : message, 1000, owner,
                   wxPD_APP_MODAL | wxPD_CAN_ABORT | wxPD_ELAPSED_TIME | wxPD_SMOOTH)
    {
    }
    bool Update(int permille, const wxString& text) override
    {
        // Without a known total the bar only moves to show activity; the result still turns false
        // once the user cancels.
        if (permille < 0) return m_dialog.Pulse(text);
        // Capped below the range: at its maximum, without wxPD_AUTO_HIDE, the dialog would count
        // as finished and wait for the user to close it. So 1000 is shown as 999, and 450 stays
        // 450.
        return m_dialog.Update(std::min(permille, 999), text);
    }

private:
    wxProgressDialog m_dialog;
};

// Results go to the caller's variables only after the user confirms; a cancel returns false. Built
// without ZELBRIN_HAVE_DIALOGS, the wizard and the open, password and preferences dialogs act as
// if cancelled, while choosers, message boxes and progress still work.
class RealModalUi : public ModalUi {
public:
    explicit RealModalUi(wxWindow* owner) : m_owner(owner) {}

    int ShowMessage(const wxString& text, const wxString& caption, MessageKind, long style) override
    {
        // Every box is centred on the window and stays above it.
#ifdef ZELBRIN_HAVE_DIALOGS
        const int answer = ::ShowMessage(text, caption, style, m_owner);
#else
        const int answer = wxMessageBox(text, caption, style, m_owner);
#endif
        // The answer comes as a style flag, but callers compare with window ids: wxNO becomes
        // wxID_NO, and wxOK falls to the default as wxID_OK.
        switch (answer) {
        case wxYES: return wxID_YES;
        case wxNO: return wxID_NO;
        case wxCANCEL: return wxID_CANCEL;
        default: return wxID_OK;
        }
    }
    bool RunCreateWizard(wxString& path, wxString& password, bool& connect) override
    {
#ifdef ZELBRIN_HAVE_DIALOGS
        CreateZBRWzd wizard(m_owner);
        // IsSafeFile() tries a placeholder password and takes "wrong password" as a yes. It waits
        // at most 2000 ms for a lock, not the usual 60000, so a busy file holds up the wizard only
        // briefly.
        wizard.SetSafeProbe([](const wxString& file) { return IsSafeFile(PathFromWx(file)); });
        if (!wizard.RunWizard(wizard.GetFirstPage())) return false;
        path = wizard.GetPath();
        password = wizard.GetPassword();
        connect = wizard.ShouldConnect();
        return true;
#else
        (void)path, (void)password, (void)connect;
        return false;
#endif
    }
    bool AskOpenSafe(const wxString* initialPath, const OpenAttempt& attempt) override
    {
#ifdef ZELBRIN_HAVE_DIALOGS
        // These two end with the call: the caller learns of the opened safe only through
        // `attempt`, which gets both values.
        wxString path, password;
        return OpenZBRDlg::Ask(m_owner, initialPath, path, password, attempt);
#else
        (void)initialPath, (void)attempt;
        return false;
#endif
    }
    bool AskChangePassword(const wxString& currentPassword, wxString& newPassword) override
    {
#ifdef ZELBRIN_HAVE_DIALOGS
        return ChangePassDlg::Ask(m_owner, currentPassword, newPassword);
#else
        (void)currentPassword, (void)newPassword;
        return false;
#endif
    }
    bool AskPreferences(Preferences& preferences) override
    {
#ifdef ZELBRIN_HAVE_DIALOGS
        return PreferencesDlg::Ask(m_owner, preferences);
#else
        (void)preferences;
        return false;
#endif
    }
    int AskMultiItems(const wxString& caption, const wxString& message, const wxString& footer,
                      const wxArrayString& items, long style, const wxSize& size) override
    {
#ifdef ZELBRIN_HAVE_DIALOGS
        return MultiItemsMessageBox::Ask(m_owner, caption, message, footer, items, style, size);
#else
        (void)footer, (void)items, (void)size;
        // The plain box has no place for the items or the footer, and any answer but Yes counts as
        // a cancel, wxNO included.
        return wxMessageBox(message, caption, style, m_owner) == wxYES ? wxID_YES : wxID_CANCEL;
#endif
    }
    bool ChooseFiles(const wxString& message, wxArrayString& paths, wxArrayString& names) override
    {
        wxFileDialog dialog(m_owner, message, StartFolder(), wxEmptyString, wxFileSelectorDefaultWildcardStr,
                            wxFD_OPEN | wxFD_MULTIPLE, wxDefaultPosition, wxDefaultSize, "filedlg");
        if (dialog.ShowModal() != wxID_OK) return false;
        dialog.GetPaths(paths);
        dialog.GetFilenames(names);
        // The folder of what was picked: the dialog's own may be the one it
        // opened in when a path was typed.
        if (!paths.empty()) RememberChooserFolder(PathFromWx(wxFileName(paths[0]).GetPath()));
        return true;
    }
    bool ChooseDirectory(const wxString& message, wxString& path) override
    {
        wxDirDialog dialog(m_owner, message, StartFolder(), wxDD_DEFAULT_STYLE, wxDefaultPosition, wxDefaultSize,
                           "wxDirCtrl");
        if (dialog.ShowModal() != wxID_OK) return false;
        path = dialog.GetPath();
        // Here the chosen folder itself is remembered, not its parent: picking /a/b keeps /a/b,
        // while picking the file /a/b/c.txt in ChooseFiles() also keeps /a/b.
        RememberChooserFolder(PathFromWx(path));
        return true;
    }
    bool GetTextFromUser(const wxString& message, const wxString& caption, const wxString& initial,
                         wxString& text) override
    {
        wxTextEntryDialog dialog(m_owner, message, caption, wxEmptyString, wxOK | wxCANCEL | wxCENTRE);
        dialog.SetValue(initial);
        if (dialog.ShowModal() != wxID_OK) return false;
        // An emptied field confirmed with OK still returns true, so the caller has to deal with
        // empty text.
        text = dialog.GetValue();
        return true;
    }
    void ShowAbout() override
    {
#ifdef ZELBRIN_HAVE_DIALOGS
        ShowAboutBox();
#endif
    }
    bool LaunchDocument(const wxString& path) override { return wxLaunchDefaultApplication(path); }
    std::unique_ptr<ProgressUi> OpenProgress(const wxString& title, const wxString& message) override
    {
        return std::make_unique<RealProgress>(m_owner, title, message);
    }
    wxDragResult RunDrag(wxDataObject& data, wxWindow* source) override
    {
        // The toolkit here needs the window the drag starts from.
        wxDropSource dropSource(data, source ? source : m_owner);
        // Blocks until the drop or cancel, so `data` need only live as long as this call. Only
        // copying is offered; a target cannot turn the drag into a move.
        return dropSource.DoDragDrop(wxDrag_CopyOnly);
    }

private:
    // Left to itself the toolkit's chooser opens on an empty list of recent
    // files.
    static wxString StartFolder() { return PathToWx(ChooserStartFolder()); }

    // Not owned; the window must outlive this object, since each dialog takes it as parent when
    // opened.
    wxWindow* m_owner;
};

}  // namespace

std::unique_ptr<ModalUi> MakeRealModalUi(wxWindow* owner)
{
    return std::make_unique<RealModalUi>(owner);
}

}  // namespace zelbrin
