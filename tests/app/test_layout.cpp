// The main window as built: menus, popups, toolbar, status bar, splitter,
// controls and images.
#include "AppTestSupport.h"

#include <wx/menu.h>
#include <wx/toolbar.h>

#include <set>

namespace zelbrin::test {
namespace {

// One expected menu entry, written as a braced row in the order id, label, help, kind. The default
// kind lets plain rows leave it out. Separator rows put null in label and help, so code reading
// those two must look at the id first.
struct MenuRow {
    int id;  // wxID_SEPARATOR for a separator
    const char* label;
    const char* help;
    wxItemKind kind = wxITEM_NORMAL;
};

// Compares by position, so moving an item fails as surely as renaming it. A submenu is seen here
// only as the single item that opens it; its contents need a call of their own with GetSubMenu().
void ExpectMenu(wxMenu* menu, const std::vector<MenuRow>& rows)
{
    // A failed ASSERT leaves this helper only, not the test that called it, so the menus compared
    // after this one are still looked at.
    ASSERT_NE(menu, nullptr);
    // Separators count as items too. The sizes must agree before the loop, because it uses one
    // index for both the rows and the menu.
    ASSERT_EQ(menu->GetMenuItemCount(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        wxMenuItem* item = menu->FindItemByPosition(i);
        // Names the row in any failure below. Separator rows have no label to show, so they get a
        // word instead of a null pointer.
        SCOPED_TRACE(rows[i].label ? rows[i].label : "separator");
        // Leaves before the text comparisons, since the row's label and help are null here.
        if (rows[i].id == wxID_SEPARATOR) {
            EXPECT_TRUE(item->IsSeparator());
            continue;
        }
        EXPECT_EQ(item->GetId(), rows[i].id);
        // GetItemLabelText() drops the '&' and the key after the tab, so "&Open\tCtrl+O" would
        // compare as "Open". Letters and keys have tests of their own below.
        EXPECT_EQ(item->GetItemLabelText(), rows[i].label);
        EXPECT_EQ(item->GetHelp(), rows[i].help);
        EXPECT_EQ(item->GetKind(), rows[i].kind);
    }
}

TEST_F(FrameTest, MenuBarHasEveryItemWithLabelHelpAndKind)
{
    MakeFrame();
    wxMenuBar* bar = frame->GetMenuBar();
    // Stops the test on a different count, because the loop and the GetMenu(0) to GetMenu(4) calls
    // rely on five menus.
    ASSERT_EQ(bar->GetMenuCount(), 5u);
    const char* titles[] = {"File", "Edit", "View", "Tools", "Help"};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(bar->GetMenuLabelText(i), titles[i]);

    const int sep = wxID_SEPARATOR;
    // Seventeen rows: fourteen items and three separators. Open Recent is matched by its own row
    // alone; what it holds is not compared here.
    ExpectMenu(bar->GetMenu(0), {{ID_CREATE_SAFE, "Create ZB ...", "Create a new database."},
                                 {ID_OPEN_SAFE, "Open ZB ...", "Open an existing database."},
                                 {ID_RECENT_MENU, "Open Recent", "Open one of the safes opened last."},
                                 {ID_CLOSE_SAFE, "Close ZB", "Close current database."},
                                 {ID_LOCK, "Lock",
                                  "Close the safe and wipe its password from memory until it is typed again."},
                                 {sep, nullptr, nullptr},
                                 {ID_NEW_MENU, "New", "", wxITEM_NORMAL},
                                 {ID_SAVE_OUT, "Save out ...", "Export selected items."},
                                 {sep, nullptr, nullptr},
                                 {ID_OPEN_ITEM, "Open", "Open a folder, or a file with its application."},
                                 {ID_VIEW_ITEM, "View", "Show a file's text or picture without writing it to disk."},
                                 {ID_OPEN_WITH, "Open with Application",
                                  "Open a private copy of a file with the desktop's application for it."},
                                 {ID_CLOSE_OPENED, "Close opened files",
                                  "Offer changes of opened files, then overwrite and remove their copies."},
                                 {ID_RENAME, "Rename", "Rename a file/folder."},
                                 {ID_DELETE, "Delete", "Delete a file/folder."},
                                 {sep, nullptr, nullptr},
                                 {ID_EXIT, "Exit", "Quit this program."}});
    wxMenuItem* newItem = bar->GetMenu(0)->FindItem(ID_NEW_MENU);
    // GetSubMenu() is null for an item without a submenu, so this has to hold before the contents
    // are compared.
    ASSERT_TRUE(newItem->IsSubMenu());
    ExpectMenu(newItem->GetSubMenu(), {{ID_IMPORT_FILES, "Import Files ...", "Import files to database."},
                                       {ID_IMPORT_FOLDER, "Import Folder ...", "Import a whole folder to database."},
                                       {ID_CREATE_FOLDER, "Create Folder", "Create a new folder in database."}});
    ExpectMenu(bar->GetMenu(1),
               {{ID_SELECT_ALL, "Select All", "Select all items in this window."},
                {ID_INVERT_SELECTION, "Invert Selection", "Reverses which items are select and which are not."},
                {sep, nullptr, nullptr},
                {ID_FIND, "Find", "Find files and folders by name in the whole safe."},
                {sep, nullptr, nullptr},
                {ID_PREFERENCES, "Preferences ...", "When the window locks itself, and where passwords are kept."}});
    // The four view items stand next to each other as radio items, which makes them one group in
    // wxWidgets; the separator after them ends it.
    ExpectMenu(bar->GetMenu(2),
               {{ID_VIEW_ICONS, "Icons", "Display items by using large icons.", wxITEM_RADIO},
                {ID_VIEW_SMALL_ICONS, "Small Icons", "Display items by using small icons.", wxITEM_RADIO},
                {ID_VIEW_LIST, "List", "Display items in a list.", wxITEM_RADIO},
                {ID_VIEW_DETAILS, "Details", "Display information about each item in the window.", wxITEM_RADIO},
                {sep, nullptr, nullptr},
                {ID_PARENT_FOLDER, "Up One Level", "Show the folder that holds this one."},
                {ID_REFRESH, "Refresh", "Refresh the contents of current window."}});
    ExpectMenu(bar->GetMenu(3),
               {{ID_CHANGE_PASSWORD, "Change Password ...", "Change the password of the current database."}});
    ExpectMenu(bar->GetMenu(4), {{ID_HELP_CONTENTS, "Contents", "Show online help."},
                                 {sep, nullptr, nullptr},
                                 {ID_ABOUT, "About ...", "Show about box."}});
    // Checks the starting choice. In a radio group one item is checked at a time, so Details being
    // on goes with Icons being off.
    EXPECT_TRUE(bar->IsChecked(ID_VIEW_DETAILS));
    EXPECT_FALSE(bar->IsChecked(ID_VIEW_ICONS));
}

// The keys file managers use, shown beside their menu items.
TEST_F(FrameTest, MenuItemsCarryTheStandardKeys)
{
    MakeFrame();
    const struct {
        int id;
        const char* keys;
    } rows[] = {{ID_OPEN_SAFE, "Ctrl+O"}, {ID_RENAME, "F2"},      {ID_DELETE, "Delete"}, {ID_EXIT, "Ctrl+Q"},
                {ID_SELECT_ALL, "Ctrl+A"}, {ID_REFRESH, "F5"}, {ID_PARENT_FOLDER, "Alt+Up"}, {ID_FIND, "Ctrl+F"},
                {ID_LOCK, "Ctrl+L"}};
    for (const auto& row : rows) {
        // The menu bar's FindItem() searches its menus by id, so a row need not say which menu
        // holds the item.
        wxMenuItem* item = frame->GetMenuBar()->FindItem(row.id);
        // There is no trace in this loop, so the key text is streamed into the message to tell
        // which row failed.
        ASSERT_NE(item, nullptr) << row.keys;
        // GetAccel() hands over a newly made entry that the caller must delete, hence the
        // unique_ptr. It is null for a label without a key, which must be ruled out before
        // ToString().
        std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
        ASSERT_NE(accel, nullptr) << row.keys;
        EXPECT_EQ(accel->ToString(), row.keys);
    }
}

TEST_F(FrameTest, PopupMenusHaveTheirItems)
{
    MakeFrame();
    const int sep = wxID_SEPARATOR;
    // The popups reuse ids from the menu bar with help of their own: ID_RENAME is "Rename a
    // file/folder." in the bar but "Rename a folder." here. A change to one text therefore does
    // not carry over to the other.
    ExpectMenu(frame->GetDirTreePopup(),
               {{ID_RENAME, "Rename", "Rename a folder."},
                {sep, nullptr, nullptr},
                {ID_IMPORT_FILES, "Import Files ...", "Import files to the current selected folder."},
                {ID_IMPORT_FOLDER, "Import Folder ...", "Import a sub-folder to the current selected folder."},
                {ID_CREATE_FOLDER, "Create Folder", "Create a sub-folder under the current selected folder."},
                {sep, nullptr, nullptr},
                {ID_SAVE_OUT, "Save out ...", "Export the current selected folder."}});
    // ID_IMPORT_FILES reads "Import File ..." in this popup and "Import Files ..." in the folder
    // popup.
    ExpectMenu(frame->GetFileListPopup(),
               {{ID_OPEN_ITEM, "Open", "Open an item."},
                {ID_VIEW_ITEM, "View", "Show a file's text or picture."},
                {ID_OPEN_WITH, "Open with Application", "Open a file with its application."},
                {ID_RENAME, "Rename", "Rename an item."},
                {ID_DELETE, "Delete", "Delete an item."},
                {sep, nullptr, nullptr},
                {ID_IMPORT_FILES, "Import File ...", "Import files to the current selected folder."},
                {ID_IMPORT_FOLDER, "Import Folder ...", "Import a sub-folder to the current selected folder."},
                {ID_CREATE_FOLDER, "Create Folder", "Create a sub-folder under the current selected folder."},
                {sep, nullptr, nullptr},
                {ID_SAVE_OUT, "Save out ...", "Export the current selected folder."}});
}

// The letter after '&' in a label, lower case; 0 when it has none.
wxChar Mnemonic(const wxString& label)
{
    const int at = label.Find('&');
    // An '&' at the very end has no letter after it: in "Edit&" it is found at 4, and 4 + 1
    // reaches the length 5, so the result is 0 rather than a read past the text.
    if (at == wxNOT_FOUND || at + 1 >= int(label.length())) return 0;
    // Lower case makes "&Save" and "&select" count as the same letter.
    return wxTolower(static_cast<wxChar>(label[at + 1].GetValue()));
}

// Walks a menu and, by calling itself, its submenus. Each call starts an empty set, so a submenu
// may use a letter its parent also uses; only items within one menu compete.
void ExpectOwnLetters(wxMenu* menu, const wxString& where)
{
    std::set<wxChar> letters;
    for (wxMenuItem* item : menu->GetMenuItems()) {
        // A separator has no label and would otherwise be reported as lacking a letter.
        if (item->IsSeparator()) continue;
        // Needs GetItemLabel(), which keeps the '&'; GetItemLabelText() would have removed it and
        // each item would yield 0.
        const wxChar letter = Mnemonic(item->GetItemLabel());
        EXPECT_NE(letter, 0) << where << " > " << item->GetItemLabelText();
        // insert() gives false in second when the letter is already in the set. These are EXPECTs,
        // so one run lists all clashes in the menu.
        EXPECT_TRUE(letters.insert(letter).second) << where << " > " << item->GetItemLabelText() << " shares its letter";
        if (item->IsSubMenu()) ExpectOwnLetters(item->GetSubMenu(), item->GetItemLabelText());
    }
}

// Menus are reached from the keyboard by F10 or Alt and the underlined
// letters, so every item needs one of its own within its menu.
TEST_F(FrameTest, EveryMenuItemHasItsOwnUnderlinedLetter)
{
    MakeFrame();
    wxMenuBar* bar = frame->GetMenuBar();
    std::set<wxChar> titles;
    for (size_t i = 0; i < bar->GetMenuCount(); ++i) {
        // The titles form a set of their own, apart from the items beneath them.
        EXPECT_TRUE(titles.insert(Mnemonic(bar->GetMenuLabel(i))).second) << bar->GetMenuLabelText(i);
        ExpectOwnLetters(bar->GetMenu(i), bar->GetMenuLabelText(i));
    }
    // The first title without a letter puts 0 into the set without a clash, so the loop alone
    // would let it pass. This catches it.
    EXPECT_EQ(titles.count(0), 0u);
    // The popups are not part of the menu bar, so the loop above does not reach them.
    ExpectOwnLetters(frame->GetDirTreePopup(), "folder popup");
    ExpectOwnLetters(frame->GetFileListPopup(), "list popup");
}

TEST_F(FrameTest, ToolBarHasItsToolsInOrder)
{
    MakeFrame();
    wxToolBar* bar = frame->GetToolBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetName(), "toolbar");
    EXPECT_EQ(bar->GetToolBitmapSize(), wxSize(16, 16));
    struct Tool {
        int id;
        const char* label;
        const char* help;
    };
    // Thirteen entries: nine buttons, three separators and the search control. Labels that are not
    // compared are empty strings rather than null, because the trace below takes them as they are.
    const std::vector<Tool> tools = {{ID_OPEN_SAFE, "Open", "Open a file database"},
                                     {ID_LOCK, "Lock", "Lock the safe until its password is typed again"},
                                     {wxID_SEPARATOR, "", ""},
                                     {ID_CREATE_FOLDER, "New Folder", "Create a folder"},
                                     {ID_IMPORT_FILES, "Import Files...", "Import a set of files"},
                                     {ID_IMPORT_FOLDER, "Import Folder...", "Import a folder"},
                                     {ID_SAVE_OUT, "Save out...", "Save out the selected items"},
                                     {ID_RENAME, "Rename", "Rename a Folder/File"},
                                     {ID_DELETE, "Delete", "Delete a Folder/File"},
                                     {wxID_SEPARATOR, "", ""},
                                     {ID_HELP_CONTENTS, "Help", "Show Online Help"},
                                     {wxID_SEPARATOR, "", ""},
                                     {ID_SEARCH, "", ""}};
    ASSERT_EQ(bar->GetToolsCount(), tools.size());
    for (size_t i = 0; i < tools.size(); ++i) {
        const wxToolBarToolBase* tool = bar->GetToolByPos(int(i));
        SCOPED_TRACE(tools[i].label);
        if (tools[i].id == wxID_SEPARATOR) {
            EXPECT_TRUE(tool->IsSeparator());
            continue;
        }
        // The search entry is a control placed in the bar, so it is matched by being the same
        // object the frame returns, not by label, help or bitmap. GetControl() is meant for
        // control tools only, hence the ASSERT before it.
        if (tools[i].id == ID_SEARCH) {
            ASSERT_TRUE(tool->IsControl());
            EXPECT_EQ(tool->GetControl(), frame->GetSearchField());
            continue;
        }
        EXPECT_EQ(tool->GetId(), tools[i].id);
        EXPECT_EQ(tool->GetLabel(), tools[i].label);
        EXPECT_EQ(tool->GetShortHelp(), tools[i].help);
        EXPECT_TRUE(tool->GetLongHelp().empty());
        EXPECT_TRUE(tool->GetNormalBitmap().IsOk());
    }
}

TEST_F(FrameTest, WindowLayoutStatusBarSplitterAndControls)
{
    MakeFrame();
    EXPECT_EQ(frame->GetTitle(), "Zelbrin");
    EXPECT_EQ(frame->GetSize(), wxSize(800, 600));
    EXPECT_EQ(frame->GetName(), "frame");
#ifdef ZELBRIN_TEST_ICON
    // The program icon from zelbrin.svg beside the program, at several sizes.
    EXPECT_GE(frame->GetIcons().GetIconCount(), 2u);
    EXPECT_TRUE(frame->GetIcons().GetIcon(wxSize(32, 32)).IsOk());
#endif

    wxStatusBar* status = frame->GetStatusBar();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->GetFieldsCount(), 2);
    EXPECT_EQ(status->GetName(), "status_line");
    EXPECT_EQ(Status(0), "Welcome to ZBN (Zelbrin)!");
    // The item count in the second field is compared after a timer tick, not straight after the
    // frame is made.
    TimerTick();
    EXPECT_EQ(Status(1), "0 items. Size 0 B");

