// The popup menus of the list and the tree, opened by a right-click: each
// command must act, on the row under the pointer.
#include "e2e/E2eTest.h"

#include <filesystem>
#include <stdexcept>

namespace zelbrin::e2e {
namespace {

using Names = std::vector<std::string>;

struct PopupE2eTest : E2eTest {
    const std::string safe = Path("popup.zbn");
    WindowId frame = 0;
    MainView view;

    void SetUp() override
    {
        E2eTest::SetUp();
        MakeSafe(safe, "pw", {{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}});
        frame = StartWithSafe(safe, "pw");
        view = WaitListRows(*m_desktop, frame, 3);
    }
    std::vector<std::string> Stored() { return SafeNames(safe, "pw"); }
};

TEST_F(PopupE2eTest, DeleteOnAnotherRowSelectsThatRowAndDeletesItAlone)
{
    m_desktop->Click(view.ListRowX(), view.listRows[0].Center());  // a.txt selected
    PopupCommand(view.ListRowX(), view.listRows[1].Center(), "d");  // on b.txt
    Answer("^Confirm$", "alt+y");
    EXPECT_TRUE(Eventually(Names{"a.txt", "c.txt"}, [&] { return Stored(); }));
}

// The confirmation of the Delete key: Escape and Enter (on its default, No)
// delete nothing, Yes deletes the row; the deleted rows then leave nothing
// selected for Delete or Enter to act on.
TEST_F(PopupE2eTest, DeleteKeyAsksFirstAndActsOnlyOnYes)
{
    struct Case {
        size_t row;
        const char* keys;
    };
    for (const Case& c : {Case{0, "Escape"}, Case{1, "Return"}, Case{2, "alt+y"}}) {
        SCOPED_TRACE(c.keys);
        m_desktop->Activate(frame);
        m_desktop->Click(view.ListRowX(), view.listRows[c.row].Center());
        m_desktop->Key("Delete");
        Answer("^Confirm$", c.keys);
    }
    // Each answer is acted on before the next box opens: a delete on
    // Escape or Enter would show here.
    EXPECT_TRUE(Eventually(Names{"a.txt", "b.txt"}, [&] { return Stored(); }));
    WaitListRows(*m_desktop, frame, 2);

    m_desktop->Activate(frame);
    m_desktop->Key("Delete");
    m_desktop->Key("Return");
    EXPECT_FALSE(WaitUntil([&] { return m_desktop->FindWindow("^Confirm$").has_value(); }, 1500));
    EXPECT_TRUE(m_program->Running());
    EXPECT_EQ(Stored(), (Names{"a.txt", "b.txt"}));
}

TEST_F(PopupE2eTest, CreateFolderFromTheListPopup)
{
    PopupCommand(view.ListRowX(), view.listRows[2].Center(), "c");
    Await("^Please the name of folder$");
    m_desktop->Type("From list");
    m_desktop->Key("Return");
    EXPECT_TRUE(Eventually(Names{"From list/", "a.txt", "b.txt", "c.txt"}, [&] { return Stored(); }));
}

TEST_F(PopupE2eTest, SaveOutFromTheListPopupWritesTheRowUnderThePointer)
{
    const std::string out = Path("out");
    std::filesystem::create_directory(out);
    PopupCommand(view.ListRowX(), view.listRows[1].Center(), "s");
    ChooseFolder(out);
    EXPECT_TRUE(Eventually(Names{"b.txt"}, [&] { return DiskNames(out); }));
    Answer("^Save out$", "Return");
}

TEST_F(PopupE2eTest, CreateFolderFromThePopupOfRoot)
{
    PopupCommand(view.RootX(), view.treeFirstRow->Center(), "c");
    Await("^Please the name of folder$");
    m_desktop->Type("From tree");
    m_desktop->Key("Return");
    EXPECT_TRUE(Eventually(Names{"From tree/", "a.txt", "b.txt", "c.txt"}, [&] { return Stored(); }));
}

// The names typed are relative: the first chooser must open in the home
// folder, the second where the first was left.
TEST_F(PopupE2eTest, ImportFilesFromBothPopupsStartingAtHomeThenWhereTheLastChooserWasLeft)
{
    std::filesystem::create_directory(Path("docs"));
    test::WriteFile(Path("docs/d.txt"), "D");
    test::WriteFile(Path("docs/e.txt"), "E");
    PopupCommand(view.ListRowX(), view.listRows[0].Center(), "f");
    ChooseFile("docs/d.txt");
    EXPECT_TRUE(Eventually(Names{"a.txt", "b.txt", "c.txt", "d.txt"}, [&] { return Stored(); }));
    m_desktop->Activate(frame);
    PopupCommand(view.RootX(), view.treeFirstRow->Center(), "f");
    ChooseFile("e.txt");
    EXPECT_TRUE(Eventually(Names{"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}, [&] { return Stored(); }));
}

// The remaining commands of both popups, on a folder and its rows: tree
// Rename, Import Folder and Save out; list Rename, Open and Import Folder.
TEST_F(E2eTest, FolderCommandsOfBothPopupsActOnTheFolderUnderThePointer)
{
    const std::string safe = Path("folders.zbn");
    MakeSafe(safe, "pw", {{"docs/x.txt", "x"}});
    // Folders without subfolders: the chooser picks a typed folder's first
    // subfolder.
    std::filesystem::create_directories(Path("pics"));
    test::WriteFile(Path("pics/p.png"), "P");
    std::filesystem::create_directories(Path("extra"));
    test::WriteFile(Path("extra/e.txt"), "E");
    const std::string out = Path("out");
    std::filesystem::create_directory(out);
    const WindowId frame = StartWithSafe(safe, "pw");
    MainView view = WaitListRows(*m_desktop, frame, 1);

    // ROOT takes the focus; Right opens it, Down selects "docs".
    m_desktop->Click(view.RootIconX(), view.treeFirstRow->Center());
    m_desktop->Key("Right Down");
    auto onDocs = [&] {
        try {
            view = ReadMainView(*m_desktop, frame);
        } catch (const std::runtime_error&) {
            return false;  // a box or menu still closing covers part of it
        }
        return view.treeSelected && view.treeSelected->top > view.treeFirstRow->bottom;
    };
    // Each click a little aside: a synced move to where the pointer is
    // never ends.
    int aside = 0;
    auto onTheFolder = [&](const std::string& letter) {
        ASSERT_TRUE(WaitUntil(onDocs));
        aside = (aside + 1) % 4;
        PopupCommand(view.treeSelectedX - 6 + 4 * aside, view.treeSelected->Center(), letter);
    };
    onTheFolder("r");
    m_desktop->Key("ctrl+a");
    m_desktop->Type("papers");
    m_desktop->Key("Return");
    EXPECT_TRUE(Eventually(Names{"papers/"}, [&] { return SafeNames(safe, "pw"); }));

    onTheFolder("o");
    ChooseFolder(Path("pics"));
    EXPECT_TRUE(Eventually(Names{"pics/", "x.txt"}, [&] { return SafeNames(safe, "pw", "papers"); }));

    onTheFolder("s");
    ChooseFolder(out);
    EXPECT_TRUE(Eventually(Names{"p.png"}, [&] { return DiskNames(out + "/papers/pics"); }));
    Answer("^Save out$", "Return");

    view = WaitListRows(*m_desktop, frame, 2);  // pics/, x.txt
    PopupCommand(view.ListRowX(), view.listRows[1].Center(), "r");
    m_desktop->Key("ctrl+a");
    m_desktop->Type("y.txt");
    m_desktop->Key("Return");
    EXPECT_TRUE(Eventually(Names{"pics/", "y.txt"}, [&] { return SafeNames(safe, "pw", "papers"); }));

    view = WaitListRows(*m_desktop, frame, 2);
    PopupCommand(view.ListRowX(), view.listRows[0].Center(), "p");  // opens pics
    view = WaitListRows(*m_desktop, frame, 1);                       // p.png
    m_desktop->Activate(frame);
    PopupCommand(view.ListRowX() + 5, view.listRows[0].Center(), "o");
    ChooseFolder(Path("extra"));
    EXPECT_TRUE(Eventually(Names{"extra/", "p.png"}, [&] { return SafeNames(safe, "pw", "papers/pics"); }));
}

}  // namespace
}  // namespace zelbrin::e2e
