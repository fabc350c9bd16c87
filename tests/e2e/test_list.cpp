// The file list as a user works it: renaming with F2 and from the menu, and
// sorting by a header click.
#include "e2e/E2eTest.h"

namespace zelbrin::e2e {
namespace {

using Names = std::vector<std::string>;

class ListE2eTest : public E2eTest {
protected:
    // Selects row `row` of the list by a click on its name, and waits until
    // the row is drawn selected (in the theme's blue).
    void ClickRow(WindowId frame, size_t rows, size_t row)
    {
        const MainView view = WaitListRows(*m_desktop, frame, rows);
        const int x = view.list.x + 3, y = view.listRows.at(row).Center();
        // Never the pointer's present place: a synced move there never ends.
        m_clicks = (m_clicks + 1) % 8;
        m_desktop->Click(view.ListRowX() + m_clicks, y);
        if (!WaitUntil([&] {
                const uint32_t p = m_desktop->Grab({x, y, 1, 1}).At(x, y);
                const int r = static_cast<int>(p >> 16), b = static_cast<int>(p & 0xFF);
                return b >= 150 && b >= r + 80;
            }))
            throw std::runtime_error("row " + std::to_string(row) + " is not selected");
    }
    int m_clicks = 0;

    // Replaces the text of the open label editor and confirms it.
    void TypeNewName(const std::string& name)
    {
        m_desktop->Key("ctrl+a");
        m_desktop->Type(name);
        m_desktop->Key("Return");
    }
};

TEST_F(ListE2eTest, F2AndTheMenuRenameTheSelectedRowThroughItsEditor)
{
    const std::string safe = Path("rename.zbn");
    MakeSafe(safe, "pw", {{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}});
    const WindowId frame = StartWithSafe(safe, "pw");

    ClickRow(frame, 3, 0);
    m_desktop->Key("F2");
    TypeNewName("renamed.txt");
    EXPECT_TRUE(Eventually(Names{"b.txt", "c.txt", "renamed.txt"}, [&] { return SafeNames(safe, "pw"); }));

    // Started from the menu, the editor takes the keys as well.
    ClickRow(frame, 3, 0);  // b.txt
    MenuCommand(frame, "r");
    TypeNewName("z-last.txt");
    EXPECT_TRUE(Eventually(Names{"c.txt", "renamed.txt", "z-last.txt"}, [&] { return SafeNames(safe, "pw"); }));
}

TEST_F(ListE2eTest, AHeaderClickSortsByThatColumnAndASecondOneReverses)
{
    const std::string safe = Path("sort.zbn");
    MakeSafe(safe, "pw", {{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}});
    const WindowId frame = StartWithSafe(safe, "pw");
    const MainView view = WaitListRows(*m_desktop, frame, 3);

    // The name column's header, just above the rows. The first row, renamed,
    // tells which file the order put on top.
    const int headerX = view.list.x + 40, headerY = view.list.y - 6;
    m_desktop->Click(headerX, headerY);
    ClickRow(frame, 3, 0);
    m_desktop->Key("F2");
    TypeNewName("was-first-descending.txt");
    EXPECT_TRUE(Eventually(Names{"a.txt", "b.txt", "was-first-descending.txt"}, [&] { return SafeNames(safe, "pw"); }));

    m_desktop->Click(headerX, headerY);
    ClickRow(frame, 3, 0);
    m_desktop->Key("F2");
    TypeNewName("was-first-ascending.txt");
    EXPECT_TRUE(Eventually(Names{"b.txt", "was-first-ascending.txt", "was-first-descending.txt"},
                           [&] { return SafeNames(safe, "pw"); }));
}

}  // namespace
}  // namespace zelbrin::e2e
