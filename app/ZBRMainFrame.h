// The program's main window: a folder tree and a file list over the open
// safe, with menus, popup menus, a toolbar and a two-field status bar.
#pragma once

#include "app/CloseWatch.h"
#include "app/FlexDropTarget.h"
#include "app/ModalUi.h"
#include "safe/EntryManager.h"
#include "safe/Find.h"
#include "safe/PrivateCopy.h"
#include "safe/Transfer.h"

#include <wx/dataobj.h>
#include <wx/frame.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/longlong.h>
#include <wx/srchctrl.h>
#include <wx/panel.h>
#include <wx/splitter.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/treectrl.h>
#include <wx/weakref.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

enum {
    ID_SPLITTER = 10000,
    ID_TREE = 10001,
    ID_LIST = 10002,
    ID_NEW_MENU = 10004,
    ID_CREATE_SAFE = 10005,
    ID_OPEN_SAFE = 10006,
    ID_CLOSE_SAFE = 10007,
    ID_IMPORT_FILES = 10008,
    ID_IMPORT_FOLDER = 10009,
    ID_CREATE_FOLDER = 10010,
    ID_SAVE_OUT = 10011,
    ID_OPEN_ITEM = 10012,
    ID_RENAME = 10013,
    ID_DELETE = 10014,
    ID_EXIT = 10015,
    ID_SELECT_ALL = 10016,
    ID_INVERT_SELECTION = 10017,
    ID_VIEW_ICONS = 10018,
    ID_VIEW_SMALL_ICONS = 10019,
    ID_VIEW_LIST = 10020,
    ID_VIEW_DETAILS = 10021,
    ID_REFRESH = 10022,
    ID_CHANGE_PASSWORD = 10023,
    ID_HELP_CONTENTS = 10024,
    ID_ABOUT = 10025,
    ID_PARENT_FOLDER = 10026,
    ID_RECENT_MENU = 10027,
    ID_RECENT_FIRST = 10030,  // File > Open Recent, one id per remembered safe
    ID_RECENT_LAST = 10039,
    ID_VIEW_ITEM = 10040,
    ID_OPEN_WITH = 10041,
    ID_CLOSE_OPENED = 10042,
    ID_FIND = 10043,         // Ctrl+F: to the search field
    ID_SEARCH = 10044,       // the search field
    ID_SEARCH_TIMER = 10045,
    ID_LOCK = 10046,
    ID_UNLOCK = 10047,           // the locked window's button
    ID_UNLOCK_PASSWORD = 10048,  // and its password field
    ID_PREFERENCES = 10049,
    ID_REFRESH_TIMER = 4386,
};

// Indexes of the images in both image lists; images of file types the
// desktop's theme knows follow them.
enum { ImageFolder = 0, ImageFolderOpen = 1, ImageFile = 2 };

// Name of the private format of drags inside the window.
extern const char* const DragFormatName;

class InputWatch;
class SessionWatch;

class ZBRMainFrame : public wxFrame {
public:
    // `commandLine` holds the program and its arguments. Ends with the
    // start-up choice, asked through `ui` (the real dialogs when null).
    ZBRMainFrame(wxWindow* parent, const wxString& title, const wxSize& size, const wxArrayString& commandLine,
                 std::unique_ptr<zelbrin::ModalUi> ui = nullptr);
    ~ZBRMainFrame() override;

    wxToolBar* OnCreateToolBar(long style, wxWindowID id, const wxString& name) override;
    static const wxSize kMinWindowSize;

