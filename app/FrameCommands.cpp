// The event table, the enabling rules and the commands on the safe as a
// whole: create, open, close, change password, help, about, exit.
#include "app/FrameProgress.h"
#include "app/SafeProbe.h"
#include "app/WxText.h"
#include "app/ZBRMainFrame.h"
#include "dialogs/RememberedPassword.h"
#include "util/PathUtil.h"
#include "util/Settings.h"

#include <wx/filename.h>

#include <sys/stat.h>

using namespace zelbrin;

// clang-format off
wxBEGIN_EVENT_TABLE(ZBRMainFrame, wxFrame)
    EVT_TREE_SEL_CHANGED(ID_TREE, ZBRMainFrame::OnTreeSelChanged)
    EVT_MENU(ID_CREATE_FOLDER, ZBRMainFrame::OnCreateFolder)
    EVT_MENU(ID_IMPORT_FILES, ZBRMainFrame::OnImportFiles)
    EVT_TREE_ITEM_EXPANDING(ID_TREE, ZBRMainFrame::OnTreeItemExpanding)
    EVT_SIZE(ZBRMainFrame::OnSize)
    EVT_TIMER(ID_REFRESH_TIMER, ZBRMainFrame::OnRefreshTimer)
    EVT_MENU(ID_SAVE_OUT, ZBRMainFrame::OnSaveOut)
    EVT_MENU(ID_ABOUT, ZBRMainFrame::OnAbout)
    EVT_MENU(ID_OPEN_SAFE, ZBRMainFrame::OnOpenSafe)
    EVT_MENU_RANGE(ID_RECENT_FIRST, ID_RECENT_LAST, ZBRMainFrame::OnOpenRecent)
    EVT_MENU(ID_CLOSE_SAFE, ZBRMainFrame::OnCloseSafe)
    EVT_MENU(ID_RENAME, ZBRMainFrame::OnRename)
    EVT_MENU(ID_DELETE, ZBRMainFrame::OnDelete)
    EVT_MENU(ID_EXIT, ZBRMainFrame::OnExit)
    EVT_MENU(ID_OPEN_ITEM, ZBRMainFrame::OnOpenItem)
    EVT_MENU(ID_VIEW_ITEM, ZBRMainFrame::OnViewItem)
    EVT_MENU(ID_OPEN_WITH, ZBRMainFrame::OnOpenWith)
    EVT_MENU(ID_CLOSE_OPENED, ZBRMainFrame::OnCloseOpened)
    EVT_UPDATE_UI(ID_VIEW_ITEM, ZBRMainFrame::OnUpdateNeedsRow)
    EVT_UPDATE_UI(ID_OPEN_WITH, ZBRMainFrame::OnUpdateNeedsRow)
    EVT_UPDATE_UI(ID_CLOSE_OPENED, ZBRMainFrame::OnUpdateCloseOpened)
    EVT_TREE_BEGIN_LABEL_EDIT(ID_TREE, ZBRMainFrame::OnTreeBeginLabelEdit)
    EVT_TREE_END_LABEL_EDIT(ID_TREE, ZBRMainFrame::OnTreeEndLabelEdit)
    EVT_LIST_BEGIN_LABEL_EDIT(ID_LIST, ZBRMainFrame::OnListBeginLabelEdit)
    EVT_LIST_END_LABEL_EDIT(ID_LIST, ZBRMainFrame::OnListEndLabelEdit)
    EVT_MENU(ID_SELECT_ALL, ZBRMainFrame::OnSelectAll)
    EVT_MENU(ID_INVERT_SELECTION, ZBRMainFrame::OnInvertSelection)
    EVT_LIST_ITEM_ACTIVATED(ID_LIST, ZBRMainFrame::OnListItemActivated)
    EVT_MENU(ID_CREATE_SAFE, ZBRMainFrame::OnCreateSafe)
    EVT_MENU(ID_CHANGE_PASSWORD, ZBRMainFrame::OnChangePassword)
    EVT_MENU(ID_IMPORT_FOLDER, ZBRMainFrame::OnImportFolder)
    EVT_MENU(ID_HELP_CONTENTS, ZBRMainFrame::OnHelpContents)
    EVT_MENU(ID_REFRESH, ZBRMainFrame::OnRefresh)
    EVT_MENU_RANGE(ID_VIEW_ICONS, ID_VIEW_DETAILS, ZBRMainFrame::OnViewMode)
    EVT_CLOSE(ZBRMainFrame::OnCloseWindow)
    EVT_IDLE(ZBRMainFrame::OnIdle)
    EVT_ACTIVATE(ZBRMainFrame::OnActivate)
    EVT_UPDATE_UI(ID_SELECT_ALL, ZBRMainFrame::OnUpdateNeedsFolder)
    EVT_UPDATE_UI(ID_INVERT_SELECTION, ZBRMainFrame::OnUpdateNeedsFolder)
    EVT_UPDATE_UI(ID_SAVE_OUT, ZBRMainFrame::OnUpdateNeedsFolder)
    EVT_UPDATE_UI(ID_IMPORT_FILES, ZBRMainFrame::OnUpdateNeedsFolder)
    EVT_UPDATE_UI(ID_CREATE_FOLDER, ZBRMainFrame::OnUpdateNeedsFolder)
    EVT_UPDATE_UI(ID_IMPORT_FOLDER, ZBRMainFrame::OnUpdateNeedsFolder)
    EVT_UPDATE_UI(ID_OPEN_ITEM, ZBRMainFrame::OnUpdateNeedsRow)
    EVT_UPDATE_UI(ID_DELETE, ZBRMainFrame::OnUpdateNeedsRow)
    EVT_UPDATE_UI(ID_RENAME, ZBRMainFrame::OnUpdateRename)
    EVT_UPDATE_UI(ID_CLOSE_SAFE, ZBRMainFrame::OnUpdateNeedsSafe)
    EVT_UPDATE_UI(ID_CHANGE_PASSWORD, ZBRMainFrame::OnUpdateNeedsSafe)
    EVT_LIST_BEGIN_DRAG(ID_LIST, ZBRMainFrame::OnListBeginDrag)
    EVT_TREE_BEGIN_DRAG(ID_TREE, ZBRMainFrame::OnTreeBeginDrag)
    EVT_LIST_ITEM_SELECTED(ID_LIST, ZBRMainFrame::OnListSelectionChanged)
    EVT_LIST_ITEM_DESELECTED(ID_LIST, ZBRMainFrame::OnListSelectionChanged)
    EVT_TREE_ITEM_RIGHT_CLICK(ID_TREE, ZBRMainFrame::OnTreeItemRightClick)
    EVT_LIST_ITEM_RIGHT_CLICK(ID_LIST, ZBRMainFrame::OnListItemRightClick)
    EVT_LIST_COL_CLICK(ID_LIST, ZBRMainFrame::OnListColumnClick)
    EVT_MENU(ID_PARENT_FOLDER, ZBRMainFrame::OnParentFolder)
    EVT_UPDATE_UI(ID_PARENT_FOLDER, ZBRMainFrame::OnUpdateParentFolder)
    EVT_LIST_COL_END_DRAG(ID_LIST, ZBRMainFrame::OnListColumnEndDrag)
    EVT_MENU(ID_FIND, ZBRMainFrame::OnFind)
    EVT_MENU(ID_LOCK, ZBRMainFrame::OnLock)
    EVT_MENU(ID_PREFERENCES, ZBRMainFrame::OnPreferences)
    EVT_UPDATE_UI(ID_LOCK, ZBRMainFrame::OnUpdateNeedsSafe)
    EVT_BUTTON(ID_UNLOCK, ZBRMainFrame::OnUnlock)
    EVT_TEXT_ENTER(ID_UNLOCK_PASSWORD, ZBRMainFrame::OnUnlock)
    EVT_TEXT(ID_SEARCH, ZBRMainFrame::OnSearchText)
    EVT_TIMER(ID_SEARCH_TIMER, ZBRMainFrame::OnSearchTimer)
    EVT_CHAR_HOOK(ZBRMainFrame::OnCharHook)
    EVT_UPDATE_UI(ID_FIND, ZBRMainFrame::OnUpdateNeedsSafe)
