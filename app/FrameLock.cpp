// Locking the window when the user steps away: the Lock command, the
// auto-lock after idle time, the desktop's screen lock and sleep, and the
// locked window that unlocks with the password.
#include "app/SessionWatch.h"
#include "app/WxText.h"
#include "app/ZBRMainFrame.h"
#include "util/Settings.h"

#include <wx/button.h>
#include <wx/sizer.h>

#include <cstdlib>

using namespace zelbrin;

namespace {

// Overwrites a text's characters in place before it is emptied.
void WipeText(wxString& text)
{
    for (auto it = text.begin(); it != text.end(); ++it) *it = ' ';
    text.clear();
}

}  // namespace

// Sets the idle time and the screen-lock choice from the stored preferences. It is called again
// after the preferences dialog, so new settings hold without a restart.
void ZBRMainFrame::LoadLockSettings()
{
    const Preferences preferences = ReadPreferences();
    m_autoLockAfter = std::chrono::minutes(preferences.autoLockMinutes);
    // Seconds from the environment, for tests and for scripts that want it
    // short; 0 minutes in the preferences stays off.
    const char* seconds = std::getenv("ZELBRIN_AUTO_LOCK_SECONDS");
    if (seconds && preferences.autoLockMinutes > 0) {
        char* end = nullptr;
        const long value = std::strtol(seconds, &end, 10);
        // The text must be a whole number from start to end: "90" gives 90 seconds, while "90s" or
        // an empty value is passed over and the minutes from the preferences stand. A value of 0
        // turns the idle lock off, since CheckLock asks for more than zero.
        if (*seconds && !*end && value >= 0) m_autoLockAfter = std::chrono::seconds(value);
    }
    m_lockOnScreenLock = preferences.lockOnScreenLock;
}

// Builds the hidden locked view, which LockSafe shows in place of the splitter, and starts the two
// watches behind automatic locking. The frame's own sizer must already be in place.
void ZBRMainFrame::BuildLockPanel()
{
    m_lockPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "lockPanel");
    auto* box = new wxBoxSizer(wxVERTICAL);
    auto* heading = new wxStaticText(m_lockPanel, wxID_ANY, _("This safe is locked."));
    heading->SetFont(heading->GetFont().Bold().Scaled(1.3f));
    m_lockPath = new wxStaticText(m_lockPanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  wxST_ELLIPSIZE_MIDDLE, "lockPath");
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(m_lockPanel, wxID_ANY, _("&Password:")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    // wxTE_PROCESS_ENTER makes Enter in the field send its own event, so the password can be
    // confirmed without the button.
    m_unlockPassword = new wxTextCtrl(m_lockPanel, ID_UNLOCK_PASSWORD, wxEmptyString, wxDefaultPosition,
                                      wxSize(240, -1), wxTE_PASSWORD | wxTE_PROCESS_ENTER, wxDefaultValidator,
                                      "unlockPassword");
    row->Add(m_unlockPassword, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    row->Add(new wxButton(m_lockPanel, ID_UNLOCK, _("&Unlock")), 0, wxALIGN_CENTER_VERTICAL);
    // Spare height is split one part above and two below: with 300 pixels left over, 100 go above
    // the heading and 200 under the password row.
    box->AddStretchSpacer(1);
    box->Add(heading, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 8);
    box->Add(m_lockPath, 0, wxEXPAND | wxLEFT | wxRIGHT, 24);
    box->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 16);
    box->AddStretchSpacer(2);
    m_lockPanel->SetSizer(box);
    m_lockPanel->Hide();
    GetSizer()->Add(m_lockPanel, 1, wxEXPAND);
    // The cast holds only while the frame's sizer is a wxFlexGridSizer. Row 1, counted from 0,
    // must be the panel's row, or the locked view would not fill the window.
    static_cast<wxFlexGridSizer*>(GetSizer())->AddGrowableRow(1);

    m_inputWatch = std::make_unique<InputWatch>(m_lastInput);
    m_sessionWatch = std::make_unique<SessionWatch>([this]() {
        // Locking is put off to the event loop instead of being done inside the watch's callback.
        // LockSafe checks again when it runs, as the safe may have been closed meanwhile.
        if (m_lockOnScreenLock && m_manager.IsOpen()) CallAfter([this]() { LockSafe(); });
    });
}

void ZBRMainFrame::OnLock(wxCommandEvent&) { LockSafe(); }

void ZBRMainFrame::OnPreferences(wxCommandEvent&)
{
    Preferences preferences = ReadPreferences();
    if (!m_ui->AskPreferences(preferences)) return;
    if (!WritePreferences(preferences))
        m_ui->ShowMessage(_("The preferences could not be saved."), _("Preferences"), MessageKind::Owned,
                          wxOK | wxICON_ERROR);
    // The settings are read back from the store and not taken from the dialog.
    LoadLockSettings();
}

void ZBRMainFrame::OnUnlock(wxCommandEvent&)
{
    wxString password = m_unlockPassword->GetValue();
    // Emptied before the attempt, so a wrong password does not stay in the field while the message
    // is up.
    m_unlockPassword->Clear();
    Unlock(password);
    WipeText(password);
}

