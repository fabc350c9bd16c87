// The folder tree and the file list: filling, look-ups, status line, view
// modes and the one-second refresh.
#include "app/FolderTree.h"
#include "app/WxText.h"
#include "app/ZBRMainFrame.h"
#include "util/PathUtil.h"
#include "util/Settings.h"

#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/wupdlock.h>

#include <algorithm>
#include <set>

using namespace zelbrin;

namespace {

// A file's size as the list and the status bar show it; a damaged row's
// negative size counts as nothing.
uint64_t ShownSize(const CEntry& entry) { return static_cast<uint64_t>(std::max<int64_t>(0, entry.GetSize())); }

}  // namespace

// Opens the safe and builds the views from its root. When opening fails the tree and list are left
// as they were. The tree must be empty by then, since it takes one root only; CloseSafe empties
// it.
bool ZBRMainFrame::OpenAndShowSafe(const wxString& path, const std::string& password)
{
    m_manager.SetPassword(reinterpret_cast<const unsigned char*>(password.data()), static_cast<int>(password.size()));
    if (!m_manager.OpenDatabase(PathFromWx(path))) return false;
    if (m_locked) {
        // A safe opened (the locked one, or another) ends the locked window.
        m_locked.reset();
        m_lockPending = false;
        m_lockPanel->Hide();
        m_splitter->Show();
        Layout();
        SetStatusText(wxString(), 0);
    }
    wxFileName file(path);
    // A relative path in the recent list would stop working once the working directory changes.
    file.MakeAbsolute();
    AddRecentSafe(PathFromWx(file.GetFullPath()));
    UpdateRecentMenu();
    SetTitle(file.GetFullName() + " - " + m_baseTitle);
    DirPtr root = m_manager.GetRoot();
    wxTreeItemId rootItem = m_treeCtrl->AddRoot("ROOT", ImageFolder, ImageFolderOpen);
    LinkItem(rootItem, root);
    // Two levels, so that folders below the root already show whether they can be expanded.
    PopulateTree(rootItem, 2, root);
    FillList(root);
    // GetCurrentFolder reads the tree's selection, so this is what makes the root the current
    // folder.
    m_treeCtrl->SelectItem(rootItem);
    return true;
}

// Takes down what depends on the safe before the database itself is closed. The search goes first,
// because ending it joins its thread and refills the list, which needs the folder links and the
// entries still in place.
void ZBRMainFrame::CloseSafe()
{
    // The names read for searching go with the safe.
    EndSearch();
    m_nameTable.reset();
    m_nameStamp = {0, 0};
    // The weak references turn null when a viewer is closed by the user, so only frames still open
    // are destroyed.
    for (const wxWeakRef<wxFrame>& viewer : m_viewers)
        if (viewer) viewer->Destroy();
    m_viewers.clear();
    CloseOpenedFiles();
    // Cleared before the items are deleted, so a selection event sent during the deletion finds no
    // entry and OnTreeSelChanged returns at once.
    m_itemToEntry.clear();
    m_entryToItem.clear();
    m_treeCtrl->DeleteAllItems();
    m_listCtrl->DeleteAllItems();
    m_manager.CloseDatabase();
    SetTitle(m_baseTitle);
    UpdateStatusText();
}

EntryPtr ZBRMainFrame::GetItemEntry(const wxTreeItemId& item) const
{
    if (!item.IsOk()) return nullptr;
    auto it = m_itemToEntry.find(item.GetID());
    return it == m_itemToEntry.end() ? nullptr : it->second;
}

wxTreeItemId ZBRMainFrame::GetEntryItem(const EntryPtr& entry) const
{
    if (!entry) return wxTreeItemId();
    auto it = m_entryToItem.find(entry.get());
    return it == m_entryToItem.end() ? wxTreeItemId() : it->second;
}

// Records the pair in both directions. The second map is keyed by the entry's bare address, so the
// two must change together: a key left behind could later match another entry at the same address.
void ZBRMainFrame::LinkItem(const wxTreeItemId& item, const EntryPtr& entry)
{
    if (!item.IsOk() || !entry) return;
    m_itemToEntry[item.GetID()] = entry;
    m_entryToItem[entry.get()] = item;
}

