// The popup menus of the list and the tree, opened by a right-click: each
// command must act, on the row under the pointer.
#include "e2e/E2eTest.h"

#include <filesystem>

namespace zelbrin::e2e {
namespace {

using Names = std::vector<std::string>;

struct PopupTest : E2eTest {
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

TEST_F(PopupTest, DeleteOnAnotherRowSelectsThatRowAndDeletesItAlone)
{
    m_desktop->Click(view.ListRowX(), view.listRows[0].Center());  // a.txt selected
    PopupCommand(view.ListRowX(), view.listRows[1].Center(), "d");  // on b.txt
    Answer("^Confirm$", "alt+y");
    EXPECT_TRUE(Eventually(Names{"a.txt", "c.txt"}, [&] { return Stored(); }));
}

TEST_F(PopupTest, CreateFolderFromTheListPopup)
{
    PopupCommand(view.ListRowX(), view.listRows[2].Center(), "c");
    Await("^Please the name of folder$");
    m_desktop->Type("From list");
    m_desktop->Key("Return");
    EXPECT_TRUE(Eventually(Names{"From list/", "a.txt", "b.txt", "c.txt"}, [&] { return Stored(); }));
}

TEST_F(PopupTest, SaveOutFromTheListPopupWritesTheRowUnderThePointer)
{
    const std::string out = Path("out");
    std::filesystem::create_directory(out);
    PopupCommand(view.ListRowX(), view.listRows[1].Center(), "s");
    ChooseFolder(out);
    EXPECT_TRUE(Eventually(Names{"b.txt"}, [&] { return DiskNames(out); }));
    Answer("^Save out$", "Return");
}

TEST_F(PopupTest, CreateFolderFromThePopupOfRoot)
{
    PopupCommand(view.RootX(), view.treeFirstRow->Center(), "c");
    Await("^Please the name of folder$");
    m_desktop->Type("From tree");
    m_desktop->Key("Return");
    EXPECT_TRUE(Eventually(Names{"From tree/", "a.txt", "b.txt", "c.txt"}, [&] { return Stored(); }));
}

}  // namespace
}  // namespace zelbrin::e2e
