// Finding by name as a user does it: Ctrl+F, a pattern typed into the field,
// Enter to go to what was found, Escape to leave the results, and list
// commands on the results themselves.
#include "e2e/E2eTest.h"

namespace zelbrin::e2e {
namespace {

using Names = std::vector<std::string>;

struct SearchE2eTest : E2eTest {
    const std::string safe = Path("search.zbn");
    WindowId frame = 0;

    void SetUp() override
    {
        E2eTest::SetUp();
        MakeSafe(safe, "pw",
                 {{"docs/notes.txt", "n"},
                  {"photos/2024/party.jpg", "p"},
                  {"photos/2024/beach.jpg", "b"},
                  {"photos/old.jpg", "o"},
                  {"top.txt", "t"}});
        frame = StartWithSafe(safe, "pw");
        WaitListRows(*m_desktop, frame, 3);  // docs, photos, top.txt
    }
};

TEST_F(SearchE2eTest, EnterGoesToTheEntryFoundInAnotherFolder)
{
    m_desktop->Key("ctrl+f");
    m_desktop->Type("PARTY");
    WaitListRows(*m_desktop, frame, 1);
    m_desktop->Key("Return");

    // Its folder is picked in the tree and shown, the entry selected in it
    // (the row's highlight, right of its name: the focus frame hides its edge).
    MainView view;
    size_t selected = 0;
    ASSERT_TRUE(WaitUntil([&] {
        view = ReadMainView(*m_desktop, frame);
        selected = 0;
        const Image image = m_desktop->Grab(view.list);
        for (const Band& row : view.listRows)
            selected += IsSelectionBlue(image.At(view.list.x + 200, row.Center())) ? 1 : 0;
        return view.listRows.size() == 2 && selected == 1 && view.treeSelected && view.treeFirstRow &&
               view.treeSelected->top > view.treeFirstRow->bottom;
    })) << view.listRows.size() << " rows, " << selected << " selected";

    // The selected row is the one found: F2 renames it.
    m_desktop->Key("F2");
    m_desktop->Key("ctrl+a");
    m_desktop->Type("found.jpg");
    m_desktop->Key("Return");
    EXPECT_TRUE(Eventually(Names{"beach.jpg", "found.jpg"}, [&] { return SafeNames(safe, "pw", "photos/2024"); }));
}

TEST_F(SearchE2eTest, EscapeLeavesTheResultsAndCommandsActOnThem)
{
    m_desktop->Key("ctrl+f");
    m_desktop->Type("beach");
    WaitListRows(*m_desktop, frame, 1);
    m_desktop->Key("Escape");
    WaitListRows(*m_desktop, frame, 3);  // the root's own rows again
    m_desktop->Key("ctrl+f");
    m_desktop->Type("old");
    WaitListRows(*m_desktop, frame, 1);

    // Down moves to the results; Delete removes the found file from its folder.
    m_desktop->Key("Down");
    m_desktop->Key("Delete");
    Answer("^Confirm$", "alt+y");
    EXPECT_TRUE(Eventually(Names{"2024/"}, [&] { return SafeNames(safe, "pw", "photos"); }));
    WaitListRows(*m_desktop, frame, 0);
}

}  // namespace
}  // namespace zelbrin::e2e
