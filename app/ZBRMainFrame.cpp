// Construction and layout of the main window.
#include "app/ZBRMainFrame.h"

#include "app/FolderTree.h"
#include "app/SessionWatch.h"
#include "app/WxText.h"
#include "util/Settings.h"

#include <wx/artprov.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/iconbndl.h>
#include <wx/menu.h>
#include <wx/mimetype.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/toolbar.h>

using namespace zelbrin;

// Puts the window together in one pass of the constructor: image lists and timers, the splitter
// with tree and list, menus, columns, status bar and toolbar, then size and place, and last the
// start-up choice, which so finds the controls in place. Tree and list share two image lists that
// are addressed by one set of indexes, so an image has to go into both at the same position.
// BuildImageLists lays down the fixed images first, and ImageFor adds file-type images behind them
// as they are needed. OnActivate completes the placement once the window is first active, and the
// destructor detaches the image lists before they are freed.
const char* const DragFormatName = "111";
const wxSize ZBRMainFrame::kMinWindowSize(480, 360);

namespace {

// One column and as many rows as are added (the 0), of which only the first row takes spare
// height. A first child added with wxEXPAND therefore fills its parent.
wxFlexGridSizer* GrowingSizer()
{
    auto* sizer = new wxFlexGridSizer(0, 1, 0, 0);
    sizer->AddGrowableRow(0);
    sizer->AddGrowableCol(0);
    return sizer;
}

// An art-provider image, or a blank one of the size when the theme lacks it.
wxBitmap ArtBitmap(const wxArtID& id, int size)
{
    // The size is a request that a theme may not meet exactly; the image lists need exact sizes,
    // so a different one is scaled.
    wxBitmap bitmap = wxArtProvider::GetBitmap(id, wxART_OTHER, wxSize(size, size));
    if (bitmap.IsOk() && (bitmap.GetWidth() != size || bitmap.GetHeight() != size)) {
        wxImage image = bitmap.ConvertToImage();
        image.Rescale(size, size, wxIMAGE_QUALITY_HIGH);
        bitmap = wxBitmap(image);
    }
    if (!bitmap.IsOk()) {
        // InitAlpha starts the image fully opaque, so the loop sets each pixel's alpha to 0.
        // Returning an image rather than nothing lets BuildImageLists add one for every id and
        // keeps the later indexes from shifting.
        wxImage blank(size, size);
        blank.InitAlpha();
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) blank.SetAlpha(x, y, 0);
        bitmap = wxBitmap(blank);
    }
    return bitmap;
}

// The usable area of the screen the window is on (the first one when it is
// on none yet).
wxRect ScreenArea(const wxWindow* window)
{
    // wxNOT_FOUND is -1 and would turn into a huge index in the cast, so it is mapped to display 0
    // before that.
    const int index = wxDisplay::GetFromWindow(window);
    return wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea();
}

}  // namespace

// The theme's icon for a file type: named after the icon the toolkit's MIME
// database gives the extension, else the generic icon of the type's family
// ("image-x-generic"); an invalid bitmap when the theme has neither.
static wxBitmap TypeIcon(const wxString& extension, int size)
{
    // The caller owns the returned object, or gets null for an unknown extension; the smart
    // pointer frees it on each of the returns below.
    std::unique_ptr<wxFileType> type(wxTheMimeTypesManager->GetFileTypeFromExtension(extension));
    if (!type) return wxBitmap();
    // Candidates from most to least specific. For a type "image/png" whose icon file is
    // "image-png.svg" they are "image-png", "image-png" again and "image-x-generic".
    wxArrayString names;
    wxIconLocation location;
    // GetName drops folder and extension, which turns the path of an icon file into a name the art
    // provider can look up in the theme.
    if (type->GetIcon(&location) && location.IsOk()) names.Add(wxFileName(location.GetFileName()).GetName());
    wxString mimeType;
    if (type->GetMimeType(&mimeType) && mimeType.Contains("/")) {
        wxString exact = mimeType;
        exact.Replace("/", "-");
        names.Add(exact);
        names.Add(mimeType.BeforeFirst('/') + "-x-generic");
    }
    for (const wxString& name : names) {
        // The first name that yields a bitmap wins. Unlike ArtBitmap there is no blank substitute:
        // the invalid result at the end tells ImageFor to fall back to the plain file image.
        wxBitmap bitmap = wxArtProvider::GetBitmap(name, wxART_OTHER, wxSize(size, size));
        if (!bitmap.IsOk()) continue;
        if (bitmap.GetWidth() != size || bitmap.GetHeight() != size) {
            wxImage image = bitmap.ConvertToImage();
            image.Rescale(size, size, wxIMAGE_QUALITY_HIGH);
            bitmap = wxBitmap(image);
        }
        return bitmap;
    }
    return wxBitmap();
}

