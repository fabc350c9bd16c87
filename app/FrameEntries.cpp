// Commands on the entries of the open safe: import, create folder, save out,
// rename, delete and open, with the one name-conflict question they share.
#include "app/FrameProgress.h"
#include "app/WxText.h"
#include "app/ZBRMainFrame.h"
#include "safe/Transfer.h"
#include "util/PathUtil.h"

#include <wx/filename.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

using namespace zelbrin;

namespace {

// Climbs the parent chain from the window, itself included, so a focused child such as a label
// editor counts as part of its control. A null window gives false, which covers the case where
// FindFocus finds nothing.
bool IsWithin(const wxWindow* window, const wxWindow* control)
{
    for (; window; window = window->GetParent())
        if (window == control) return true;
    return false;
}

// The answer to the clash question as a clash rule; nothing for Cancel.
std::optional<ConflictMode> ModeOf(int answer)
{
    // Cancel gives an empty optional, so the transfer can tell a stop from a choice. An answer
    // other than Cancel and No counts as overwrite, matching the button text in AskConflictMode.
    if (answer == wxID_CANCEL) return std::nullopt;
    return answer == wxID_NO ? ConflictRename : ConflictOverwrite;
}

wxArrayString NamesToWx(const std::vector<std::u16string>& names)
{
    wxArrayString out;
    for (const std::u16string& name : names) out.Add(ToWx(name));
    return out;
}

// A transfer's failures as "path: reason" lines.
// ErrPasswordChanged when a transfer met the safe's password changed, else 0.
int KeyError(const TransferResult& result)
{
    // One such failure is enough, wherever it stands in the list: callers hand the result to
    // SafeLost before they touch any view. With 0 they go on as usual.
    for (const TransferFailure& failure : result.failures)
        if (failure.error == ErrPasswordChanged) return ErrPasswordChanged;
    return 0;
}

wxArrayString FailureLines(const TransferResult& result)
{
    wxArrayString lines;
    for (const TransferFailure& failure : result.failures) {
        // An error code without a text of its own still gets a readable line, such as "a/b.txt:
        // failed".
        wxString reason = wxString::FromUTF8(TransferErrorText(failure.error));
        lines.Add(PathToWx(failure.path) + ": " + (reason.empty() ? wxString("failed") : reason));
    }
    return lines;
}

}  // namespace

// Words the manager's last error code, so it must be called before another manager call can
// replace that code. Callers that hold an error from elsewhere put it in with SetErrorCode first,
// as OpenWithApplication does.
wxString ZBRMainFrame::FailureReason() const
{
    wxString reason = wxString::FromUTF8(ManagerErrorText(m_manager.GetErrorCode()));
    return reason.empty() ? wxString("the operation failed") : reason;
}

// Shows the heading and up to 20 lines in one message. The lines may be empty: then the heading
// stands alone, which the import uses to report a stop without failures.
void ZBRMainFrame::ShowFailures(const wxString& caption, const wxString& heading, const wxArrayString& lines)
{
    // The user stopped the command to close the window.
    if (m_closeWhenDone) return;
    constexpr size_t kShown = 20;
    wxString text = heading;
    if (!lines.empty()) text += "\n";
    for (size_t i = 0; i < lines.size() && i < kShown; ++i) text += "\n" + lines[i];
    // With 25 lines the first 20 are shown, followed by "... and 5 more"; with exactly 20 there is
    // no such tail. The cast matches the %d in the format.
    if (lines.size() > kShown) text += wxString::Format("\n... and %d more", static_cast<int>(lines.size() - kShown));
    m_ui->ShowMessage(text, caption, MessageKind::Owned, wxOK | wxCENTRE);
}

// Returns the raw button id; ModeOf turns it into a clash rule. The wording of the three buttons
// and the mapping in ModeOf must be changed together.
int ZBRMainFrame::AskConflictMode(const wxArrayString& names)
{
    return m_ui->AskMultiItems("Confirm", _("The following item(s) is existing:"),
                               "[Yes] overwrite; [No] rename; [Cancel] cancel copying", names,
                               wxYES | wxNO | wxCANCEL, wxSize(400, 300));
}

