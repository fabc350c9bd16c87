// Locking as a user meets it: Ctrl+L and the auto-lock close the safe (the
// program no longer holds the file), and typing the password in the locked
// window opens it again in the same folder with the same selection.
#include "e2e/E2eTest.h"

#include "util/Settings.h"

namespace zelbrin::e2e {
namespace {

using Names = std::vector<std::string>;

struct LockE2eTest : E2eTest {
    const std::string safe = Path("lock.zbn");

    bool HoldsSafe() { return ProgramHolds(safe); }
    // The list's rows drawn selected (the highlight right of the names: the
    // focus frame hides the row's edge).
    size_t SelectedRows(const MainView& view)
    {
        const Image image = m_desktop->Grab(view.list);
        size_t selected = 0;
        for (const Band& row : view.listRows)
            selected += IsSelectionBlue(image.At(view.list.x + 200, row.Center())) ? 1 : 0;
        return selected;
    }
    // Waits until the window shows a folder below the root with `rows`
    // rows, one of them selected.
    void WaitBackInSubfolder(WindowId frame, size_t rows)
    {
        MainView view;
        ASSERT_TRUE(WaitUntil([&] {
            try {
                view = ReadMainView(*m_desktop, frame);
            } catch (const std::exception&) {
                return false;
            }
            return view.listRows.size() == rows && SelectedRows(view) == 1 && view.treeSelected &&
                   view.treeFirstRow && view.treeSelected->top > view.treeFirstRow->bottom;
        })) << view.listRows.size() << " rows";
    }
};

TEST_F(LockE2eTest, CtrlLLocksAndThePasswordUnlocksInTheSameFolderAndSelection)
{
    MakeSafe(safe, "pw", {{"docs/a.txt", "a"}, {"docs/b.txt", "b"}, {"top.txt", "t"}});
    const WindowId frame = StartWithSafe(safe, "pw");
    WaitListRows(*m_desktop, frame, 2);
    // Into docs with b.txt selected, by the search field.
    m_desktop->Key("ctrl+f");
    m_desktop->Type("b.txt");
    WaitListRows(*m_desktop, frame, 1);
    m_desktop->Key("Return");
    WaitBackInSubfolder(frame, 2);
    ASSERT_TRUE(HoldsSafe());

    m_desktop->Key("ctrl+l");
    ASSERT_TRUE(WaitUntil([&] { return !HoldsSafe(); }));
    // A wrong password is refused and the window stays locked.
    m_desktop->Type("wrong");
    m_desktop->Key("Return");
    Answer("^Unlock$", "Return");
    EXPECT_FALSE(HoldsSafe());

    m_desktop->Activate(frame);
    m_desktop->Type("pw");
    m_desktop->Key("Return");
    WaitBackInSubfolder(frame, 2);
    // The selected row is b.txt: F2 renames it.
    m_desktop->Key("F2");
    m_desktop->Key("ctrl+a");
    m_desktop->Type("b2.txt");
    m_desktop->Key("Return");
    EXPECT_TRUE(Eventually(Names{"a.txt", "b2.txt"}, [&] { return SafeNames(safe, "pw", "docs"); }));
}

TEST_F(LockE2eTest, TheWindowLocksItselfWhenIdleAndUnlocksWithThePassword)
{
    m_env.push_back("ZELBRIN_AUTO_LOCK_SECONDS=2");
    MakeSafe(safe, "pw", {{"a.txt", "a"}, {"b.txt", "b"}});
    const WindowId frame = StartWithSafe(safe, "pw");
    WaitListRows(*m_desktop, frame, 2);
    ASSERT_TRUE(WaitUntil([&] { return !HoldsSafe(); }, 15000));
    m_desktop->Activate(frame);
    m_desktop->Type("pw");
    m_desktop->Key("Return");
    ASSERT_TRUE(WaitUntil([&] { return HoldsSafe(); }));
    WaitListRows(*m_desktop, frame, 2);
}

// Edit > Preferences with the keyboard: the idle minutes typed there are
// stored, and the window that never locked itself (0) now does.
TEST_F(LockE2eTest, PreferencesStoreTheIdleMinutesAndTheWindowFollowsThem)
{
    m_env.push_back("ZELBRIN_AUTO_LOCK_SECONDS=2");  // any minutes but 0 stand for 2 s
    WriteSetting("auto_lock_minutes", "0");
    MakeSafe(safe, "pw", {{"a.txt", "a"}, {"b.txt", "b"}});
    const WindowId frame = StartWithSafe(safe, "pw");
    WaitListRows(*m_desktop, frame, 2);
    EXPECT_FALSE(WaitUntil([&] { return !HoldsSafe(); }, 4000)) << "0 minutes: no lock";

    m_desktop->Activate(frame);
    m_desktop->Key("F10");
    m_desktop->WaitMenu();
    m_desktop->Key("Right");  // File to Edit
    m_desktop->Key("Down");
    m_desktop->Key("e");  // Pr&eferences
    const WindowId dialog = Await("^Preferences$");
    // The minutes field has the keyboard; Tab leaves it (which takes the
    // number), passes both boxes and reaches OK.
    m_desktop->Key("ctrl+a");
    m_desktop->Type("7");
    m_desktop->Key("Tab Tab Tab Return");
    ASSERT_TRUE(m_desktop->WaitGone(dialog));
    EXPECT_TRUE(Eventually(7, [] { return ReadPreferences().autoLockMinutes; }));
    const Preferences stored = ReadPreferences();
    EXPECT_TRUE(stored.lockOnScreenLock && stored.useKeyring) << "the boxes left as they were";
    EXPECT_TRUE(WaitUntil([&] { return !HoldsSafe(); })) << "locks once idle";
}

}  // namespace
}  // namespace zelbrin::e2e