wxEND_EVENT_TABLE()
// clang-format on

void ZBRMainFrame::OnUpdateNeedsFolder(wxUpdateUIEvent& event)
{
    // The commands bound to this rule work on the folder selected in the tree. The toolkit asks
    // again and again while the window is idle, so a rule should stay a cheap query without side
    // effects.
    event.Enable(m_treeCtrl->GetSelection().IsOk());
}

void ZBRMainFrame::OnUpdateNeedsRow(wxUpdateUIEvent& event)
{
    event.Enable(GetFirstSelectedRow() != -1);
}

// Enabled when OnRename has something to edit: a selected row of the list
// as the active view, else a folder of the tree (never ROOT).
void ZBRMainFrame::OnUpdateRename(wxUpdateUIEvent& event)
{
    // A row selected in the list counts only while the list is the active view; otherwise the
    // tree's folder decides, and the root is ruled out because it cannot be renamed.
    const wxTreeItemId folder = m_treeCtrl->GetSelection();
    const bool row = ActiveView() == m_listCtrl && m_listCtrl->GetSelectedItemCount() > 0;
    event.Enable(row || (folder.IsOk() && folder != m_treeCtrl->GetRootItem()));
}

void ZBRMainFrame::OnUpdateNeedsSafe(wxUpdateUIEvent& event)
{
    // Find, lock, close and password change need an open safe but no selected folder, unlike the
    // commands under OnUpdateNeedsFolder.
    event.Enable(m_manager.IsOpen());
}