// Ties a transfer to its progress window. Both callbacks hold the Progress by reference, so it
// must outlive the transfer; import and save out keep it as a local and close it after the
// transfer returns.
TransferOptions ZBRMainFrame::TransferCallbacks(Progress& progress)
{
    TransferOptions options;
    options.askOnClash = [this, &progress](const std::vector<std::u16string>& names) {
        // The question is asked inside WhileAsking, so the progress window knows that the transfer
        // is waiting for the user and not working.
        return progress.WhileAsking([&] { return ModeOf(AskConflictMode(NamesToWx(names))); });
    };
    options.progress = [&progress](const ProgressInfo& info) {
        // Step's answer goes back to the transfer. DeleteEntries reads the same answer in its own
        // loop, where false means that the user wants to stop.
        return progress.Step(info.filesDone, info.bytesDone, PathToWx(info.currentPath));
    };
    return options;
}

void ZBRMainFrame::OnImportFiles(wxCommandEvent&)
{
    EntryPtr target = GetCurrentFolder();
    // The target folder is fixed and caught up before the file dialog opens, so a folder that
    // cannot be used ends the command before the user has picked anything.
    if (!target || !CatchUpFor({target}, "Import Files")) return;
    wxArrayString paths, names;
    if (!m_ui->ChooseFiles("Choose file(s)", paths, names)) return;
    if (!paths.empty()) ImportPathsInto(target, paths, "Import Files");
}

void ZBRMainFrame::OnImportFolder(wxCommandEvent&)
{
    EntryPtr target = GetCurrentFolder();
    if (!target || !CatchUpFor({target}, "Import Folder")) return;
    wxString path;
    if (!m_ui->ChooseDirectory("Select a directory", path)) return;
    ImportPathsInto(target, wxArrayString(1, &path), "Import Folder");
}

// Imports disk paths into a folder and brings tree and list up to date. Returns true when at least
// one entry was stored, even if others failed or the user stopped the import; false therefore
// means that the safe gained nothing that was reported as stored, or was lost on the way.
bool ZBRMainFrame::ImportPathsInto(const EntryPtr& target, const wxArrayString& paths, const wxString& caption)
{
    DirPtr folder = AsFolder(target);
    wxTreeItemId targetItem = GetEntryItem(folder);
    // The folder needs a tree item, because imported subfolders are hung below it further down.
    if (!folder || !targetItem.IsOk() || paths.empty()) return false;
    std::vector<std::string> sources;
    for (const wxString& path : paths) sources.push_back(PathFromWx(path));
    // Folders are not walked twice: their bar shows no share.
    int64_t files = 0, bytes = 0;
    auto isFolder = [](const std::string& path) {
        std::error_code ec;
        return std::filesystem::is_directory(path, ec);
    };
    // Sizes are counted when the sources are plain files. One folder among them leaves the total
    // at 0 bytes, which is how the bar learns that it has no share to show. The error_code form of
    // is_directory keeps an unreadable path from throwing here; it counts as no folder.
    if (std::none_of(sources.begin(), sources.end(), isFolder)) CountDiskPaths(sources, files, bytes);

    Progress progress(*this, caption == "Import Folder" ? "Importing a folder" : "Importing files", bytes);
    TransferResult result = ImportPaths(m_manager, folder, sources, TransferCallbacks(progress));
    // The progress window is closed before SafeLost and the messages below, so that none of them
    // appears while it is still up.
    progress.Close();
    // Checked before the views are touched: once the safe is lost, its entries and tree items are
    // no longer something to update.
    if (SafeLost(KeyError(result))) return false;

    bool folderStored = false;
    for (const EntryPtr& stored : result.stored) {
        DirPtr sub = AsFolder(stored);
        if (!sub) continue;
        folderStored = true;
        wxTreeItemId item = GetEntryItem(sub);
        // A folder merged into an existing one usually has its item already; appending without
        // this test would show it twice.
        if (!item.IsOk()) item = AppendFolderItem(targetItem, sub);
        PopulateTree(item, 2, sub);
    }
    // One fill for all the entries: row by row costs a scan per row.
    if (!result.stored.empty()) {
        // The current folder is refilled in place. For another folder a fill follows when a
        // subfolder came in; files alone stored there cause none.
        if (folder == GetCurrentFolder())
            RefillList();
        else if (folderStored)
            FillList(folder);
    }
    ShowChangedFolders();
    // A stop keeps what was imported before it, in the folder the import
    // made (or merged into): the message says what was kept.
    DirPtr keptIn = result.cancelled && !result.stored.empty() ? AsFolder(result.stored.back()) : nullptr;
    if (keptIn) {
        const wxString folderName = ToWx(keptIn->GetName());
        const int64_t kept = result.filesDone;
        // Stopped after three files in "Photos", the text reads: The import was cancelled.
        // "Photos" keeps the 3 files imported before. A count of 0 gets its own sentence. Failures
        // met before the stop are listed below in the same message, so they need no second one.
        ShowFailures(
            caption,
            kept == 0
                ? wxString::Format("The import was cancelled before any file was imported into \"%s\".", folderName)
                : wxString::Format("The import was cancelled. \"%s\" keeps the %lld %s imported before.", folderName,
                                   static_cast<long long>(kept), kept == 1 ? "file" : "files"),
            FailureLines(result));
    } else if (!result.failures.empty()) {
        ShowFailures(caption,
                     caption == "Import Files" ? "These files could not be imported:"
                                               : "These items could not be imported:",
                     FailureLines(result));
    }
    return !result.stored.empty();
}

