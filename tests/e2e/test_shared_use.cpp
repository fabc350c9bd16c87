// The window while a script changes its safe with zelbrin-cli: an action on
// a file the script removed says so and changes nothing, and the next one
// works on the safe as it is now.
#include "e2e/E2eTest.h"

#include <filesystem>

namespace zelbrin::e2e {
namespace {

using Names = std::vector<std::string>;

class SharedUseE2eTest : public E2eTest {
protected:
    // Runs zelbrin-cli with `args` to its end; its exit status.
    int Cli(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{ZELBRIN_CLI};
        argv.insert(argv.end(), args.begin(), args.end());
        Process cli(argv, {"ZELBRIN_PASSWORD=pw"}, m_logs + "/cli.log");
        if (!cli.WaitExit(kWaitMs)) throw std::runtime_error("zelbrin-cli " + args.at(0) + " did not end");
        return cli.ExitStatus().value_or(-1);
    }
};

TEST_F(SharedUseE2eTest, DeletingAFileAScriptRemovedSaysSoAndTheNextActionSeesTheScriptsFile)
{
    const std::string safe = Path("shared.zbn");
    MakeSafe(safe, "pw", {{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}});
    const std::string added = Path("source/d.txt"), out = Path("out");
    test::WriteFile(added, "D");
    std::filesystem::create_directory(out);
    const WindowId frame = StartWithSafe(safe, "pw");
    const MainView view = WaitListRows(*m_desktop, frame, 3);

    ASSERT_EQ(Cli({"rm", safe, "/b.txt"}), 0);
    ASSERT_EQ(Cli({"import", safe, added, "--to", "/"}), 0);
    ASSERT_EQ(SafeNames(safe, "pw"), (Names{"a.txt", "c.txt", "d.txt"}));

    // The window still shows b.txt: the user picks it and presses Delete.
    m_desktop->Click(view.ListRowX(), view.listRows[1].Center());
    m_desktop->Key("Delete");
    Answer("^Delete$", "Return");
    EXPECT_FALSE(m_desktop->FindWindow("^Confirm$").has_value());
    EXPECT_EQ(SafeNames(safe, "pw"), (Names{"a.txt", "c.txt", "d.txt"}));

    // Everything the list shows now is what the safe holds.
    const MainView fresh = WaitListRows(*m_desktop, frame, 3);
    m_desktop->Click(fresh.ListRowX(), fresh.listRows[0].Center());
    m_desktop->Key("ctrl+a");
    MenuCommand(frame, "s");
    ChooseFolder(out);
    EXPECT_TRUE(Eventually(Names{"a.txt", "c.txt", "d.txt"}, [&] { return DiskNames(out); }));
    Answer("^Save out$", "Return");
}

}  // namespace
}  // namespace zelbrin::e2e
