// The main window as a desktop treats it: where it opens.
#include "e2e/E2eTest.h"

#include <cstdlib>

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

}  // namespace
}  // namespace zelbrin::e2e