// Either argument may be missing and is then looked up from the other. Both look-ups come before
// the first erase, which would spoil the second one.
void ZBRMainFrame::UnlinkItem(const wxTreeItemId& item, const EntryPtr& entry)
{
    wxTreeItemId theItem = item.IsOk() ? item : GetEntryItem(entry);
    EntryPtr theEntry = entry ? entry : GetItemEntry(item);
    if (theItem.IsOk()) m_itemToEntry.erase(theItem.GetID());
    if (theEntry) m_entryToItem.erase(theEntry.get());
}

// Adds a single folder and sorts its siblings at once. PopulateTree, which may add many, appends
// by itself and sorts once.
wxTreeItemId ZBRMainFrame::AppendFolderItem(const wxTreeItemId& parent, const EntryPtr& folder)
{
    wxTreeItemId item = m_treeCtrl->AppendItem(parent, ToWx(folder->GetName()), ImageFolder, ImageFolderOpen);
    LinkItem(item, folder);
    SortTreeChildren(parent);
    return item;
}

void ZBRMainFrame::SortTreeChildren(const wxTreeItemId& item)
{
    // Only direct children count here, and fewer than two need no sorting.
    if (item.IsOk() && m_treeCtrl->GetChildrenCount(item, false) > 1) m_treeCtrl->SortChildren(item);
}

// Adds items for the folders below an item, `depth` levels down. Depth 2 adds the item's folders
// and, in the call with 1, the folders in those; the call with 0 returns. Items already there are
// kept, so calling it again adds just what is new. Either `item` or `entry` may be left out and is
// found from the other.
void ZBRMainFrame::PopulateTree(wxTreeItemId item, int depth, EntryPtr entry)
{
    if (depth < 1) return;
    if (!entry) entry = GetItemEntry(item);
    if (!item.IsOk()) item = GetEntryItem(entry);
    if (!entry || !item.IsOk()) return;
    if (!entry->IsLoaded()) {
        try {
            entry->EnsureChildrenLoaded(entry);
        } catch (const CppSQLite3Exception&) {
            // A folder that cannot be read shows what was loaded.
        }
    }
    bool added = false;
    for (int32_t i = 0; i < entry->GetChildCount(); ++i) {
        EntryPtr child = entry->GetChildAt(i);
        if (!child || !child->IsFolder()) continue;
        wxTreeItemId childItem = GetEntryItem(child);
        if (!childItem.IsOk()) {
            // Sorted once below, not after each item.
            childItem = m_treeCtrl->AppendItem(item, ToWx(child->GetName()), ImageFolder, ImageFolderOpen);
            LinkItem(childItem, child);
            added = true;
        }
        // Done for items that existed before as well, since folders may have been added beneath
        // them.
        PopulateTree(childItem, depth - 1, child);
    }
    if (added) SortTreeChildren(item);
}

