// Drag and drop: desktop files dropped on the list are imported; entries
// dragged inside the window are moved onto a folder of the tree.
#include "app/WxText.h"
#include "app/ZBRMainFrame.h"
#include "util/PathUtil.h"

#include <unistd.h>

using namespace zelbrin;

void ZBRMainFrame::InstallDropTargets()
{
    m_fileDropTarget = new FileDropTarget(
        [this](wxCoord x, wxCoord y, wxDragResult def) { return OnFileDropData(x, y, def); },
        [this](wxCoord x, wxCoord y, const wxArrayString& paths) { OnFilesDropped(x, y, paths); },
        [](wxCoord, wxCoord, wxDragResult def) { return def; }, [](wxCoord, wxCoord, wxDragResult def) { return def; },
        [] {});
    m_listCtrl->SetDropTarget(m_fileDropTarget);

    m_treeDropTarget = new TreeDropTarget(
        [this](wxCoord x, wxCoord y, wxDragResult def) { return OnTreeDropData(x, y, def); },
        [](wxCoord, wxCoord, const wxArrayString&) {},
        [this](wxCoord x, wxCoord y, wxDragResult def) { return OnTreeDragOver(x, y, def); },
        [this](wxCoord x, wxCoord y, wxDragResult def) { return OnTreeDragEnter(x, y, def); }, [] {});
    m_treeCtrl->SetDropTarget(m_treeDropTarget);
    m_treeDropTarget->SetDataObject(new wxCustomDataObject(m_dragFormat));
}

void ZBRMainFrame::OnTreeBeginDrag(wxTreeEvent& event)
{
    wxTreeItemId item = event.GetItem();
    if (!item.IsOk() || item == m_treeCtrl->GetRootItem()) return;
    m_draggedEntries.clear();
    if (EntryPtr entry = GetItemEntry(item)) m_draggedEntries.push_back(entry);
    StartDrag(m_treeCtrl);
}

void ZBRMainFrame::OnListBeginDrag(wxListEvent&)
{
    m_draggedEntries = GetSelectedEntries();
    StartDrag(m_listCtrl);
}

// Runs the drag loop. The private format is taken only while this loop runs,
// so a drag from another window or process never moves this window's entries.
void ZBRMainFrame::StartDrag(wxWindow* source)
{
    if (m_draggedEntries.empty()) return;
    wxCustomDataObject data(m_dragFormat);
    // The toolkit transfers no empty data; the content itself is never read.
    const pid_t pid = ::getpid();
    data.SetData(sizeof pid, &pid);
    m_dragInProgress = true;
    m_ui->RunDrag(data, source);
    m_dragInProgress = false;
    m_draggedEntries.clear();
}

wxDragResult ZBRMainFrame::OnTreeDragEnter(wxCoord, wxCoord, wxDragResult)
{
    return m_dragInProgress ? wxDragMove : wxDragNone;
}

// Whether the dragged entries may be dropped on `target`: not into the folder
// they are in, not a folder into itself or below itself.
static bool DropAllowed(const std::vector<EntryPtr>& dragged, const EntryPtr& target)
{
    if (dragged.empty() || !target || !target->IsFolder()) return false;
    if (dragged.front()->GetParent() == target) return false;
    for (const EntryPtr& entry : dragged) {
        if (!entry->IsFolder()) continue;
        if (entry == target || HasAncestor(entry, false, target)) return false;
    }
    return true;
}

wxDragResult ZBRMainFrame::OnTreeDragOver(wxCoord x, wxCoord y, wxDragResult def)
{
    if (!m_dragInProgress) return wxDragNone;
    int flags = 0;
    wxTreeItemId item = m_treeCtrl->HitTest(wxPoint(x, y), flags);
    if (!item.IsOk()) return def;
    if (m_draggedEntries.empty()) return def;
    if (m_treeCtrl->GetSelection() != item) m_treeCtrl->SelectItem(item);
    return DropAllowed(m_draggedEntries, GetItemEntry(item)) ? def : wxDragNone;
}