// Looks the lower-case extension up in m_typeImages and asks the theme only on a miss, so filling
// a long list costs one lookup per file type. The result is valid in both image lists.
int ZBRMainFrame::ImageFor(const EntryPtr& entry)
{
    if (entry->IsFolder()) return ImageFolder;
    const wxString name = ToWx(entry->GetName());
    const int dot = name.Find('.', true);
    // Names without a usable extension: "README" has no dot, ".profile" has it at 0 and "notes."
    // has it last. The search runs from the end, so "a.tar.GZ" finds the dot at 5 and gives "gz".
    if (dot == wxNOT_FOUND || dot == 0 || dot + 1 == static_cast<int>(name.length())) return ImageFile;
    const wxString extension = name.Mid(dot + 1).Lower();
    auto known = m_typeImages.find(extension);
    if (known != m_typeImages.end()) return known->second;
    int image = ImageFile;
    const wxBitmap small = TypeIcon(extension, 16), large = TypeIcon(extension, 32);
    // Both sizes must exist before either is added. Adding just one would shift the two lists
    // against each other, and later types would show different images in the large and small
    // views. The first type added gets index 3, after the fixed images.
    if (small.IsOk() && large.IsOk()) {
        image = m_smallImages->Add(small);
        m_largeImages->Add(large);
    }
    // The fallback is remembered as well, so a type without an icon is not looked up again for
    // each file.
    m_typeImages[extension] = image;
    return image;
}