// Fills the list with the search results while a search is shown, else with the folder's children
// in the chosen order. A null folder, or one not loaded yet, gives an empty list. Selection, focus
// and scroll position are lost; RefillList puts them back.
void ZBRMainFrame::FillList(const EntryPtr& folder)
{
    if (m_searchActive) {
        // Results stand in for the folder; a changed safe is searched again.
        if (m_manager.ChangeStamp() != m_nameStamp) {
            // Search fills the list itself through ShowResults, so nothing is left to do here.
            Search(m_searchPattern);
            return;
        }
        wxWindowUpdateLocker freeze(m_listCtrl);
        m_listCtrl->DeleteAllItems();
        if (m_listCtrl->InReportView() && m_listCtrl->GetColumnCount() == 3) {
            m_listCtrl->InsertColumn(3, _("Folder"), wxLIST_FORMAT_LEFT);
            m_listCtrl->SetColumnWidth(3, m_listCtrl->GetColumnWidth(0));
        }
        for (size_t i = 0; i < m_results.size(); ++i) {
            const NameRow& found = m_nameTable->rows[m_results[i].row];
            const long row = m_listCtrl->InsertItem(m_listCtrl->GetItemCount(), ToWx(found.name),
                                                    found.folder ? int(ImageFolder) : ImageFile);
            // The row remembers its index in m_results. Row numbers shift when RemoveListRow
            // deletes a row, but this index stays right.
            m_listCtrl->SetItemData(row, static_cast<long>(i));
            if (!m_listCtrl->InReportView()) continue;
            if (!found.folder)
                m_listCtrl->SetItem(row, 1, wxString::FromUTF8(FormatSize(std::max<int64_t>(0, found.size))));
            m_listCtrl->SetItem(row, 2, wxString::FromUTF8(FormatDateTime(found.modifyTime)));
            m_listCtrl->SetItem(row, 3, m_results[i].folderPath);
        }
    } else {
        // The Folder column belongs to search results only.
        if (m_listCtrl->GetColumnCount() > 3) m_listCtrl->DeleteColumn(3);
        wxWindowUpdateLocker freeze(m_listCtrl);
        m_listCtrl->DeleteAllItems();
        if (folder && folder->IsLoaded()) {
            struct Row {
                EntryPtr entry;
                wxString name;
            };
            std::vector<Row> rows;
            for (const EntryPtr& child : folder->GetChildren()) rows.push_back({child, ToWx(child->GetName())});
            // Folders first in either direction; ties of size or date by name.
            auto order = [this](const Row& a, const Row& b) {
                // Past this line both entries are of the same kind, so looking at `a` alone is
                // enough below.
                if (a.entry->IsFolder() != b.entry->IsFolder()) return a.entry->IsFolder();
                int c = 0;
                // Folders have no size to compare, so c stays 0 and they are ordered by name.
                if (m_sortColumn == 1 && !a.entry->IsFolder()) {
                    const int64_t sa = a.entry->GetSize(), sb = b.entry->GetSize();
                    // Compared rather than subtracted, since a difference of two 64-bit values can
                    // overflow.
                    c = sa < sb ? -1 : sa > sb ? 1 : 0;
                } else if (m_sortColumn == 2) {
                    const int64_t ta = a.entry->GetModifyTime(), tb = b.entry->GetModifyTime();
                    c = ta < tb ? -1 : ta > tb ? 1 : 0;
                }
                if (c == 0) c = CompareNames(a.name, b.name);
                // The direction turns ties round too: files "a" and "b" of equal size come as b, a
                // when descending. Equal rows give false both ways, as std::sort requires.
                return m_sortAscending ? c < 0 : c > 0;
            };
            std::sort(rows.begin(), rows.end(), order);
            for (const Row& row : rows) AppendListRow(row.entry);
        }
    }
    UpdateStatusText();
}