void ZBRMainFrame::OnCreateFolder(wxCommandEvent&)
{
    EntryPtr parent = GetCurrentFolder();
    if (!parent || !CatchUpFor({parent}, "Create Folder")) return;
    wxString name;
    if (!m_ui->GetTextFromUser("Name of folder", "Please the name of folder", "New Folder", name)) return;
    CreateFolderIn(parent, name);
}

// Creates the folder in the safe first and adds the tree item after that succeeded, so a refused
// name leaves the tree as it was. The parent must be a folder with an item in the tree.
bool ZBRMainFrame::CreateFolderIn(const EntryPtr& parent, const wxString& name)
{
    DirPtr folder = AsFolder(parent);
    wxTreeItemId parentItem = GetEntryItem(folder);
    if (!folder || !parentItem.IsOk()) return false;
    DirPtr created = m_manager.CreateFolder(folder, FromWx(name));
    if (!created) {
        // A changed password is dealt with by SafeLost; the ordinary failure message is for the
        // other errors.
        if (SafeLost(m_manager.GetErrorCode())) return false;
        ShowChangedFolders();
        ShowFailures("Create Folder", "The folder could not be created:",
                     wxArrayString(1, wxString(name + ": " + FailureReason())));
        return false;
    }
    AppendFolderItem(parentItem, created);
    if (folder == GetCurrentFolder())
        RefillList();
    else
        FillList(folder);
    ShowChangedFolders();
    return true;
}

// Remembers which of the two views had the focus last. ActiveView falls back on it when the focus
// is in neither, for example while a dialog or menu holds it.
void ZBRMainFrame::OnViewFocus(wxFocusEvent& event)
{
    // Skipped so that the control still handles its own focus event; without this wxWidgets would
    // not finish the focus change properly.
    event.Skip();
    if (event.GetEventObject() == m_treeCtrl) m_activeView = m_treeCtrl;
    if (event.GetEventObject() == m_listCtrl) m_activeView = m_listCtrl;
}

// Decides which view a command is meant for: the override first, then the real focus, then the
// view focused last, and the tree when there has been none.
wxWindow* ZBRMainFrame::ActiveView() const
{
    if (m_focusOverride) return m_focusOverride;
    wxWindow* focus = wxWindow::FindFocus();
    if (IsWithin(focus, m_listCtrl)) return m_listCtrl;
    if (IsWithin(focus, m_treeCtrl)) return m_treeCtrl;
    return m_activeView ? m_activeView : m_treeCtrl;
}

// The entries are taken before the folder dialog opens: once it has closed,
// no control of this window has the focus (on GTK).
void ZBRMainFrame::OnSaveOut(wxCommandEvent&)
{
    EntryPtr folder = GetCurrentFolder();
    if (!folder) return;
    std::vector<EntryPtr> entries;
    // With the list active the selected rows are saved out, otherwise the whole current folder. If
    // the tree has the focus, rows that are still selected in the list are ignored and the folder
    // is taken with all it holds.
    if (ActiveView() == m_listCtrl)
        entries = GetSelectedEntries();
    else
        entries.push_back(folder);
    if (entries.empty()) {
        m_ui->ShowMessage("No entries selected.", "Save out", MessageKind::Owned, wxOK | wxCENTRE);
        return;
    }
    if (!CatchUpFor(entries, "Save out")) return;
    wxString path;
    if (!m_ui->ChooseDirectory("Select a directory", path)) return;
    SaveOutEntries(path, entries);
}

