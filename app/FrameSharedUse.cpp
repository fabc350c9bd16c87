// Other programs may change the open safe (zelbrin-cli from a script, another
// window): before each action on entries, and when the window gets the focus
// back, the views are brought in step with the file, and an action on an
// entry that has gone does nothing and says so.
#include "app/WxText.h"
#include "app/ZBRMainFrame.h"

#include <algorithm>

using namespace zelbrin;

bool ZBRMainFrame::InSafe(const EntryPtr& entry) const
{
    const DirPtr root = m_manager.GetRoot();
    if (!entry || !root || !m_manager.IsOpen()) return false;
    for (EntryPtr e = entry; e != root;) {
        DirPtr parent = e->GetParent();
        if (!parent) return false;
        if (parent->FindChildById(e->GetId()) != e) {
            // A damaged safe may hold two children of one id.
            const std::vector<EntryPtr> children = parent->GetChildren();
            if (std::find(children.begin(), children.end(), e) == children.end()) return false;
        }
        e = parent;
    }
    return true;
}

bool ZBRMainFrame::SafeLost(int error)
{
    if (error != ErrPasswordChanged || !m_manager.IsOpen()) return false;
    const wxString path = PathToWx(m_manager.GetPath());
    CloseSafe();
    m_currentPassword.clear();
    const int answer = m_ui->ShowMessage(
        "The password of this safe was changed by another program, so it was closed. Nothing more was "
        "changed.\n\nOpen it again with the new password?",
        "Zelbrin", MessageKind::Owned, wxYES_NO | wxICON_WARNING);
    if (answer == wxID_YES) CallAfter([this, path]() { OpenSafe(&path); });
    return true;
}

bool ZBRMainFrame::CatchUp(bool quiet)
{
    // An open label editor's item may not go away under it.
    if (!m_manager.IsOpen() || m_catchingUp || m_labelEditing) return true;
    m_catchingUp = true;
    bool ok = true;
    if (m_manager.ChangedByOthers()) {
        // The list's names are those of the entries as they were: read the
        // selection before the reload renames them.
        const ListKeep keep = KeepList();
        ok = m_manager.Reload();
        ShowChangedFolders(&keep);
    } else {
        ShowChangedFolders();
    }
    m_catchingUp = false;
    if (ok) return true;
    const int error = m_manager.GetErrorCode();
    if (SafeLost(error) || quiet) return false;
    m_ui->ShowMessage(error == ErrBusy ? wxString("Another program is using the safe, so nothing was changed. "
                                                  "Please try again.")
                                       : "The safe could not be read again, so nothing was changed: " + FailureReason(),
                      "Zelbrin", MessageKind::Owned, wxOK | wxCENTRE);
    return false;
}

bool ZBRMainFrame::CatchUpFor(const std::vector<EntryPtr>& entries, const wxString& caption)
{
    if (!CatchUp()) return false;
    wxArrayString gone;
    for (const EntryPtr& entry : entries)
        if (entry && !InSafe(entry))
            gone.Add(ToWx(entry->GetName()) + ": " + wxString::FromUTF8(ManagerErrorText(ErrEntryGone)));
    if (gone.empty()) return true;
    ShowFailures(caption, "Another program has changed the safe. Nothing was done:", gone);
    return false;
}

void ZBRMainFrame::ShowChangedFolders(const ListKeep* keep)
{
    const std::vector<DirPtr> changed = m_manager.TakeChangedFolders();
    if (changed.empty()) return;
    const EntryPtr current = GetCurrentFolder();
    auto eachChildItem = [this](const wxTreeItemId& item, const auto& visit) {
        if (!item.IsOk()) return;
        std::vector<wxTreeItemId> children;
        wxTreeItemIdValue cookie;
        for (wxTreeItemId child = m_treeCtrl->GetFirstChild(item, cookie); child.IsOk();
             child = m_treeCtrl->GetNextChild(item, cookie))
            children.push_back(child);
        for (const wxTreeItemId& child : children) visit(child);
    };
    // Items of folders that left theirs go first, so one that moved into
    // another changed folder is shown there afresh.
    for (const DirPtr& folder : changed) {
        eachChildItem(GetEntryItem(folder), [&](const wxTreeItemId& child) {
            const EntryPtr entry = GetItemEntry(child);
            if (!entry || entry->GetParent() != folder || folder->FindChildById(entry->GetId()) != entry)
                RemoveItemTree(child);
        });
    }
    for (const DirPtr& folder : changed) {
        const wxTreeItemId item = GetEntryItem(folder);
        if (!item.IsOk()) continue;
        bool renamed = false;
        eachChildItem(item, [&](const wxTreeItemId& child) {
            const EntryPtr entry = GetItemEntry(child);
            if (!entry || m_treeCtrl->GetItemText(child) == ToWx(entry->GetName())) return;
            const wxString name = ToWx(entry->GetName());
            m_treeCtrl->SetItemText(child, name);
            renamed = true;
        });
        if (renamed) SortTreeChildren(item);
        PopulateTree(item, 2, folder);
    }

    if (!current) return;
    wxTreeItemId currentItem = GetEntryItem(current);
    if (currentItem.IsOk() && currentItem == m_treeCtrl->GetSelection()) {
        if (std::find(changed.begin(), changed.end(), current) == changed.end()) return;
        RefillList(keep ? *keep : KeepList());
        return;
    }
    // The open folder moved (its item is new) or left the safe: its nearest
    // ancestor still shown takes its place.
    for (EntryPtr e = current; !currentItem.IsOk() && e; e = e->GetParent())
        if (InSafe(e)) currentItem = GetEntryItem(e);
    if (!currentItem.IsOk()) currentItem = m_treeCtrl->GetRootItem();
    if (!currentItem.IsOk()) return;
    m_treeCtrl->SelectItem(currentItem);
    m_treeCtrl->EnsureVisible(currentItem);
    if (keep && GetCurrentFolder() == current) RefillList(*keep);
}

void ZBRMainFrame::QueueCatchUp()
{
    if (m_catchUpQueued) return;
    m_catchUpQueued = true;
    CallAfter([this]() {
        m_catchUpQueued = false;
        // A running command catches up when done.
        if (!m_busy) CatchUp(true);
    });
}

void ZBRMainFrame::RenameLater(const EntryPtr& entry, const wxString& newName)
{
    CallAfter([this, entry, newName]() {
        if (!CatchUpFor({entry}, "Rename")) return;
        const DirPtr parent = entry->GetParent();
        const wxString oldName = ToWx(entry->GetName());
        if (!RenameEntry(entry, parent, newName)) {
            ShowChangedFolders();
            ShowRenameFailure(newName);
            return;
        }
        ShowChangedFolders();
        if (parent == GetCurrentFolder()) RefillList(oldName, ToWx(entry->GetName()));
    });
}
