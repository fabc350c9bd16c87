// Drag and drop, driven through the drop targets' callbacks: moves inside the
// window with their refusals and conflicts, and files dropped on the list.
#include "AppTestSupport.h"

namespace zelbrin::test {
namespace {

// Fixture for the drag tests. Answers to the frame's questions are queued in `ui` before an
// action, and what the frame asked or said is read back from `ui` afterwards. Paths are lists of
// names from the root, so an empty list means the root itself.
struct DragTest : FrameTest {
    void SetUp() override
    {
        FrameTest::SetUp();
        // The safe has to be on disk before the frame opens it. The builder is a local of Build(),
        // so it is gone by then.
        Build();
        MakeFrame();
        ASSERT_TRUE(OpenSafe());
        // Nested items such as A1 serve as drop points, and a tree item has a rectangle only while
        // it is shown.
        frame->GetTree()->ExpandAll();
        Pump();
    }
    // Root: A/ (with A1/ and a.txt), B/ (with same.txt "in B" and A/), same.txt "in root".
    void Build()
    {
        // Folder() returns the id that later calls take as the parent, with 0 for the root. The
        // name A occurs in the root and in B, and so does same.txt, so moving either between the
        // two places gives a clash.
        SafeBuilder safe(safePath, password);
        int32_t a = safe.Folder(0, u"A");
        safe.Folder(a, u"A1");
        safe.File(a, u"a.txt", "a");
        int32_t b = safe.Folder(0, u"B");
        safe.File(b, u"same.txt", "in B");
        safe.Folder(b, u"A");
        safe.File(0, u"same.txt", "in root");
    }
    // Returns the middle of the item's label in the tree's client coordinates. A label at (20, 40)
    // that is 30 wide and 16 high gives (35, 48).
    wxPoint PointOf(const std::vector<wxString>& path)
    {
        wxTreeItemId item = TreeItem(path);
        EXPECT_TRUE(item.IsOk());
        // Scrolling comes first, because it moves the items and an item out of view has no
        // rectangle.
        frame->GetTree()->EnsureVisible(item);
        wxRect rect;
        EXPECT_TRUE(frame->GetTree()->GetBoundingRect(item, rect, true));
        return rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2);
    }
    // Both results start as wxDragError, so a drag whose script did not run cannot pass for a
    // refusal, which is wxDragNone.
    struct Drop {
        wxDragResult over = wxDragError;
        wxDragResult data = wxDragError;
    };
    // Drags the tree item at `from` (or the selected rows when empty) and
    // releases it over `to`.
    Drop DragTo(const std::vector<wxString>& to, const std::optional<std::vector<wxString>>& from = std::nullopt)
    {
        Drop drop;
        const wxPoint target = PointOf(to);
        // Takes the place of the user's mouse while the frame's drag is running: enter, over and
        // drop at one point. Enter is offered a copy and must still answer move. The lambda refers
        // to locals of this call, so it is taken out of `ui` before returning.
        ui->dragScript = [&] {
            EXPECT_EQ(frame->OnTreeDragEnter(target.x, target.y, wxDragCopy), wxDragMove);
            drop.over = frame->OnTreeDragOver(target.x, target.y, wxDragMove);
            drop.data = frame->OnTreeDropData(target.x, target.y, wxDragMove);
        };
        if (from) {
            // The begin event goes straight to the control's handler, so no real mouse movement is
            // needed to start the drag.
            wxTreeEvent begin(wxEVT_TREE_BEGIN_DRAG, frame->GetTree(), TreeItem(*from));
            frame->GetTree()->GetEventHandler()->ProcessEvent(begin);
        } else {
            wxListEvent begin(wxEVT_LIST_BEGIN_DRAG, ID_LIST);
            // This constructor takes just a type and an id, so the sending control is set by hand.
            begin.SetEventObject(frame->GetList());
            frame->GetList()->GetEventHandler()->ProcessEvent(begin);
        }
        Pump(2);
        ui->dragScript = nullptr;
        return drop;
    }
    std::string Content(const EntryPtr& entry)
    {
        FilePtr file = AsFile(entry);
        if (!file) return "<none>";
        // One byte more than the file holds, so the buffer is not empty for an empty file. `size`
        // goes in as the room available and comes back as the number of bytes read.
        std::vector<unsigned char> buf(file->GetSize() + 1);
        int size = int(buf.size());
        if (!frame->GetManager().ReadFileData(file, buf.data(), size)) return "<unreadable>";
        return std::string(buf.begin(), buf.begin() + size);
    }
};

TEST_F(DragTest, DraggingTheRootStartsNothing)
{
    wxTreeEvent begin(wxEVT_TREE_BEGIN_DRAG, frame->GetTree(), frame->GetTree()->GetRootItem());
    frame->GetTree()->GetEventHandler()->ProcessEvent(begin);
    EXPECT_EQ(ui->drags, 0);
}

TEST_F(DragTest, AFolderIsRefusedOverItselfItsSubFolderAndItsOwnParent)
{
    // The targets are A itself, A/A1 below it, and the root, where A already is.
    for (const std::vector<wxString>& to : {std::vector<wxString>{"A"}, {"A", "A1"}, {}}) {
        SCOPED_TRACE(to.empty() ? "ROOT" : to.back().utf8_string());
        Drop drop = DragTo(to, std::vector<wxString>{"A"});
        EXPECT_EQ(drop.over, wxDragNone);
        // The drop is sent even though the drag over was refused, so the drop handler has to
        // refuse for itself.
        EXPECT_EQ(drop.data, wxDragNone);
        EXPECT_TRUE(Entry({u"A", u"A1"}));
        // The pointer's last folder stays selected after the drag.
        EXPECT_EQ(frame->GetTree()->GetSelection(), TreeItem(to));
    }
    EXPECT_TRUE(ui->multiItems.empty());
    // All three drags did start, so the refusals came from the target and not from a drag that
    // failed to begin.
    EXPECT_EQ(ui->drags, 3);
}

TEST_F(DragTest, ListRowsOverTheirOwnFolderAreRefusedAndMovedElsewhere)
{
    // The tree selection decides which rows the list shows, so it is made before the rows are
    // selected.
    SelectTree({"A"});
    SelectRows({"A1", "a.txt"});
    Drop refused = DragTo({"A"});
    EXPECT_EQ(refused.over, wxDragNone);
    EXPECT_EQ(refused.data, wxDragNone);

    SelectTree({"A"});
    SelectRows({"A1", "a.txt"});
    Drop moved = DragTo({});
    EXPECT_EQ(moved.over, wxDragMove);
    EXPECT_EQ(moved.data, wxDragMove);
    // Folders come before files, each group sorted by name. The list shows the root because that
    // was the last folder under the pointer.
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"A", "A1", "B", "a.txt", "same.txt"}));
    EXPECT_EQ(TreeChildren(TreeItem({})), (std::vector<wxString>{"A", "A1", "B"}));
    EXPECT_TRUE(TreeChildren(TreeItem({"A"})).empty());
    EXPECT_TRUE(ui->messages.empty());
    // Stored: reopened, the root holds the moved entries.
    ASSERT_TRUE(OpenSafe());
    EXPECT_EQ(ListNames().size(), 5u);
}