// Exports the entries into a disk folder. Returns true only when nothing failed and the user did
// not stop it.
bool ZBRMainFrame::SaveOutEntries(const wxString& folder, const std::vector<EntryPtr>& entries)
{
    int64_t files = 0, bytes = 0;
    // The total size comes from the entries in the safe, so unlike an import the bar can show a
    // share for folders too.
    CountEntries(entries, files, bytes);
    Progress progress(*this, "Saving out", bytes);
    TransferResult result = ExportEntries(m_manager, entries, PathFromWx(folder), TransferCallbacks(progress));
    progress.Close();
    if (SafeLost(KeyError(result))) return false;
    ShowChangedFolders();
    // Failures are looked at before the stop: an export that was stopped after some items failed
    // still lists them, while one stopped without failures ends quietly.
    if (!result.failures.empty()) {
        ShowFailures("Save out", "Failed to save out.\n\nThese items could not be saved out:", FailureLines(result));
        return false;
    }
    if (result.cancelled) return false;
    m_ui->ShowMessage("Save out successfully.", "Save out", MessageKind::Plain, wxOK | wxCENTRE);
    return true;
}

void ZBRMainFrame::OnRename(wxCommandEvent&)
{
    if (!m_treeCtrl->GetSelection().IsOk()) return;
    // Settled before the deferral, because the focus may be somewhere else by the time StartRename
    // runs.
    const bool inList = ActiveView() == m_listCtrl;
    // From a menu the edit box must open once the menu has closed and handed
    // the focus back, or it takes no keys.
    CallAfter([this, inList]() { StartRename(inList); });
}

void ZBRMainFrame::StartRename(bool inList)
{
    // Tested here and not in OnRename, since this runs later: another command or an editor may
    // have begun in between.
    if (m_busy || m_labelEditing) return;
    // The editor opens on the entry as stored now, or not at all.
    const long selectedRow = inList ? GetFirstSelectedRow() : -1;
    if (!CatchUpFor({selectedRow == -1 ? GetCurrentFolder() : GetRowEntry(selectedRow)}, "Rename")) return;
    if (inList) {
        // The row is asked for again, as catching up may have refilled the list and moved or
        // dropped the row found above. If no row is selected now, the rename falls through to the
        // folder in the tree.
        long row = GetFirstSelectedRow();
        if (row != -1) {
            m_listCtrl->EnsureVisible(row);
            if (wxTextCtrl* edit = m_listCtrl->EditLabel(row)) edit->SetFocus();
            return;
        }
    }
    m_treeCtrl->SetFocus();
    wxTreeItemId item = m_treeCtrl->GetSelection();
    // The root has no parent folder to be renamed in, so no editor is opened on it.
    if (item.IsOk() && item != m_treeCtrl->GetRootItem())
        if (wxTextCtrl* edit = m_treeCtrl->EditLabel(item)) edit->SetFocus();
}

void ZBRMainFrame::OnTreeBeginLabelEdit(wxTreeEvent& event)
{
    if (event.GetItem() == m_treeCtrl->GetRootItem()) {
        // Returns without setting the flag: a vetoed edit gets no end event, so m_labelEditing
        // would stay set and hold off both later renames and the lock.
        event.Veto();
        return;
    }
    // While this is set StartRename does nothing and LockSafe only notes that a lock is due. The
    // end handlers clear it.
    m_labelEditing = true;
}

void ZBRMainFrame::OnListBeginLabelEdit(wxListEvent&)
{
    m_labelEditing = true;
}