    wxSplitterWindow* splitter = frame->GetSplitter();
    EXPECT_EQ(splitter->GetId(), ID_SPLITTER);
    EXPECT_EQ(splitter->GetSplitMode(), wxSPLIT_VERTICAL);
    // The starting position has to be read before the sash is moved below.
    EXPECT_EQ(splitter->GetSashPosition(), 180);
    EXPECT_EQ(splitter->GetMinimumPaneSize(), 80);
    EXPECT_TRUE(splitter->HasFlag(wxSP_LIVE_UPDATE));
    // The sash cannot leave a pane narrower than 80 pixels.
    splitter->SetSashPosition(10);
    // A request for 10 must be held at the minimum pane size of 80.
    EXPECT_GE(splitter->GetSashPosition(), 80);
    // The same limit for the right pane. With a client width of 790 this asks for 780, and the
    // sash must end at 710 or less. It is a bound, not an exact value, since the sash takes up
    // some width itself.
    splitter->SetSashPosition(splitter->GetClientSize().GetWidth() - 10);
    EXPECT_LE(splitter->GetSashPosition(), splitter->GetClientSize().GetWidth() - 80);

    wxTreeCtrl* tree = frame->GetTree();
    EXPECT_EQ(tree->GetId(), ID_TREE);
    EXPECT_EQ(tree->GetName(), "treeCtrl");
    EXPECT_TRUE(tree->HasFlag(wxTR_HAS_BUTTONS) && tree->HasFlag(wxTR_LINES_AT_ROOT) && tree->HasFlag(wxTR_EDIT_LABELS));
    // Without this flag the root item stays visible in the tree.
    EXPECT_FALSE(tree->HasFlag(wxTR_HIDE_ROOT));
    EXPECT_EQ(tree->GetImageList()->GetImageCount(), 3);

