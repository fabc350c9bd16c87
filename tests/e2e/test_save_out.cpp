// Save out as a user does it: select in the list or the tree, File > Save
// out ..., pick a folder in the GTK chooser; the files must be on disk.
#include "e2e/E2eTest.h"

#include <filesystem>

namespace zelbrin::e2e {
namespace {

using Names = std::vector<std::string>;

std::string Content(const std::string& path)
{
    const std::vector<unsigned char> bytes = test::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST_F(E2eTest, SaveOutWritesTheRowSelectedInTheListWithTheMouse)
{
    const std::string safe = Path("list.zbn");
    MakeSafe(safe, "pw", {{"notes.txt", "eggs"}, {"todo.txt", "milk"}});
    const std::string out = Path("out");
    std::filesystem::create_directory(out);
    const WindowId frame = StartWithSafe(safe, "pw");
    const MainView view = WaitListRows(*m_desktop, frame, 2);

    m_desktop->Click(view.ListRowX(), view.listRows[1].Center());  // todo.txt
    MenuCommand(frame, "s");
    ChooseFolder(out);
    // The box comes once the export is over: a file being written is
    // already there by name, not yet by content.
    Answer("^Save out$", "Return");  // "Save out successfully."
    EXPECT_EQ(DiskNames(out), Names{"todo.txt"});
    EXPECT_EQ(Content(out + "/todo.txt"), "milk");
}

TEST_F(E2eTest, SaveOutWritesTheFolderSelectedInTheTreeWithTheKeyboard)
{
    const std::string safe = Path("tree.zbn");
    MakeSafe(safe, "pw", {{"docs/a.txt", "alpha"}, {"docs/b.txt", "beta"}});
    const std::string out = Path("out");
    std::filesystem::create_directory(out);
    const WindowId frame = StartWithSafe(safe, "pw");
    const MainView view = WaitListRows(*m_desktop, frame, 1);

    // ROOT takes the focus; Right opens it, Down moves to "docs".
    m_desktop->Click(view.RootX(), view.treeFirstRow->Center());
    m_desktop->Key("Right Down");
    WaitListRows(*m_desktop, frame, 2);
    MenuCommand(frame, "s");
    ChooseFolder(out);
    Answer("^Save out$", "Return");
    EXPECT_EQ(DiskNames(out), Names{"docs/"});
    EXPECT_EQ(DiskNames(out + "/docs"), (Names{"a.txt", "b.txt"}));
    EXPECT_EQ(Content(out + "/docs/b.txt"), "beta");
}

}  // namespace
}  // namespace zelbrin::e2e