TEST_F(DragTest, AFileOntoAClashingNameWithYesNoAndCancel)
{
    // One answer to the conflict question, the rows the root then shows, and the text its same.txt
    // then holds.
    struct Case {
        int answer;
        std::vector<wxString> rootRows;
        const char* sameContent;
    };
    const Case cases[] = {
        {wxID_CANCEL, {"A", "B", "same.txt"}, "in root"},
        {wxID_NO, {"A", "B", "same (1).txt", "same.txt"}, "in root"},
        {wxID_YES, {"A", "B", "same.txt"}, "in B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // The frame goes before the file it has open is removed. Each answer then starts from the
        // same newly built safe.
        DestroyFrame();
        std::filesystem::remove(safePath);
        Build();
        MakeFrame();
        ASSERT_TRUE(OpenSafe());
        frame->GetTree()->ExpandAll();
        SelectTree({"B"});
        SelectRows({"same.txt"});
        ui->multiAnswers.push_back(c.answer);
        DragTo({});
        ASSERT_EQ(ui->multiItems.size(), 1u);
        EXPECT_EQ(ui->multiItems[0].items, wxArrayString(1, "same.txt"));
        EXPECT_EQ(ui->multiItems[0].message, "The following item(s) is existing:");
        // No gives the moved file a number before its extension, so "same.txt" arrives as "same
        // (1).txt" beside the one already there.
        EXPECT_EQ(ListNames(), c.rootRows);
        EXPECT_EQ(Content(Entry({u"same.txt"})), c.sameContent);
        // Just Cancel leaves the file in B. Yes and No both move it out, to the old name or to the
        // numbered one.
        EXPECT_EQ(Entry({u"B", u"same.txt"}) != nullptr, c.answer == wxID_CANCEL);
        EXPECT_TRUE(ui->messages.empty());
    }
}

TEST_F(DragTest, AFolderOntoAClashingFolderWithYesIsShownOnce)
{
    ui->multiAnswers.push_back(wxID_YES);
    Drop drop = DragTo({"B"}, std::vector<wxString>{"A"});
    EXPECT_EQ(drop.data, wxDragMove);
    // The moved A leaves the root, and the A that was already in B must not remain as a second
    // item of that name.
    EXPECT_EQ(TreeChildren(TreeItem({})), (std::vector<wxString>{"B"}));
    EXPECT_EQ(TreeChildren(TreeItem({"B"})), (std::vector<wxString>{"A"}));
    EXPECT_EQ(TreeChildren(TreeItem({"B", "A"})), (std::vector<wxString>{"A1"}));
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"A", "same.txt"}));
    EXPECT_TRUE(Entry({u"B", u"A", u"a.txt"}));
}