    wxListCtrl* list = frame->GetList();
    EXPECT_EQ(list->GetId(), ID_LIST);
    EXPECT_EQ(list->GetName(), "listCtrl");
    // Columns belong to report view, so the column checks below depend on it. It also matches the
    // Details item being checked at the start.
    EXPECT_TRUE(list->InReportView());
    EXPECT_TRUE(list->HasFlag(wxLC_EDIT_LABELS));
    // Without this flag several items can be selected at once, which Select All and Invert
    // Selection need.
    EXPECT_FALSE(list->HasFlag(wxLC_SINGLE_SEL));
    ASSERT_EQ(list->GetColumnCount(), 3);
    const char* columns[] = {"File name", "Size", "Date"};
    for (int c = 0; c < 3; ++c) {
        wxListItem column;
        // The mask tells GetColumn() which fields to fill in, so it must be set before the call;
        // text and alignment are the two compared.
        column.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_FORMAT);
        list->GetColumn(c, column);
        EXPECT_EQ(column.GetText(), columns[c]);
        EXPECT_EQ(column.GetAlign(), wxLIST_FORMAT_LEFT);
    }
    wxImageList* small = list->GetImageList(wxIMAGE_LIST_SMALL);
    wxImageList* large = list->GetImageList(wxIMAGE_LIST_NORMAL);
    ASSERT_TRUE(small && large);
    // Both lists need the same number of images, because an item's image index refers to the small
    // or the large list depending on the view.
    EXPECT_EQ(small->GetImageCount(), 3);
    EXPECT_EQ(large->GetImageCount(), 3);
    EXPECT_EQ(small->GetSize(), wxSize(16, 16));
    EXPECT_EQ(large->GetSize(), wxSize(32, 32));
}

}  // namespace
}  // namespace zelbrin::test