wxDragResult ZBRMainFrame::OnTreeDropData(wxCoord x, wxCoord y, wxDragResult def)
{
    if (!m_dragInProgress) return wxDragNone;
    int flags = 0;
    wxTreeItemId item = m_treeCtrl->HitTest(wxPoint(x, y), flags);
    if (!item.IsOk()) return def;
    EntryPtr target = GetItemEntry(item);
    // The toolkit may drop without a last drag-over at this point.
    if (!DropAllowed(m_draggedEntries, target)) return wxDragNone;
    const std::vector<EntryPtr> entries = m_draggedEntries;
    std::vector<EntryPtr> involved = entries;
    involved.push_back(target);
    if (!CatchUpFor(involved, "Move")) return wxDragNone;
    MoveEntries(target, entries);
    FillList(target);
    return def;
}

bool ZBRMainFrame::MoveEntries(const EntryPtr& target, const std::vector<EntryPtr>& entries)
{
    DirPtr folder = AsFolder(target);
    if (!folder) return false;
    if (!folder->IsLoaded()) {
        try {
            folder->EnsureChildrenLoaded(folder);
        } catch (const CppSQLite3Exception&) {
            return false;
        }
    }
    wxArrayString conflicts;
    for (const EntryPtr& entry : entries)
        if (folder->ContainsName(entry->GetName())) conflicts.Add(ToWx(entry->GetName()));
    ConflictMode mode = ConflictOverwrite;
    if (!conflicts.empty()) {
        const int answer = AskConflictMode(conflicts);
        if (answer == wxID_CANCEL) return false;
        mode = answer == wxID_NO ? ConflictRename : ConflictOverwrite;
    }

    auto failed = [this]() {
        if (SafeLost(m_manager.GetErrorCode())) return false;
        ShowChangedFolders();
        m_ui->ShowMessage("Failed to move.", "Move", MessageKind::Plain, wxOK | wxCENTRE);
        return false;
    };
    for (const EntryPtr& entry : entries) {
        std::u16string newName = entry->GetName();
        if (EntryPtr existing = folder->FindChildByName(newName)) {
            if (mode == ConflictOverwrite) {
                // Replacing a folder that holds the moved entry would delete it.
                if (existing == entry || HasAncestor(existing, false, entry)) return failed();
                const bool removed = existing->IsFolder() ? m_manager.RemoveFolder(AsFolder(existing))
                                                          : m_manager.RemoveFile(AsFile(existing));
                if (removed) RemoveEntryViews(existing);
            } else {
                for (int32_t counter = 1; folder->ContainsName(newName); ++counter) {
                    if (!MakeNumberedName(entry->GetName(), counter, newName)) return failed();
                }
            }
        }
        if (!RenameEntry(entry, folder, ToWx(newName))) return failed();
    }
    ShowChangedFolders();
    return true;
}

wxDragResult ZBRMainFrame::OnFileDropData(wxCoord x, wxCoord y, wxDragResult def)
{
    if (!m_fileDropTarget || !m_fileDropTarget->GetData()) return wxDragNone;
    auto* data = static_cast<wxFileDataObject*>(m_fileDropTarget->GetDataObject());
    m_fileDropTarget->OnDropFiles(x, y, data->GetFilenames());
    return def;
}

void ZBRMainFrame::OnFilesDropped(wxCoord, wxCoord, const wxArrayString& paths)
{
    EntryPtr target = GetCurrentFolder();
    if (!target || paths.empty() || !CatchUpFor({target}, "Import Files")) return;
    if (m_ui->AskMultiItems("Confirm", "Are you sure to import this files?", wxEmptyString, paths, wxYES | wxNO,
                            wxSize(400, 300)) != wxID_YES)
        return;
    ImportPathsInto(target, paths, "Import Files");
}
