// Drag and drop: desktop files dropped on the list are imported; entries
// dragged inside the window are moved onto a folder of the tree.
#include "app/WxText.h"
#include "app/ZBRMainFrame.h"
#include "util/PathUtil.h"

#include <wx/time.h>

#include <unistd.h>

using namespace zelbrin;

namespace {

// The dragged entries as files for a drop outside the window: they are
// copied into the private staging only when a drop target asks for them,
// so a drag inside the window decrypts nothing.
class DragOutFiles : public wxFileDataObject {
public:
    // `stage` does the copying and returns the paths. It is only stored here and runs at the first
    // request for the size or the data.
    explicit DragOutFiles(std::function<wxArrayString()> stage) : m_stage(std::move(stage)) {}
    size_t GetDataSize() const override
    {
        // The size depends on the list of files, so it has to be filled before the base class
        // measures it.
        Stage();
        return wxFileDataObject::GetDataSize();
    }
    bool GetDataHere(void* buffer) const override
    {
        Stage();
        return wxFileDataObject::GetDataHere(buffer);
    }

private:
    void Stage() const
    {
        if (m_staged) return;
        // Set before the call: staging can show a message box, whose event loop may ask for the
        // data again. It also means that a failed staging is not repeated, and the drop target
        // gets an empty list.
        m_staged = true;
        // The toolkit declares both queries const while AddFile changes the object, hence the
        // cast.
        for (const wxString& path : m_stage()) const_cast<DragOutFiles*>(this)->AddFile(path);
    }
    std::function<wxArrayString()> m_stage;
    mutable bool m_staged = false;
};

// How long the files of a drag out stay for the drop target to copy.
constexpr long kDragOutKeepMs = 60000;

}  // namespace

void ZBRMainFrame::InstallDropTargets()
{
    // The list's target turns down everything during a drag of this window's own entries, so
    // moving them across the list never looks like an import.
    m_fileDropTarget = new FileDropTarget(
        [this](wxCoord x, wxCoord y, wxDragResult def) { return OnFileDropData(x, y, def); },
        [this](wxCoord x, wxCoord y, const wxArrayString& paths) { OnFilesDropped(x, y, paths); },
        [this](wxCoord, wxCoord, wxDragResult def) { return m_dragInProgress ? wxDragNone : def; },
        [this](wxCoord, wxCoord, wxDragResult def) { return m_dragInProgress ? wxDragNone : def; }, [] {});
    // From here on the control owns the target; the member is only a way to reach it.
    m_listCtrl->SetDropTarget(m_fileDropTarget);

    m_treeDropTarget = new TreeDropTarget(
        [this](wxCoord x, wxCoord y, wxDragResult def) { return OnTreeDropData(x, y, def); },
        [](wxCoord, wxCoord, const wxArrayString&) {},
        [this](wxCoord x, wxCoord y, wxDragResult def) { return OnTreeDragOver(x, y, def); },
        [this](wxCoord x, wxCoord y, wxDragResult def) { return OnTreeDragEnter(x, y, def); }, [] {});
    m_treeCtrl->SetDropTarget(m_treeDropTarget);
    // The tree takes only the private format, so files from the desktop cannot be dropped on it.
    m_treeDropTarget->SetDataObject(new wxCustomDataObject(m_dragFormat));
}

void ZBRMainFrame::OnTreeBeginDrag(wxTreeEvent& event)
{
    wxTreeItemId item = event.GetItem();
    if (!item.IsOk() || item == m_treeCtrl->GetRootItem()) return;
    // Emptied first, so an item without an entry leaves nothing from an earlier drag, and
    // StartDrag returns at once.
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
    auto* inside = new wxCustomDataObject(m_dragFormat);
    // The toolkit transfers no empty data; the content itself is never read.
    const pid_t pid = ::getpid();
    inside->SetData(sizeof pid, &pid);
    wxDataObjectComposite data;
    // The composite owns both objects and deletes them. The private format is marked as preferred,
    // so a target that knows both takes the move inside the window.
    data.Add(inside, true);
    // The entries are not captured: StageDragOut reads m_draggedEntries when it is called, so that
    // list must stay filled until RunDrag returns.
    data.Add(new DragOutFiles([this]() { return StageDragOut(); }));
    m_dragInProgress = true;
    m_ui->RunDrag(data, source);
    m_dragInProgress = false;
    // Emptied only after the loop, as the drop handlers read it during RunDrag.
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
        // A file has nothing below it, so only folders are checked further. Dragging A onto its
        // own subfolder B is refused; dragging B onto the parent of A is allowed.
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
    // Drag-over arrives with each move of the pointer; the comparison keeps the selection event to
    // changes of folder. The folder is selected even when the drop on it is then refused.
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
    // Copies, so the move works on a fixed list whatever happens to m_draggedEntries while
    // CatchUpFor or a question to the user runs. The target is added because it too must still be
    // usable; on a false answer nothing is moved.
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
    // The name checks below look among the folder's children, so these must be loaded or a clash
    // would be missed. If loading fails, nothing has been moved yet.
    if (!folder->IsLoaded()) {
        try {
            folder->EnsureChildrenLoaded(folder);
        } catch (const CppSQLite3Exception&) {
            return false;
        }
    }
    // All clashes are gathered before the first move, so the user answers once for the whole group
    // and Cancel leaves every entry where it was.
    wxArrayString conflicts;
    for (const EntryPtr& entry : entries)
        if (folder->ContainsName(entry->GetName())) conflicts.Add(ToWx(entry->GetName()));
    ConflictMode mode = ConflictOverwrite;
    if (!conflicts.empty()) {
        const int answer = AskConflictMode(conflicts);
        if (answer == wxID_CANCEL) return false;
        mode = answer == wxID_NO ? ConflictRename : ConflictOverwrite;
    }

    // Returns false in both cases, so the loop can end with `return failed()`. Entries moved
    // before the failure stay moved, which is why the changed folders are shown again before the
    // message.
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
                // The views go only after the store has really deleted the entry, so nothing that
                // still exists disappears from the window.
                if (removed) RemoveEntryViews(existing);
            } else {
                // Each try numbers the entry's own name and not the last attempt, so numbers do
                // not pile up. If the names for 1 and 2 are taken, the one for 3 is used.
                for (int32_t counter = 1; folder->ContainsName(newName); ++counter) {
                    if (!MakeNumberedName(entry->GetName(), counter, newName)) return failed();
                }
            }
        }
        // Does the move itself: the entry gets the new parent and the name settled above in one
        // call.
        if (!RenameEntry(entry, folder, ToWx(newName))) return failed();
    }
    ShowChangedFolders();
    return true;
}