void ZBRMainFrame::OnTreeEndLabelEdit(wxTreeEvent& event)
{
    // Cleared before any of the returns below, so a cancelled, unchanged or failed edit also
    // releases the lock and the next rename.
    m_labelEditing = false;
    if (event.IsEditCancelled()) return;
    // The edited item's folder (the selected one when the event names none).
    EntryPtr entry = event.GetItem().IsOk() ? GetItemEntry(event.GetItem()) : GetCurrentFolder();
    if (!entry || !entry->GetParent()) return;
    // An unchanged label is no rename, so the safe is not written to and no name conflict with the
    // entry itself can arise.
    if (event.GetLabel() == ToWx(entry->GetName())) return;
    // The tree may not change under its closing editor: a rename that has
    // to catch up with another program first runs once it has closed.
    if (m_manager.ChangedByOthers()) {
        event.Veto();
        RenameLater(entry, event.GetLabel());
        return;
    }
    // The veto makes the control put the old text back. On success the control keeps the typed
    // label.
    if (!RenameEntry(entry, entry->GetParent(), event.GetLabel())) {
        event.Veto();
        ShowRenameFailure(event.GetLabel());
    }
    // Deferred for the same reason as a late rename: this may change the tree, whose editor is
    // still closing.
    CallAfter([this]() { ShowChangedFolders(); });
}

void ZBRMainFrame::OnListEndLabelEdit(wxListEvent& event)
{
    m_labelEditing = false;
    if (event.IsEditCancelled()) return;
    // The edited row's entry; the first selected one when the row is unknown.
    EntryPtr entry = GetRowEntry(event.GetIndex());
    if (!entry) {
        std::vector<EntryPtr> selected = GetSelectedEntries();
        if (!selected.empty()) entry = selected.front();
    }
    if (!entry) return;
    // Kept from before the rename, because the refill below is told both the old and the new name.
    const wxString oldName = ToWx(entry->GetName());
    if (event.GetLabel() == oldName) return;
    if (m_manager.ChangedByOthers()) {
        // The veto keeps the old name in the row until RenameLater has really done the work.
        event.Veto();
        RenameLater(entry, event.GetLabel());
        return;
    }
    DirPtr parent = entry->GetParent();
    if (!RenameEntry(entry, parent, event.GetLabel())) {
        event.Veto();
        ShowRenameFailure(event.GetLabel());
        CallAfter([this]() { ShowChangedFolders(); });
        return;
    }
    // The control writes the new label into the edited row after this
    // handler; fill the list again, in order, once it has.
    const wxString newName = ToWx(entry->GetName());
    CallAfter([this, parent, oldName, newName]() {
        ShowChangedFolders();
        // Compared when the call runs: if the user has gone to another folder by then, its list is
        // left alone.
        if (parent == GetCurrentFolder()) RefillList(oldName, newName);
    });
}

// Reports the manager's last error, so it must directly follow the failed RenameEntry.
void ZBRMainFrame::ShowRenameFailure(const wxString& newName)
{
    // The safe closes once the label editor has.
    if (m_manager.GetErrorCode() == ErrPasswordChanged) {
        CallAfter([this]() { SafeLost(ErrPasswordChanged); });
        return;
    }
    ShowFailures("Rename", "The entry could not be renamed:",
                 wxArrayString(1, wxString(newName + ": " + FailureReason())));
}

// Renames an entry, moves it, or both at once. The safe is changed first and the views follow only
// on success; on failure they are untouched and the error code stays in the manager for the caller
// to report.
bool ZBRMainFrame::RenameEntry(const EntryPtr& entry, const EntryPtr& newParent, const wxString& newName)
{
    DirPtr parent = AsFolder(newParent);
    if (!entry || !parent) return false;
    wxTreeItemId item;
    if (entry->IsFolder()) item = GetEntryItem(entry);
    // Compared before MoveEntry, after which the entry's parent is already the new one and a move
    // would look like a plain rename. The tree item is looked up early for the same reason.
    const bool sameParent = entry->GetParent() == parent;
    if (!m_manager.MoveEntry(entry, parent, FromWx(newName))) return false;
    // Files have no tree item, so there is nothing to do here for them; refilling the list is left
    // to the caller.
    if (!entry->IsFolder()) return true;
    if (sameParent) {
        if (item.IsOk()) {
            m_treeCtrl->SetItemText(item, ToWx(entry->GetName()));
            // A new name can change the folder's place among its siblings.
            SortTreeChildren(m_treeCtrl->GetItemParent(item));
        }
        return true;
    }
    wxTreeItemId parentItem = GetEntryItem(parent);
    // For a move the old item goes with its branch and a new one is built below the new parent. If
    // that parent has no item, the folder is left without one.
    RemoveEntryViews(entry);
    if (parentItem.IsOk()) {
        wxTreeItemId newItem = AppendFolderItem(parentItem, entry);
        PopulateTree(newItem, 2, entry);
    }
    FillList(parent);
    return true;
}