// Closes the safe and swaps the window for the locked view, after noting where the user was. If
// something is under way the lock is only marked as pending, and CheckLock tries again later.
void ZBRMainFrame::LockSafe()
{
    if (!m_manager.IsOpen() || IsLocked()) {
        m_lockPending = false;
        return;
    }
    // Never in the middle of something: a command, a question, an editor.
    if (m_busy || !IsEnabled() || m_popupsOpen > 0 || m_labelEditing || m_offeringCopies) {
        m_lockPending = true;
        return;
    }
    m_lockPending = false;
    LockedPlace place;
    place.safe = m_manager.GetPath();
    // The place is kept as paths and not as entries, because the entries belong to the safe that
    // is about to be closed; Unlock looks the paths up in the newly opened one.
    if (EntryPtr folder = GetCurrentFolder()) place.folder = EntryPathOf(folder);
    if (m_searchActive) EndSearch();
    for (const EntryPtr& entry : GetSelectedEntries()) place.selected.push_back(EntryPathOf(entry));
    CloseSafe();
    // The safe can still be open after CloseSafe. Then the window stays unlocked and the password
    // is kept, since the open safe goes on using it.
    if (m_manager.IsOpen()) return;
    // The password and the key it made leave memory with the safe.
    m_manager.SetPassword(nullptr, 0);
    WipeText(m_currentPassword);
    m_locked = std::move(place);
    m_lockPath->SetLabel(PathToWx(m_locked->safe));
    m_unlockPassword->Clear();
    m_splitter->Hide();
    m_lockPanel->Show();
    Layout();
    m_unlockPassword->SetFocus();
    SetStatusText(_("Locked. Type the password to unlock."), 0);
}

// Opens the remembered safe again and returns to the folder and rows that were shown. On failure
// the window stays locked and the password field gets the focus for another try.
bool ZBRMainFrame::Unlock(const wxString& password)
{
    if (!IsLocked()) return false;
    // A copy, because the folder and selection are still needed after OpenAndShowSafe has ended
    // the locked state.
    const LockedPlace place = *m_locked;
    std::string bytes = ToAnsi(password);
    // An empty password is turned down without trying to open the safe; the message then calls it
    // wrong, whatever error code is left in the manager.
    const bool opened = !bytes.empty() && OpenAndShowSafe(PathToWx(place.safe), bytes);
    WipeMemory(bytes.data(), bytes.size());
    if (!opened) {
        // Read before SetPassword, so that dropping the rejected password cannot disturb the
        // reason shown.
        const int error = m_manager.GetErrorCode();
        m_manager.SetPassword(nullptr, 0);
        const wxString why = error == ErrWrongPassword || bytes.empty()
                                 ? _("The password is wrong.")
                                 : wxString::Format(_("The safe cannot be opened: %s"),
                                                    wxString::FromUTF8(ManagerErrorText(error)));
        m_ui->ShowMessage(why, _("Unlock"), MessageKind::Owned, wxOK | wxICON_WARNING);
        m_unlockPassword->SetFocus();
        return false;
    }
    m_currentPassword = password;
    // OpenAndShowSafe has left the locked window; back where the user was.
    const Resolved folder = ResolveEntryPath(m_manager, place.folder, true);
    if (folder.entry && ShowFolder(folder.entry)) {
        std::vector<EntryPtr> selected;
        for (const std::string& path : place.selected)
            if (EntryPtr entry = ResolveEntryPath(m_manager, path).entry)
                if (entry->GetParent() == folder.entry) selected.push_back(entry);
        SelectRows(selected);
    }
    // Unlocking counts as input; otherwise the idle time gathered while locked could make the next
    // CheckLock lock again at once.
    m_lastInput = std::chrono::steady_clock::now();
    return true;
}

void ZBRMainFrame::CheckLock()
{
    if (!m_manager.IsOpen() || IsLocked()) {
        m_lockPending = false;
        return;
    }
    // With five minutes set, 4:59 since the last input does not lock and 5:00 does. A setting of
    // zero turns this off, but a pending lock is still carried out.
    const bool idle =
        m_autoLockAfter.count() > 0 && std::chrono::steady_clock::now() - m_lastInput >= m_autoLockAfter;
    if (m_lockPending || idle) LockSafe();
}

bool ZBRMainFrame::ShowFolder(const EntryPtr& folder)
{
    // Tree items down to the folder, each made by its parent's.
    std::vector<EntryPtr> path;
    // Each parent goes in at the front, so the path runs from the root down and a parent is
    // populated before the item of its child is looked up.
    for (EntryPtr e = folder; e; e = e->GetParent()) path.insert(path.begin(), e);
    for (const EntryPtr& e : path) PopulateTree(GetEntryItem(e), 2, e);
    const wxTreeItemId item = GetEntryItem(folder);
    if (!item.IsOk()) return false;
    m_treeCtrl->SelectItem(item);
    m_treeCtrl->EnsureVisible(item);
    // Selecting an item can be refused, so success is judged by the folder that is current
    // afterwards.
    return GetCurrentFolder() == folder;
}

// Makes the selection exactly these entries. With entries in rows 1 and 3, both are selected, row
// 1 also gets the focus and is scrolled into view, and the other rows lose both states because the
// mask covers both.
void ZBRMainFrame::SelectRows(const std::vector<EntryPtr>& entries)
{
    bool first = true;
    for (long i = 0; i < m_listCtrl->GetItemCount(); ++i) {
        const EntryPtr entry = GetRowEntry(i);
        const bool chosen = std::find(entries.begin(), entries.end(), entry) != entries.end();
        long state = chosen ? wxLIST_STATE_SELECTED : 0;
        if (chosen && first) {
            state |= wxLIST_STATE_FOCUSED;
            m_listCtrl->EnsureVisible(i);
            first = false;
        }
        m_listCtrl->SetItemState(i, state, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    }
}
