// The folder tree and the file list over a small safe: rows and their order,
// column texts, the status line, column widths, view modes and selection.
#include "AppTestSupport.h"
#include "support/SqlRows.h"

#include <wx/menu.h>

#include <filesystem>

namespace zelbrin::test {
namespace {

constexpr int64_t kMarch5th2007 = 1173085620;  // 2007-03-05 09:07 UTC

struct ViewTest : FrameTest {
    void SetUp() override
    {
        FrameTest::SetUp();
        {
            // Root children in this order: z.txt, b, c.txt, a; b holds b1 (with
            // b1x inside) and f.bin; a holds nothing.
            SafeBuilder safe(safePath, password);
            safe.File(0, u"z.txt", std::string(1500, 'z'), kMarch5th2007);
            int32_t b = safe.Folder(0, u"b", kMarch5th2007);
            safe.File(0, u"c.txt", "hello", kMarch5th2007);
            safe.Folder(0, u"a");
            int32_t b1 = safe.Folder(b, u"b1");
            safe.Folder(b1, u"b1x");
            safe.File(b, u"f.bin", std::string(2048, 'f'));
        }
        MakeFrame();
        ASSERT_TRUE(OpenSafe());
    }
};

TEST_F(ViewTest, ListShowsFoldersFirstThenFilesByNameWithSizeAndDate)
{
    using Row = std::vector<wxString>;
    std::vector<Row> expected = {Row{"a", "", "1970-1-1 00:16"}, Row{"b", "", "2007-3-5 09:07"},
                                 Row{"c.txt", "5 B", "2007-3-5 09:07"}, Row{"z.txt", "1 KB", "2007-3-5 09:07"}};
    EXPECT_EQ(ListRows(), expected);
    EXPECT_EQ(RowImage(0), ImageFolder);
}

// Files show their type's icon from the desktop's theme: one image per
// type, shared by files of that type; a name without a known type gets the
// plain file's image.
TEST_F(ViewTest, FilesShowTheIconOfTheirType)
{
    frame->CloseSafe();
    std::filesystem::remove(safePath);
    {
        SafeBuilder safe(safePath, password);
        for (const char16_t* name : {u"a.txt", u"b.TXT", u"c.png", u"d.unknown-type", u"noextension", u"e."})
            safe.File(0, name, "x");
    }
    ASSERT_TRUE(OpenSafe());
    ASSERT_EQ(ListNames(), (std::vector<wxString>{"a.txt", "b.TXT", "c.png", "d.unknown-type", "e.", "noextension"}));
    EXPECT_GT(RowImage(0), ImageFile);
    EXPECT_EQ(RowImage(1), RowImage(0));
    EXPECT_GT(RowImage(2), ImageFile);
    EXPECT_NE(RowImage(2), RowImage(0));
    for (long row : {3, 4, 5}) EXPECT_EQ(RowImage(row), ImageFile) << row;
    // Both image lists hold each type's image at the same index.
    EXPECT_EQ(frame->GetList()->GetImageList(wxIMAGE_LIST_SMALL)->GetImageCount(),
              frame->GetList()->GetImageList(wxIMAGE_LIST_NORMAL)->GetImageCount());
    EXPECT_EQ(frame->GetList()->GetImageList(wxIMAGE_LIST_NORMAL)->GetBitmap(RowImage(2)).GetWidth(), 32);
}

TEST_F(ViewTest, UpOneLevelShowsTheParentWithTheFolderLeftSelected)
{
    EXPECT_FALSE(Enabled(ID_PARENT_FOLDER));
    SelectTree({"b", "b1"});
    ASSERT_TRUE(Enabled(ID_PARENT_FOLDER));
    Command(ID_PARENT_FOLDER);
    EXPECT_EQ(frame->GetCurrentFolder()->GetName(), u"b");
    ASSERT_EQ(frame->GetSelectedEntries().size(), 1u);
    EXPECT_EQ(frame->GetSelectedEntries()[0]->GetName(), u"b1");
    Command(ID_PARENT_FOLDER);
    EXPECT_EQ(frame->GetCurrentFolder(), frame->GetManager().GetRoot());
    EXPECT_EQ(frame->GetSelectedEntries().at(0)->GetName(), u"b");
}

TEST_F(ViewTest, TreeShowsRootSelectedAndCollapsedWithFoldersOnly)
{
    wxTreeCtrl* tree = frame->GetTree();
    wxTreeItemId root = tree->GetRootItem();
    ASSERT_TRUE(root.IsOk());
    EXPECT_EQ(tree->GetItemText(root), "ROOT");
    EXPECT_EQ(tree->GetSelection(), root);
    EXPECT_FALSE(tree->IsExpanded(root));
    EXPECT_EQ(TreeChildren(root), (std::vector<wxString>{"a", "b"}));
    // b has a sub-folder, so it shows an expand button before it was opened; a has none.
    EXPECT_TRUE(tree->ItemHasChildren(TreeItem({"b"})));
    EXPECT_FALSE(tree->ItemHasChildren(TreeItem({"a"})));
    EXPECT_EQ(tree->GetItemImage(TreeItem({"b"})), ImageFolder);
    EXPECT_EQ(tree->GetItemImage(TreeItem({"b"}), wxTreeItemIcon_Selected), ImageFolderOpen);
}

TEST_F(ViewTest, SelectingAFolderShowsItsChildrenAndLoadsTwoLevels)
{
    SelectTree({"b"});
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"b1", "f.bin"}));
    EXPECT_TRUE(TreeItem({"b", "b1", "b1x"}).IsOk());
    EXPECT_EQ(Status(1), "2 items. Size 2 KB");

    // Activating a folder row opens it: expanded in the tree, selected, listed.
    long row = 0;
    wxListEvent activate(wxEVT_LIST_ITEM_ACTIVATED, ID_LIST);
    activate.m_itemIndex = row;
    activate.SetEventObject(frame->GetList());
    frame->GetList()->GetEventHandler()->ProcessEvent(activate);
    EXPECT_EQ(frame->GetTree()->GetItemText(frame->GetTree()->GetSelection()), "b1");
    EXPECT_TRUE(frame->GetTree()->IsExpanded(TreeItem({"b", "b1"})));
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"b1x"}));
}