wxArrayString ZBRMainFrame::StageDragOut()
{
    wxArrayString out;
    const wxString caption = "Drag out";
    const std::vector<EntryPtr> entries = m_draggedEntries;
    if (entries.empty() || !m_manager.IsOpen()) return out;
    const std::string runtime = RuntimeFolder();
    if (runtime.empty()) {
        m_ui->ShowMessage(
            "Nothing was dragged out: there is no private runtime folder ($XDG_RUNTIME_DIR is not "
            "set, or others may enter it) to pass the files through. Use Save out instead.",
            caption, MessageKind::Owned, wxOK | wxCENTRE);
        return out;
    }
    // Created at the first drag out and kept for later ones. It becomes the member only when it
    // has no error, so a failed attempt is made afresh next time.
    if (!m_staging) {
        auto staging = std::make_unique<PrivateStaging>(runtime);
        if (staging->Error()) return out;
        m_staging = std::move(staging);
    }
    std::vector<std::string> paths;
    int error = 0;
    const std::string folder = m_staging->CopyTree(m_manager, entries, paths, error);
    if (folder.empty()) {
        // The copy reports its error separately; FailureReason takes no argument, so the code is
        // stored in the manager first.
        m_manager.SetErrorCode(error);
        m_ui->ShowMessage("Failed to drag out: " + FailureReason(), caption, MessageKind::Owned, wxOK | wxCENTRE);
        return out;
    }
    // Noted with the time for WipeOldDragOuts, as the drop target may still be reading the files
    // after the drag loop has ended.
    m_dragOuts.emplace_back(folder, wxGetLocalTimeMillis());
    for (const std::string& path : paths) out.Add(PathToWx(path));
    return out;
}

void ZBRMainFrame::WipeOldDragOuts()
{
    const wxLongLong now = wxGetLocalTimeMillis();
    // A folder staged at 10000 ms is kept at 69999 and wiped at 70000. The predicate does the
    // wiping itself, which works because erase_if calls it once per element.
    std::erase_if(m_dragOuts, [&](const auto& dragOut) {
        if (now - dragOut.second < kDragOutKeepMs) return false;
        WipeFolder(dragOut.first);
        return true;
    });
}

wxDragResult ZBRMainFrame::OnFileDropData(wxCoord x, wxCoord y, wxDragResult def)
{
    // Entries dragged from this window onto its own list are no import.
    if (m_dragInProgress) return wxDragNone;
    // GetData moves the dropped data into the target's data object, so it must succeed before the
    // file names are read. OnDropFiles then leads through the callable to OnFilesDropped.
    if (!m_fileDropTarget || !m_fileDropTarget->GetData()) return wxDragNone;
    auto* data = static_cast<wxFileDataObject*>(m_fileDropTarget->GetDataObject());
    m_fileDropTarget->OnDropFiles(x, y, data->GetFilenames());
    return def;
}

void ZBRMainFrame::OnFilesDropped(wxCoord, wxCoord, const wxArrayString& paths)
{
    EntryPtr target = GetCurrentFolder();
    if (!target || paths.empty() || !CatchUpFor({target}, "Import Files")) return;
    // Anything but Yes imports nothing, including closing the box.
    if (m_ui->AskMultiItems("Confirm", "Are you sure to import this files?", wxEmptyString, paths, wxYES | wxNO,
                            wxSize(400, 300)) != wxID_YES)
        return;
    ImportPathsInto(target, paths, "Import Files");
}