    // ---- views
    // Opens the safe and shows it, names it in the title and puts it first
    // among the recent safes; false (views empty) when it cannot be opened.
    bool OpenAndShowSafe(const wxString& path, const std::string& password);
    void CloseSafe();
    zelbrin::EntryPtr GetItemEntry(const wxTreeItemId& item) const;
    wxTreeItemId GetEntryItem(const zelbrin::EntryPtr& entry) const;
    void LinkItem(const wxTreeItemId& item, const zelbrin::EntryPtr& entry);
    void UnlinkItem(const wxTreeItemId& item, const zelbrin::EntryPtr& entry);
    wxTreeItemId AppendFolderItem(const wxTreeItemId& parent, const zelbrin::EntryPtr& folder);
    void PopulateTree(wxTreeItemId item, int depth, zelbrin::EntryPtr entry);
    void FillList(const zelbrin::EntryPtr& folder);
    // The list's selected and focused entries and its first visible row.
    struct ListKeep {
        std::vector<zelbrin::EntryPtr> selected;
        zelbrin::EntryPtr focused;
        long top = 0;
    };
    // What the list shows now, read by name from its rows (a row still
    // showing `renamedFrom` stands for the entry now called `renamedTo`).
    ListKeep KeepList(const wxString& renamedFrom = wxString(), const wxString& renamedTo = wxString()) const;
    // Fills the list again from the current folder, selecting and focusing
    // the kept entries that it still holds and back at the kept first row.
    void RefillList(const ListKeep& keep);
    void RefillList(const wxString& renamedFrom = wxString(), const wxString& renamedTo = wxString())
    {
        RefillList(KeepList(renamedFrom, renamedTo));
    }
    void AppendListRow(const zelbrin::EntryPtr& entry);
    // The image of an entry in both image lists: a folder's, its file type's
    // icon from the desktop's theme, or the plain file's.
    int ImageFor(const zelbrin::EntryPtr& entry);
    zelbrin::EntryPtr GetCurrentFolder() const;
    long GetFirstSelectedRow() const;
    zelbrin::EntryPtr GetRowEntry(long row) const;
    std::vector<zelbrin::EntryPtr> GetSelectedEntries() const;
    void RemoveEntryViews(const zelbrin::EntryPtr& entry);
    // Removes the entry's tree item with every item below it.
    void RemoveTreeItems(const zelbrin::EntryPtr& entry);
    void RemoveItemTree(const wxTreeItemId& item);
    void RemoveListRow(const zelbrin::EntryPtr& entry);
    void OpenEntry(const zelbrin::EntryPtr& entry);
    // Gives the name column the width the size and date columns leave, unless
    // the user has sized it by hand.
    void AdjustColumns();
    void UpdateStatusText();

    // ---- commands
    void OpenSafe(const wxString* path);
    // Opens the safe at `path` in place of the open one, which stays open when
    // the new one cannot be opened. Empty on success, else why not, for the
    // user: the password was wrong, or the file is missing or not a safe.
    wxString SwitchToSafe(const wxString& path, const wxString& password);
    bool IsFirstStart() const;
    int AskConflictMode(const wxArrayString& names);
    // Imports disk files and folders (each by what it is) into `target`;
    // `caption` ("Import Files", "Import Folder") names the command.
    bool ImportPathsInto(const zelbrin::EntryPtr& target, const wxArrayString& paths, const wxString& caption);
    bool CreateFolderIn(const zelbrin::EntryPtr& parent, const wxString& name);
    bool SaveOutEntries(const wxString& folder, const std::vector<zelbrin::EntryPtr>& entries);
    bool DeleteEntries(const std::vector<zelbrin::EntryPtr>& entries);
    bool RenameEntry(const zelbrin::EntryPtr& entry, const zelbrin::EntryPtr& newParent, const wxString& newName);

    // ---- other programs on the safe
    // Whether the entry is still in the open safe: every link up to the
    // root is a current child of its parent.
    bool InSafe(const zelbrin::EntryPtr& entry) const;
    // Brings the views in step with the safe when another program changed
    // it (one query when none did), keeping the list's selection by entry.
    // False when the safe could not be read again: with its password
    // changed it is closed, and `quiet` leaves a busy safe unsaid; the
    // action that asked must not go on.
    bool CatchUp(bool quiet = false);
    // CatchUp for an action on `entries`: false, having named those that
    // left the safe (nothing done), when any has.
    bool CatchUpFor(const std::vector<zelbrin::EntryPtr>& entries, const wxString& caption);
    // Shows the folders a reload of the store changed: their tree items
    // and, when the open folder is one, the list (keeping `keep`, else what
    // the list shows). An open folder that left the safe gives way to its
    // nearest ancestor still there.
    void ShowChangedFolders(const ListKeep* keep = nullptr);
    // For an operation that ended with `error`: when the safe's password was
    // changed by another program, says so and closes the safe (true).
    bool SafeLost(int error);