// Files stored in blocks have sizes past 32 bits: the list shows each whole
// and the status line adds them up whole.
TEST_F(FrameTest, SizesPastThirtyTwoBitsShowWhole)
{
    { SafeBuilder safe(safePath, password); }
    {
        SqlRows rows(safePath, password);
        rows.BlockFile(10, 0, "five.iso", 5000000000LL, 19, {});
        rows.BlockFile(11, 0, "four.img", 4294967296LL, 16, {});
        ASSERT_TRUE(rows.Commit());
    }
    MakeFrame();
    ASSERT_TRUE(OpenSafe());
    using Row = std::vector<wxString>;
    const std::vector<Row> rows = ListRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][1], "4,768 MB");
    EXPECT_EQ(rows[1][1], "4,096 MB");
    EXPECT_EQ(Status(1), "2 items. Size 8,864 MB");
}

TEST_F(ViewTest, StatusLineCountsRowsAndSizesOfFilesOnly)
{
    // Right after opening, before any tick.
    EXPECT_EQ(Status(1), "4 items. Size 1 KB");  // 1500 + 5 bytes
    SelectRows({"c.txt"});
    EXPECT_EQ(Status(1), "1 item selected. Size 5 B");
    SelectTree({"a"});
    EXPECT_EQ(Status(1), "0 items. Size 0 B");
    SelectTree({"b", "b1"});
    EXPECT_EQ(Status(1), "1 item. Size 0 B");
    SelectTree({});
    SelectRows({"b", "c.txt"});
    EXPECT_EQ(Status(1), "2 items selected. Size 5 B");
    SelectRows({"b", "a"});
    EXPECT_EQ(Status(1), "2 items selected. Size 0 B");
}

// Moves the sash until the list's client area is `width` pixels wide.
void SetListWidth(ZBRMainFrame* frame, int width)
{
    wxSplitterWindow* splitter = frame->GetSplitter();
    for (int i = 0; i < 5 && frame->GetList()->GetClientSize().GetWidth() != width; ++i) {
        splitter->SetSashPosition(splitter->GetSashPosition() + frame->GetList()->GetClientSize().GetWidth() - width);
        Pump(3);
    }
}

