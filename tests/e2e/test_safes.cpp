// Creating and opening safes through the real wizard and open dialog: an
// existing safe is never replaced unasked, a password typed into the open
// dialog never lands in the settings, and a failed open keeps the open safe.
#include "e2e/E2eTest.h"

#include "util/Settings.h"

namespace zelbrin::e2e {
namespace {

using Names = std::vector<std::string>;

struct WizardE2eTest : E2eTest {
    const std::string safe = Path("existing.zbn");
    WindowId wizard = 0;
    Image pathPage;

    // First start: the wizard comes up; Next, the path, Next.
    void TypePathInTheWizard(const std::string& path)
    {
        Start();
        wizard = Await("Wizard");
        const Image intro = m_desktop->GrabWindow(wizard);
        m_desktop->Key("Return");
        m_desktop->WaitRedrawn(wizard, intro, true);
        m_desktop->Type(path);
        pathPage = m_desktop->GrabWindow(wizard);
        m_desktop->Key("Return");
    }
};

TEST_F(WizardE2eTest, AnsweringNoKeepsAnExistingSafe)
{
    MakeSafe(safe, "old", {{"kept.txt", "k"}});
    TypePathInTheWizard(safe);
    Answer("^Confirm$", "Return");  // No is the default
    m_desktop->Key("Escape");       // leaves the wizard
    MainWindow();
    EXPECT_EQ(SafeNames(safe, "old"), Names{"kept.txt"});
}

TEST_F(WizardE2eTest, AnsweringYesReplacesAnExistingSafe)
{
    MakeSafe(safe, "old", {{"kept.txt", "k"}});
    TypePathInTheWizard(safe);
    Answer("^Confirm$", "alt+y");
    m_desktop->WaitRedrawn(wizard, pathPage, true);
    m_desktop->Type("new");
    m_desktop->Key("Tab");
    m_desktop->Type("new");
    Image page = m_desktop->GrabWindow(wizard);
    m_desktop->Key("Return");  // Next
    m_desktop->WaitRedrawn(wizard, page);
    // Next on the connect page (Return would tick its box), then Finish.
    page = m_desktop->GrabWindow(wizard);
    m_desktop->PressUntil("alt+n", [&] { return m_desktop->Redrawn(wizard, page); });
    m_desktop->PressUntil("alt+f", [&] { return !m_desktop->FindWindow("Wizard"); });
    MainWindow();
    EXPECT_TRUE(Eventually(true, [&] { return SafeOpens(safe, "new"); }));
    EXPECT_EQ(SafeNames(safe, "new"), Names{});
    EXPECT_FALSE(SafeOpens(safe, "old"));
}

TEST_F(WizardE2eTest, AFileThatIsNoSafeIsRefusedAndLeftAlone)
{
    const std::string notes = Path("notes.txt");
    test::WriteFile(notes, "keep me");
    TypePathInTheWizard(notes);
    Answer("^Message$", "Return");
    m_desktop->Key("Escape");
    MainWindow();
    const std::vector<unsigned char> bytes = test::ReadFile(notes);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "keep me");
}

TEST_F(E2eTest, APasswordTypedUnderARememberedPathOpensTheSafeAndIsNeverStored)
{
    const std::string safe = Path("remembered.zbn");
    MakeSafe(safe, "s3cret-Pw", {{"inside.txt", "i"}});
    NotFirstStart();
    WriteSetting("last_path", safe);
    Start();
    Await("^Select a file$");
    m_desktop->Type("s3cret-Pw");
    m_desktop->Key("Return");
    const WindowId frame = MainWindow();
    WaitListRows(*m_desktop, frame, 1);
    EXPECT_EQ(SettingsFileText().find("s3cret-Pw"), std::string::npos);
    std::string lastPath;
    EXPECT_TRUE(ReadRegString(RegRoot::CurrentUser, SettingsKeyPath, "last_path", false, nullptr, 0, lastPath));
    EXPECT_EQ(lastPath, safe);
}

TEST_F(E2eTest, AFailedOpenKeepsTheOpenSafe)
{
    const std::string safe = Path("open.zbn");
    MakeSafe(safe, "pw", {{"inside.txt", "i"}});
    const WindowId frame = StartWithSafe(safe, "pw");
    WaitListRows(*m_desktop, frame, 1);

    MenuCommand(frame, "o");  // File > Open ZB ...
    Await("^Select a file$");
    m_desktop->Key("ctrl+a");
    m_desktop->Type("wrong");
    m_desktop->Key("Return");
    Answer("^Open ZB$", "Return");
    // The dialog stays for another try; leave it.
    Await("^Select a file$");
    m_desktop->Key("Escape");

    const MainView view = WaitListRows(*m_desktop, frame, 1);
    PopupCommand(view.RootX(), view.treeFirstRow->Center(), "c");
    Await("^Please the name of folder$");
    m_desktop->Type("Still open");
    m_desktop->Key("Return");
    EXPECT_TRUE(Eventually(Names{"Still open/", "inside.txt"}, [&] { return SafeNames(safe, "pw"); }));
}

}  // namespace
}  // namespace zelbrin::e2e