    // ---- files used without leaving them on disk
    // Shows the file's text or picture in a viewer window, from memory.
    void ViewFile(const zelbrin::FilePtr& file);
    // Opens a private copy of the file with the desktop's application for it.
    void OpenWithApplication(const zelbrin::FilePtr& file);
    // Asks, for each opened copy its application changed, whether to store
    // the new version in the safe.
    void OfferChangedCopies();
    // Overwrites and removes every opened copy (drags out included).
    void CloseOpenedFiles();
    // Copies the dragged entries to the private staging for a drop outside
    // the window; their paths (none after saying why it failed).
    wxArrayString StageDragOut();
    // Removes what drags out staged once the drop has had time to copy it.
    void WipeOldDragOuts();
    const std::vector<wxWeakRef<wxFrame>>& GetViewers() const { return m_viewers; }
    const zelbrin::PrivateStaging* GetStaging() const { return m_staging.get(); }

    // ---- finding by name
    // Searches the names of the whole safe for `pattern` (as the search
    // field does, but at once and on this thread); the list shows the
    // results. An empty pattern ends the search.
    void Search(const wxString& pattern);
    bool IsSearching() const { return m_searchActive; }
    // Leaves the results: the field is emptied and the list shows the folder
    // selected in the tree again.
    void EndSearch();
    // Shows the entry of result row `row` in its folder: the folder selected
    // in the tree, the entry selected and visible in the list. False after
    // saying so when it is no longer in the safe.
    bool GoToResult(long row);
    wxSearchCtrl* GetSearchField() const { return m_searchCtrl; }

    // ---- locking
    // Closes the safe as Close does (viewers, opened copies: changed ones
    // offered first), wipes its password and key from memory and shows the
    // locked window: the safe's path, a password field and "Unlock". While
    // a command runs (an import, a save out, a password change), a question
    // is up or a name is being edited, the lock waits for it to end.
    void LockSafe();
    // Opens the locked safe again with `password`, back in the folder and
    // selection of the lock where they still exist. False, still locked,
    // after saying why it did not open.
    bool Unlock(const wxString& password);
    bool IsLocked() const { return m_locked.has_value(); }
    bool IsLockPending() const { return m_lockPending; }
    // Locks once the window has had no input for this long (0: never).
    void SetAutoLock(std::chrono::seconds idle) { m_autoLockAfter = idle; }
    std::chrono::seconds GetAutoLock() const { return m_autoLockAfter; }
    // Takes the lock settings (auto-lock minutes, lock on screen lock) again.
    void LoadLockSettings();
    wxTextCtrl* GetUnlockField() const { return m_unlockPassword; }

    // ---- drag and drop
    wxDragResult OnFileDropData(wxCoord x, wxCoord y, wxDragResult def);
    void OnFilesDropped(wxCoord x, wxCoord y, const wxArrayString& paths);
    wxDragResult OnTreeDragEnter(wxCoord x, wxCoord y, wxDragResult def);
    wxDragResult OnTreeDragOver(wxCoord x, wxCoord y, wxDragResult def);
    wxDragResult OnTreeDropData(wxCoord x, wxCoord y, wxDragResult def);
    bool MoveEntries(const zelbrin::EntryPtr& target, const std::vector<zelbrin::EntryPtr>& entries);