TEST_F(ViewTest, ColumnsFitTheirTextsAndTheNameTakesTheSpareWidth)
{
    wxListCtrl* list = frame->GetList();
    frame->SetSize(wxSize(1000, 600));
    Pump(5);
    SetListWidth(frame, 705);
    ASSERT_EQ(list->GetClientSize().GetWidth(), 705);
    // The size and date columns show their widest texts whole.
    EXPECT_GE(list->GetColumnWidth(1), list->GetTextExtent("999,999 KB").x);
    EXPECT_GE(list->GetColumnWidth(2), list->GetTextExtent("2026-12-15 23:59").x + 8);
    EXPECT_EQ(list->GetColumnWidth(0), 705 - list->GetColumnWidth(1) - list->GetColumnWidth(2));

    // A date column widened by hand stays so across ticks; the name gives way.
    list->SetColumnWidth(2, 250);
    wxListEvent dragged(wxEVT_LIST_COL_END_DRAG, ID_LIST);
    dragged.SetEventObject(list);
    dragged.m_col = 2;
    list->GetEventHandler()->ProcessEvent(dragged);
    Pump(2);
    for (int i = 0; i < 3; ++i) TimerTick();
    EXPECT_EQ(list->GetColumnWidth(2), 250);
    EXPECT_EQ(list->GetColumnWidth(0), 705 - list->GetColumnWidth(1) - 250);

    // A name column sized by hand keeps its width, also when the list grows.
    list->SetColumnWidth(0, 150);
    dragged.m_col = 0;
    list->GetEventHandler()->ProcessEvent(dragged);
    SetListWidth(frame, 650);
    TimerTick();
    EXPECT_EQ(list->GetColumnWidth(0), 150);
    EXPECT_EQ(list->GetColumnWidth(2), 250);
}

// Header clicks sort by that column, again to reverse; folders stay first,
// names read in natural order, and the order survives a refill.
TEST_F(ViewTest, HeaderClicksSortByColumnAndAgainReverse)
{
    frame->CloseSafe();
    std::filesystem::remove(safePath);
    {
        SafeBuilder safe(safePath, password);
        safe.File(0, u"file10.txt", std::string(10, 'x'), 3000);
        safe.Folder(0, u"Zeta", 1000);
        safe.File(0, u"File2.txt", std::string(300, 'x'), 1000);
        safe.File(0, u"big.bin", std::string(2000, 'x'), 2000);
        safe.Folder(0, u"alpha", 2000);
    }
    ASSERT_TRUE(OpenSafe());
    using Names = std::vector<wxString>;
    EXPECT_EQ(ListNames(), (Names{"alpha", "Zeta", "big.bin", "File2.txt", "file10.txt"}));
    auto click = [&](int column) {
        wxListEvent event(wxEVT_LIST_COL_CLICK, ID_LIST);
        event.SetEventObject(frame->GetList());
        event.m_col = column;
        frame->GetList()->GetEventHandler()->ProcessEvent(event);
        Pump(1);
    };
    struct Step {
        int column;
        Names rows;
    };
    const Step steps[] = {
        {0, {"Zeta", "alpha", "file10.txt", "File2.txt", "big.bin"}},
        {1, {"alpha", "Zeta", "file10.txt", "File2.txt", "big.bin"}},
        {1, {"Zeta", "alpha", "big.bin", "File2.txt", "file10.txt"}},
        {2, {"Zeta", "alpha", "File2.txt", "big.bin", "file10.txt"}},
        {2, {"alpha", "Zeta", "file10.txt", "big.bin", "File2.txt"}},
    };
    for (const Step& step : steps) {
        click(step.column);
        EXPECT_EQ(ListNames(), step.rows) << "column " << step.column;
    }
    // The order and the selection stay through a refresh and another folder.
    SelectRows({"big.bin"});
    Command(ID_REFRESH);
    EXPECT_EQ(ListNames(), steps[4].rows);
    EXPECT_EQ(frame->GetSelectedEntries().at(0)->GetName(), u"big.bin");
    SelectTree({"Zeta"});
    SelectTree({});
    EXPECT_EQ(ListNames(), steps[4].rows);
}