TEST_F(DragTest, ReplacingAFolderThatHoldsTheMovedEntryIsRefused)
{
    // B/A/x moved onto B, which has A: overwriting A would delete x itself.
    {
        // Adds a folder A inside B/A through the command itself, which gives the path B/A/A.
        SelectTree({"B", "A"});
        ui->textAnswers.push_back(wxString("A"));
        Command(ID_CREATE_FOLDER);
    }
    frame->GetTree()->ExpandAll();
    ui->multiAnswers.push_back(wxID_YES);
    Drop drop = DragTo({"B"}, std::vector<wxString>{"B", "A", "A"});
    (void)drop;
    // The drop's own result is left unchecked. What counts is the message and that the folder is
    // still in its place, although the question was answered with Yes.
    EXPECT_EQ(ui->MessageTexts(), (std::vector<wxString>{"Failed to move."}));
    EXPECT_TRUE(Entry({u"B", u"A", u"A"}));
}

TEST_F(DragTest, ADropOnAFolderAnotherProgramRemovedMovesNothingAndSaysSo)
{
    // A second manager on the same file plays the other program. The frame still shows B when the
    // drag begins, as nothing has told it of the removal.
    CDBEntryManager other;
    other.SetPassword(reinterpret_cast<const unsigned char*>(password.data()), int(password.size()));
    ASSERT_TRUE(other.OpenDatabase(safePath));
    DirPtr root = other.GetRoot();
    // The children are loaded first, so that looking up B by name can find it.
    root->EnsureChildrenLoaded(root);
    ASSERT_TRUE(other.RemoveFolder(AsFolder(root->FindChildByName(u"B"))));

    const Drop drop = DragTo({"B"}, std::vector<wxString>{"A"});
    EXPECT_EQ(drop.data, wxDragNone);
    EXPECT_EQ(ui->MessageTexts(),
              (std::vector<wxString>{"Another program has changed the safe. Nothing was done:\n\n"
                                     "B: no longer in the safe: another program removed or moved it"}));
    // The failed drop also brings the window up to date: B is gone from the tree and the selection
    // is back on the root.
    EXPECT_EQ(TreeChildren(TreeItem({})), (std::vector<wxString>{"A"}));
    EXPECT_EQ(frame->GetTree()->GetSelection(), TreeItem({}));
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"A", "same.txt"}));
    // Reads the file again through the second manager, which shows that A was not moved in storage
    // either. The two children left are A and same.txt.
    ASSERT_TRUE(other.Reload());
    EXPECT_TRUE(root->FindChildByName(u"A"));
    EXPECT_EQ(root->GetChildCount(), 2);
}