// Notes the selected and focused entries and the first visible row, for RefillList to restore.
// Folder rows are found by their text, so this must run while the text still fits the entries.
// After a rename the row shows the old name but the folder knows only the new one, hence the two
// name arguments.
ZBRMainFrame::ListKeep ZBRMainFrame::KeepList(const wxString& renamedFrom, const wxString& renamedTo) const
{
    ListKeep keep;
    const EntryPtr folder = GetCurrentFolder();
    auto entryOf = [&](long row) -> EntryPtr {
        if (m_searchActive) return GetRowEntry(row);
        wxString text = m_listCtrl->GetItemText(row);
        if (!renamedFrom.empty() && text == renamedFrom) text = renamedTo;
        return folder ? folder->FindChildByName(FromWx(text)) : nullptr;
    };
    for (long row = m_listCtrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = m_listCtrl->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        if (EntryPtr entry = entryOf(row)) keep.selected.push_back(entry);
    const long focusedRow = m_listCtrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    if (focusedRow != -1) keep.focused = entryOf(focusedRow);
    keep.top = m_listCtrl->GetTopItem();
    return keep;
}

// Fills the list again and marks the kept entries wherever their rows are now. Entries are matched
// by address, which is sound because `keep` holds them alive meanwhile. Those no longer listed are
// passed over.
void ZBRMainFrame::RefillList(const ListKeep& keep)
{
    std::set<const CEntry*> selected;
    for (const EntryPtr& entry : keep.selected) selected.insert(entry.get());
    const CEntry* focused = keep.focused.get();

    FillList(GetCurrentFolder());
    {
        wxWindowUpdateLocker freeze(m_listCtrl);
        const long count = m_listCtrl->GetItemCount();
        // Stops as soon as every kept entry has been met.
        for (long row = 0; row < count && (!selected.empty() || focused); ++row) {
            const EntryPtr entry = GetRowEntry(row);
            if (!entry) continue;
            long state = 0;
            // erase returns 1 when the entry was among the selected, so the test and the removal
            // are one step.
            if (selected.erase(entry.get())) state |= wxLIST_STATE_SELECTED;
            if (entry.get() == focused) {
                state |= wxLIST_STATE_FOCUSED;
                focused = nullptr;
            }
            if (state) m_listCtrl->SetItemState(row, state, state);
        }
        // Back to the same first visible row: show the row a page below it,
        // then the row itself, which scrolls it to the top.
        const long top = keep.top;
        // A freshly filled list already starts at row 0, and a top row beyond the new end cannot
        // be restored.
        if (top > 0 && top < count) {
            // With top 40, 20 rows a page and 100 rows, row 59 is shown first and then row 40.
            // With only 50 rows the first step stops at row 49, the last one.
            m_listCtrl->EnsureVisible(std::min(count - 1, top + std::max(1, m_listCtrl->GetCountPerPage()) - 1));
            m_listCtrl->EnsureVisible(top);
        }
    }
    // FillList counted the rows before the selection was back, so the status line is made anew.
    UpdateStatusText();
}

// Adds the row at the end without sorting; FillList calls it in the order wanted. A folder's size
// cell stays blank.
void ZBRMainFrame::AppendListRow(const EntryPtr& entry)
{
    long row = m_listCtrl->InsertItem(m_listCtrl->GetItemCount(), ToWx(entry->GetName()), ImageFor(entry));
    // Only the details view has the size and date columns.
    if (!m_listCtrl->InReportView()) return;
    if (!entry->IsFolder())
        m_listCtrl->SetItem(row, 1, wxString::FromUTF8(FormatSize(ShownSize(*entry))));
    m_listCtrl->SetItem(row, 2, wxString::FromUTF8(FormatDateTime(entry->GetModifyTime())));
}

// The tree's selection is the only record of the open folder. The result is null when nothing is
// selected or the item has no link.
EntryPtr ZBRMainFrame::GetCurrentFolder() const
{
    wxTreeItemId item = m_treeCtrl->GetSelection();
    return item.IsOk() ? GetItemEntry(item) : nullptr;
}

// Gives -1 both when no row is selected and when no folder is open.
long ZBRMainFrame::GetFirstSelectedRow() const
{
    if (!GetCurrentFolder()) return -1;
    return m_listCtrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

// Turns a row into its entry: by the index stored with the row for search results, else by the
// shown name in the current folder. Null when the row is out of range or the entry has gone, so
// callers must check.
EntryPtr ZBRMainFrame::GetRowEntry(long row) const
{
    if (row < 0 || row >= m_listCtrl->GetItemCount()) return nullptr;
    if (m_searchActive) return ResultEntry(static_cast<size_t>(m_listCtrl->GetItemData(row)));
    EntryPtr folder = GetCurrentFolder();
    if (!folder) return nullptr;
    return folder->FindChildByName(FromWx(m_listCtrl->GetItemText(row)));
}

// Rows whose entry can no longer be found are left out, so there may be fewer entries than
// selected rows.
std::vector<EntryPtr> ZBRMainFrame::GetSelectedEntries() const
{
    std::vector<EntryPtr> entries;
    for (long row = m_listCtrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = m_listCtrl->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        if (EntryPtr entry = GetRowEntry(row)) entries.push_back(entry);
    }
    return entries;
}

// Takes an entry out of the tree and the list. It must still know its parent, which tells whether
// the list shows its row.
void ZBRMainFrame::RemoveEntryViews(const EntryPtr& entry)
{
    if (!entry) return;
    // Read before the tree items go: deleting the selected item changes the selection, and with it
    // the current folder.
    EntryPtr current = GetCurrentFolder();
    RemoveTreeItems(entry);
    DirPtr parent = entry->GetParent();
    if (parent && parent == current) RemoveListRow(entry);
    // When the removed entry was the open folder itself, the list goes over to its parent.
    if (entry == current) FillList(parent);
}

void ZBRMainFrame::RemoveTreeItems(const EntryPtr& entry) { RemoveItemTree(GetEntryItem(entry)); }

// The items are walked, not the entries: a reload may have taken children
// from an entry whose items are still shown.
void ZBRMainFrame::RemoveItemTree(const wxTreeItemId& item)
{
    if (!item.IsOk()) return;
    std::vector<wxTreeItemId> pending{item};
    while (!pending.empty()) {
        const wxTreeItemId next = pending.back();
        pending.pop_back();
        // Unlinked while the item still exists, so that neither map keeps an id or address that
        // may be used again.
        UnlinkItem(next, nullptr);
        wxTreeItemIdValue cookie;
        for (wxTreeItemId child = m_treeCtrl->GetFirstChild(next, cookie); child.IsOk();
             child = m_treeCtrl->GetNextChild(next, cookie))
            pending.push_back(child);
    }
    // Deleting the top item takes its descendants along, so this waits until all of them have been
    // visited and unlinked.
    m_treeCtrl->Delete(item);
}

void ZBRMainFrame::RemoveListRow(const EntryPtr& entry)
{
    if (m_searchActive) {
        // The entry's row, and the rows of what it held.
        for (long row = m_listCtrl->GetItemCount() - 1; entry && row >= 0; --row) {
            // The chain holds the ids on the way to the result and its own, so deleting a folder
            // also drops the results found inside it. m_results is not shortened, which keeps the
            // indexes stored in the other rows valid.
            const std::vector<int32_t>& chain = m_results[static_cast<size_t>(m_listCtrl->GetItemData(row))].chain;
            if (std::find(chain.begin(), chain.end(), entry->GetId()) != chain.end()) m_listCtrl->DeleteItem(row);
        }
        return;
    }
    // The second test covers an entry without a parent while no folder is open, where both sides
    // are null and compare equal.
    if (!entry || entry->GetParent() != GetCurrentFolder() || !GetCurrentFolder()) return;
    long row = m_listCtrl->FindItem(-1, ToWx(entry->GetName()), false);
    // FindItem may match a prefix or another case; check the whole text.
    const wxString name = ToWx(entry->GetName());
    if (row == -1 || m_listCtrl->GetItemText(row) != name) {
        row = -1;
        for (long i = 0; i < m_listCtrl->GetItemCount(); ++i) {
            if (m_listCtrl->GetItemText(i) == name) {
                row = i;
                break;
            }
        }
    }
    if (row != -1) m_listCtrl->DeleteItem(row);
}

// Goes into a folder by selecting its tree item; OnTreeSelChanged then fills the list. Files, and
// folders that have no item in the tree, are ignored.
void ZBRMainFrame::OpenEntry(const EntryPtr& entry)
{
    if (!entry || !entry->IsFolder()) return;
    wxTreeItemId item = GetEntryItem(entry);
    if (!item.IsOk()) return;
    m_treeCtrl->Expand(item);
    m_treeCtrl->SelectItem(item);
    m_treeCtrl->EnsureVisible(item);
}

// Gives the name column the width the size and date columns leave over, until the user has set it
// by hand. With 700 pixels and columns of 100 and 150 it gets 450; with 300 pixels only 50 would
// remain, so it gets 120.
void ZBRMainFrame::AdjustColumns()
{
    if (!m_listCtrl || !m_listCtrl->InReportView() || m_listCtrl->GetColumnCount() < 3 || m_nameWidthByHand) return;
    constexpr int kMinNameWidth = 120;
    const int spare = m_listCtrl->GetClientSize().GetWidth() - m_listCtrl->GetColumnWidth(1) -
                      m_listCtrl->GetColumnWidth(2);
    const int width = std::max(kMinNameWidth, spare);
    // Setting an unchanged width would only make the control redraw.
    if (m_listCtrl->GetColumnWidth(0) != width) m_listCtrl->SetColumnWidth(0, width);
}

// The status line: the selected rows and their files' size when any row is
// selected, else all rows and the size of all files.
static wxString StatusText(long count, long selectedCount, uint64_t size)
{
    const wxString sizeText = wxString::FromUTF8(FormatSize(size));
    if (selectedCount >= 1)
        return wxString::Format("%ld %s selected. Size %s", selectedCount, selectedCount == 1 ? "item" : "items",
                                sizeText);
    return wxString::Format("%ld %s. Size %s", count, count == 1 ? "item" : "items", sizeText);
}

// Counts rows and adds up sizes afresh on each call, so it needs no record of earlier changes.
// Rows whose entry is not found count as items but add no size.
void ZBRMainFrame::UpdateStatusText()
{
    const long count = m_listCtrl->GetItemCount();
    uint64_t total = 0, selectedSize = 0;
    long selectedCount = 0;
    EntryPtr folder = GetCurrentFolder();
    for (long row = 0; row < count; ++row) {
        const bool selected = m_listCtrl->GetItemState(row, wxLIST_STATE_SELECTED) != 0;
        if (selected) ++selectedCount;
        if (m_searchActive) {
            // The sizes come from the name table, so no folder has to be loaded just to count
            // results.
            const NameRow& found = m_nameTable->rows[m_results[static_cast<size_t>(m_listCtrl->GetItemData(row))].row];
            const uint64_t size = found.folder ? 0 : static_cast<uint64_t>(std::max<int64_t>(0, found.size));
            total += size;
            if (selected) selectedSize += size;
            continue;
        }
        if (!folder) continue;
        EntryPtr entry = folder->FindChildByName(FromWx(m_listCtrl->GetItemText(row)));
        if (entry && !entry->IsFolder()) {
            const uint64_t size = ShownSize(*entry);
            total += size;
            if (selected) selectedSize += size;
        }
    }
    const wxString text = StatusText(count, selectedCount, selectedCount >= 1 ? selectedSize : total);
    // The refresh timer comes here too, so the field is written only when its text differs.
    if (GetStatusBar() && GetStatusBar()->GetStatusText(1) != text) SetStatusText(text, 1);
}

void ZBRMainFrame::OnTreeSelChanged(wxTreeEvent& event)
{
    wxTreeItemId item = event.GetItem();
    EntryPtr entry = GetItemEntry(item);
    // Items without a link occur while CloseSafe empties the tree, after the links are cleared.
    if (!entry) return;
    // A folder picked in the tree ends a search.
    if (m_searchActive) EndSearch();
    // Comes before FillList because it loads the folder's children, and a folder not loaded would
    // be listed as empty.
    PopulateTree(item, 2, entry);
    FillList(entry);
    UpdateStatusText();
    // Not from inside the tree's handler: a catch-up may delete the item.
    QueueCatchUp();
}

// The item's own folders are normally there already. The second level is what lets the folders now
// coming into view show that they can be expanded.
void ZBRMainFrame::OnTreeItemExpanding(wxTreeEvent& event)
{
    PopulateTree(event.GetItem(), 2, nullptr);
}

void ZBRMainFrame::OnSize(wxSizeEvent& event)
{
    // Skipping the event lets the frame lay out its children as usual.
    event.Skip();
    AdjustColumns();
}

void ZBRMainFrame::OnRefreshTimer(wxTimerEvent& event)
{
    event.Skip();
    // Stands before the test below, so the lock is looked at even while a command runs or a label
    // is edited.
    CheckLock();
    // Column widths are the user's: only a size change adjusts them.
    if (m_labelEditing || m_busy) return;
    UpdateStatusText();
    WipeOldDragOuts();
    OfferChangedCopies();
}

void ZBRMainFrame::OnListSize(wxSizeEvent& event)
{
    event.Skip();
    AdjustColumns();
}

void ZBRMainFrame::OnListColumnClick(wxListEvent& event)
{
    const int column = event.GetColumn();
    // The Folder column of search results, column 3, does not sort.
    if (column < 0 || column > 2) return;
    // A second click on the same column turns the order round; another column starts ascending.
    m_sortAscending = column == m_sortColumn ? !m_sortAscending : true;
    m_sortColumn = column;
    m_listCtrl->ShowSortIndicator(m_sortColumn, m_sortAscending);
    RefillList();
}

void ZBRMainFrame::OnListColumnEndDrag(wxListEvent& event)
{
    event.Skip();
    // A name column dragged by hand keeps its width, as AdjustColumns then returns early. After a
    // drag of another column the name column takes up the difference.
    if (event.GetColumn() == 0)
        m_nameWidthByHand = true;
    else
        CallAfter([this]() { AdjustColumns(); });  // once the new width is set
}

void ZBRMainFrame::OnListSelectionChanged(wxListEvent&)
{
    // A range selection sends one event per row: count once per batch.
    if (m_statusPending) return;
    // Selecting 500 rows sends 500 events but queues one count, which runs after them. The flag is
    // cleared there so that the next change queues again.
    m_statusPending = true;
    CallAfter([this]() {
        m_statusPending = false;
        UpdateStatusText();
    });
}

void ZBRMainFrame::OnListItemActivated(wxListEvent& event)
{
    if (m_searchActive) {
        // Activating a result leads to its place in the folder instead of opening it.
        GoToResult(event.GetIndex());
        return;
    }
    EntryPtr entry = GetRowEntry(event.GetIndex());
    // A file is shown, never written out: a double click leaves nothing on disk.
    if (FilePtr file = AsFile(entry))
        ViewFile(file);
    else if (entry)
        OpenEntry(entry);
}

void ZBRMainFrame::OnViewMode(wxCommandEvent& event)
{
    long mode = wxLC_REPORT;
    switch (event.GetId()) {
    case ID_VIEW_ICONS: mode = wxLC_ICON; break;
    case ID_VIEW_SMALL_ICONS: mode = wxLC_SMALL_ICON; break;
    case ID_VIEW_LIST: mode = wxLC_LIST; break;
    default: mode = wxLC_REPORT; break;
    }
    m_listCtrl->SetSingleStyle(mode);
    // The control drops its columns outside the details view: put them back
    // and fill the rows again with every column.
    if (mode == wxLC_REPORT && m_listCtrl->GetColumnCount() < 3) {
        // Clears whatever columns remain, so that none appears twice.
        m_listCtrl->DeleteAllColumns();
        InsertListColumns();
    }
    // Needed for a change between any two modes: rows added outside the details view were given no
    // size or date.
    FillList(GetCurrentFolder());
    // Ticks the menu item of the chosen mode, whichever control sent the command.
    if (m_menuBar) m_menuBar->Check(event.GetId(), true);
    AdjustColumns();
    UpdateStatusText();
}

void ZBRMainFrame::OnSelectAll(wxCommandEvent&)
{
    {
        wxWindowUpdateLocker freeze(m_listCtrl);
        for (long row = 0; row < m_listCtrl->GetItemCount(); ++row)
            m_listCtrl->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
    UpdateStatusText();
}

void ZBRMainFrame::OnInvertSelection(wxCommandEvent&)
{
    {
        wxWindowUpdateLocker freeze(m_listCtrl);
        for (long row = 0; row < m_listCtrl->GetItemCount(); ++row) {
            const bool selected = m_listCtrl->GetItemState(row, wxLIST_STATE_SELECTED) != 0;
            // The mask names only the selected bit, so the focused row stays focused.
            m_listCtrl->SetItemState(row, selected ? 0 : wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        }
    }
    UpdateStatusText();
}

void ZBRMainFrame::OnParentFolder(wxCommandEvent&)
{
    EntryPtr folder = GetCurrentFolder();
    DirPtr parent = folder ? folder->GetParent() : nullptr;
    wxTreeItemId item = GetEntryItem(parent);
    // The root has no parent, and a null entry gives no item, so the command does nothing there.
    if (!item.IsOk()) return;
    // Runs OnTreeSelChanged, which fills the list with the parent's rows; the loop below relies on
    // that.
    m_treeCtrl->SelectItem(item);
    m_treeCtrl->EnsureVisible(item);
    // The folder just left is the row to go on from.
    const wxString name = ToWx(folder->GetName());
    for (long row = 0; row < m_listCtrl->GetItemCount(); ++row) {
        if (m_listCtrl->GetItemText(row) != name) continue;
        m_listCtrl->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                 wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        m_listCtrl->EnsureVisible(row);
        break;
    }
}

void ZBRMainFrame::OnUpdateParentFolder(wxUpdateUIEvent& event)
{
    EntryPtr folder = GetCurrentFolder();
    // The same conditions under which OnParentFolder would act: a parent that has an item in the
    // tree.
    event.Enable(folder && folder->GetParent() && GetEntryItem(folder->GetParent()).IsOk());
}

void ZBRMainFrame::OnRefresh(wxCommandEvent&)
{
    // The user has already been told why when this fails.
    if (!CatchUp()) return;
    EntryPtr folder = GetCurrentFolder();
    if (!folder) return;
    // The selection is read after CatchUp, which may have moved it to another item.
    PopulateTree(m_treeCtrl->GetSelection(), 2, folder);
    RefillList();
}
