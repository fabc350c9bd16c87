// The main window as a desktop treats it: where it opens, and what a click
// on the window manager's close button does while a long command runs.
#include "e2e/E2eTest.h"

#include <cstdlib>
#include <filesystem>

namespace zelbrin::e2e {
namespace {

TEST_F(E2eTest, TheMainWindowOpensCentredOnTheScreen)
{
    const std::string safe = Path("placed.zbn");
    MakeSafe(safe, "pw", {});
    const WindowId frame = StartWithSafe(safe, "pw");
    // 1280 x 1024 screen; the frame adds a little at the top.
    EXPECT_TRUE(Eventually(true, [&] {
        const Rect at = m_desktop->Geometry(frame);
        return std::abs(at.CenterX() - 640) <= 20 && std::abs(at.CenterY() - 512) <= 40;
    })) << "at " << m_desktop->Geometry(frame).x << "," << m_desktop->Geometry(frame).y;
    const Rect at = m_desktop->Geometry(frame);
    EXPECT_GE(at.w, 640);
    EXPECT_GE(at.h, 480);
}

TEST_F(E2eTest, ClosingTheWindowDuringAnImportAsksThenStopsAtAFileAndCloses)
{
    const std::string safe = Path("busy.zbn");
    MakeSafe(safe, "pw", {{"kept.txt", "k"}});
    const std::string big = Path("big");
    std::filesystem::create_directory(big);
    constexpr size_t kFiles = 4000;
    const std::string block(4096, 'z');
    for (size_t i = 0; i < kFiles; ++i) test::WriteFile(big + "/" + std::to_string(i), block);
    const WindowId frame = StartWithSafe(safe, "pw");
    WaitListRows(*m_desktop, frame, 1);

    MenuCommand(frame, "n o");  // File > New > Import Folder
    ChooseFolder(big);
    m_desktop->WaitWindow("^Importing a folder$");
    m_desktop->RequestClose(frame);
    Answer("^Close$", "alt+y");
    m_programMayEnd = true;
    ASSERT_TRUE(m_program->WaitExit(kWaitMs));
    EXPECT_EQ(m_program->ExitStatus(), 0);
    const size_t kept = SafeNames(safe, "pw", "big").size();
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, kFiles);
    EXPECT_EQ(SafeNames(safe, "pw").size(), 2u);  // kept.txt, big/
}

}  // namespace
}  // namespace zelbrin::e2e