TEST_F(DragTest, DropsOutsideADragOfThisWindowAreRefused)
{
    const wxPoint target = PointOf({"B"});
    // No drag has been started here, so all three callbacks must refuse a folder that would
    // otherwise be a valid target.
    EXPECT_EQ(frame->OnTreeDragEnter(target.x, target.y, wxDragCopy), wxDragNone);
    EXPECT_EQ(frame->OnTreeDragOver(target.x, target.y, wxDragMove), wxDragNone);
    EXPECT_EQ(frame->OnTreeDropData(target.x, target.y, wxDragMove), wxDragNone);
    // A finished drag leaves nothing behind that a later drop could move.
    SelectRows({"same.txt"});
    // Dropping A on itself is refused, so this drag ends without a move. The entries it carried
    // must be forgotten all the same.
    DragTo({"A"}, std::vector<wxString>{"A"});
    EXPECT_TRUE(frame->GetDraggedEntries().empty());
    EXPECT_EQ(frame->OnTreeDropData(target.x, target.y, wxDragMove), wxDragNone);
    EXPECT_TRUE(Entry({u"A"}));
    EXPECT_TRUE(Entry({u"same.txt"}));
}

TEST_F(DragTest, FilesDroppedOnTheListAreImportedIntoTheTreeFolderAfterYes)
{
    TempDir disk;
    wxArrayString paths;
    for (const char* name : {"one.txt", "two.txt", "same.txt"}) {
        // Each file holds its own name as content, which lets a later check tell which file was
        // stored.
        WriteFile(disk / name, name);
        paths.Add(PathToWx(disk / name));
    }
    SelectTree({"A"});

    ui->multiAnswers.push_back(wxID_NO);
    frame->OnFilesDropped(5, 5, paths);
    ASSERT_EQ(ui->multiItems.size(), 1u);
    EXPECT_EQ(ui->multiItems[0].caption, "Confirm");
    EXPECT_EQ(ui->multiItems[0].message, "Are you sure to import this files?");
    EXPECT_EQ(ui->multiItems[0].items, paths);
    EXPECT_EQ(ui->multiItems[0].style, wxYES | wxNO);
    // After No, the list still shows just what A held before.
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"A1", "a.txt"}));

    // Yes: into the folder selected in the tree, wherever the drop point was.
    ui->multiAnswers.push_back(wxID_YES);
    frame->OnFilesDropped(5, 500, paths);
    // The root's same.txt is no conflict, since the files go into A. One Yes is therefore enough.
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"A1", "a.txt", "one.txt", "same.txt", "two.txt"}));
    EXPECT_EQ(Content(Entry({u"A", u"two.txt"})), "two.txt");
}