    // ---- access for the program's own checks
    zelbrin::CDBEntryManager& GetManager() { return m_manager; }
    wxTreeCtrl* GetTree() const { return m_treeCtrl; }
    wxListCtrl* GetList() const { return m_listCtrl; }
    wxSplitterWindow* GetSplitter() const { return m_splitter; }
    wxMenu* GetDirTreePopup() const { return m_dirTreePopup.get(); }
    wxMenu* GetFileListPopup() const { return m_fileListPopup.get(); }
    const wxString& GetCurrentPassword() const { return m_currentPassword; }
    bool IsLabelEditing() const { return m_labelEditing; }
    const std::vector<zelbrin::EntryPtr>& GetDraggedEntries() const { return m_draggedEntries; }
    // How long a command runs before its progress box shows (ms).
    void SetProgressDelay(long ms) { m_progressDelayMs = ms; }
    // The view (tree or list) Save out and Rename act on: the one that had
    // the keyboard focus or a right-click last. Tests may name one, since a
    // window under a bare X server may never get focus.
    wxWindow* ActiveView() const;
    void SetFocusOverride(wxWindow* window) { m_focusOverride = window; }

private:
    class Progress;
    friend class Progress;

    void BuildMenus();
    // Fills File > Open Recent from the settings.
    void UpdateRecentMenu();
    void BuildImageLists();
    void BuildToolBar();
    void InsertListColumns();
    void SetProgramIcon();
    void InstallDropTargets();
    void StartUpChoice(const wxArrayString& commandLine);
    void StartDrag(wxWindow* source);
    void ShowFailures(const wxString& caption, const wxString& heading, const wxArrayString& lines);
    // The clash question and the progress box as a transfer's callbacks.
    zelbrin::TransferOptions TransferCallbacks(Progress& progress);
    wxString FailureReason() const;