TEST_F(ViewTest, ViewModesSwitchTheListAndMarkTheMenu)
{
    struct Mode {
        int id;
        long style;
    };
    const Mode modes[] = {{ID_VIEW_ICONS, wxLC_ICON},
                          {ID_VIEW_SMALL_ICONS, wxLC_SMALL_ICON},
                          {ID_VIEW_LIST, wxLC_LIST},
                          {ID_VIEW_DETAILS, wxLC_REPORT}};
    for (const Mode& mode : modes) {
        Command(mode.id);
        SCOPED_TRACE(mode.id);
        EXPECT_EQ(frame->GetList()->GetWindowStyleFlag() & wxLC_MASK_TYPE, mode.style);
        EXPECT_TRUE(frame->GetMenuBar()->IsChecked(mode.id));
        SelectTree({"b"});
        EXPECT_EQ(ListNames(), (std::vector<wxString>{"b1", "f.bin"}));
        SelectTree({});
        EXPECT_EQ(ListNames().size(), 4u);
        TimerTick();
    }
    // Back in details the columns and their texts are all there.
    EXPECT_EQ(frame->GetList()->GetColumnCount(), 3);
    EXPECT_EQ(ListRows()[3], (std::vector<wxString>{"z.txt", "1 KB", "2007-3-5 09:07"}));
    // The mode stays when another safe is opened.
    Command(ID_VIEW_LIST);
    ASSERT_TRUE(OpenSafe());
    EXPECT_EQ(frame->GetList()->GetWindowStyleFlag() & wxLC_MASK_TYPE, wxLC_LIST);
}

TEST_F(ViewTest, SelectAllAndInvertSelection)
{
    SelectRows({"a"});
    Command(ID_INVERT_SELECTION);
    EXPECT_EQ(Status(1), "3 items selected. Size 1 KB");
    std::vector<EntryPtr> selected = frame->GetSelectedEntries();
    ASSERT_EQ(selected.size(), 3u);
    EXPECT_EQ(selected[0]->GetName(), u"b");
    EXPECT_EQ(selected[1]->GetName(), u"c.txt");
    Command(ID_SELECT_ALL);
    EXPECT_EQ(frame->GetSelectedEntries().size(), 4u);
    EXPECT_EQ(Status(1), "4 items selected. Size 1 KB");
    Command(ID_INVERT_SELECTION);
    EXPECT_TRUE(frame->GetSelectedEntries().empty());
}

TEST_F(ViewTest, RefreshChangesNothing)
{
    SelectRows({"c.txt"});
    auto rows = ListRows();
    EXPECT_TRUE(Enabled(ID_REFRESH));
    Command(ID_REFRESH);
    EXPECT_EQ(ListRows(), rows);
    EXPECT_EQ(frame->GetSelectedEntries().size(), 1u);
}

TEST_F(ViewTest, RefreshKeepsTheSelectionAndTheScrollPosition)
{
    frame->CloseSafe();
    std::filesystem::remove(safePath);
    {
        SafeBuilder safe(safePath, password);
        for (int i = 0; i < 300; ++i) safe.File(0, u"f" + Utf8ToUtf16(std::to_string(1000 + i)), "x");
    }
    ASSERT_TRUE(OpenSafe());
    wxListCtrl* list = frame->GetList();
    list->EnsureVisible(250);
    list->EnsureVisible(150);
    Pump(2);
    const long top = list->GetTopItem();
    ASSERT_GT(top, 100);
    SelectRows({"f1160", "f1170"});
    Command(ID_REFRESH);
    EXPECT_EQ(list->GetTopItem(), top);
    ASSERT_EQ(frame->GetSelectedEntries().size(), 2u);
    EXPECT_EQ(frame->GetSelectedEntries()[1]->GetName(), u"f1170");
    EXPECT_EQ(Status(1), "2 items selected. Size 2 B");
}

TEST_F(ViewTest, ClosingEmptiesBothViews)
{
    Command(ID_CLOSE_SAFE);
    EXPECT_FALSE(frame->GetManager().IsOpen());
    EXPECT_FALSE(frame->GetTree()->GetRootItem().IsOk());
    EXPECT_EQ(frame->GetList()->GetItemCount(), 0);
    EXPECT_FALSE(frame->GetCurrentFolder());
    TimerTick();
    EXPECT_EQ(Status(1), "0 items. Size 0 B");
}

TEST_F(ViewTest, RowsWhoseNameIsGoneYieldNoEntry)
{
    frame->GetList()->SetItemText(3, "not-there");
    EXPECT_FALSE(frame->GetRowEntry(3));
    EXPECT_FALSE(frame->GetRowEntry(4));
    EXPECT_FALSE(frame->GetRowEntry(-1));
    SelectRows({"not-there", "c.txt"});
    EXPECT_EQ(frame->GetSelectedEntries().size(), 1u);
    EXPECT_EQ(Status(1), "2 items selected. Size 5 B");
}

}  // namespace
}  // namespace zelbrin::test