// A folder dropped from the desktop comes in with everything in it, beside
// the files dropped with it; a clash is asked about once for all of them.
TEST_F(DragTest, AFolderDroppedOnTheListIsImportedWhole)
{
    TempDir disk;
    // The safe has an A of its own with A1 and a.txt, so the dropped A clashes while loose.txt
    // does not.
    std::filesystem::create_directories(disk / "A/deep");
    WriteFile(disk / "A/deep/new.txt", "new");
    WriteFile(disk / "loose.txt", "loose");
    wxArrayString paths;
    paths.Add(PathToWx(disk / "A"));
    paths.Add(PathToWx(disk / "loose.txt"));
    SelectTree({});

    ui->multiAnswers.push_back(wxID_YES);  // import?
    ui->multiAnswers.push_back(wxID_YES);  // "A" exists: overwrite, so merge
    frame->OnFilesDropped(5, 5, paths);
    ASSERT_EQ(ui->multiItems.size(), 2u);
    EXPECT_EQ(ui->multiItems[1].items, wxArrayString(1, "A"));
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(ui->messages.empty()) << ui->MessageTexts().front();
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"A", "B", "loose.txt", "same.txt"}));
    EXPECT_EQ(Content(Entry({u"A", u"deep", u"new.txt"})), "new");
    // The safe's own a.txt and A1 are still there beside the new deep folder, so Yes merged the
    // two folders instead of replacing one.
    EXPECT_EQ(Content(Entry({u"A", u"a.txt"})), "a");
    EXPECT_EQ(TreeChildren(TreeItem({"A"})), (std::vector<wxString>{"A1", "deep"}));
}

// A plain function cannot capture a local, so its calls are counted in a global.
int g_leaves = 0;
// Passes the suggested result through up to x = 10 and refuses beyond, so a test can see that both
// the position and the suggestion arrive.
wxDragResult PlainOver(wxCoord x, wxCoord, wxDragResult def) { return x > 10 ? wxDragNone : def; }
void PlainLeave() { ++g_leaves; }

TEST(FlexDropTargetTest, ForwardsEachCallbackToItsCallable)
{
    std::vector<std::string> calls;
    wxArrayString dropped;
    // The callables are given in the order data, files, over, enter, leave. Lambdas and plain
    // functions are mixed to show that both kinds are accepted.
    FileDropTarget target(
        [&](wxCoord, wxCoord, wxDragResult) {
            calls.push_back("data");
            return wxDragLink;
        },
        [&](wxCoord x, wxCoord y, const wxArrayString& files) {
            calls.push_back("files " + std::to_string(x) + "," + std::to_string(y));
            dropped = files;
        },
        PlainOver,
        [&](wxCoord, wxCoord, wxDragResult) {
            calls.push_back("enter");
            return wxDragMove;
        },
        PlainLeave);
    EXPECT_EQ(target.OnEnter(1, 2, wxDragCopy), wxDragMove);
    EXPECT_EQ(target.OnDragOver(5, 5, wxDragCopy), wxDragCopy);
    EXPECT_EQ(target.OnDragOver(50, 5, wxDragCopy), wxDragNone);
    target.OnLeave();
    EXPECT_EQ(g_leaves, 1);
    EXPECT_EQ(target.OnData(3, 4, wxDragCopy), wxDragLink);
    wxArrayString files(1, "/tmp/x");
    EXPECT_TRUE(target.OnDropFiles(7, 8, files));
    EXPECT_EQ(dropped, files);
    // Over and leave are missing here because their plain functions do not write to `calls`.
    EXPECT_EQ(calls, (std::vector<std::string>{"enter", "data", "files 7,8"}));
    // Through the toolkit's base class, as the toolkit calls it.
    wxFileDropTarget& base = target;
    EXPECT_TRUE(base.OnDropFiles(1, 1, files));
    EXPECT_EQ(calls.back(), "files 1,1");
    // Calls through the lowest base class reach the same callables, so the overrides match the
    // toolkit's virtual signatures.
    wxDropTargetBase& root = target;
    EXPECT_EQ(root.OnEnter(1, 1, wxDragCopy), wxDragMove);
    EXPECT_EQ(root.OnDragOver(50, 1, wxDragCopy), wxDragNone);
    EXPECT_EQ(root.OnData(1, 1, wxDragCopy), wxDragLink);
    root.OnLeave();
    EXPECT_EQ(g_leaves, 2);
}

}  // namespace
}  // namespace zelbrin::test