    // event handlers
    void OnTreeSelChanged(wxTreeEvent& event);
    void OnTreeItemExpanding(wxTreeEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnRefreshTimer(wxTimerEvent& event);
    void OnCreateFolder(wxCommandEvent& event);
    void OnImportFiles(wxCommandEvent& event);
    void OnImportFolder(wxCommandEvent& event);
    void OnSaveOut(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnOpenSafe(wxCommandEvent& event);
    void OnOpenRecent(wxCommandEvent& event);
    void OnCloseSafe(wxCommandEvent& event);
    void OnRename(wxCommandEvent& event);
    void OnDelete(wxCommandEvent& event);
    void OnExit(wxCommandEvent& event);
    void OnOpenItem(wxCommandEvent& event);
    void OnViewItem(wxCommandEvent& event);
    void OnOpenWith(wxCommandEvent& event);
    void OnCloseOpened(wxCommandEvent& event);
    void OnUpdateCloseOpened(wxUpdateUIEvent& event);
    // The file of the list's first selected row; null (after saying so for
    // a folder when `caption` is given) when there is none.
    zelbrin::FilePtr SelectedFile();
    // Reads the file's content, at most `limit` bytes; false after saying why.
    bool ReadContent(const zelbrin::FilePtr& file, size_t limit, std::string& bytes, const wxString& caption);
    void OnTreeBeginLabelEdit(wxTreeEvent& event);
    void OnTreeEndLabelEdit(wxTreeEvent& event);
    void OnListBeginLabelEdit(wxListEvent& event);
    void OnListEndLabelEdit(wxListEvent& event);
    void OnSelectAll(wxCommandEvent& event);
    void OnInvertSelection(wxCommandEvent& event);
    void OnListItemActivated(wxListEvent& event);
    void OnCreateSafe(wxCommandEvent& event);
    void OnChangePassword(wxCommandEvent& event);
    void OnHelpContents(wxCommandEvent& event);
    void OnRefresh(wxCommandEvent& event);
    void OnViewMode(wxCommandEvent& event);
    void OnCloseWindow(wxCloseEvent& event);
    void OnIdle(wxIdleEvent& event);
    void OnActivate(wxActivateEvent& event);
    // Renames from a label editor once it has closed, after a catch-up.
    void RenameLater(const zelbrin::EntryPtr& entry, const wxString& newName);
    // A quiet CatchUp once the event being handled is over (at most one waits).
    void QueueCatchUp();
    // Asked when the window is closed while the command `task` runs: true
    // when the user wants it stopped and the window closed.
    bool AskStopToClose(const wxString& task);
    void OnUpdateNeedsFolder(wxUpdateUIEvent& event);
    void OnUpdateNeedsRow(wxUpdateUIEvent& event);
    void OnUpdateRename(wxUpdateUIEvent& event);
    void OnUpdateNeedsSafe(wxUpdateUIEvent& event);
    void OnListBeginDrag(wxListEvent& event);
    void OnTreeBeginDrag(wxTreeEvent& event);
    void OnListSelectionChanged(wxListEvent& event);
    void OnListColumnClick(wxListEvent& event);
    void OnParentFolder(wxCommandEvent& event);
    void OnUpdateParentFolder(wxUpdateUIEvent& event);
    void OnListColumnEndDrag(wxListEvent& event);
    void OnListSize(wxSizeEvent& event);
    // Opens the label editor of the selected row (`inList`) or tree item.
    void StartRename(bool inList);
    void ShowRenameFailure(const wxString& newName);
    // Sorts the children of a tree item after one was added or renamed.
    void SortTreeChildren(const wxTreeItemId& item);
    void OnTreeItemRightClick(wxTreeEvent& event);
    void OnListItemRightClick(wxListEvent& event);
    // Shows `menu` at `at` in `view` once the event that asked for it is over.
    void ShowPopup(wxWindow* view, wxMenu* menu, const wxPoint& at);
    void OnViewFocus(wxFocusEvent& event);
    void OnFind(wxCommandEvent& event);
    void OnLock(wxCommandEvent& event);
    void OnPreferences(wxCommandEvent& event);
    void OnUnlock(wxCommandEvent& event);
    // Builds the locked window's panel (hidden).
    void BuildLockPanel();
    // The lock asked for by the timer or the desktop, when nothing keeps it
    // waiting; the auto-lock when the window has been idle long enough.
    void CheckLock();
    // Selects `folder` in the tree, making the items down to it, and shows it.
    bool ShowFolder(const zelbrin::EntryPtr& folder);
    // Selects in the list the rows of `entries` (and focuses the first).
    void SelectRows(const std::vector<zelbrin::EntryPtr>& entries);
    void OnSearchText(wxCommandEvent& event);
    void OnSearchTimer(wxTimerEvent& event);
    void OnCharHook(wxKeyEvent& event);
    // Starts the search of the field's text: the names read again when the
    // safe changed, the matching on a thread of its own.
    void StartSearch();
    // Stops a running search; its results are never shown.
    void CancelSearch();
    // Shows `hits` of the name table as the list's rows.
    void ShowResults(std::vector<zelbrin::FindHit> hits);
    // The current name table; false after saying why it cannot be read.
    bool FreshNameTable();
    // The entry of result `index`, found through its folders; empty when it
    // is no longer in the safe.
    zelbrin::EntryPtr ResultEntry(size_t index) const;
    bool SearchFieldHasFocus() const;

    wxString m_currentPassword;
    wxMenuBar* m_menuBar = nullptr;
    // Menus of their own, not of a menu bar: a popup's commands go to the
    // control it pops up on and from there to this window.
    std::unique_ptr<wxMenu> m_dirTreePopup;
    std::unique_ptr<wxMenu> m_fileListPopup;
    wxMenu* m_recentMenu = nullptr;
    std::vector<wxString> m_recentPaths;  // of the items of m_recentMenu, in order
    wxListCtrl* m_listCtrl = nullptr;
    wxTreeCtrl* m_treeCtrl = nullptr;
    wxSplitterWindow* m_splitter = nullptr;
    std::unique_ptr<wxImageList> m_smallImages;
    std::unique_ptr<wxImageList> m_largeImages;
    std::map<wxString, int> m_typeImages;  // file name extension (lower case) to image
    std::unique_ptr<wxTimer> m_refreshTimer;
    zelbrin::CDBEntryManager m_manager;
    std::map<void*, zelbrin::EntryPtr> m_itemToEntry;
    std::map<const zelbrin::CEntry*, wxTreeItemId> m_entryToItem;
    bool m_labelEditing = false;
    zelbrin::FileDropTarget* m_fileDropTarget = nullptr;
    zelbrin::TreeDropTarget* m_treeDropTarget = nullptr;
    wxDataFormat m_dragFormat;
    std::vector<zelbrin::EntryPtr> m_draggedEntries;

    std::unique_ptr<zelbrin::ModalUi> m_ui;
    wxString m_baseTitle;  // the title while no safe is open
    bool m_placed = false;          // moved to m_centredAt once shown
    wxPoint m_centredAt;
    wxSize m_placedSize;            // the size m_centredAt was worked out for
    bool m_dragInProgress = false;  // drops of the private format are taken only then
    bool m_busy = false;            // a long command runs; the refresh tick waits
    bool m_catchingUp = false;      // CatchUp runs: selections it makes do not start another
    bool m_catchUpQueued = false;   // a catch-up waits for the event that asked for it to end
    bool m_closeRequested = false;  // the window was closed while m_busy; the command asks
    bool m_closeWhenDone = false;   // the command stops and the window closes after it
    int m_popupsOpen = 0;           // commands of a popup run inside its loop
    std::unique_ptr<zelbrin::CloseWatch> m_closeWatch;
    bool m_statusPending = false;   // a status recount is queued for the selection events
    int m_sortColumn = 0;           // the list's order: by this column, folders first
    bool m_sortAscending = true;
    bool m_nameWidthByHand = false;  // the user sized the name column: it stays so
    long m_progressDelayMs = 1000;
    wxWindow* m_focusOverride = nullptr;
    wxWindow* m_activeView = nullptr;  // m_treeCtrl or m_listCtrl; null before either had the focus
    std::vector<wxWeakRef<wxFrame>> m_viewers;           // closed with the safe
    std::unique_ptr<zelbrin::PrivateStaging> m_staging;  // made at the first open with an application
    bool m_offeringCopies = false;                       // a store-back question is up
    // Finding by name: the field, the names of the whole safe as last read
    // (and the safe's change stamp then), the results shown and the search
    // running on its own thread.
    wxSearchCtrl* m_searchCtrl = nullptr;
    std::unique_ptr<wxTimer> m_searchTimer;
    std::shared_ptr<const zelbrin::NameTable> m_nameTable;
    std::pair<int64_t, int64_t> m_nameStamp{0, 0};
    struct SearchResult {
        uint32_t row = 0;             // in m_nameTable
        wxString folderPath;
        std::vector<int32_t> chain;   // ids from the root's child down to the entry
        mutable zelbrin::EntryPtr entry;  // found when first asked for
    };
    bool m_searchActive = false;
    wxString m_searchPattern;      // of the results shown
    std::vector<SearchResult> m_results;
    size_t m_resultsFound = 0;     // may be more than are shown
    std::thread m_searchThread;
    std::shared_ptr<std::atomic<bool>> m_searchStop;
    unsigned m_searchGeneration = 0;
    // Locking: where the locked safe was (path, folder and selected entry
    // paths), the locked window, when the last input came and the idle time
    // that locks.
    struct LockedPlace {
        std::string safe;
        std::string folder;
        std::vector<std::string> selected;
    };
    std::optional<LockedPlace> m_locked;
    bool m_lockPending = false;  // asked for while something kept it waiting
    wxPanel* m_lockPanel = nullptr;
    wxStaticText* m_lockPath = nullptr;
    wxTextCtrl* m_unlockPassword = nullptr;
    std::chrono::seconds m_autoLockAfter{600};
    bool m_lockOnScreenLock = true;
    std::chrono::steady_clock::time_point m_lastInput = std::chrono::steady_clock::now();
    std::unique_ptr<InputWatch> m_inputWatch;
    std::unique_ptr<SessionWatch> m_sessionWatch;
    // Staging folders of drags out, and when each drag ended (the drop
    // target copies from them after the drop; a file manager may copy later).
    std::vector<std::pair<std::string, wxLongLong>> m_dragOuts;

    wxDECLARE_EVENT_TABLE();
};