void ZBRMainFrame::OnDelete(wxCommandEvent&)
{
    if (!m_treeCtrl->GetSelection().IsOk()) return;
    if (m_listCtrl->GetSelectedItemCount() == 0) {
        m_ui->ShowMessage("No entries selected.", "Delete", MessageKind::Owned, wxOK | wxCENTRE);
        return;
    }
    std::vector<EntryPtr> entries = GetSelectedEntries();
    // Caught up before the question is put together, so the names and the count the user agrees to
    // belong to the entries as they are now.
    if (entries.empty() || !CatchUpFor(entries, "Delete")) return;
    wxArrayString names;
    bool withFolder = false;
    for (const EntryPtr& entry : entries) {
        names.Add(ToWx(entry->GetName()));
        withFolder = withFolder || entry->IsFolder();
    }
    const wxString question = entries.size() == 1 ? wxString("Are you sure to delete this item?")
                                                   : wxString::Format("Are you sure to delete these %zu items?",
                                                                      entries.size());
    const wxString footer = withFolder ? wxString("Folders are deleted with everything in them.") : wxString();
    // No is the default button, so a stray Enter keeps the entries.
    if (m_ui->AskMultiItems("Confirm", question, footer, names, wxYES | wxNO | wxNO_DEFAULT, wxSize(400, 300)) ==
        wxID_YES)
        DeleteEntries(entries);
}

// Deletes the entries one after another until the end, the first failure or a stop by the user.
// What was deleted before a failure or stop stays deleted. Returns true only when all of them are
// gone.
bool ZBRMainFrame::DeleteEntries(const std::vector<EntryPtr>& entries)
{
    if (entries.empty()) return false;
    const EntryPtr current = GetCurrentFolder();
    bool ok = false;
    bool listChanged = false;
    DirPtr currentGoneTo;
    size_t done = 0;
    wxString failure;
    int error = 0;
    {
        // The block ends the progress window before any message is shown. Progress is counted in
        // entries, with no byte total.
        Progress progress(*this, "Deleting", 0, static_cast<int64_t>(entries.size()));
        for (const EntryPtr& entry : entries) {
            // Asked before each removal with the number already done. With five entries and a stop
            // before the third, done is 2 and the message says 2 of 5.
            if (!progress.Step(static_cast<int64_t>(done), 0, ToWx(entry->GetName()))) break;
            // Taken before the removal, which cuts the entry off from its parent.
            const DirPtr parent = entry->GetParent();
            ok = entry->IsFolder() ? m_manager.RemoveFolder(AsFolder(entry)) : m_manager.RemoveFile(AsFile(entry));
            if (!ok) {
                error = m_manager.GetErrorCode();
                // Worded at once, while the manager's error code still belongs to this removal.
                failure = "Failed to delete " + ToWx(entry->GetName()) + ": " + FailureReason();
                break;
            }
            ++done;
            // The list is filled once at the end: row by row costs a scan per row.
            RemoveTreeItems(entry);
            if (parent && parent == current) listChanged = true;
            // When the folder being shown is itself deleted, its parent is shown in its place.
            if (entry == current) currentGoneTo = parent;
        }
    }
    if (currentGoneTo)
        FillList(currentGoneTo);
    else if (listChanged)
        RefillList();
    if (SafeLost(error)) return false;
    ShowChangedFolders();
    // Tested before the count below, because a failure also leaves done short of the total and
    // would otherwise be reported as a stop by the user.
    if (!failure.empty()) {
        m_ui->ShowMessage(failure, "Delete", MessageKind::Owned, wxOK);
        return false;
    }
    if (done < entries.size()) {
        m_ui->ShowMessage(wxString::Format("Deleting was stopped: %zu of %zu items were deleted, the others are kept.",
                                           done, entries.size()),
                          "Delete", MessageKind::Owned, wxOK | wxCENTRE);
        return false;
    }
    return ok;
}

// A file opens in its desktop application, a folder in the window. A row without an entry does
// nothing.
void ZBRMainFrame::OnOpenItem(wxCommandEvent&)
{
    long row = GetFirstSelectedRow();
    if (row == -1) return;
    EntryPtr entry = GetRowEntry(row);
    if (FilePtr file = AsFile(entry))
        OpenWithApplication(file);
    else if (entry)
        OpenEntry(entry);
}