// A right-click acts on the item under the pointer: it is selected first.
void ZBRMainFrame::OnTreeItemRightClick(wxTreeEvent& event)
{
    const wxTreeItemId item = event.GetItem();
    // Selecting raises OnTreeSelChanged, so an item that is already selected is left alone.
    // ShowPopup only queues the menu, so the selection and the active view are settled before it
    // appears.
    if (item.IsOk() && item != m_treeCtrl->GetSelection()) m_treeCtrl->SelectItem(item);
    m_activeView = m_treeCtrl;
    ShowPopup(m_treeCtrl, m_dirTreePopup.get(), event.GetPoint());
}

// A right-click on a row that is not selected selects it alone; on a
// selected one it keeps the selection.
void ZBRMainFrame::OnListItemRightClick(wxListEvent& event)
{
    // May be negative. The scan below then looks for the row whose rectangle holds the pointer and
    // stops at the first hit; a click on empty space finds none, keeps the selection and still
    // opens the popup.
    long row = event.GetIndex();
    // Before any row was current the control names none; find it by place.
    for (long i = 0; row < 0 && i < m_listCtrl->GetItemCount(); ++i) {
        wxRect rect;
        if (m_listCtrl->GetItemRect(i, rect) && rect.Contains(event.GetPoint())) row = i;
    }
    if (row >= 0 && row < m_listCtrl->GetItemCount() && !m_listCtrl->GetItemState(row, wxLIST_STATE_SELECTED)) {
        // Each search continues from the row just cleared, so changing the selection during the
        // walk skips no row. The clicked row is selected only afterwards, or the loop would clear
        // it as well.
        for (long other = m_listCtrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); other != -1;
             other = m_listCtrl->GetNextItem(other, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
            m_listCtrl->SetItemState(other, 0, wxLIST_STATE_SELECTED);
        m_listCtrl->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                 wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    }
    m_activeView = m_listCtrl;
    ShowPopup(m_listCtrl, m_fileListPopup.get(), event.GetPoint());
}

void ZBRMainFrame::ShowPopup(wxWindow* view, wxMenu* menu, const wxPoint& at)
{
    // Not from inside the mouse handler: a command that opens a dialog from
    // there leaves the click to be handled again once the dialog is gone,
    // and the menu comes back.
    CallAfter([this, view, menu, at]() {
        // PopupMenu runs an event loop of its own and returns when the menu is done. OnIdle closes
        // the window only at a count of zero, so the frame is not deleted while this call still
        // needs it.
        ++m_popupsOpen;
        view->PopupMenu(menu, at);
        --m_popupsOpen;
    });
}

void ZBRMainFrame::OpenSafe(const wxString* path)
{
    // A null `path` means that the caller names no safe. The callback answers with the text of the
    // failure, or with an empty string once the safe is open, so a wrong password can be told
    // apart from success without a second result.
    m_ui->AskOpenSafe(path, [this](const wxString& chosen, const wxString& password) {
        return SwitchToSafe(chosen, password);
    });
}

static wxString OpenFailureText(const wxString& path, int error)
{
    // A password error shows that the file was there to be tried, so it is kept; with any other
    // error a path that no longer exists is the better explanation.
    if (error != ErrWrongPassword && error != ErrBadPassword && !wxFileName::Exists(path)) error = ErrSourceMissing;
    wxString reason = wxString::FromUTF8(ManagerErrorText(error));
    // A code without a text of its own falls back to the general one, so the message does not end
    // after the colon.
    if (reason.empty()) reason = wxString::FromUTF8(ManagerErrorText(ErrOpenFailed));
    return "Failed to open ZB.\n\n" + path + ": " + reason;
}

wxString ZBRMainFrame::SwitchToSafe(const wxString& path, const wxString& password)
{
    // The probe and the real opening get the same path and the same password bytes, so the first
    // is a fair test of the second.
    const std::string file = PathFromWx(path);
    const std::string bytes = ToAnsi(password);
    // Tried on a connection of its own first: the open safe is closed only
    // for one that opens.
    if (const int error = ProbeSafe(file, bytes)) return OpenFailureText(path, error);
    CloseSafe();
    // This can still fail if the file changes after the probe. The former safe is closed by then
    // and is not opened again.
    if (!OpenAndShowSafe(path, bytes)) return OpenFailureText(path, m_manager.GetErrorCode());
    // Set only after success, because OnChangePassword hands it to its dialog as the password in
    // effect.
    m_currentPassword = password;
    return wxString();
}

bool ZBRMainFrame::IsFirstStart() const
{
    // Only whether the value can be read matters; its content is ignored.
    std::string value;
    return !ReadRegString(RegRoot::CurrentUser, SettingsKeyPath, "first_time", false, nullptr, 0, value);
}

void ZBRMainFrame::StartUpChoice(const wxArrayString& commandLine)
{
    // The program's own name is the first element: a size of 1 means no argument, and 2 means one
    // argument, taken as the path of a safe. With more arguments nothing is opened.
    if (commandLine.size() == 1) {
        if (IsFirstStart()) {
            // Written before the wizard runs, so a user who cancels it gets the open dialog at the
            // next start and not the wizard again.
            WriteRegString(RegRoot::CurrentUser, SettingsKeyPath, "first_time", "no", false, false, nullptr, 0);
            // OnCreateSafe ignores its event; this one only satisfies the signature.
            wxCommandEvent create(wxEVT_MENU, ID_CREATE_SAFE);
            OnCreateSafe(create);
        } else {
            OpenSafe(nullptr);
        }
    } else if (commandLine.size() == 2) {
        const wxString path = commandLine[1];
        OpenSafe(&path);
    }
}

void ZBRMainFrame::OnOpenSafe(wxCommandEvent&)
{
    OpenSafe(nullptr);
}

void ZBRMainFrame::OnOpenRecent(wxCommandEvent& event)
{
    // The third menu entry, ID_RECENT_FIRST + 2, gives index 2. The range of ids can be longer
    // than the list of paths, hence the check.
    const size_t index = static_cast<size_t>(event.GetId() - ID_RECENT_FIRST);
    if (index >= m_recentPaths.size()) return;
    // A copy, so the name stays valid for the message whatever removing the entry and rebuilding
    // the menu do to m_recentPaths.
    const wxString path = m_recentPaths[index];
    struct stat status;
    if (::stat(PathFromWx(path).c_str(), &status) != 0) {
        // A safe moved or deleted since is no longer offered.
        RemoveRecentSafe(PathFromWx(path));
        UpdateRecentMenu();
        m_ui->ShowMessage("There is no safe at " + path + " any more.", "Open Recent", MessageKind::Owned,
                          wxOK | wxCENTRE);
        return;
    }
    OpenSafe(&path);
}

void ZBRMainFrame::OnCloseSafe(wxCommandEvent&)
{
    // The offer comes before CloseSafe, here as in OnCloseWindow, while the safe is still open.
    OfferChangedCopies();
    CloseSafe();
}

void ZBRMainFrame::OnCreateSafe(wxCommandEvent&)
{
    wxString path, password;
    bool connect = false;
    // A cancelled wizard ends here, before CloseSafe, and leaves the open safe as it was.
    if (!m_ui->RunCreateWizard(path, password, connect)) return;
    CloseSafe();
    const std::string bytes = ToAnsi(password);
    if (!m_manager.CreateDatabase(PathFromWx(path), reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size())))
        return;
    // The new safe exists on disk by now; without `connect` it is not opened, and the safe open
    // before stays closed.
    if (!connect) return;
    if (!OpenAndShowSafe(path, bytes)) return;
    m_currentPassword = password;
    // The remembered password is passed as UTF-8, while the manager works with the ToAnsi bytes.
    // Keep the two forms apart when changing either call.
    UpdateRememberedPassword(PathFromWx(path), password.utf8_string());
}