ZBRMainFrame::ZBRMainFrame(wxWindow* parent, const wxString& title, const wxSize& size,
                           const wxArrayString& commandLine, std::unique_ptr<ModalUi> ui)
    : wxFrame(parent, wxID_ANY, title, wxDefaultPosition, size, wxDEFAULT_FRAME_STYLE, "frame"),
      m_ui(std::move(ui)), m_baseTitle(title)
{
    if (!m_ui) m_ui = MakeRealModalUi(this);

    // The lists start empty; the 1 is only the capacity set aside. Index 0 is taken by the first
    // Add in BuildImageLists.
    m_smallImages = std::make_unique<wxImageList>(16, 16, true, 1);
    m_largeImages = std::make_unique<wxImageList>(32, 32, true, 1);
    m_refreshTimer = std::make_unique<wxTimer>(this, ID_REFRESH_TIMER);
    m_searchTimer = std::make_unique<wxTimer>(this, ID_SEARCH_TIMER);
    m_dragFormat.SetId(DragFormatName);

    // Window hierarchy: splitter with a panel for the tree and one for the list.
    wxFlexGridSizer* frameSizer = GrowingSizer();
    m_splitter = new wxSplitterWindow(this, ID_SPLITTER, wxDefaultPosition, wxSize(640, 480),
                                      wxSP_3DSASH | wxSP_3DBORDER | wxSP_LIVE_UPDATE | wxCLIP_CHILDREN, "splitter");
    // Its first size is no minimum: the window may be made smaller.
    m_splitter->SetMinSize(wxSize(kMinWindowSize.x - 40, kMinWindowSize.y - 160));
    frameSizer->Add(m_splitter, 1, wxEXPAND);

    auto* treePanel = new wxPanel(m_splitter, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                  wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    wxFlexGridSizer* treeSizer = GrowingSizer();
    m_treeCtrl = new FolderTree(treePanel, ID_TREE, wxDefaultPosition, wxSize(140, 260),
                                wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_EDIT_LABELS | wxNO_BORDER,
                                wxDefaultValidator, "treeCtrl");
    treeSizer->Add(m_treeCtrl, 1, wxEXPAND);
    treePanel->SetSizer(treeSizer);

    auto* listPanel = new wxPanel(m_splitter, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                  wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    wxFlexGridSizer* listSizer = GrowingSizer();
    m_listCtrl = new wxListCtrl(listPanel, ID_LIST, wxDefaultPosition, wxSize(310, 310),
                                wxLC_REPORT | wxLC_EDIT_LABELS | wxNO_BORDER, wxDefaultValidator, "listCtrl");
    // The splitter resizes the list without resizing the window.
    m_listCtrl->Bind(wxEVT_SIZE, &ZBRMainFrame::OnListSize, this);
    listSizer->Add(m_listCtrl, 1, wxEXPAND);
    listPanel->SetSizer(listSizer);

    m_splitter->SplitVertically(treePanel, listPanel);
    // No fit to the sizer's minimum: a size asked for before the one set
    // below could reach the window after it.
    SetSizer(frameSizer);
    BuildLockPanel();
    LoadLockSettings();

    // Ticks are delivered by an event loop, so starting the timer here does not let one interrupt
    // the building below.
    m_refreshTimer->Start(1000, wxTIMER_CONTINUOUS);

    BuildMenus();
    // Has to come before the first ImageFor call: a type image added earlier would take an index
    // meant for a folder or the plain file.
    BuildImageLists();

    InsertListColumns();
    // SetImageList leaves ownership with this window, unlike AssignImageList. The small list
    // serves the details, list and small icon views, the normal one the large icons.
    m_listCtrl->SetImageList(m_smallImages.get(), wxIMAGE_LIST_SMALL);
    m_listCtrl->SetImageList(m_largeImages.get(), wxIMAGE_LIST_NORMAL);

    m_treeCtrl->SetImageList(m_smallImages.get());
    m_treeCtrl->SetFocus();

    CreateStatusBar(2, wxSTB_DEFAULT_STYLE | wxFULL_REPAINT_ON_RESIZE, 0, "status_line");
    SetStatusText("Welcome to ZBN (Zelbrin)!", 0);

    // A minimum above zero keeps a drag of the sash from shrinking a pane to nothing, which would
    // unsplit the window.
    m_splitter->SetMinimumPaneSize(80);
    m_splitter->SetSashPosition(180, true);
    // Matches the Details item that BuildMenus checks; the two must be changed together.
    m_listCtrl->SetSingleStyle(wxLC_REPORT);

    BuildToolBar();
    SetProgramIcon();

    // 800 by 600 where the screen has room for it, else most of the screen.
    const wxRect screen = ScreenArea(this);
    SetMinSize(kMinWindowSize);
    // This replaces the size passed to the constructor. A 1920 by 1080 area gives 800 by 600, an
    // 800 by 480 one 720 by 432. A 500 by 380 one would give 450 by 342 and is raised to the
    // minimum of 480 by 360.
    SetSize(wxSize(std::max(kMinWindowSize.x, std::min(800, screen.width * 9 / 10)),
                   std::max(kMinWindowSize.y, std::min(600, screen.height * 9 / 10))));
    Centre(wxBOTH);
    // Kept because the window manager may put the window elsewhere when it is shown; OnActivate
    // goes back to these values.
    m_centredAt = GetPosition();
    m_placedSize = GetSize();

    InstallDropTargets();
    // Only sets a flag, since the running command is still using the window. When no long command
    // runs the callback changes nothing.
    m_closeWatch = std::make_unique<CloseWatch>(this, [this]() {
        if (m_busy) m_closeRequested = true;
    });
    // Focus events do not travel up to this window; the views report theirs
    // (the list for its inner window too).
    m_treeCtrl->Bind(wxEVT_SET_FOCUS, &ZBRMainFrame::OnViewFocus, this);
    m_listCtrl->Bind(wxEVT_SET_FOCUS, &ZBRMainFrame::OnViewFocus, this);
    // Copies a crashed run left behind go before anything else is opened.
    PrivateStaging::RemoveStale(RuntimeFolder());
    // Stays last: whatever the choice leads to may use the views, menus and toolbar built above.
    StartUpChoice(commandLine);
}

// Members are destroyed after this body, and the child windows later still, in the base class. The
// controls thus outlive the maps, timers and image lists, so whatever could still reach those is
// stopped or detached here.
ZBRMainFrame::~ZBRMainFrame()
{
    m_sessionWatch.reset();
    m_inputWatch.reset();
    // Destroying a std::thread that is still joinable terminates the program, so the search is
    // ended before the members go.
    CancelSearch();
    if (m_searchTimer) m_searchTimer->Stop();
    m_draggedEntries.clear();
    m_itemToEntry.clear();
    m_entryToItem.clear();
    if (m_refreshTimer) m_refreshTimer->Stop();
    // The controls refer to the image lists; they go away with the window
    // hierarchy after this destructor, so detach them first.
    if (m_listCtrl) {
        m_listCtrl->SetImageList(nullptr, wxIMAGE_LIST_SMALL);
        m_listCtrl->SetImageList(nullptr, wxIMAGE_LIST_NORMAL);
    }
    if (m_treeCtrl) m_treeCtrl->SetImageList(nullptr);
}

void ZBRMainFrame::OnActivate(wxActivateEvent& event)
{
    // Lets further handlers see the activation too; without this the event would end here.
    event.Skip();
    // Back from another program, which may have changed the safe.
    if (event.GetActive()) QueueCatchUp();
    // Window managers place a new window by their own rules (openbox puts
    // it in a corner) but leave a mapped one where it asks to be: moved to
    // its centred place once, when first active. (Its size may not be known
    // to the toolkit yet then; the place was worked out with the size set.)
    if (m_placed || !event.GetActive()) return;
    // Set before the moves, so that a later activation leaves the window where the user has put
    // it.
    m_placed = true;
    // A move to where the toolkit thinks the window is would be skipped.
    Move(m_centredAt + wxPoint(1, 0));
    // With a centred place of (240, 150) the window goes to (241, 150) and back, so this second
    // call differs from the position the toolkit has just recorded and is carried out.
    Move(m_centredAt);
    // m_centredAt is only the centre for m_placedSize, so a window that came up in another size is
    // put back to that one.
    if (GetSize() != m_placedSize) SetSize(m_placedSize);
}

// Called by CreateToolBar in BuildToolBar. The bitmap size is set here, before any tool is added,
// as the toolbar needs to know it by then.
wxToolBar* ZBRMainFrame::OnCreateToolBar(long style, wxWindowID id, const wxString& name)
{
    auto* toolBar = new wxToolBar(this, id, wxDefaultPosition, wxDefaultSize, style, name);
    toolBar->SetToolBitmapSize(wxSize(16, 16));
    return toolBar;
}

// Builds the menu bar and both popup menus. The menu bar owns its menus and submenus, and the
// window owns the menu bar once it is set; the popups belong to no bar and are held by smart
// pointers. Text after a tab in a label is the item's keyboard shortcut.
void ZBRMainFrame::BuildMenus()
{
    m_menuBar = new wxMenuBar;

    auto* fileMenu = new wxMenu;
    fileMenu->Append(ID_CREATE_SAFE, _("&Create ZB ..."), _("Create a new database."));
    fileMenu->Append(ID_OPEN_SAFE, _("&Open ZB ...\tCtrl+O"), _("Open an existing database."));
    // Left empty here and filled by UpdateRecentMenu. The pointer is only borrowed, since the File
    // menu owns the submenu once it is appended.
    m_recentMenu = new wxMenu;
    fileMenu->Append(ID_RECENT_MENU, _("Open Rec&ent"), m_recentMenu, _("Open one of the safes opened last."));
    fileMenu->Append(ID_CLOSE_SAFE, _("C&lose ZB"), _("Close current database."));
    fileMenu->Append(ID_LOCK, _("Loc&k\tCtrl+L"),
                     _("Close the safe and wipe its password from memory until it is typed again."));
    fileMenu->AppendSeparator();
    auto* newMenu = new wxMenu;
    newMenu->Append(ID_IMPORT_FILES, _("Import &Files ..."), _("Import files to database."));
    newMenu->Append(ID_IMPORT_FOLDER, _("Import F&older ..."), _("Import a whole folder to database."));
    newMenu->Append(ID_CREATE_FOLDER, _("&Create Folder"), _("Create a new folder in database."));
    fileMenu->Append(ID_NEW_MENU, _("&New"), newMenu, wxEmptyString);
    fileMenu->Append(ID_SAVE_OUT, _("&Save out ..."), _("Export selected items."));
    fileMenu->AppendSeparator();
    fileMenu->Append(ID_OPEN_ITEM, _("O&pen"), _("Open a folder, or a file with its application."));
    fileMenu->Append(ID_VIEW_ITEM, _("&View"), _("Show a file's text or picture without writing it to disk."));
    fileMenu->Append(ID_OPEN_WITH, _("Open with &Application"),
                     _("Open a private copy of a file with the desktop's application for it."));
    fileMenu->Append(ID_CLOSE_OPENED, _("Close opened &files"),
                     _("Offer changes of opened files, then overwrite and remove their copies."));
    fileMenu->Append(ID_RENAME, _("&Rename\tF2"), _("Rename a file/folder."));
    fileMenu->Append(ID_DELETE, _("&Delete\tDel"), _("Delete a file/folder."));
    fileMenu->AppendSeparator();
    fileMenu->Append(ID_EXIT, _("E&xit\tCtrl+Q"), _("Quit this program."));
    m_menuBar->Append(fileMenu, _("&File"));

    auto* editMenu = new wxMenu;
    editMenu->Append(ID_SELECT_ALL, _("Select &All\tCtrl+A"), _("Select all items in this window."));
    editMenu->Append(ID_INVERT_SELECTION, _("&Invert Selection"),
                     _("Reverses which items are select and which are not."));
    editMenu->AppendSeparator();
    editMenu->Append(ID_FIND, _("&Find\tCtrl+F"), _("Find files and folders by name in the whole safe."));
    editMenu->AppendSeparator();
    editMenu->Append(ID_PREFERENCES, _("Pr&eferences ..."), _("When the window locks itself, and where passwords are kept."));
    m_menuBar->Append(editMenu, _("&Edit"));

    auto* viewMenu = new wxMenu;
    // Radio items that follow one another form a group, in which checking one clears the others. A
    // separator or other item between them would split the group.
    viewMenu->AppendRadioItem(ID_VIEW_ICONS, _("&Icons"), _("Display items by using large icons."));
    viewMenu->AppendRadioItem(ID_VIEW_SMALL_ICONS, _("S&mall Icons"), _("Display items by using small icons."));
    viewMenu->AppendRadioItem(ID_VIEW_LIST, _("&List"), _("Display items in a list."));
    viewMenu->AppendRadioItem(ID_VIEW_DETAILS, _("&Details"),
                              _("Display information about each item in the window."));
    viewMenu->AppendSeparator();
    viewMenu->Append(ID_PARENT_FOLDER, _("&Up One Level\tAlt+Up"), _("Show the folder that holds this one."));
    viewMenu->Append(ID_REFRESH, _("&Refresh\tF5"), _("Refresh the contents of current window."));
    m_menuBar->Append(viewMenu, _("&View"));

    auto* toolsMenu = new wxMenu;
    toolsMenu->Append(ID_CHANGE_PASSWORD, _("Change &Password ..."),
                      _("Change the password of the current database."));
    m_menuBar->Append(toolsMenu, _("&Tools"));

    auto* helpMenu = new wxMenu;
    helpMenu->Append(ID_HELP_CONTENTS, _("&Contents"), _("Show online help."));
    helpMenu->AppendSeparator();
    helpMenu->Append(ID_ABOUT, _("&About ..."), _("Show about box."));
    m_menuBar->Append(helpMenu, _("&Help"));

    SetMenuBar(m_menuBar);
    // Backspace goes up as well, as in file managers; a label editor takes
    // its keys before these.
    wxAcceleratorEntry keys[] = {wxAcceleratorEntry(wxACCEL_NORMAL, WXK_BACK, ID_PARENT_FOLDER)};
    // A label carries a single shortcut, and Up One Level already uses its own for Alt+Up, so the
    // second key needs this table.
    SetAcceleratorTable(wxAcceleratorTable(WXSIZEOF(keys), keys));

    // The popups reuse the ids of the menu bar, so a command carries the same id whichever menu it
    // was chosen from.
    m_dirTreePopup = std::make_unique<wxMenu>();
    wxMenu* treePopup = m_dirTreePopup.get();
    treePopup->Append(ID_RENAME, _("&Rename"), _("Rename a folder."));
    treePopup->AppendSeparator();
    treePopup->Append(ID_IMPORT_FILES, _("Import &Files ..."), _("Import files to the current selected folder."));
    treePopup->Append(ID_IMPORT_FOLDER, _("Import F&older ..."),
                      _("Import a sub-folder to the current selected folder."));
    treePopup->Append(ID_CREATE_FOLDER, _("&Create Folder"),
                      _("Create a sub-folder under the current selected folder."));
    treePopup->AppendSeparator();
    treePopup->Append(ID_SAVE_OUT, _("&Save out ..."), _("Export the current selected folder."));

    m_fileListPopup = std::make_unique<wxMenu>();
    wxMenu* listPopup = m_fileListPopup.get();
    listPopup->Append(ID_OPEN_ITEM, _("O&pen"), _("Open an item."));
    listPopup->Append(ID_VIEW_ITEM, _("&View"), _("Show a file's text or picture."));
    listPopup->Append(ID_OPEN_WITH, _("Open with &Application"), _("Open a file with its application."));
    listPopup->Append(ID_RENAME, _("&Rename"), _("Rename an item."));
    listPopup->Append(ID_DELETE, _("&Delete"), _("Delete an item."));
    listPopup->AppendSeparator();
    listPopup->Append(ID_IMPORT_FILES, _("Import &File ..."), _("Import files to the current selected folder."));
    listPopup->Append(ID_IMPORT_FOLDER, _("Import F&older ..."),
                      _("Import a sub-folder to the current selected folder."));
    listPopup->Append(ID_CREATE_FOLDER, _("&Create Folder"),
                      _("Create a sub-folder under the current selected folder."));
    listPopup->AppendSeparator();
    listPopup->Append(ID_SAVE_OUT, _("&Save out ..."), _("Export the current selected folder."));

    // A radio group starts with its first item checked, which would be Icons, while the list
    // starts in the details view.
    m_menuBar->Check(ID_VIEW_DETAILS, true);
    // Needs the submenu to be in the menu bar already, because it also enables or disables the
    // submenu's entry there by id.
    UpdateRecentMenu();
}

// Empties and rebuilds the submenu together with m_recentPaths, so that the item with id
// ID_RECENT_FIRST + n stands for m_recentPaths[n]. It can be called again whenever the remembered
// safes change; with none of them the submenu is disabled.
void ZBRMainFrame::UpdateRecentMenu()
{
    while (m_recentMenu->GetMenuItemCount() > 0) m_recentMenu->Destroy(m_recentMenu->FindItemByPosition(0));
    m_recentPaths.clear();
    for (const std::string& path : ReadRecentSafes()) {
        const int index = static_cast<int>(m_recentPaths.size());
        // The range 10030 to 10039 holds ten safes. An eleventh would get 10040, which is
        // ID_VIEW_ITEM, and choosing it would run that command.
        if (ID_RECENT_FIRST + index > ID_RECENT_LAST) break;
        const wxString shown = PathToWx(path);
        wxString label = shown;
        // A single & marks the access key in a menu label, so "/data/R&D" becomes "/data/R&&D" to
        // be shown as it is. The help text and m_recentPaths keep the unchanged path.
        label.Replace("&", "&&");
        m_recentMenu->Append(ID_RECENT_FIRST + index, wxString::Format("&%d %s", index + 1, label), shown);
        m_recentPaths.push_back(shown);
    }
    m_menuBar->Enable(ID_RECENT_MENU, !m_recentPaths.empty());
}

void ZBRMainFrame::InsertListColumns()
{
    m_listCtrl->InsertColumn(0, _("File name"), wxLIST_FORMAT_LEFT);
    m_listCtrl->InsertColumn(1, _("Size"), wxLIST_FORMAT_LEFT);
    m_listCtrl->InsertColumn(2, _("Date"), wxLIST_FORMAT_LEFT);
    // Size and date as wide as their widest texts; the name takes the rest.
    auto widthFor = [this](const wxString& widest, const wxString& heading) {
        // Measured in the list's font, so the width follows the font and the translated heading. A
        // widest text of 80 pixels and a heading of 30 give max(80, 46) + 24 = 104.
        return std::max(m_listCtrl->GetTextExtent(widest).x, m_listCtrl->GetTextExtent(heading).x + 16) + 24;
    };
    m_listCtrl->SetColumnWidth(1, widthFor("999,999 KB", _("Size")));
    m_listCtrl->SetColumnWidth(2, widthFor("0000-00-00 00:00", _("Date")));
    // Cleared first, since AdjustColumns leaves a name column sized by hand alone. It also works
    // from the widths of the other two columns, which therefore have to be set before it.
    m_nameWidthByHand = false;
    AdjustColumns();
    // Only draws the arrow in the heading; it does not sort any rows.
    m_listCtrl->ShowSortIndicator(m_sortColumn, m_sortAscending);
}

// The order of the ids must match ImageFolder, ImageFolderOpen and ImageFile, whose values 0, 1
// and 2 are used directly as indexes. It relies on both lists being empty and so runs once.
void ZBRMainFrame::BuildImageLists()
{
    const wxArtID ids[] = {wxART_FOLDER, wxART_FOLDER_OPEN, wxART_NORMAL_FILE};
    for (const wxArtID& id : ids) {
        m_smallImages->Add(ArtBitmap(id, 16));
        m_largeImages->Add(ArtBitmap(id, 32));
    }
}

// Tools carry the ids of the menu commands, so a click and a menu choice send the same command.
void ZBRMainFrame::BuildToolBar()
{
    wxToolBar* toolBar = CreateToolBar(wxTB_DEFAULT_STYLE, wxID_ANY, "toolbar");
    toolBar->AddTool(ID_OPEN_SAFE, "Open", ArtBitmap(wxART_FILE_OPEN, 16), "Open a file database");
    // This is an icon name from the desktop's theme rather than one of the toolkit's own ids. A
    // theme without it yields a blank image, and the tool still works.
    toolBar->AddTool(ID_LOCK, "Lock", ArtBitmap(wxArtID("system-lock-screen"), 16),
                     "Lock the safe until its password is typed again");
    toolBar->AddSeparator();
    toolBar->AddTool(ID_CREATE_FOLDER, "New Folder", ArtBitmap(wxART_NEW_DIR, 16), "Create a folder");
    toolBar->AddTool(ID_IMPORT_FILES, "Import Files...", ArtBitmap(wxART_NEW, 16), "Import a set of files");
    toolBar->AddTool(ID_IMPORT_FOLDER, "Import Folder...", ArtBitmap(wxART_FOLDER_OPEN, 16), "Import a folder");
    toolBar->AddTool(ID_SAVE_OUT, "Save out...", ArtBitmap(wxART_FILE_SAVE_AS, 16), "Save out the selected items");
    toolBar->AddTool(ID_RENAME, "Rename", ArtBitmap(wxART_EDIT, 16), "Rename a Folder/File");
    toolBar->AddTool(ID_DELETE, "Delete", ArtBitmap(wxART_DELETE, 16), "Delete a Folder/File");
    toolBar->AddSeparator();
    toolBar->AddTool(ID_HELP_CONTENTS, "Help", ArtBitmap(wxART_HELP, 16), "Show Online Help");
    toolBar->AddSeparator();
    // A control placed in a toolbar must have that toolbar as its parent, or AddControl does not
    // accept it. The -1 leaves the height to the control.
    m_searchCtrl = new wxSearchCtrl(toolBar, ID_SEARCH, wxEmptyString, wxDefaultPosition, wxSize(220, -1), 0,
                                    wxDefaultValidator, "search");
    m_searchCtrl->SetDescriptiveText(_("Find by name (Ctrl+F)"));
    m_searchCtrl->SetToolTip(_("Names anywhere in the safe; * stands for any text, ? for one character"));
    toolBar->AddControl(m_searchCtrl);
    // Lays out what has been added so far, so it follows the last tool and control.
    toolBar->Realize();
}

// The program icon: zelbrin.svg beside the program (build tree) or in the
// installed data folder. No icon is not an error.
void ZBRMainFrame::SetProgramIcon()
{
    // Tries the candidates in order and goes on to the next when a file is missing or cannot be
    // read as SVG. If none works, the window keeps its default icon.
    for (const std::string& candidate : zelbrin::ShippedFileCandidates("zelbrin.svg")) {
        const wxString path = wxString::FromUTF8(candidate);
        if (!wxFileName::FileExists(path)) continue;
        wxBitmapBundle bundle = wxBitmapBundle::FromSVGFile(path, wxSize(32, 32));
        if (!bundle.IsOk()) continue;
        wxIconBundle icons;
        // Renders the drawing anew at each size, which stays sharp where scaling one bitmap would
        // blur. The desktop can pick the size that fits a title bar or a task switcher.
        for (int size : {16, 32, 48, 64, 128}) {
            wxIcon icon = bundle.GetIcon(wxSize(size, size));
            if (icon.IsOk()) icons.AddIcon(icon);
        }
        if (!icons.IsEmpty()) SetIcons(icons);
        // Ends at the first file that could be read, even when no icon came out of it.
        return;
    }
}
