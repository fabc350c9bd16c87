// The program started as a user starts it, with a safe remembered from last
// time, and a first command from the menu bar.
#include "e2e/E2eTest.h"

namespace zelbrin::e2e {
namespace {

using Names = std::vector<std::string>;

TEST_F(E2eTest, ARememberedSafeOpensWithEnterAndTheMenuMakesAFolderInIt)
{
    const std::string safe = Path("start.zbn");
    MakeSafe(safe, "pw", {{"todo.txt", "milk"}});
    const WindowId frame = StartWithSafe(safe, "pw");
    WaitListRows(*m_desktop, frame, 1);

    MenuCommand(frame, "n c");  // File > New > Create Folder
    Await("^Please the name of folder$");
    m_desktop->Type("Letters");
    m_desktop->Key("Return");
    EXPECT_TRUE(Eventually(Names{"Letters/", "todo.txt"}, [&] { return SafeNames(safe, "pw"); }));
    WaitListRows(*m_desktop, frame, 2);
}

}  // namespace
}  // namespace zelbrin::e2e