void ZBRMainFrame::OnChangePassword(wxCommandEvent&)
{
    if (!CatchUp()) return;
    wxString newPassword;
    if (!m_ui->AskChangePassword(m_currentPassword, newPassword)) return;
    const wxString caption = "Change Password";
    const std::string bytes = ToAnsi(newPassword);
    // The test is on the converted bytes, since those are what the manager would use as the
    // password.
    if (bytes.empty()) {
        m_ui->ShowMessage("Failed to change Password.\n\nThe new password is empty.", caption, MessageKind::Plain,
                          wxOK | wxCENTRE);
        return;
    }
    // Every stored buffer is re-encrypted: on a big safe that takes long, and
    // the store's check and commit report nothing, so it runs off this thread.
    Progress progress(*this, "Changing the password", std::max<int64_t>(0, GetFileSize(m_manager.GetPath())));
    // `bytes` is captured by reference and must outlive the worker, which it does as a local of
    // this handler. The result is the manager's own answer, not whether the user pressed stop.
    const bool changed = progress.RunInWorker([&]() {
        return m_manager.ChangePassword(reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    });
    // Read before the box is closed. A wish to stop does not settle the outcome: the change may
    // have been past the point of stopping, so `changed` is tested first and this only picks the
    // wording.
    const bool stopAsked = progress.Cancelled();
    progress.Close();
    if (changed) {
        // The remembered and the current password are replaced only after a successful change; on
        // a stop or a failure both keep matching the safe.
        UpdateRememberedPassword(m_manager.GetPath(), newPassword.utf8_string());
        m_currentPassword = newPassword;
        m_ui->ShowMessage(stopAsked ? "The change could not be stopped any more: the new password is in effect."
                                    : "Password changed succefully.",
                          caption, MessageKind::Plain, wxOK | wxCENTRE);
    } else if (m_manager.GetErrorCode() == ErrCancelled) {
        m_ui->ShowMessage("The change was stopped: the password is unchanged.", caption, MessageKind::Plain,
                          wxOK | wxCENTRE);
    } else if (!SafeLost(m_manager.GetErrorCode())) {
        // Reached only when SafeLost answers false; for a lost safe no second message is added
        // here.
        m_ui->ShowMessage("Failed to change Password.\n\n" + FailureReason(), caption, MessageKind::Plain,
                          wxOK | wxCENTRE);
    }
}

void ZBRMainFrame::OnHelpContents(wxCommandEvent&)
{
    // Beside the program in the build tree, else where it was installed.
    const std::string helpPath = FindShippedFile("help.html");
    // An empty path means that the page was found in neither place.
    if (helpPath.empty()) {
        m_ui->ShowMessage("The help page (help.html) is not installed.", "Help", MessageKind::Plain,
                          wxOK | wxCENTRE | wxICON_ERROR);
        return;
    }
    m_ui->LaunchDocument(PathToWx(helpPath));
}

void ZBRMainFrame::OnAbout(wxCommandEvent&)
{
    m_ui->ShowAbout();
}

bool ZBRMainFrame::AskStopToClose(const wxString& task)
{
    // No is the default button, so a stray Enter lets the task go on. Only an explicit Yes returns
    // true.
    return m_ui->ShowMessage(wxString::Format("%s is still under way.\nStop it at the next file and close the window?",
                                              task),
                             "Close", MessageKind::Owned, wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION) == wxID_YES;
}

void ZBRMainFrame::OnIdle(wxIdleEvent& event)
{
    event.Skip();
    // Once the stopped command is over, no box of it is up and the loop of
    // the popup it was started from has ended.
    if (m_closeWhenDone && !m_busy && IsEnabled() && m_popupsOpen == 0) {
        // Cleared before Close, so a later idle event does not ask for the same close again.
        // Close(true) sends an event that cannot be vetoed, and OnCloseWindow then goes straight
        // to its shutdown steps.
        m_closeWhenDone = false;
        Close(true);
        // The window is deleted, and the program ends, at the next idle time.
        event.RequestMore();
    }
}

void ZBRMainFrame::OnExit(wxCommandEvent&)
{
    // The close may be vetoed, so Exit during a running command becomes a request in
    // OnCloseWindow, just like the window's close button.
    Close(false);
}

void ZBRMainFrame::OnCloseWindow(wxCloseEvent& event)
{
    // The command running asks at its next step; closing now would pull the
    // window from under it.
    if (m_busy && event.CanVeto()) {
        // The request is only noted, and the window stays. An event that cannot be vetoed passes
        // this branch and closes even while busy.
        m_closeRequested = true;
        event.Veto();
        return;
    }
    OfferChangedCopies();
    CloseSafe();
    // The list owns its drop target and deletes it here, so the member must be cleared with it;
    // OnFileDropData tests that pointer before use.
    m_listCtrl->SetDropTarget(nullptr);
    m_fileDropTarget = nullptr;
    // The frame is deleted only at a later idle time, and until then a timer tick would still
    // reach OnRefreshTimer with the safe closed.
    m_refreshTimer->Stop();
    // Passes the event on to the toolkit's default handler, which destroys the window; without it
    // the frame would stay on screen, emptied.
    event.Skip();
}
